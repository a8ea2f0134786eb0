/*
 * Checks how the download queue takes a job from its start to its end, and what it tells the user
 * on the way. Most tests go through DownloadQueueRig: they start a job, post events to its
 * scripted pull or change what the runtime answers, settle the events and then compare the job's
 * status, words and figures. The LM Studio tests also describe partial files as snapshots and tick
 * the poll by hand after moving the clock. Rules with several cases are tables of parameters over
 * one test body. The last part checks the value types underneath, statusFor, ThroughputWindow and
 * DownloadJob, without a queue.
 */
#include "ai/downloads/model_download_provider.h"

#include <gtest/gtest.h>

#include "ai/downloads/download_queue_fixture.h"
#include "ai/messages/download_messages.h"
#include "ai/runtime/lm_studio_downloader.h"
#include "platform/async/clock_timer.h"

namespace idealoom {
namespace {

using S = DownloadStatus;
using testing::bytesItem;
using testing::doneItem;
using testing::DownloadQueueRig;
using testing::pendingOf;
using testing::settleEvents;

// The ids are half of a job's key, and the rig picks the runtime by them, so they have to match
// its spelling.
const QString kOllamaId = QStringLiteral("ollama");
const QString kLmStudioId = QStringLiteral("lmstudio");

// Three curated models per runtime.
QStringList modelsOf(const QString& provider) {
    if (provider == kLmStudioId)
        return {QStringLiteral("qwen/qwen2.5-7b"), QStringLiteral("google/gemma-3n-e4b"), QStringLiteral("google/gemma-4-e4b")};
    return {QStringLiteral("qwen2.5:7b"), QStringLiteral("mistral:7b"), QStringLiteral("gemma3n:e4b")};
}

class DownloadQueue : public ::testing::Test {
protected:
    // GoogleTest builds the fixture anew for each test, so no job, clock or poll carries over.
    DownloadQueueRig rig;
};

// --- the limit of two and the first-in-first-out queue ---

enum class Freeing { completes, fails, stalls, cancelled, detached };

// One way for the first job to give up its slot, and the status it must then show. The cancelled
// and detached rows make the same cancel() call; it is the provider that decides between canceled
// (Ollama) and stalled (LM Studio).
struct FreeingCase {
    const char* name;
    QString provider;
    Freeing how;
    DownloadStatus firstEndsAs;
};

// DownloadQueue is already a Test, so the parameter comes from WithParamInterface. TestWithParam
// would bring in a second Test base.
class FreedSlot : public DownloadQueue, public ::testing::WithParamInterface<FreeingCase> {};

// Three starts against a limit of two: the first pair resolves and the third waits without a pull.
// Once the first job ends, in whatever way the case names, the third must be resolving after one
// settling, with no further call from the test.
TEST_P(FreedSlot, GoesToTheFirstQueuedJobAtOnce) {
    const FreeingCase& c = GetParam();
    const QStringList models = modelsOf(c.provider);
    testing::ScriptedRuntime& runtime = c.provider == kLmStudioId ? *rig.lmStudio : *rig.ollama;
    // Needed by the case that completes: without a yes, its done item would end in failed.
    runtime.hasModelAnswers[models[0]] = testing::ScriptedRuntime::Answer::yes;
    const auto first = rig.start(models[0], c.provider);
    rig.start(models[1], c.provider);
    const auto third = rig.start(models[2], c.provider);
    EXPECT_EQ(rig.statusOf(models[0], c.provider), S::resolving);
    EXPECT_EQ(rig.statusOf(models[1], c.provider), S::resolving);
    EXPECT_EQ(rig.statusOf(models[2], c.provider), S::queued);
    EXPECT_EQ(rig.queue().value().queue, (QList<DownloadJobKey>{{models[2], c.provider}}));
    EXPECT_EQ(rig.queue().value().attachedCount(), 2);
    EXPECT_EQ(runtime.pullsOf(models[2]), 0);

    const auto pull = runtime.lastPullOf(models[0]);
    switch (c.how) {
    case Freeing::completes: pull->send(doneItem()); break;
    case Freeing::fails: pull->send(PullProgress::failed(QStringLiteral("pull model manifest: file does not exist"))); break;
    // A stall arrives as a failed item with the stalled flag on top. The flag has to win, or the
    // job would show as failed.
    case Freeing::stalls: {
        PullProgress stalled = PullProgress::failed(QStringLiteral("No progress for 5 minutes"));
        stalled.stalled = true;
        pull->send(stalled);
        break;
    }
    case Freeing::cancelled:
    case Freeing::detached: testing::awaitTask(rig.queue().cancel({models[0], c.provider})); break;
    }
    settleEvents();
    EXPECT_EQ(rig.statusOf(models[0], c.provider), c.firstEndsAs);
    EXPECT_EQ(rig.statusOf(models[2], c.provider), S::resolving);
    EXPECT_TRUE(rig.queue().value().queue.isEmpty());
    EXPECT_EQ(runtime.pullsOf(models[2]), 1);
    // A start answers true for a completed download and false for the other endings.
    EXPECT_EQ(*first, c.firstEndsAs == S::completed);
    // The third job has only just begun, so its caller must still be waiting.
    EXPECT_FALSE(third->has_value());
}

INSTANTIATE_TEST_SUITE_P(
    Ways, FreedSlot,
    ::testing::Values(FreeingCase{"Completes", kOllamaId, Freeing::completes, S::completed},
                      FreeingCase{"Fails", kOllamaId, Freeing::fails, S::failed},
                      FreeingCase{"Stalls", kLmStudioId, Freeing::stalls, S::stalled},
                      FreeingCase{"IsCancelled", kOllamaId, Freeing::cancelled, S::canceled},
                      FreeingCase{"IsDetached", kLmStudioId, Freeing::detached, S::stalled}),
    [](const auto& caseInfo) { return std::string(caseInfo.param.name); });

// Of five starts, models 0 and 1 run while 2, 3 and 4 wait. The failure of 1 lets 2 in, the cancel
// of 0 lets 3 in, and 4 is still waiting at the end.
TEST_F(DownloadQueue, QueuedJobsLeaveInTheOrderTheyCame) {
    const QStringList models{"qwen2.5:7b", "mistral:7b", "gemma3n:e4b", "gemma4:e4b", "qwen2.5:32b"};
    for (const QString& model : models)
        rig.start(model);
    EXPECT_EQ(
        rig.queue().value().queue,
        (QList<DownloadJobKey>{{models[2], kOllamaId}, {models[3], kOllamaId}, {models[4], kOllamaId}}));
    rig.ollama->lastPullOf(models[1])->fail(QStringLiteral("Connection errored: connection refused"));
    settleEvents();
    EXPECT_EQ(rig.statusOf(models[2]), S::resolving);
    EXPECT_EQ(rig.statusOf(models[3]), S::queued);
    testing::awaitTask(rig.queue().cancel({models[0], kOllamaId}));
    settleEvents();
    EXPECT_EQ(rig.statusOf(models[3]), S::resolving);
    EXPECT_EQ(rig.statusOf(models[4]), S::queued);
}

// The second start joins the running job instead of opening another pull, and the one done item
// answers both callers.
TEST_F(DownloadQueue, TwoStartsOfOneModelShareOnePullAndOneResult) {
    rig.ollama->hasModelAnswers["qwen2.5:7b"] = testing::ScriptedRuntime::Answer::yes;
    const auto first = rig.start("qwen2.5:7b");
    const auto second = rig.start("qwen2.5:7b");
    EXPECT_EQ(rig.ollama->pullsOf("qwen2.5:7b"), 1);
    rig.ollama->lastPullOf("qwen2.5:7b")->send(doneItem());
    settleEvents();
    EXPECT_EQ(*first, true);
    EXPECT_EQ(*second, true);
    EXPECT_EQ(rig.ollama->pullsOf("qwen2.5:7b"), 1);
}

TEST_F(DownloadQueue, ANewJobCarriesTheCuratedRow) {
    rig.start("qwen2.5:7b");
    const DownloadJob* job = rig.job("qwen2.5:7b");
    ASSERT_NE(job, nullptr);
    EXPECT_EQ(job->displayName, "Qwen 2.5 (7B)");
    EXPECT_EQ(job->pullKey, "qwen2.5:7b");
    EXPECT_EQ(job->expectedBytes, 4683087332);
    EXPECT_EQ(job->origin, DownloadOrigin::user);
    // The clock has not moved since the start, so the times must be equal.
    EXPECT_EQ(job->startedAt, rig.now);
    EXPECT_EQ(job->statusText, "preparing");
    EXPECT_TRUE(job->attached);
    // A model outside the curated list goes by its own name, and no size is expected for it.
    rig.start("my-own:model");
    EXPECT_EQ(rig.job("my-own:model")->displayName, "my-own:model");
    EXPECT_FALSE(rig.job("my-own:model")->expectedBytes.has_value());
}

TEST_F(DownloadQueue, AStartOfAWatchedJobWithoutAResultGivesFalseAtOnceAndChangesNothing) {
    rig.start("qwen/qwen2.5-7b", kLmStudioId);
    // Leaves the job stalled and without a pending result, so a new start has nothing it could
    // join.
    testing::awaitTask(rig.queue().cancel({"qwen/qwen2.5-7b", kLmStudioId}));
    ASSERT_EQ(rig.statusOf("qwen/qwen2.5-7b", kLmStudioId), S::stalled);
    // A copy of the whole state, so that the comparison below catches a change in any job or in
    // the queue.
    const DownloadsState before = rig.queue().value();
    // Awaiting is possible here because the answer comes at once. A start that followed a pull
    // would not return before that pull ended.
    EXPECT_FALSE(testing::awaitTask(rig.queue().start(rig.lmStudioUrl, "qwen/qwen2.5-7b", kLmStudioId)));
    EXPECT_EQ(rig.queue().value(), before);
    EXPECT_EQ(rig.lmStudio->pullsOf("qwen/qwen2.5-7b"), 1);
}

TEST_F(DownloadQueue, AStartAfterAnEndedJobMakesANewOne) {
    rig.start("qwen2.5:7b");
    rig.ollama->lastPullOf("qwen2.5:7b")->fail("Connection errored: connection refused");
    settleEvents();
    ASSERT_EQ(rig.statusOf("qwen2.5:7b"), S::failed);
    // Moves the clock so that startedAt can tell the new job from the failed one.
    rig.advance(std::chrono::seconds(30));
    rig.start("qwen2.5:7b");
    EXPECT_EQ(rig.statusOf("qwen2.5:7b"), S::resolving);
    EXPECT_FALSE(rig.job("qwen2.5:7b")->error.has_value());
    EXPECT_EQ(rig.job("qwen2.5:7b")->startedAt, rig.now);
    EXPECT_EQ(rig.ollama->pullsOf("qwen2.5:7b"), 2);
}

TEST_F(DownloadQueue, CancellingAQueuedJobOnlyTakesItOffTheQueue) {
    // Two of these run and the third waits, which makes the next start the second in the queue.
    for (const QString& model : modelsOf(kOllamaId)) rig.start(model);
    const auto queued = rig.start("gemma4:e4b");
    testing::awaitTask(rig.queue().cancel({"gemma4:e4b", kOllamaId}));
    settleEvents();
    EXPECT_EQ(rig.statusOf("gemma4:e4b"), S::canceled);
    EXPECT_EQ(rig.job("gemma4:e4b")->statusText, "Removed from the queue. Nothing had started.");
    EXPECT_EQ(*queued, false);
    // The job ahead of it keeps its place, and since no slot was freed, it is not started either.
    EXPECT_EQ(rig.queue().value().queue, (QList<DownloadJobKey>{{"gemma3n:e4b", kOllamaId}}));
    EXPECT_EQ(rig.statusOf("qwen2.5:7b"), S::resolving);
    EXPECT_EQ(rig.statusOf("mistral:7b"), S::resolving);
    EXPECT_EQ(rig.ollama->pullsOf("gemma4:e4b"), 0);
}

// --- following a job ---

TEST_F(DownloadQueue, AnOllamaCancelStopsTheRequestAndLateNewsChangesNothing) {
    const auto result = rig.start("qwen2.5:7b");
    const auto pull = rig.ollama->lastPullOf("qwen2.5:7b");
    pull->send(bytesItem(100, 1000));
    settleEvents();
    testing::awaitTask(rig.queue().cancel({"qwen2.5:7b", kOllamaId}));
    // A copy, to hold against the job after the late item. cancel() has already put the job in its
    // final state when it returns, so nothing is settled in between.
    const DownloadJob canceled = *rig.job("qwen2.5:7b");
    EXPECT_EQ(canceled.status, S::canceled);
    EXPECT_EQ(canceled.statusText, "Canceled. Ollama keeps the layers it already fetched, so downloading again resumes rather "
                                   "than starting over.");
    EXPECT_FALSE(canceled.attached);
    EXPECT_TRUE(pull->cancelled);
    // News sent after the cancel must not bring the job back to downloading or raise its byte
    // count.
    pull->send(bytesItem(900, 1000));
    settleEvents();
    EXPECT_EQ(*rig.job("qwen2.5:7b"), canceled);
    // The scripted Ollama ends a cancelled pull with an HTTP cancellation error. The job must stay
    // canceled and not turn into failed because of it.
    EXPECT_TRUE(pull->finished);
    EXPECT_EQ(*result, false);
}

// Detach ends the program's own lms get, and with it what that was doing: the job says it
// stopped until its partial file shows that LM Studio writes on anyway.
TEST_F(DownloadQueue, AnLmStudioDetachStopsAndThePollWatchesThePartialFile) {
    // Follows one job through its states: stalled on detach, still stalled while the file gives no
    // proof of a transfer, detached once it grows, and unchanged when the file disappears.
    const QString model = "qwen/qwen2.5-7b";
    const auto result = rig.start(model, kLmStudioId);
    rig.lmStudio->lastPullOf(model)->send(bytesItem(40, 100));
    settleEvents();
    testing::awaitTask(rig.queue().cancel({model, kLmStudioId}));
    settleEvents();
    EXPECT_EQ(rig.statusOf(model, kLmStudioId), S::stalled);
    EXPECT_EQ(rig.job(model, kLmStudioId)->statusText, DownloadMessages::stoppedByApp());
    EXPECT_TRUE(rig.lmStudio->lastPullOf(model)->finished);
    EXPECT_EQ(*result, false);
    // The detach starts the poll, which looks every two seconds at the runtime this job came from.
    EXPECT_EQ(rig.ticks.interval(), std::chrono::milliseconds(2000));
    EXPECT_EQ(rig.queue().polledRuntime(), std::make_pair(kLmStudioId, rig.lmStudioUrl));

    // A file written just before the stop, and not since, is no sign that anything downloads.
    for (int look = 0; look < 2; ++look) {
        // Both looks find the same 400 bytes with a change three seconds ago. For a file without a
        // job that would be fresh enough to be adopted as detached; a job the program stopped
        // itself needs more than a recent time.
        rig.advance(std::chrono::seconds(2));
        rig.lmStudio->snapshots = {{model, 400, rig.now.addSecs(-3), "/models/qwen/x.gguf.part"}};
        rig.ticks.tick();
        settleEvents();
        EXPECT_EQ(rig.statusOf(model, kLmStudioId), S::stalled);
        EXPECT_EQ(rig.job(model, kLmStudioId)->statusText, DownloadMessages::stoppedByApp());
    }
    // The file has not changed for more than 120 s: still stalled.
    rig.lmStudio->snapshots = {{model, 400, rig.now.addSecs(-121), "/models/qwen/x.gguf.part"}};
    rig.ticks.tick();
    settleEvents();
    EXPECT_EQ(rig.statusOf(model, kLmStudioId), S::stalled);
    // It grows again: detached, with a rate over the last samples.
    rig.advance(std::chrono::seconds(2));
    // A thousand bytes more than at the last look, written just now: this is the proof that was
    // missing.
    rig.lmStudio->snapshots = {{model, 1400, rig.now, "/models/qwen/x.gguf.part"}};
    rig.ticks.tick();
    settleEvents();
    rig.advance(std::chrono::seconds(2));
    rig.lmStudio->snapshots = {{model, 2400, rig.now, "/models/qwen/x.gguf.part"}};
    rig.ticks.tick();
    settleEvents();
    const DownloadJob* job = rig.job(model, kLmStudioId);
    EXPECT_EQ(job->status, S::detached);
    EXPECT_EQ(job->statusText,
              "Not watching. The transfer belongs to LM Studio and is still running — Reattach to follow it "
              "again, or cancel it "
              "in LM Studio's Downloads panel.");
    EXPECT_EQ(job->completed, 2400);
    EXPECT_EQ(job->lastProgressAt, rig.now);
    // The file grew by 1000 bytes in each step of 2 s, from 400 over 1400 to 2400, which makes 500
    // bytes per second.
    EXPECT_EQ(job->bytesPerSecond(), 500.0);
    // Its file gone: it keeps its state and the poll goes on scanning.
    rig.lmStudio->snapshots.clear();
    // Taken before the tick, so that the check counts this one scan and not the earlier ones.
    const int probes = rig.lmStudio->probes;
    rig.ticks.tick();
    settleEvents();
    EXPECT_EQ(rig.lmStudio->probes, probes + 1);
    EXPECT_EQ(rig.job(model, kLmStudioId)->completed, 2400);
    EXPECT_TRUE(rig.ticks.isRunning());
}

TEST_F(DownloadQueue, ThePollStopsWhenNothingIsWatched) {
    const QString model = "qwen/qwen2.5-7b";
    rig.start(model, kLmStudioId);
    testing::awaitTask(rig.queue().cancel({model, kLmStudioId}));
    ASSERT_TRUE(rig.ticks.isRunning());
    // Set for the done item at the end, which the queue confirms with the runtime before it
    // answers true.
    rig.lmStudio->hasModelAnswers[model] = testing::ScriptedRuntime::Answer::yes;
    // Not awaited: the retry answers when the job ends, and that takes the done item sent further
    // down.
    testing::Pending again = testing::pendingOf(rig.queue().retry({model, kLmStudioId}));
    settleEvents();
    EXPECT_EQ(rig.statusOf(model, kLmStudioId), S::resolving);
    // The followed job no longer needs the poll. The test allows it one more tick to notice that
    // nothing is left to watch.
    rig.ticks.tick();
    settleEvents();
    EXPECT_FALSE(rig.ticks.isRunning());
    EXPECT_FALSE(rig.queue().polledRuntime().has_value());
    rig.lmStudio->lastPullOf(model)->send(doneItem());
    settleEvents();
    EXPECT_EQ(*again, true);
}

// --- a followed download that goes quiet ---

// What reaches a followed Ollama pull, second by second; `at` counts from the start.
struct QuietStep {
    // Steps must be in rising order, since the test moves the clocks by the difference to the step
    // before.
    int at;
    std::optional<PullProgress> item;  // none: only the time passes
};

struct QuietCase {
    const char* name;
    std::vector<QuietStep> steps;
    DownloadStatus endsAs;
};

// There are two clocks here: the rig's, from which the jobs take their times, and the platform's
// manual clock. The test moves both by the same amount so that they agree.
class QuietPull : public ::testing::TestWithParam<QuietCase> {
protected:
    platform::ManualClock clock;  // before the rig, which it outlives
    DownloadQueueRig rig;
};

// Without news for 300 s the pull is stalled and its request ended, instead of showing its last
// rate until the two-hour receive limit.
TEST_P(QuietPull, IsStalledAfterFiveMinutesWithoutNews) {
    const auto result = rig.start("qwen2.5:7b");
    const auto pull = rig.ollama->lastPullOf("qwen2.5:7b");
    int elapsed = 0;
    for (const QuietStep& step : GetParam().steps) {
        rig.advance(std::chrono::seconds(step.at - elapsed));
        clock.advance(std::chrono::seconds(step.at - elapsed));
        elapsed = step.at;
        // The item is sent after the clocks have moved, so it counts as arriving at the step's own
        // second.
        if (step.item)
            pull->send(*step.item);
        settleEvents();
    }
    const DownloadJob* job = rig.job("qwen2.5:7b");
    ASSERT_EQ(job->status, GetParam().endsAs);
    // The cases that do not stall must still be followed, with their request untouched. What comes
    // after this block applies to a stalled pull.
    if (GetParam().endsAs != S::stalled) {
        EXPECT_TRUE(job->attached);
        EXPECT_FALSE(pull->cancelled);
        return;
    }
    EXPECT_FALSE(job->attached);
    EXPECT_EQ(job->statusText, DownloadMessages::noProgress("Ollama", "5 minutes"));
    EXPECT_TRUE(pull->cancelled) << "the request is ended";
    EXPECT_EQ(*result, false);
    EXPECT_FALSE(rig.ticks.isRunning()) << "Ollama has no partial files to watch";
    // Retry asks again.
    pendingOf(rig.queue().retry({"qwen2.5:7b", kOllamaId}));
    settleEvents();
    EXPECT_EQ(rig.statusOf("qwen2.5:7b"), S::resolving);
    EXPECT_EQ(rig.ollama->pullsOf("qwen2.5:7b"), 2);
}

// The limit is 300 s counted from the last real news. After bytes at second 10, second 309 is 299
// s of silence and still downloading, while second 310 is stalled. Sending the same 100 bytes
// again at 200 does not restart the count, but growth to 150 does: it would run out at 500, so 499
// is fine. With 1000 of 1000 bytes in, the job is finalising, and even 890 s of silence do not
// stall it.
INSTANTIATE_TEST_SUITE_P(
    Steps, QuietPull,
    ::testing::Values(
        QuietCase{"SilentWhilePreparing", {{299, std::nullopt}, {300, std::nullopt}}, S::stalled},
        QuietCase{"SilentWhileDownloading",
                  {{10, bytesItem(100, 1000)}, {309, std::nullopt}, {310, std::nullopt}},
                  S::stalled},
        QuietCase{"JustUnderFiveMinutes", {{10, bytesItem(100, 1000)}, {309, std::nullopt}}, S::downloading},
        QuietCase{"RepeatsAreNoNews",
                  {{10, bytesItem(100, 1000)}, {200, bytesItem(100, 1000)}, {310, std::nullopt}},
                  S::stalled},
        QuietCase{"GrowthStartsTheWatchAgain",
                  {{10, bytesItem(100, 1000)},
                   {200, bytesItem(150, 1000)},
                   {310, std::nullopt},
                   {499, std::nullopt}},
                  S::downloading},
        QuietCase{
            "AllBytesInIsNeverStalled", {{10, bytesItem(1000, 1000)}, {900, std::nullopt}}, S::finalising}),
    [](const auto& caseInfo) { return std::string(caseInfo.param.name); });

// What the runtime says when asked for the model, and where that takes the job.
struct ConfirmCase {
    const char* name;
    testing::ScriptedRuntime::Answer answer;
    DownloadStatus status;
};

class Confirmation : public DownloadQueue, public ::testing::WithParamInterface<ConfirmCase> {};

// Done means listed by the runtime: a missing model, or one whose presence cannot be confirmed,
// is a failure the user is told about, never a success.
TEST_P(Confirmation, OfADoneItemAsksTheRuntime) {
    rig.ollama->hasModelAnswers["qwen2.5:7b"] = GetParam().answer;
    const auto result = rig.start("qwen2.5:7b");
    // A text item in front of the done item must not set off the question.
    rig.ollama->lastPullOf("qwen2.5:7b")->send(PullProgress::withStatus("verifying sha256 digest"));
    settleEvents();
    auto done = doneItem();
    rig.ollama->lastPullOf("qwen2.5:7b")->send(done);
    // Both the done item and the end of the stream can lead to the question. Sent together, they
    // must still ask just once, as the list with a single entry checks below.
    rig.ollama->lastPullOf("qwen2.5:7b")->end();
    settleEvents();
    const DownloadJob* job = rig.job("qwen2.5:7b");
    EXPECT_EQ(job->status, GetParam().status);
    EXPECT_EQ(rig.ollama->hasModelQuestions, QStringList{"qwen2.5:7b"});
    EXPECT_EQ(*result, GetParam().status == S::completed);
    EXPECT_FALSE(job->attached);
    if (GetParam().status == S::completed) {
        EXPECT_EQ(job->statusText, "downloaded");
        EXPECT_FALSE(job->error.has_value());
    } else {
        // A clear no and a failed check give the user the same words. The text of the exception
        // does not show up, not even in the details.
        EXPECT_EQ(job->error, DownloadMessages::finishedButMissing("Ollama", "qwen2.5:7b"));
        EXPECT_EQ(job->errorDetails, job->error);
    }
}

INSTANTIATE_TEST_SUITE_P(Answers, Confirmation,
                         ::testing::Values(ConfirmCase{"Listed", testing::ScriptedRuntime::Answer::yes, S::completed},
                                           ConfirmCase{"Missing", testing::ScriptedRuntime::Answer::no, S::failed},
                                           ConfirmCase{"CheckFails", testing::ScriptedRuntime::Answer::fail, S::failed}),
                         [](const auto& caseInfo) { return std::string(caseInfo.param.name); });

TEST_F(DownloadQueue, AllBytesInIsFinalisingAndTheEndOfTheStreamConfirms) {
    rig.ollama->hasModelAnswers["qwen2.5:7b"] = testing::ScriptedRuntime::Answer::yes;
    const auto result = rig.start("qwen2.5:7b");
    const auto pull = rig.ollama->lastPullOf("qwen2.5:7b");
    // The bytes are complete but the stream is open: the job waits in finalising, still attached,
    // and the runtime has not been asked.
    pull->send(bytesItem(1000, 1000));
    settleEvents();
    EXPECT_EQ(rig.statusOf("qwen2.5:7b"), S::finalising);
    EXPECT_TRUE(rig.ollama->hasModelQuestions.isEmpty());
    EXPECT_TRUE(rig.job("qwen2.5:7b")->attached);
    // The stream ends without a done item. That is enough to ask the runtime, and its yes
    // completes the job.
    pull->end();
    settleEvents();
    EXPECT_EQ(rig.statusOf("qwen2.5:7b"), S::completed);
    EXPECT_EQ(*result, true);
}

// Sends one item after another and checks what each may change: a text without bytes gives the job
// new words but leaves it resolving, and byte counts make it downloading.
TEST_F(DownloadQueue, ProgressItemsUpdateBytesLabelTimeAndRate) {
    rig.start("qwen2.5:7b");
    const auto pull = rig.ollama->lastPullOf("qwen2.5:7b");
    pull->send(PullProgress::withStatus("pulling manifest"));
    settleEvents();
    EXPECT_EQ(rig.statusOf("qwen2.5:7b"), S::resolving);
    EXPECT_EQ(rig.job("qwen2.5:7b")->statusText, "pulling manifest");
    pull->send(bytesItem(1000, 11000, "pulling 2bada8a74506"));
    settleEvents();
    rig.advance(std::chrono::seconds(2));
    // The total grows along with the completed bytes, so the job must take over both figures.
    pull->send(bytesItem(2000, 12000, QString()));
    settleEvents();
    const DownloadJob* job = rig.job("qwen2.5:7b");
    EXPECT_EQ(job->status, S::downloading);
    EXPECT_EQ(job->statusText, "pulling 2bada8a74506");  // an empty status keeps the last
    EXPECT_EQ(job->completed, 2000);
    EXPECT_EQ(job->total, 12000);
    EXPECT_EQ(job->lastProgressAt, rig.now);
    // From 1000 to 2000 bytes in 2 s is 500 bytes per second. The 10000 bytes left at that rate
    // take 20 s.
    EXPECT_EQ(job->bytesPerSecond(), 500.0);
    EXPECT_EQ(job->eta(), std::chrono::seconds(20));
    // Once bytes have come in, a text without bytes no longer moves the job back to resolving.
    pull->send(PullProgress::withStatus("verifying sha256 digest"));
    settleEvents();
    EXPECT_EQ(rig.statusOf("qwen2.5:7b"), S::downloading);
}

TEST_F(DownloadQueue, AStreamErrorFailsTheJobWithItsText) {
    const auto result = rig.start("qwen2.5:7b");
    rig.ollama->lastPullOf("qwen2.5:7b")->fail("POST http://localhost:11434/api/pull failed: connection refused");
    settleEvents();
    EXPECT_EQ(rig.statusOf("qwen2.5:7b"), S::failed);
    // The exception's text reaches the job unchanged. Making it friendlier is not the queue's
    // part.
    EXPECT_EQ(rig.job("qwen2.5:7b")->error, "POST http://localhost:11434/api/pull failed: connection refused");
    EXPECT_EQ(*result, false);
}

TEST_F(DownloadQueue, RetryFollowsAFailedJobAgainKeepingItsBytes) {
    rig.start("qwen2.5:7b");
    // Gives the job a byte count that the retry can be seen to keep.
    rig.ollama->lastPullOf("qwen2.5:7b")->send(bytesItem(300, 1000));
    settleEvents();
    rig.ollama->lastPullOf("qwen2.5:7b")->fail("Receive timeout: no data for 7200 s");
    settleEvents();
    const auto again = testing::pendingOf(rig.queue().retry({"qwen2.5:7b", kOllamaId}));
    settleEvents();
    const DownloadJob* job = rig.job("qwen2.5:7b");
    EXPECT_EQ(job->status, S::resolving);
    EXPECT_FALSE(job->error.has_value());
    // The new pull has sent nothing yet, so the 300 bytes come from before the failure.
    EXPECT_EQ(job->completed, 300);
    EXPECT_EQ(rig.ollama->pullsOf("qwen2.5:7b"), 2);
    EXPECT_FALSE(again->has_value());
    // A key without a job is answered with false at once, so awaiting it does not hang.
    EXPECT_FALSE(testing::awaitTask(rig.queue().retry({"unknown", kOllamaId})));
}

TEST_F(DownloadQueue, ARemoteLmStudioFailsAtOnceWithoutAPull) {
    const QString model = "qwen/qwen2.5-7b";
    // The address is not on this machine. The job fails before the runtime is asked for a pull,
    // and the message names the host without scheme or port.
    const auto result = rig.start(model, kLmStudioId, QStringLiteral("http://192.168.1.20:1234/v1"));
    EXPECT_EQ(rig.statusOf(model, kLmStudioId), S::failed);
    EXPECT_EQ(rig.job(model, kLmStudioId)->error, DownloadMessages::remoteLmStudio("192.168.1.20", model));
    EXPECT_EQ(*result, false);
    EXPECT_TRUE(rig.lmStudio->pulls.empty());
}

TEST_F(DownloadQueue, DisposalGivesEveryPendingResultFalseAndStopsThePoll) {
    // Sets up the kinds of work a disposal has to end: a detached job that keeps the poll running,
    // two pulls that are being followed and one start that still waits in the queue.
    rig.start("qwen/qwen2.5-7b", kLmStudioId);
    testing::awaitTask(rig.queue().cancel({"qwen/qwen2.5-7b", kLmStudioId}));
    const auto a = rig.start("qwen2.5:7b");
    const auto b = rig.start("mistral:7b");
    const auto queued = rig.start("gemma3n:e4b");
    // A start that got no answer here would leave its caller suspended for good, so the waiting
    // one must be answered as well as the running ones.
    rig.queue().dispose();
    settleEvents();
    EXPECT_EQ(*a, false);
    EXPECT_EQ(*b, false);
    EXPECT_EQ(*queued, false);
    EXPECT_FALSE(rig.ticks.isRunning());
    EXPECT_TRUE(rig.ollama->lastPullOf("qwen2.5:7b")->cancelled);
}

// --- reconciling with the runtime ---

TEST_F(DownloadQueue, AnUnreachableRuntimeReconcilesToNothing) {
    rig.lmStudio->reachable = false;
    // A file that would be adopted if the runtime were reachable. That no job appears shows that
    // the reconcile stopped before using the scan.
    rig.lmStudio->snapshots = {{"qwen/qwen2.5-7b", 10, rig.now, "/p.part"}};
    const ReconcileResult result = testing::awaitTask(rig.queue().reconcile(rig.lmStudioUrl, kLmStudioId));
    EXPECT_FALSE(result.reachable);
    EXPECT_TRUE(result.installed.empty());
    EXPECT_TRUE(rig.queue().value().jobs.isEmpty());
}

// The result covers eight curated models. One is known from the list of sizes, which leaves seven
// to ask about; of those checked here, mistral:7b is set to yes and gemma3n:e4b falls back to no.
TEST_F(DownloadQueue, ListedSizesCountAsInstalledWithoutAskingEachModel) {
    rig.ollama->sizes = {{"qwen2.5:7b", 4683087332}};
    rig.ollama->hasModelAnswers["mistral:7b"] = testing::ScriptedRuntime::Answer::yes;
    const ReconcileResult result = testing::awaitTask(rig.queue().reconcile(rig.ollamaUrl, kOllamaId));
    EXPECT_TRUE(result.reachable);
    EXPECT_EQ(result.installed.size(), 8u);
    EXPECT_TRUE(result.installed.at("qwen2.5:7b"));
    EXPECT_TRUE(result.installed.at("mistral:7b"));
    EXPECT_FALSE(result.installed.at("gemma3n:e4b"));
    EXPECT_FALSE(rig.ollama->hasModelQuestions.contains("qwen2.5:7b"));
    EXPECT_EQ(rig.ollama->hasModelQuestions.size(), 7);
}

// How long ago the partial file was last written, and the status it is adopted with.
struct AdoptCase {
    const char* name;
    int ageSeconds;
    DownloadStatus status;
};

class Adoption : public DownloadQueue, public ::testing::WithParamInterface<AdoptCase> {};

TEST_P(Adoption, TakesAPartialFileAsDetachedOrStalledByItsAge) {
    const QDateTime modified = rig.now.addSecs(-GetParam().ageSeconds);
    // Two files: one of a curated model, and one of a model the program has no entry for, which is
    // adopted all the same.
    rig.lmStudio->snapshots = {{"google/gemma-4-e4b", 1234, modified, "/m/google/gemma-4-e4b/x.gguf.part"},
                               {"someone/other-model", 99, modified, "/m/someone/other-model/y.gguf.part"}};
    testing::awaitTask(rig.queue().reconcile(rig.lmStudioUrl, kLmStudioId));
    const DownloadJob* job = rig.job("google/gemma-4-e4b", kLmStudioId);
    ASSERT_NE(job, nullptr);
    EXPECT_EQ(job->status, GetParam().status);
    EXPECT_EQ(job->origin, DownloadOrigin::adoptedFromProbe);
    EXPECT_EQ(job->statusText, GetParam().status == S::detached ? DownloadMessages::adoptedNote("LM Studio")
                                                                : DownloadMessages::staleOnDisk("LM Studio", 1234));
    EXPECT_EQ(job->completed, 1234);
    // A partial file shows what has arrived, not how much there will be. The total stays empty,
    // and the curated size is kept apart as the expected one.
    EXPECT_FALSE(job->total.has_value());
    EXPECT_EQ(job->expectedBytes, 6326918619);
    // The job takes the file's own time, not the moment it was found, so its age is not lost by
    // adopting it.
    EXPECT_EQ(job->startedAt, modified);
    EXPECT_EQ(job->lastProgressAt, modified);
    EXPECT_EQ(job->partialPath, "/m/google/gemma-4-e4b/x.gguf.part");
    EXPECT_FALSE(job->attached);
    const DownloadJob* other = rig.job("someone/other-model", kLmStudioId);
    ASSERT_NE(other, nullptr);
    EXPECT_EQ(other->displayName, "someone/other-model");
    EXPECT_EQ(other->pullKey, "someone/other-model");
    EXPECT_FALSE(other->expectedBytes.has_value());
    // The poll runs for a stalled file as well as for a detached one, because either may change
    // later.
    EXPECT_TRUE(rig.ticks.isRunning());
}

// The limit itself still counts as fresh: 120 s is detached, 121 s is stalled.
INSTANTIATE_TEST_SUITE_P(Ages, Adoption,
                         ::testing::Values(AdoptCase{"Fresh", 120, S::detached}, AdoptCase{"Old", 121, S::stalled}),
                         [](const auto& caseInfo) { return std::string(caseInfo.param.name); });

struct PollCase {
    const char* name;
    int adoptedAge;          // seconds since the partial file changed, when it is found
    std::int64_t bytesNext;  // its size at the next look
    int ageNext;             // and the seconds since it changed then
    DownloadStatus status;
    bool staleText;  // the words of an old file, else those of a running transfer
};

class PollOfAnAdoptedJob : public DownloadQueue, public ::testing::WithParamInterface<PollCase> {};

// A job that the poll moves to another state gets the words of that state, not those it was
// adopted with.
TEST_P(PollOfAnAdoptedJob, GivesTheWordsOfItsNewState) {
    // Adopts a file at one age, moves the clock by 2 s, shows the poll a second look at the same
    // file and checks that status and words fit what it saw then.
    const PollCase& c = GetParam();
    const QString model = "google/gemma-4-e4b";
    rig.lmStudio->snapshots = {{model, 1000, rig.now.addSecs(-c.adoptedAge), "/m/x.part"}};
    testing::awaitTask(rig.queue().reconcile(rig.lmStudioUrl, kLmStudioId));
    rig.advance(std::chrono::seconds(2));
    rig.lmStudio->snapshots = {{model, c.bytesNext, rig.now.addSecs(-c.ageNext), "/m/x.part"}};
    rig.ticks.tick();
    settleEvents();
    const DownloadJob* job = rig.job(model, kLmStudioId);
    EXPECT_EQ(job->status, c.status);
    // The words for an old file include its size, so they must be made from the second look and
    // not kept from the first.
    EXPECT_EQ(job->statusText, c.staleText ? DownloadMessages::staleOnDisk("LM Studio", c.bytesNext)
                                           : DownloadMessages::adoptedNote("LM Studio"));
}

// The ages fit the step of 2 s: an untouched file goes from 600 s to 602 s, and one of 119 s
// passes the limit of 120 s at 121 s. A file that grew has an age of 0 and counts as running,
// however old it was when it was found.
INSTANTIATE_TEST_SUITE_P(Looks, PollOfAnAdoptedJob,
                         ::testing::Values(PollCase{"OldFileGrows", 600, 2000, 0, S::detached, false},
                                           PollCase{"OldFileStaysOld", 600, 1000, 602, S::stalled, true},
                                           PollCase{"FreshFileGoesOld", 119, 1000, 121, S::stalled, true},
                                           PollCase{"FreshFileGrows", 10, 3000, 0, S::detached, false}),
                         [](const auto& caseInfo) { return std::string(caseInfo.param.name); });

TEST_F(DownloadQueue, PartialFilesOfInstalledOrFollowedModelsAreNotAdopted) {
    // The first model is installed and the second is being followed, so neither of the two files
    // below may lead to a new job.
    rig.lmStudio->hasModelAnswers["qwen/qwen2.5-7b"] = testing::ScriptedRuntime::Answer::yes;
    rig.start("google/gemma-3n-e4b", kLmStudioId);
    const DownloadJob followed = *rig.job("google/gemma-3n-e4b", kLmStudioId);
    rig.lmStudio->snapshots = {{"qwen/qwen2.5-7b", 5, rig.now, "/a.part"}, {"google/gemma-3n-e4b", 7, rig.now, "/b.part"}};
    testing::awaitTask(rig.queue().reconcile(rig.lmStudioUrl, kLmStudioId));
    EXPECT_EQ(rig.job("qwen/qwen2.5-7b", kLmStudioId), nullptr);
    // The followed job must not take the file's 7 bytes either. Its figures come from its own
    // pull.
    EXPECT_EQ(*rig.job("google/gemma-3n-e4b", kLmStudioId), followed);
    // Neither an installed model nor a followed pull gives the poll anything to watch.
    EXPECT_FALSE(rig.ticks.isRunning());
}

// The ways in which the program's own LM Studio job stops while its partial file stays on the
// disk.
enum class EndedBy { failure, detach, stall };

class FoundAgain : public DownloadQueue, public ::testing::WithParamInterface<EndedBy> {};

// A job of the program's own that ended is not taken for a transfer the program did not start
// when its partial file is found again: it keeps its failure or its explanation.
TEST_P(FoundAgain, KeepsWhatTheJobSays) {
    const QString model = "qwen/qwen2.5-7b";
    rig.start(model, kLmStudioId);
    const auto pull = rig.lmStudio->lastPullOf(model);
    // Some progress first, so that the job has figures of its own which the file found later could
    // overwrite.
    pull->send(bytesItem(40, 100));
    settleEvents();
    switch (GetParam()) {
        case EndedBy::failure:
            pull->send(PullProgress::failed("lms get qwen/qwen2.5-7b failed (exit 1)."));
            break;
        case EndedBy::detach:
            testing::awaitTask(rig.queue().cancel({model, kLmStudioId}));
            break;
        case EndedBy::stall: {
            PullProgress stalled = PullProgress::failed(lmsStalledMessage(model, std::chrono::seconds(300)));
            stalled.stalled = true;
            pull->send(stalled);
            break;
        }
    }
    settleEvents();
    // Copied before the reconcile. The comparison at the end covers the whole job, its words,
    // bytes and origin included.
    const DownloadJob ended = *rig.job(model, kLmStudioId);
    // Without a job of its own, a file this old would be adopted as stalled, with the words for a
    // file left on the disk.
    rig.lmStudio->snapshots = {{model, 2'000'000, rig.now.addSecs(-600), "/m/qwen/qwen2.5-7b/x.gguf.part"}};
    testing::awaitTask(rig.queue().reconcile(rig.lmStudioUrl, kLmStudioId));
    EXPECT_EQ(*rig.job(model, kLmStudioId), ended);
}

INSTANTIATE_TEST_SUITE_P(Ends, FoundAgain,
                         ::testing::Values(EndedBy::failure, EndedBy::detach, EndedBy::stall),
                         [](const auto& caseInfo) {
                             // The parameter is a bare enum without a name field, so the test
                             // names are made here.
                             switch (caseInfo.param) {
                                 case EndedBy::failure:
                                     return std::string("Failure");
                                 case EndedBy::detach:
                                     return std::string("Detach");
                                 case EndedBy::stall:
                                     return std::string("Stall");
                             }
                             // Reached by none of the three values. It gives the lambda a return
                             // on the path after the switch.
                             return std::string();
                         });

// Reattach is a retry on a job the program did not start: from then on it is followed through a
// pull like any other, and completes in the same way.
TEST_F(DownloadQueue, ReattachFollowsAnAdoptedJob) {
    rig.lmStudio->snapshots = {{"google/gemma-4-e4b", 1234, rig.now, "/x.part"}};
    testing::awaitTask(rig.queue().reconcile(rig.lmStudioUrl, kLmStudioId));
    rig.lmStudio->hasModelAnswers["google/gemma-4-e4b"] = testing::ScriptedRuntime::Answer::yes;
    // Held as pending, because the answer has to wait for the done item sent below.
    const auto result = testing::pendingOf(rig.queue().retry({"google/gemma-4-e4b", kLmStudioId}));
    settleEvents();
    EXPECT_EQ(rig.statusOf("google/gemma-4-e4b", kLmStudioId), S::resolving);
    rig.lmStudio->lastPullOf("google/gemma-4-e4b")->send(doneItem());
    settleEvents();
    EXPECT_EQ(rig.statusOf("google/gemma-4-e4b", kLmStudioId), S::completed);
    EXPECT_EQ(*result, true);
}

// --- values of a job ---

struct StatusCase {
    const char* name;
    PullProgress item;
    DownloadStatus current;
    DownloadStatus next;
};

// Carries the error, the stalled flag and done at once, so that the outcome shows which rule comes
// first.
PullProgress stalledItem() {
    PullProgress item = PullProgress::failed("stalled");
    item.stalled = true;
    item.done = true;
    return item;
}

// Progress given as a label alone, with no byte counts. That must be enough to count as
// downloading.
PullProgress labelled() {
    PullProgress item;
    item.progressLabel = QStringLiteral("42%");
    return item;
}

class StatusFor : public ::testing::TestWithParam<StatusCase> {};

TEST_P(StatusFor, TakesTheFirstRuleThatMatches) { EXPECT_EQ(statusFor(GetParam().item, GetParam().current), GetParam().next); }

// The rules run in order: stalled before error, error before done. Equal counts such as 5 of 5
// mean finalising, but 0 of 0 does not, since a total of zero says nothing about being complete. A
// text alone moves a queued or detached job to resolving, and leaves one that is downloading or
// finalising as it is.
INSTANTIATE_TEST_SUITE_P(
    Rules, StatusFor,
    ::testing::Values(StatusCase{"StalledBeforeError", stalledItem(), S::downloading, S::stalled},
                      StatusCase{"ErrorBeforeDone",
                                 [] {
                                     PullProgress item = PullProgress::failed("boom");
                                     item.done = true;
                                     return item;
                                 }(),
                                 S::downloading, S::failed},
                      StatusCase{"Done", doneItem(), S::resolving, S::completed},
                      StatusCase{"AllBytes", bytesItem(5, 5), S::downloading, S::finalising},
                      StatusCase{"ZeroTotalIsNotAllBytes", bytesItem(0, 0), S::resolving, S::downloading},
                      StatusCase{"Label", labelled(), S::resolving, S::downloading},
                      StatusCase{"TextOnlyWakesADetachedJob", PullProgress::withStatus("x"), S::detached, S::resolving},
                      StatusCase{"TextOnlyWakesAQueuedJob", PullProgress::withStatus("x"), S::queued, S::resolving},
                      StatusCase{"TextOnlyKeepsDownloading", PullProgress::withStatus("x"), S::downloading, S::downloading},
                      StatusCase{"TextOnlyKeepsFinalising", PullProgress::withStatus("x"), S::finalising, S::finalising}),
    [](const auto& caseInfo) { return std::string(caseInfo.param.name); });

TEST(ThroughputWindow, RateAndTimeLeft) {
    const QDateTime t0(QDate(2025, 1, 1), QTime(12, 0));
    ThroughputWindow window = ThroughputWindow().add(1000, t0);
    // A rate needs two samples with time and growth between them.
    EXPECT_FALSE(window.bytesPerSecond().has_value());
    // add() returns a new window and leaves this one as it was, so the two tries here do not
    // disturb the sample added after them.
    EXPECT_FALSE(window.add(1000, t0.addSecs(2)).bytesPerSecond().has_value());  // no growth
    EXPECT_FALSE(window.add(2000, t0).bytesPerSecond().has_value());             // no time between
    window = window.add(2000, t0.addSecs(2));
    EXPECT_EQ(window.bytesPerSecond(), 500.0);
    // 10000 bytes are left at 500 bytes per second. With nothing left, or no completed count,
    // there is no estimate at all, rather than zero.
    EXPECT_EQ(window.etaFor(2000, 12000), std::chrono::seconds(20));
    EXPECT_EQ(window.etaFor(12000, 12000), std::nullopt);
    EXPECT_EQ(window.etaFor(std::nullopt, 12000), std::nullopt);
    EXPECT_EQ(window.etaFor(2000, 2750), std::chrono::seconds(2));  // 1.5 s rounds away from zero
    // Samples older than five seconds drop out.
    const ThroughputWindow later = window.add(2100, t0.addSecs(6));
    // At second 6 the sample from second 0 is too old, and the one from second 2 stays. That
    // leaves 100 bytes in 4 s, or 25 bytes per second.
    EXPECT_EQ(later.samples().size(), 2);
    EXPECT_EQ(later.bytesPerSecond(), 25.0);
}

TEST(DownloadJob, FractionWithinZeroAndOne) {
    DownloadJob job;
    // No total, or a total of zero, gives no fraction, which also avoids a division by zero.
    EXPECT_FALSE(job.fraction().has_value());
    job.total = 0;
    EXPECT_FALSE(job.fraction().has_value());
    job.total = 1000;
    // With a total but no completed count yet, the fraction is zero and not missing.
    EXPECT_EQ(job.fraction(), 0.0);
    job.completed = 250;
    EXPECT_EQ(job.fraction(), 0.25);
    // More bytes than the total are capped at 1, so that a progress bar cannot run past its end.
    job.completed = 5000;
    EXPECT_EQ(job.fraction(), 1.0);
    EXPECT_TRUE(job.isActive());
    EXPECT_FALSE(job.copyWith(S::canceled).isActive());
}

TEST(DownloadJob, CopyWithKeepsWhatIsLeftOutAndClearsTheErrorOnRequest) {
    DownloadJob job;
    job.statusText = "x";
    job.completed = 5;
    // Fields that are not named in the braces keep the value of the job copied from.
    const DownloadJob failed = job.copyWith(S::failed, {.error = QStringLiteral("e"), .errorDetails = QStringLiteral("e")});
    EXPECT_EQ(failed.statusText, "x");
    EXPECT_EQ(failed.completed, 5);
    EXPECT_EQ(failed.error, "e");
    // Leaving out the error means keeping it, so clearing it takes a flag of its own. The flag
    // removes the details together with the error.
    const DownloadJob cleared = failed.copyWith(S::queued, {.clearError = true});
    EXPECT_FALSE(cleared.error.has_value());
    EXPECT_FALSE(cleared.errorDetails.has_value());
}

}  // namespace
}  // namespace idealoom
