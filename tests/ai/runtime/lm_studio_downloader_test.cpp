/*
 * Drives a download stream one item at a time with a fake process runner and a hand-fired watchdog
 * clock, so no process starts and no real time has to pass. start() builds the downloader and
 * takes the first item; next() requests another, which stays pending until the command writes or
 * exits, the clock fires or the token is cancelled. There is one iterator and one pending flag, so
 * a request has to be answered before next() is called again.
 */
#include "ai/runtime/lm_studio_downloader.h"

#include <gtest/gtest.h>

#include "ai/runtime/runtime_fakes_fixture.h"
#include "platform/async/detached.h"
#include "support/async_helpers.h"

namespace idealoom {
namespace {

using testing::FakeProcessRunner;
using testing::ManualWatchdogClock;

const QString kModelKey = QStringLiteral("qwen/qwen2.5-7b");
const QString kTool = QStringLiteral("/opt/lms/bin/lms");

// Listens to one download item by item, so a test can act between items.
class DownloadTest : public ::testing::Test {
protected:
    // Passing nullopt makes the injected locator report that the tool was not found.
    void start(std::optional<QString> tool = kTool) {
        downloader = std::make_unique<LmStudioDownloader>(
            runner, PlatformInfo::host(), std::chrono::seconds(300), clock,
            [tool]() -> QCoro::Task<std::optional<QString>> { co_return tool; });
        stream.emplace(downloader->download(kModelKey, cancel));
        // Blocks until the first item is there, which also keeps the lambda's temporary closure
        // alive while its coroutine runs.
        QCoro::waitFor([this]() -> QCoro::Task<void> {
            it.emplace(co_await stream->begin());
            take();
        }());
    }

    // Asks for the next item; it arrives when the scripted command gives something to report.
    void next() {
        // Set before the coroutine starts, because advance() may finish at once and clear it;
        // setting it afterwards would leave a false true.
        pending = true;
        platform::spawnDetached(advance());
        testing::drainEvents();
    }

    QCoro::Task<void> advance() {
        co_await ++*it;
        pending = false;
        take();
    }

    void take() {
        // The end iterator must not be dereferenced. Items are copied out, so they stay readable
        // after the stream moves on.
        if (*it == stream->end())
            finished = true;
        else
            items.push_back(**it);
    }


