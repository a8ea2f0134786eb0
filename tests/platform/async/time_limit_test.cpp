/*
 * Checks withTimeLimit, which gives the result of the work if it ends in time, and otherwise an
 * empty optional, or false for void work. The limit stops the waiting and not the work: late work
 * runs on, and its result or exception is dropped. The tests hold the work at a Gate, which they
 * open beforehand, on a later turn of the event loop, or after the limit has run out. The last
 * test covers delay.
 */
#include <gtest/gtest.h>

#include <QElapsedTimer>
#include <QObject>
#include <chrono>
#include <memory>
#include <optional>
#include <ostream>
#include <stdexcept>

#include "support/async_helpers.h"
#include "platform/async/after_frame.h"
#include "platform/async/detached.h"
#include "platform/async/time_limit.h"

namespace idealoom::platform {
namespace {

using namespace std::chrono_literals;
using testing::drainEvents;
using testing::Gate;
using testing::waitForOutcome;

// Far longer than a test should run, so that the limit is not what ends the wait.
constexpr auto never = std::chrono::hours(1);

struct Work {
    std::shared_ptr<Gate> gate = std::make_shared<Gate>();
    std::shared_ptr<bool> finished = std::make_shared<bool>(false);
};

// The work owns what it touches, so it can finish after the test has stopped waiting for it.
QCoro::Task<int> gatedWork(std::shared_ptr<Gate> gate, std::shared_ptr<bool> finished, bool fail) {
    co_await testing::passThrough(gate.get());
    *finished = true;
    // finished is set before the throw, so a failing run is seen to end as well.
    if (fail)
        throw std::runtime_error("work failed");
    co_return 42;
}

QCoro::Task<void> gatedVoidWork(std::shared_ptr<Gate> gate) { co_await testing::passThrough(gate.get()); }

class TimeLimitTest : public ::testing::Test {
protected:
    void SetUp() override {
        setUncaughtErrorHandler([this](std::exception_ptr) { ++uncaughtErrors; });
    }
    void TearDown() override { setUncaughtErrorHandler({}); }

    void openOnNextTurn(const Work& pending) {
        afterFrame(&context, [gate = pending.gate] { gate->open(); });
    }

    QObject context;
    Work work;
    int uncaughtErrors = 0;
};

TEST_F(TimeLimitTest, WorkWithinTheLimitGivesItsResult) {
    openOnNextTurn(work);
    const auto outcome = waitForOutcome(withTimeLimit(gatedWork(work.gate, work.finished, false), never));
    // The inner optional comes from withTimeLimit and would be empty after the limit; the outer
    // one belongs to the outcome.
    EXPECT_EQ(outcome.value, std::optional<std::optional<int>>(42));
}

TEST_F(TimeLimitTest, WorkAlreadyDoneNeedsNoWait) {
    work.gate->open();
    // The gate is open, so the work completes while the arguments are evaluated, and even a limit
    // of 0 ms yields its result.
    const auto outcome = waitForOutcome(withTimeLimit(gatedWork(work.gate, work.finished, false), 0ms));
    EXPECT_EQ(outcome.value, std::optional<std::optional<int>>(42));
}

TEST_F(TimeLimitTest, WorkFailingWithinTheLimitRethrows) {
    openOnNextTurn(work);
    const auto outcome = waitForOutcome(withTimeLimit(gatedWork(work.gate, work.finished, true), never));
    EXPECT_EQ(outcome.error, QStringLiteral("work failed"));
}

struct LateCase {
    const char* name;
    bool fails;
    friend void PrintTo(const LateCase& c, std::ostream* out) { *out << c.name; }
};

class LateWorkTest : public TimeLimitTest, public ::testing::WithParamInterface<LateCase> {};

TEST_P(LateWorkTest, GivesNoneAfterTheLimitAndTheWorkEndsLaterHarmlessly) {
    const auto outcome = waitForOutcome(withTimeLimit(gatedWork(work.gate, work.finished, GetParam().fails), 1ms));

    ASSERT_TRUE(outcome.value.has_value());
    EXPECT_EQ(*outcome.value, std::nullopt);
    EXPECT_FALSE(*work.finished);

    work.gate->open();
    drainEvents();
    EXPECT_TRUE(*work.finished);
    // In the failing case the late exception has no awaiter left, and still it does not reach the
    // uncaught handler.
    EXPECT_EQ(uncaughtErrors, 0);
}

INSTANTIATE_TEST_SUITE_P(Endings, LateWorkTest,
                         ::testing::Values(LateCase{"lateResult", false}, LateCase{"lateException", true}),
                         [](const auto& caseInfo) { return std::string(caseInfo.param.name); });

TEST_F(TimeLimitTest, VoidWorkTellsWhetherItFinishedInTime) {
    openOnNextTurn(work);
    EXPECT_EQ(waitForOutcome(withTimeLimit(gatedVoidWork(work.gate), never)).value, true);

    auto stuck = std::make_shared<Gate>();
    EXPECT_EQ(waitForOutcome(withTimeLimit(gatedVoidWork(stuck), 1ms)).value, false);
    // Lets the second work run to its end instead of staying suspended after the test.
    stuck->open();
}

TEST_F(TimeLimitTest, DelayResumesLater) {
    QElapsedTimer clock;
    clock.start();
    QCoro::waitFor(delay(5ms));
    // elapsed() gives whole milliseconds, so one is allowed as slack on the 5 ms asked for.
    EXPECT_GE(clock.elapsed(), 4);
}

}  // namespace
}  // namespace idealoom::platform
