/*
 * Checks how external commands are described, run to completion, streamed and stopped, using real
 * processes started through `sh`, `cat` and `printf`, plus one fake runner whose starts fail.
 * Awaited tasks and streams are driven to their end inside each test, and the results are then
 * compared with the returned values and often with the `[proc]` lines in the captured log. The
 * stop tests go further: the command prints its own process ids, and those are polled through the
 * operating system until both processes are gone.
 */
#include "ai/host/process_runner.h"

#include <gtest/gtest.h>

#include <QDeadlineTimer>
#include <QFile>
#include <csignal>
#include <unistd.h>

#include "ai/runtime/runtime_fakes_fixture.h"
#include "core/crypto/crypto_fixture.h"
#include "support/async_helpers.h"

namespace idealoom {
namespace {

using testing::drainStream;

struct SummaryCase {
    const char* name;
    QString input;
    QString expected;
};

class SummariseStderr : public ::testing::TestWithParam<SummaryCase> {};

// The cut applies to the text before the ellipsis: 401 characters in give 400 plus U+2026, so a
// shortened summary is itself 401 long, while exactly 400 pass unchanged.
TEST_P(SummariseStderr, CollapsesBlanksAndCutsAt400) { EXPECT_EQ(summariseStderr(GetParam().input), GetParam().expected); }

INSTANTIATE_TEST_SUITE_P(
    Cases, SummariseStderr,
    ::testing::Values(SummaryCase{"lineBreakAndTab", QStringLiteral("  a\n\tb  "), QStringLiteral("a b")},
                      SummaryCase{"exactly400", QString(400, QLatin1Char('x')), QString(400, QLatin1Char('x'))},
                      SummaryCase{"over400", QString(401, QLatin1Char('x')), QString(400, QLatin1Char('x')) + QChar(0x2026)},
                      SummaryCase{"empty", QString(), QString()}),
    [](const auto& caseInfo) { return std::string(caseInfo.param.name); });

TEST(DescribeCommand, JoinsArgumentsWithSingleBlanksUnquoted) {
    EXPECT_EQ(describeCommand("where", {"lms"}), "where lms");
    EXPECT_EQ(describeCommand("lms", {}), "lms");
    // The result is not reversible: {"get", "a b"} reads the same as {"get", "a", "b"}.
    EXPECT_EQ(describeCommand("lms", {"get", "a b"}), "lms get a b");
}

// Whether the process is gone (a zombie waiting for its reaper counts as gone).
bool processGone(qint64 pid) {
    // Signal 0 delivers nothing and only tests whether the pid can be signalled. A zombie still
    // passes, hence the look at its state below.
    if (::kill(static_cast<pid_t>(pid), 0) != 0)
        return true;
    QFile stat(QStringLiteral("/proc/%1/stat").arg(pid));
    // The process can vanish between the two checks, which makes the open fail.
    if (!stat.open(QIODevice::ReadOnly))
        return true;
    const QByteArray text = stat.readAll();
    // The name in parentheses may itself hold blanks or brackets, so the last bracket is the
    // reliable anchor. In "42 (sh) Z 1" it is at index 6, and the state letter at 8.
    const qsizetype close = text.lastIndexOf(')');
    return close > 0 && text.mid(close + 2, 1) == "Z";
}

bool waitUntilGone(qint64 pid) {
    // Five seconds is well below the 30 second sleep used in the stop tests, so a child that
    // merely ran out cannot pass as killed.
    QDeadlineTimer deadline(5000);
    while (!deadline.hasExpired()) {
        if (processGone(pid))
            return true;
        // Keeps Qt events flowing during the wait, so work that depends on the event loop can
        // still proceed.
        QCoreApplication::processEvents(QEventLoop::AllEvents, 20);
    }
    return processGone(pid);
}

class ProcessRunnerTest : public testing::CryptoFixture {
protected:
    std::unique_ptr<ProcessRunner> runner = makeRealProcessRunner();
};

TEST_F(ProcessRunnerTest, RunAnswersTheExitCodeAndOutputAndWarnsOnNonZero) {
    const auto failed = testing::awaitTask(runner->run("sh", {"-c", "echo out; echo bad >&2; exit 2"}));
    EXPECT_EQ(failed.exitCode, 2);
    EXPECT_EQ(failed.standardOutput, "out\n");
    EXPECT_EQ(failed.standardError, "bad\n");
    EXPECT_TRUE(logText().contains("W [proc] sh exited 2: bad"));

    const auto fine = testing::awaitTask(runner->run("sh", {"-c", "exit 0"}));
    EXPECT_EQ(fine.exitCode, 0);
    // The count still includes the failed run above; staying at 1 shows that exit code 0 added no
    // warning.
    EXPECT_EQ(logText().count("[proc] sh exited"), 1);
}

TEST_F(ProcessRunnerTest, RunClosesStandardInput) {
    // cat would wait for input forever if the pipe stayed open.
    const auto result = testing::awaitTask(runner->run("cat", {}));
    EXPECT_EQ(result.exitCode, 0);
}

TEST_F(ProcessRunnerTest, RunOfAMissingExecutableFailsAndLogsTheError) {
    const auto outcome = testing::waitForOutcome(runner->run("/nonexistent/tool", {"x"}));
    ASSERT_TRUE(outcome.error.has_value());
    EXPECT_TRUE(logText().contains("E [proc] could not run /nonexistent/tool: ProcessStartError"));
}

TEST_F(ProcessRunnerTest, StreamingDeliversOutputThenTheFailureWithTrimmedStderrAndExitCode) {
    // `printf` writes no newline, so this also checks that an unfinished last line is delivered
    // before the failure.
    auto stream = runner->runStreaming("sh", {"-c", "printf short; echo word >&2; exit 3"});
    std::vector<QString> items;
    std::optional<int> code;
    QString message;
    // The closure is a temporary captured by reference; that holds because waitFor blocks until
    // the task is done.
    QCoro::waitFor([&]() -> QCoro::Task<void> {
        try {
            for (auto it = co_await stream.begin(); it != stream.end(); co_await ++it)
                items.push_back(*it);
        } catch (const ProcessFailure& failure) {
            code = failure.errorCode();
            message = failure.message();
        }
    }());
    EXPECT_EQ(items, std::vector<QString>{"short"});
    EXPECT_EQ(code, 3);
    EXPECT_EQ(message, "word");
    EXPECT_TRUE(logText().contains("W [proc] sh exited 3: word"));
}

TEST_F(ProcessRunnerTest, StreamingRejectsOutputThatIsNotUtf8) {
    // The shell tool receives \377\376 and prints the bytes 0xFF 0xFE, which can never occur in
    // UTF-8.
    const auto drained = QCoro::waitFor(drainStream(runner->runStreaming("printf", {"\\377\\376"})));
    ASSERT_TRUE(drained.error.has_value());
    EXPECT_TRUE(drained.error->contains("not valid UTF-8"));
}

TEST_F(ProcessRunnerTest, StreamingOfAMissingExecutableEndsInAStartFailure) {
    const auto drained = QCoro::waitFor(drainStream(runner->runStreaming("/nonexistent/tool", {})));
    EXPECT_TRUE(drained.items.empty());
    ASSERT_TRUE(drained.error.has_value());
    EXPECT_TRUE(logText().contains("E [proc] /nonexistent/tool failed to start"));
}

enum class StopBy { cancelToken, droppingTheStream };

class StreamingStop : public ProcessRunnerTest, public ::testing::WithParamInterface<StopBy> {};

// The command starts a child of its own; stopping the stream must end both.
TEST_P(StreamingStop, KillsTheCommandAndEverythingItStarted) {
    platform::CancelToken cancel;
    // Held by pointer so that one case can destroy the generator in the middle of the iteration.
    // `$$` is the shell's pid and `$!` that of the background sleep; `wait` keeps the shell alive
    // until it is stopped.
    auto stream = std::make_unique<QCoro::AsyncGenerator<QString>>(
        runner->runStreaming("sh", {"-c", "sleep 30 & echo $$ $!; wait"}, cancel));
    QStringList pids;
    bool ended = false;
    QCoro::waitFor([&]() -> QCoro::Task<void> {
        // Waiting for the first item guarantees that both processes exist before the stop.
        auto it = co_await stream->begin();
        pids = (*it).trimmed().split(' ');
        if (GetParam() == StopBy::droppingTheStream) {
            // The iterator is unusable once its generator is gone, so the coroutine returns at
            // once.
            stream.reset();
            co_return;
        }
        cancel.cancel("user");
        // Cancelling must lead to a normal end; an exception here would escape waitFor and fail
        // the test.
        co_await ++it;
        ended = it == stream->end();
    }());
    ASSERT_EQ(pids.size(), 2);
    if (GetParam() == StopBy::cancelToken) {
        EXPECT_TRUE(ended);
    }
    EXPECT_TRUE(waitUntilGone(pids[0].toLongLong()));
    // Killing only the shell would leave this sleep running past the polling deadline.
    EXPECT_TRUE(waitUntilGone(pids[1].toLongLong()));
}

INSTANTIATE_TEST_SUITE_P(Ways, StreamingStop, ::testing::Values(StopBy::cancelToken, StopBy::droppingTheStream),
                         [](const auto& caseInfo) {
                             return std::string(caseInfo.param == StopBy::cancelToken ? "cancelToken" : "droppingTheStream");
                         });

TEST_F(ProcessRunnerTest, ExistsAsksWhich) {
    EXPECT_TRUE(testing::awaitTask(runner->exists("sh")));
    EXPECT_FALSE(testing::awaitTask(runner->exists("no-such-program-idealoom")));
}

TEST(ProcessRunnerExists, AnswersFalseWhenWhichCannotStart) {
    // A runner on which every start fails behaves like a system without `which`.
    class NoStarts : public testing::FakeProcessRunner {
    public:
        QCoro::Task<ProcessResult> run(QString executable, QStringList) override {
            throw ProcessStartError(executable, "No such file or directory");
            // Unreachable, but it makes the function a coroutine, so the exception is stored in
            // the task and surfaces when awaited, not at the call.
            co_return {};
        }
    } runner;
    EXPECT_FALSE(testing::awaitTask(runner.exists("lms")));
}

}  // namespace
}  // namespace idealoom
