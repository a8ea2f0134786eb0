/*
 * Runs the downloader against a fake command-line tool started as a real process, so pipe reads,
 * exit codes and process groups are the system's own. A test scripts the tool's output, pauses and
 * exit code, then either drains the whole progress stream or collects items in a detached
 * coroutine while it acts on the running process. The fixture changes LMSTUDIO_HOME for the whole
 * test process and has to put it back afterwards. The last group of tests relies on Unix signals
 * and on /proc to see what is still running.
 */
#include <gtest/gtest.h>

#include <unistd.h>
#include <QDir>
#include <QElapsedTimer>
#include <QFile>
#include <QTest>
#include <cerrno>
#include <csignal>

#include "ai/host/process_runner.h"
#include "ai/runtime/lm_studio_downloader.h"
#include "ai/runtime/runtime_fakes_fixture.h"
#include "platform/async/detached.h"
#include "support/async_helpers.h"
#include "support/fake_lms_cli_fixture.h"

namespace idealoom {
namespace {

using std::chrono::milliseconds;
using testing::FakeLmsCli;
using testing::FakeLmsRun;

const QString kKey = QStringLiteral("qwen/qwen2.5-7b");

// The real runner and locator against the fake command-line tool, found through LMSTUDIO_HOME.
class LmsCliDownload : public ::testing::Test {
protected:
    void SetUp() override {
        previousHome = qgetenv("LMSTUDIO_HOME");
        // qgetenv gives an empty array for an unset variable as well as for an empty one, so this
        // flag is what lets TearDown choose between restoring and unsetting.
        hadHome = qEnvironmentVariableIsSet("LMSTUDIO_HOME");
        qputenv("LMSTUDIO_HOME", cli.home().toUtf8());
    }
    void TearDown() override {
        if (hadHome)
            qputenv("LMSTUDIO_HOME", previousHome);
        else
            qunsetenv("LMSTUDIO_HOME");
    }

    // The downloader is local, so the stream is drained to its end before this returns. The
    // default limit is far longer than the scripted runs; the watchdog test passes a short one.
    testing::Drained<PullProgress> download(milliseconds stall = std::chrono::seconds(300)) {
        LmStudioDownloader downloader(std::shared_ptr<ProcessRunner>(makeRealProcessRunner()), PlatformInfo::host(), stall);
        return QCoro::waitFor(testing::drainStream(downloader.download(kKey)));
    }

