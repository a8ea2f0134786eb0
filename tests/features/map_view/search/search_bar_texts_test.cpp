/*
 * Checks the functions that turn the search state and the embedding task's state into what the
 * search bar shows: the result counter, the status line, the busy flag, and the elapsed-time and
 * progress texts. The states are filled in by hand, so no window, database or real search takes
 * part. Most tests run over a table whose rows pair an input with its expected output, and the
 * row's name becomes part of the test's name.
 */
#include <gtest/gtest.h>

#include "features/map_view/search/search_bar_texts.h"

namespace idealoom {
namespace {

// Makes a state with the result ids n0, n1 and so on. The index is stored as given, without a
// check against the count; nullopt means that no result is selected.
SemanticSearchState withResults(int count, std::optional<int> current) {
    SemanticSearchState state;
    state.query = QStringLiteral("idea");
    for (int i = 0; i < count; ++i)
        state.resultNodeIds.append(QStringLiteral("n%1").arg(i));
    state.currentIndex = current;
    return state;
}

struct CounterCase {
    const char* name;
    int results;
    // Counts from 0 while the text counts from 1: index 2 of 7 results reads "3/7".
    std::optional<int> current;
    const char* expected;
};

class ResultCounterTest : public ::testing::TestWithParam<CounterCase> {};

TEST_P(ResultCounterTest, ReadsSelectedSlashCount) {
    const CounterCase& c = GetParam();
    // No results give an empty text, but results without a selection still show their number, as
    // in "0/5".
    EXPECT_EQ(searchResultCounter(withResults(c.results, c.current)), QString::fromUtf8(c.expected));
}

INSTANTIATE_TEST_SUITE_P(Counter, ResultCounterTest,
                         ::testing::Values(CounterCase{"no_results", 0, std::nullopt, ""},
                                           CounterCase{"first_of_three", 3, 0, "1/3"},
                                           CounterCase{"third_of_seven", 7, 2, "3/7"},
                                           CounterCase{"last_of_fifty", 50, 49, "50/50"},
                                           CounterCase{"none_selected", 5, std::nullopt, "0/5"}),
                         [](const auto& caseInfo) { return std::string(caseInfo.param.name); });

struct StatusCase {
    const char* name;
    std::optional<QString> searchError;
    EmbeddingTaskPhase phase;
    // The embedding task's own message, kept apart from searchStatus, which belongs to the search.
    // Rows often set both so that the two compete.
    std::optional<QString> taskMessage;
    std::optional<QString> searchStatus;
    int results;
    int foldedHits;
    const char* expected;
    bool isError;
};

class StatusLineTest : public ::testing::TestWithParam<StatusCase> {};

// An error comes first, then the message of a task that is still running, then the search's own
// status, and last the text about folded results. The message of a finished or canceled task is
// not used: the "nothing" row expects an empty line although the task says "Semantic index ready".
TEST_P(StatusLineTest, ErrorThenRunningTaskThenOwnStatusThenFoldedResults) {
    const StatusCase& c = GetParam();
    SemanticSearchState search = withResults(c.results, std::nullopt);
    search.errorMessage = c.searchError;
    search.statusMessage = c.searchStatus;
    EmbeddingTaskState task;
    task.phase = c.phase;
    task.message = c.taskMessage;
    const SearchStatusLine line = searchStatusLine(search, task, c.foldedHits);
    // The expected texts are decoded as UTF-8 because one holds a real ellipsis character. In the
    // ranking row that character is all that tells the task's message from the search's own, which
    // ends in three dots.
    EXPECT_EQ(line.text, QString::fromUtf8(c.expected));
    EXPECT_EQ(line.isError, c.isError);
}

using Phase = EmbeddingTaskPhase;

INSTANTIATE_TEST_SUITE_P(
    Precedence, StatusLineTest,
    ::testing::Values(
        StatusCase{"error_wins", "Semantic search failed: boom", Phase::indexing, "Indexing nodes 3/9 (33%)",
                   "Indexing nodes 3/9...", 0, 0, "Semantic search failed: boom", true},
        StatusCase{"running_task_over_own", std::nullopt, Phase::indexing, "Indexing nodes 3/9 (33%)",
                   "Indexing nodes 3/9...", 0, 0, "Indexing nodes 3/9 (33%)", false},
        StatusCase{"ranking_task_over_own", std::nullopt, Phase::ranking, "Ranking results…",
                   "Ranking results...", 0, 0, "Ranking results…", false},
        StatusCase{"finished_run_gives_way_to_a_new_search", std::nullopt, Phase::done,
                   "Semantic index ready", "Preparing semantic index (local-hash-384)...", 4, 0,
                   "Preparing semantic index (local-hash-384)...", false},
        StatusCase{"finished_run_gives_way_to_no_matches", std::nullopt, Phase::done, "Semantic index ready",
                   "No semantic matches", 0, 0, "No semantic matches", false},
        StatusCase{"canceled_run_gives_way_to_no_matches", std::nullopt, Phase::canceled,
                   "Operation canceled", "No semantic matches", 0, 0, "No semantic matches", false},
        StatusCase{"own_status", std::nullopt, Phase::idle, std::nullopt, "No semantic matches", 0, 0,
                   "No semantic matches", false},
        StatusCase{"own_status_over_folded", std::nullopt, Phase::idle, std::nullopt, "Operation canceled", 7,
                   2, "Operation canceled", false},
        StatusCase{"folded_results", std::nullopt, Phase::done, "Semantic index ready", std::nullopt, 7, 2,
                   "2 of 7 matches are in folded branches", false},
        StatusCase{"nothing", std::nullopt, Phase::done, "Semantic index ready", std::nullopt, 4, 0, "",
                   false}),
    [](const auto& caseInfo) { return std::string(caseInfo.param.name); });

struct FoldedCase {
    const char* name;
    int folded;
    int results;
    const char* expected;
};

class FoldedHitsTextTest : public ::testing::TestWithParam<FoldedCase> {};

// The verb follows the number of folded results and not the total, so 1 of 7 takes "is" and 2 of 7
// takes "are". When all results are folded the wording changes: "The match" for a single one, "All
// 34 matches" for 34 of 34.
TEST_P(FoldedHitsTextTest, SaysHowManyResultsLieInFoldedBranches) {
    EXPECT_EQ(foldedHitsText(GetParam().folded, GetParam().results), QString::fromUtf8(GetParam().expected));
}

INSTANTIATE_TEST_SUITE_P(
    Texts, FoldedHitsTextTest,
    ::testing::Values(FoldedCase{"none", 0, 5, ""},
                      FoldedCase{"the_only_one", 1, 1, "The match is in a folded branch"},
                      FoldedCase{"all", 34, 34, "All 34 matches are in folded branches"},
                      FoldedCase{"one_of_seven", 1, 7, "1 of 7 matches is in a folded branch"},
                      FoldedCase{"two_of_seven", 2, 7, "2 of 7 matches are in folded branches"}),
    [](const auto& caseInfo) { return std::string(caseInfo.param.name); });

struct BusyCase {
    const char* name;
    bool searching;
    bool backfilling;
    EmbeddingTaskPhase phase;
    // Whether the search has a status text of its own.
    bool status;
    bool busy;
    // Whether the status row is expected to show, which can hold without the bar being busy.
    bool row;
    // The default lets rows leave the number out; only "folded_results" sets it.
    int foldedHits = 0;
};

class BusyTest : public ::testing::TestWithParam<BusyCase> {};

// Either search flag makes the bar busy, and so does a task that is preparing, indexing or
// ranking; idle, done, canceled and error do not. The row shows while the bar is busy, and
// otherwise when there is a status text or a folded result. An error phase without any message
// therefore shows no row.
TEST_P(BusyTest, BusyWhileRunningOrWhileTheTaskIsActive) {
    const BusyCase& c = GetParam();
    SemanticSearchState search;
    search.isSearching = c.searching;
    search.isBackfilling = c.backfilling;
    if (c.status)
        search.statusMessage = QStringLiteral("No semantic matches");
    EmbeddingTaskState task;
    task.phase = c.phase;
    EXPECT_EQ(isSearchBarBusy(search, task), c.busy);
    EXPECT_EQ(showsSearchStatusRow(search, task, c.foldedHits), c.row);
}

INSTANTIATE_TEST_SUITE_P(
    Busy, BusyTest,
    ::testing::Values(BusyCase{"idle", false, false, EmbeddingTaskPhase::idle, false, false, false},
                      BusyCase{"searching", true, false, EmbeddingTaskPhase::idle, false, true, true},
                      BusyCase{"backfilling", false, true, EmbeddingTaskPhase::indexing, false, true, true},
                      BusyCase{"preparing", false, false, EmbeddingTaskPhase::preparing, false, true, true},
                      BusyCase{"ranking", false, false, EmbeddingTaskPhase::ranking, false, true, true},
                      BusyCase{"done_with_status", false, false, EmbeddingTaskPhase::done, true, false, true},
                      BusyCase{"canceled", false, false, EmbeddingTaskPhase::canceled, false, false, false},
                      BusyCase{"error_phase", false, false, EmbeddingTaskPhase::error, false, false, false},
                      BusyCase{"folded_results", false, false, EmbeddingTaskPhase::done, false, false, true,
                               3}),
    [](const auto& caseInfo) { return std::string(caseInfo.param.name); });

struct ElapsedCase {
    qint64 seconds;
    const char* expected;
};

class ElapsedTextTest : public ::testing::TestWithParam<ElapsedCase> {};

// Minutes are not carried over into hours: 3601 seconds are 60 * 60 + 1 and read "60m 1s". From 60
// seconds on the seconds part stays even when it is zero, as in "1m 0s".
TEST_P(ElapsedTextTest, SecondsThenMinutesAndSeconds) {
    EXPECT_EQ(elapsedText(GetParam().seconds), QString::fromUtf8(GetParam().expected));
}

INSTANTIATE_TEST_SUITE_P(Elapsed, ElapsedTextTest,
                         ::testing::Values(ElapsedCase{0, "0s"}, ElapsedCase{42, "42s"}, ElapsedCase{59, "59s"},
                                           ElapsedCase{60, "1m 0s"}, ElapsedCase{125, "2m 5s"},
                                           ElapsedCase{3601, "60m 1s"}),
                         [](const auto& caseInfo) { return "s" + std::to_string(caseInfo.param.seconds); });

TEST(ElapsedSecondsTest, WholeSecondsSinceTheStartNeverNegative) {
    EmbeddingTaskState task;
    const LocalDateTime start = LocalDateTime::fromMSecsSinceEpoch(1'700'000'000'000);
    // Without a start time there is no elapsed time at all, which differs from zero seconds.
    EXPECT_EQ(elapsedSeconds(task, start), std::nullopt);
    task.startedAt = start;
    // Part seconds are cut off, not rounded: 59,999 ms give 59, and the next millisecond gives 60.
    EXPECT_EQ(elapsedSeconds(task, LocalDateTime::fromMSecsSinceEpoch(1'700'000'059'999)), 59);
    EXPECT_EQ(elapsedSeconds(task, LocalDateTime::fromMSecsSinceEpoch(1'700'000'060'000)), 60);
    // A current time ten seconds before the start gives 0 instead of -10.
    EXPECT_EQ(elapsedSeconds(task, LocalDateTime::fromMSecsSinceEpoch(1'699'999'990'000)), 0);
}

struct ProgressCase {
    const char* name;
    int processed;
    int total;
    const char* expected;
};

class ProgressTextTest : public ::testing::TestWithParam<ProgressCase> {};

// Halves round up: 1 of 8 is 12.5% and reads 13%, while 1 of 3 goes down to 33% and 2 of 3 up to
// 67%.
TEST_P(ProgressTextTest, CountsAndRoundedPercentage) {
    const ProgressCase& c = GetParam();
    EXPECT_EQ(embeddingProgressText(c.processed, c.total), QString::fromUtf8(c.expected));
}

INSTANTIATE_TEST_SUITE_P(Progress, ProgressTextTest,
                         ::testing::Values(ProgressCase{"thirty", 12, 40, "12/40 nodes (30%)"},
                                           ProgressCase{"third_down", 1, 3, "1/3 nodes (33%)"},
                                           ProgressCase{"two_thirds_up", 2, 3, "2/3 nodes (67%)"},
                                           ProgressCase{"half_away_from_zero", 1, 8, "1/8 nodes (13%)"},
                                           ProgressCase{"none_yet", 0, 5, "0/5 nodes (0%)"},
                                           ProgressCase{"all", 40, 40, "40/40 nodes (100%)"}),
                         [](const auto& caseInfo) { return std::string(caseInfo.param.name); });

TEST(ProgressShareTest, DeterminateOnlyWithATotal) {
    EmbeddingTaskState task;
    // A fresh task has no total to divide by, so there is no share; with a total set, 3 of 12
    // nodes give 0.25.
    EXPECT_EQ(searchProgressShare(task), std::nullopt);
    task.processedNodes = 3;
    task.totalNodes = 12;
    EXPECT_DOUBLE_EQ(searchProgressShare(task).value(), 0.25);
}

TEST(PhaseLabelTest, EveryPhaseInOrder) {
    QStringList labels;
    // The loop relies on the phases being numbered from 0 without gaps and on error being the
    // last. A phase added after error would not be reached here; one inserted before it needs its
    // label in the expected list.
    for (int i = 0; i <= int(EmbeddingTaskPhase::error); ++i)
        labels.append(embeddingPhaseLabel(EmbeddingTaskPhase(i)));
    EXPECT_EQ(labels, QStringList({"Idle", "Preparing", "Indexing", "Ranking", "Done", "Canceled", "Error"}));
}

}  // namespace
}  // namespace idealoom