    std::shared_ptr<FakeProcessRunner> runner = std::make_shared<FakeProcessRunner>();
    std::shared_ptr<ManualWatchdogClock> clock = std::make_shared<ManualWatchdogClock>();
    platform::CancelToken cancel;
    // Members are destroyed in reverse order, so the iterator goes before the stream and the
    // stream before the downloader that made it.
    std::unique_ptr<LmStudioDownloader> downloader;
    std::optional<QCoro::AsyncGenerator<PullProgress>> stream;
    std::optional<QCoro::AsyncGenerator<PullProgress>::iterator> it;
    std::vector<PullProgress> items;
    bool pending = false;
    bool finished = false;
};

TEST_F(DownloadTest, WithoutTheToolOneErrorItemEndsTheStreamAndNothingStarts) {
    start(std::nullopt);
    ASSERT_EQ(items.size(), 1u);
    EXPECT_EQ(items[0].error, lmsMissingMessage());
    EXPECT_EQ(items[0].status, "");
    // The end of the stream shows only when one more item is requested after the error.
    next();
    EXPECT_TRUE(finished);
    EXPECT_FALSE(runner->command->started);
}

TEST_F(DownloadTest, ReportsTheStartThenProgressThenSuccess) {
    start();
    EXPECT_EQ(items.at(0).status, "starting download of " + kModelKey);
    next();
    EXPECT_TRUE(runner->command->started);
    EXPECT_EQ(runner->command->executable, kTool);
    EXPECT_EQ(runner->command->arguments, (QStringList{"get", kModelKey, "-y"}));
    // Nothing has been written yet, so the second request is still waiting on the command.
    EXPECT_TRUE(pending);

    runner->command->write("Downloading 10%\r");
    ASSERT_EQ(items.size(), 2u);
    EXPECT_EQ(items[1].completed, 10);
    next();
    runner->command->write("Downloading 10%\r");  // nothing new: no item
    EXPECT_TRUE(pending);
    runner->command->exit(0);
    ASSERT_EQ(items.size(), 3u);
    EXPECT_TRUE(items[2].done);
    EXPECT_EQ(items[2].status, "success");
    next();
    EXPECT_TRUE(finished);
    // A tool that exits by itself must not be killed as well.
    EXPECT_FALSE(runner->command->killed);
}

TEST_F(DownloadTest, AnErrorLineEndsTheDownloadAndKillsTheTool) {
    start();
    next();
    runner->command->write("? Pick a file\n");
    // No exit was scripted, so the kill has to come from the downloader's reaction to the
    // question.
    ASSERT_EQ(items.size(), 2u);
    EXPECT_TRUE(items[1].error->startsWith("LM Studio asked an interactive question"));
    EXPECT_TRUE(runner->command->killed);
    next();
    EXPECT_TRUE(finished);
}

struct ExitCase {
    const char* name;
    int code;
    QString standardError;
    QString error;
};

class DownloadExit : public DownloadTest, public ::testing::WithParamInterface<ExitCase> {};

TEST_P(DownloadExit, ANonZeroExitBecomesOneErrorItem) {
    start();
    next();
    runner->command->exit(GetParam().code, GetParam().standardError);
    ASSERT_EQ(items.size(), 2u);
    EXPECT_EQ(items[1].error, GetParam().error);
    EXPECT_FALSE(items[1].stalled);
    next();
    EXPECT_TRUE(finished);
}

// The text from standard error is trimmed: " no network \n" follows the exit code as ": no
// network". Without any text the message closes with a full stop.
INSTANTIATE_TEST_SUITE_P(Failures, DownloadExit,
                         ::testing::Values(ExitCase{"withMessage", 2, " no network \n",
                                                    "lms get " + kModelKey + " failed (exit 2): no network"},
                                           ExitCase{"silent", 7, "",
                                                    "lms get " + kModelKey + " failed (exit 7)."}),
                         [](const auto& caseInfo) { return std::string(caseInfo.param.name); });

TEST_F(DownloadTest, TheWatchdogEndsAStalledDownloadAndKillsTheTool) {
    start();
    next();
    EXPECT_TRUE(clock->isArmed());
    EXPECT_EQ(clock->lastTimeout, std::chrono::seconds(300));
    runner->command->write("Downloading 5%\r");
    next();
    // The next item is already requested at this point, so the 6% below is delivered directly.
    // Comparing the count of starts shows when the clock is armed again, which isArmed() alone
    // could not tell.
    const int armedBefore = clock->starts;
    runner->command->write("Downloading 6%\r");
    EXPECT_EQ(clock->starts, armedBefore);  // re-armed only once the item is taken
    next();
    EXPECT_GT(clock->starts, armedBefore);
    clock->fire();
    // The start, 5%, 6% and the stall.
    ASSERT_EQ(items.size(), 4u);
    EXPECT_TRUE(items[3].stalled);
    EXPECT_EQ(items[3].error, lmsStalledMessage(kModelKey, std::chrono::seconds(300)));
    EXPECT_TRUE(items[3].error->contains("for 5 minutes."));
    EXPECT_TRUE(runner->command->killed);
    next();
    EXPECT_TRUE(finished);
}

TEST_F(DownloadTest, OnceAllBytesAreInNoWatchdogRunsUntilTheToolExits) {
    start();
    next();
    // Completed equals total here. The tool may stay silent while it finishes its work, and that
    // silence must not count as a stall. The rule also holds after the later status line, which
    // carries no byte counts.
    runner->command->write("4.8 GB / 4.8 GB\r");
    next();
    EXPECT_FALSE(clock->isArmed());
    runner->command->write("Finalizing download\n");
    ASSERT_EQ(items.size(), 3u);
    next();
    EXPECT_FALSE(clock->isArmed());
    runner->command->exit(0);
    EXPECT_TRUE(items.back().done);
}

TEST_F(DownloadTest, CancellingTheTokenKillsTheToolAndEndsTheStreamQuietly) {
    start();
    next();
    cancel.cancel("user");
    // The pending request ends at once, without an error item: the start item remains the only
    // one.
    EXPECT_TRUE(finished);
    EXPECT_EQ(items.size(), 1u);
    EXPECT_TRUE(runner->command->killed);
    EXPECT_FALSE(clock->isArmed());
}

TEST_F(DownloadTest, DroppingTheStreamKillsTheTool) {
    start();
    next();
    runner->command->write("Downloading 3%\r");
    // The iterator refers to the generator, so it is released first. No request is pending at this
    // point, which means the generator is suspended between items when it is destroyed.
    it.reset();
    stream.reset();
    testing::drainEvents();
    EXPECT_TRUE(runner->command->killed);
    EXPECT_FALSE(clock->isArmed());
}

TEST(DescribeDuration, WholeMinutesElseSeconds) {
    EXPECT_EQ(describeDuration(std::chrono::seconds(300)), "5 minutes");
    EXPECT_EQ(describeDuration(std::chrono::seconds(60)), "1 minute");
    // 90 seconds is not a whole number of minutes, so it stays in seconds; 60 takes the singular
    // form.
    EXPECT_EQ(describeDuration(std::chrono::seconds(90)), "90 seconds");
}

}  // namespace
}  // namespace idealoom