    FakeLmsCli cli;
    QByteArray previousHome;
    bool hadHome = false;
};

TEST_F(LmsCliDownload, TerminalOutputInAwkwardChunksBecomesProgress) {
    // Far enough apart that each chunk is its own read of the pipe.
    const milliseconds gap(100);
    // The second chunk ends in the middle of a colour code, ESC[3, and the third completes it with
    // 2m. The repeated 12.0% adds no item, and the byte pair wins over the 25% on the same line.
    // With the start and success items that makes seven.
    cli.on("get", FakeLmsRun{{{"Resolving qwen/qwen2.5-7b", gap},
                              {"\n\x1b[2K\r\x1b[3", gap},
                              {"2mDownloading 12.0%", gap},
                              {"\x1b[0m\r\x1b[2KDownloading 12.0%", gap},
                              {FakeLmsCli::bytesChunk("1.20 GB", "4.80 GB") + " 25%", gap},
                              {"\r" + FakeLmsCli::progressChunk(100.0), gap},
                              {"\nFinalizing\n", gap}},
                             0});
    const auto result = download();
    ASSERT_FALSE(result.error.has_value());
    std::vector<QString> seen;
    for (const auto& item : result.items)
        seen.push_back(item.progressLabel.value_or(item.status));
    // Items without a progress label are compared by their status instead.
    EXPECT_EQ(seen, (std::vector<QString>{"starting download of " + kKey, "Resolving qwen/qwen2.5-7b", "12%",
                                          "1.20 GB / 4.80 GB", "100%", "Finalizing", "success"}));
    // Decimal units: 1.20 GB is 1.20 × 1000³ = 1200000000 bytes.
    EXPECT_EQ(result.items[3].completed, 1200000000);
    EXPECT_EQ(result.items[3].total, 4800000000);
    for (const auto& item : result.items)
        EXPECT_FALSE(item.status.contains(QChar(0x1B)));
    EXPECT_TRUE(result.items.back().done);
    EXPECT_EQ(cli.invocations(), (QList<QStringList>{{"get", kKey, "-y"}}));
}

TEST_F(LmsCliDownload, AnErrorLineEndsTheDownloadAndKillsTheTool) {
    cli.on("get", FakeLmsRun{{{"Downloading 3%\r", milliseconds(0)}, {"\nError: No space left on device\n", milliseconds(20)}}, 0, true});
    QElapsedTimer clock;
    clock.start();
    const auto result = download();
    ASSERT_FALSE(result.items.empty());
    EXPECT_EQ(result.items.back().error, "Error: No space left on device");
    // Far below the 300 second stall limit, so the error line and not the watchdog must have ended
    // the stream.
    EXPECT_LT(clock.elapsed(), 5000);
}

TEST_F(LmsCliDownload, ANonZeroExitNamesTheCode) {
    cli.on("get", FakeLmsRun{{}, 3});
    const auto result = download();
    // The start item comes first, then the failure. The tool printed no message, so the text stops
    // after the exit code.
    ASSERT_EQ(result.items.size(), 2u);
    EXPECT_EQ(result.items[1].error, "lms get " + kKey + " failed (exit 3).");
}

TEST_F(LmsCliDownload, AToolThatGoesQuietIsStalledByTheWatchdog) {
    cli.on("get", FakeLmsRun{{{"Downloading 7%\r", milliseconds(0)}}, 0, true});
    const auto result = download(milliseconds(300));
    ASSERT_EQ(result.items.size(), 3u);
    EXPECT_EQ(result.items[1].completed, 7);
    EXPECT_TRUE(result.items[2].stalled);
    // The limit of 300 ms is less than one whole second, so the message says 0 seconds.
    EXPECT_TRUE(result.items[2].error->startsWith("LM Studio reported no download progress for 0 seconds."));
}

// Whether nothing of a process group is left: no such group, or only zombies that wait for the
// system to reap them.
bool groupGone(qint64 group) {
    // A negative pid addresses the whole group, and signal 0 tests for existence without sending
    // anything. Success is not yet proof of a running process, because zombies still belong to the
    // group.
    if (::kill(static_cast<pid_t>(-group), 0) != 0 && errno == ESRCH)
        return true;
    for (const QString& entry : QDir(QStringLiteral("/proc")).entryList(QDir::Dirs | QDir::NoDotAndDotDot)) {
        QFile stat(QStringLiteral("/proc/") + entry + QStringLiteral("/stat"));
        // Entries of /proc that are not processes, and processes that ended since the listing,
        // have no readable stat file.
        if (!stat.open(QIODevice::ReadOnly))
            continue;
        const QByteArray text = stat.readAll();
        // The command name stands in parentheses and may itself contain blanks or parentheses, so
        // splitting starts after the last one. "42 (a b) S 7 42" leaves S, 7, 42: state, parent
        // and process group.
        const QList<QByteArray> fields = text.mid(text.lastIndexOf(')') + 2).split(' ');
        if (fields.size() > 2 && fields[2].toLongLong() == group && fields[0] != "Z")
            return false;
    }
    return true;
}

// The first three endings come from the tool's script; the last two need the test to act, by
// firing the watchdog or cancelling the token.
enum class ToolEnd { exitsZero, exitsNonZero, reportsAnError, stalls, isDropped };

struct ToolEndCase {
    const char* name;
    ToolEnd end;
    FakeLmsRun run;
};

class LmsCliDownloadEnd : public LmsCliDownload, public ::testing::WithParamInterface<ToolEndCase> {
protected:
    void TearDown() override {
        // Clears away the tool and its child if a test failed before they ended. The tool's pid
        // doubles as the id of its process group.
        if (const auto pids = cli.pidsOf("get"))
            ::kill(static_cast<pid_t>(-pids->first), SIGKILL);
        LmsCliDownload::TearDown();
    }
};

// The tool starts a child that would outlive it; however the download ends, the whole process
// group goes with it.
TEST_P(LmsCliDownloadEnd, LeavesNothingOfTheToolRunning) {
    const ToolEndCase& c = GetParam();
    cli.on("get", c.run);
    // Lets the test trigger the stall itself rather than wait for the 300 seconds.
    auto watchdog = std::make_shared<testing::ManualWatchdogClock>();
    LmStudioDownloader downloader(std::shared_ptr<ProcessRunner>(makeRealProcessRunner()),
                                  PlatformInfo::host(), std::chrono::seconds(300), watchdog);
    platform::CancelToken cancel;
    auto items = std::make_shared<std::vector<PullProgress>>();
    auto ended = std::make_shared<bool>(false);
    // The lambda captures nothing on purpose: its closure is a temporary that is gone after this
    // statement, while parameters live in the coroutine frame. The shared pointers keep the
    // results valid even if a failed assertion leaves the test early.
    platform::spawnDetached([](QCoro::AsyncGenerator<PullProgress> stream,
                               std::shared_ptr<std::vector<PullProgress>> into,
                               std::shared_ptr<bool> done) -> QCoro::Task<void> {
        for (auto it = co_await stream.begin(); it != stream.end(); co_await ++it) into->push_back(*it);
        *done = true;
    }(downloader.download(kKey, cancel), items, ended));

    // Two items mean that the start was reported and something followed it; the pids must be known
    // before the ending is provoked.
    ASSERT_TRUE(QTest::qWaitFor([&] { return cli.pidsOf("get").has_value() && items->size() >= 2; }, 10000));
    const auto [group, child] = *cli.pidsOf("get");
    // Without a shared group, the final check could pass while the child was still running.
    ASSERT_EQ(::getpgid(static_cast<pid_t>(child)), group) << "the child shares the tool's group";
    if (c.end == ToolEnd::stalls)
        watchdog->fire();
    if (c.end == ToolEnd::isDropped)
        cancel.cancel("user");
    ASSERT_TRUE(QTest::qWaitFor([&] { return *ended; }, 10000));
    // A cancelled stream ends without a closing item, so there is nothing to compare in that case.
    if (c.end != ToolEnd::isDropped) {
        const PullProgress& last = items->back();
        EXPECT_EQ(last.done, c.end == ToolEnd::exitsZero);
        EXPECT_EQ(last.stalled, c.end == ToolEnd::stalls);
    }
    // Processes may disappear slightly after the stream has ended, hence the wait instead of a
    // single look.
    EXPECT_TRUE(QTest::qWaitFor([&] { return groupGone(group); }, 10000)) << "process group " << group;
}

const milliseconds kNoDelay(0);

// The 200 ms pause in ReportsAnError keeps the error apart from the progress line, so that 5% can
// be read as an item of its own.
INSTANTIATE_TEST_SUITE_P(
    Ends, LmsCliDownloadEnd,
    ::testing::Values(ToolEndCase{"ExitsZero", ToolEnd::exitsZero,
                                  FakeLmsRun{{{"Downloading 5%\r", kNoDelay}}, 0, false, true}},
                      ToolEndCase{"ExitsNonZero", ToolEnd::exitsNonZero,
                                  FakeLmsRun{{{"Downloading 5%\r", kNoDelay}}, 3, false, true}},
                      ToolEndCase{"ReportsAnError", ToolEnd::reportsAnError,
                                  FakeLmsRun{{{"Downloading 5%\r", kNoDelay},
                                              {"\nError: model not found\n", milliseconds(200)}},
                                             0,
                                             true,
                                             true}},
                      ToolEndCase{"Stalls", ToolEnd::stalls,
                                  FakeLmsRun{{{"Downloading 5%\r", kNoDelay}}, 0, true, true}},
                      ToolEndCase{"IsDropped", ToolEnd::isDropped,
                                  FakeLmsRun{{{"Downloading 5%\r", kNoDelay}}, 0, true, true}}),
    [](const auto& caseInfo) { return std::string(caseInfo.param.name); });

}  // namespace
}  // namespace idealoom
