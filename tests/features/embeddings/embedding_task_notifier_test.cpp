/*
 * Checks the progress shown while embeddings are built: the remaining-time label worked out from
 * an EmbeddingTaskState, and the phases, messages and counts that EmbeddingTaskNotifier sets as a
 * run is reported. The label tests fill a state by hand and pass in the current time, while the
 * notifier tests call the report methods in turn and read value() after them.
 */
#include <gtest/gtest.h>

#include "embeddings_fixture.h"
#include "features/embeddings/embedding_task_notifier.h"

namespace idealoom {
namespace {

using Phase = EmbeddingTaskPhase;

// elapsedMs is the time since the start, and an empty label means that no estimate is shown.
struct EtaCase {
    const char* name;
    Phase phase;
    int processed;
    int total;
    qint64 elapsedMs;
    const char* label;
};

class EtaLabelTest : public ::testing::TestWithParam<EtaCase> {};

// The time spent per finished node is applied to those left: 10 of 100 after 5 s gives 5 * 90 / 10
// = 45 s. With 10 of 1000 it is 495 s, or 8.25 minutes, shown as 8m. Below 60 s the label counts
// seconds, from there minutes, both rounded with halves going up, so 89 s is 1m and 90 s is 2m.
TEST_P(EtaLabelTest, ReadsTheRemainingTime) {
    const LocalDateTime start = LocalDateTime::fromSecsSinceEpoch(1'700'000'000);
    EmbeddingTaskState state;
    state.phase = GetParam().phase;
    state.processedNodes = GetParam().processed;
    state.totalNodes = GetParam().total;
    state.startedAt = start;
    EXPECT_EQ(state.etaLabel(start.addMSecs(GetParam().elapsedMs)), QString::fromUtf8(GetParam().label));
}

INSTANTIATE_TEST_SUITE_P(
    Cases, EtaLabelTest,
    ::testing::Values(EtaCase{"tenOfHundredAfterFive", Phase::indexing, 10, 100, 5000, "~45s left"},
                      EtaCase{"tenOfThousandAfterFive", Phase::indexing, 10, 1000, 5000, "~8m left"},
                      EtaCase{"nothingProcessed", Phase::indexing, 0, 100, 5000, ""},
                      EtaCase{"fiftyNineSeconds", Phase::indexing, 1, 2, 59'000, "~59s left"},
                      EtaCase{"sixtySecondsIsOneMinute", Phase::indexing, 1, 2, 60'000, "~1m left"},
                      EtaCase{"eightyNineSecondsIsOneMinute", Phase::indexing, 1, 2, 89'000, "~1m left"},
                      EtaCase{"ninetySecondsIsTwoMinutes", Phase::indexing, 1, 2, 90'000, "~2m left"},
                      EtaCase{"halfSecondRoundsUp", Phase::preparing, 2, 3, 1000, "~1s left"},
                      EtaCase{"allDone", Phase::ranking, 5, 5, 5000, "~0s left"},
                      EtaCase{"noTimeElapsed", Phase::indexing, 1, 10, 0, ""},
                      EtaCase{"finishedPhase", Phase::done, 10, 100, 5000, ""},
                      EtaCase{"canceledPhase", Phase::canceled, 10, 100, 5000, ""}),
    [](const auto& caseInfo) { return std::string(caseInfo.param.name); });

// The phase and counts would allow an estimate, but without a start there is no elapsed time to
// work from.
TEST(EtaLabelTest, NeedsAStartTime) {
    EmbeddingTaskState state;
    state.phase = Phase::indexing;
    state.processedNodes = 1;
    state.totalNodes = 2;
    EXPECT_FALSE(state.etaSeconds());
    EXPECT_EQ(state.etaLabel(), QString());
}

TEST(EmbeddingTaskNotifierTest, ARunMovesThroughItsPhasesKeepingItsStart) {
    EmbeddingTaskNotifier task;
    task.reportStart(4);
    // Remembered so that progress reports can be shown to leave the start alone; the estimate
    // would begin anew if they moved it.
    const auto started = task.value().startedAt;
    ASSERT_TRUE(started);
    EXPECT_EQ(task.value().message, "Preparing semantic index…");
    EXPECT_TRUE(task.value().isRunning);

    task.reportProgress(1, 8);
    EXPECT_EQ(task.value().message, "Indexing nodes 1/8 (13%)");
    EXPECT_EQ(task.value().phase, Phase::indexing);
    EXPECT_EQ(task.value().startedAt, started);

    task.reportRanking();
    EXPECT_EQ(task.value().message, "Ranking results…");
    // Ranking already counts as not running, although its phase is not the last one.
    EXPECT_FALSE(task.value().isRunning);
    task.reportError("disk full");
    EXPECT_EQ(task.value().phase, Phase::error);
    EXPECT_EQ(task.value().errorMessage, "disk full");
    // An error changes the phase and the error text but keeps the last message and counts, so how
    // far the run got stays visible.
    EXPECT_EQ(task.value().message, "Ranking results…");
    EXPECT_EQ(task.value().processedNodes, 1);

    // A new start clears the error of the run before.
    task.reportStart(2);
    EXPECT_FALSE(task.value().errorMessage);
    task.reportCanceled();
    EXPECT_EQ(task.value().message, "Operation canceled");
    EXPECT_EQ(task.value().phase, Phase::canceled);
    // Done is accepted straight after a cancel: the last report decides the message.
    task.reportDone();
    EXPECT_EQ(task.value().message, "Semantic index ready");
    task.reset();
    EXPECT_EQ(task.value().phase, Phase::idle);
    EXPECT_FALSE(task.value().startedAt);
}

// The halves are what matter: 1 of 200 is 0.5% and shows 1, 1 of 8 is 12.5% and shows 13. Rounding
// halves to even would give 0 and 12.
TEST(EmbeddingTaskNotifierTest, PercentRoundsHalfAwayFromZero) {
    EXPECT_EQ(EmbeddingTaskNotifier::progressMessage(1, 3), "Indexing nodes 1/3 (33%)");
    EXPECT_EQ(EmbeddingTaskNotifier::progressMessage(2, 3), "Indexing nodes 2/3 (67%)");
    EXPECT_EQ(EmbeddingTaskNotifier::progressMessage(1, 200), "Indexing nodes 1/200 (1%)");
    EXPECT_EQ(EmbeddingTaskNotifier::progressMessage(1, 8), "Indexing nodes 1/8 (13%)");
}

}  // namespace
}  // namespace idealoom
