/*
 * Checks that afterFrame puts its callback off to a later turn of the event loop, which
 * drainEvents runs, and drops it when the guard is null or gone by then.
 */
#include <gtest/gtest.h>

#include <QObject>
#include <memory>
#include <stdexcept>

#include "support/async_helpers.h"
#include "platform/async/after_frame.h"
#include "platform/async/detached.h"

namespace idealoom::platform {
namespace {

using testing::drainEvents;

TEST(AfterFrame, RunsOnALaterTurnNotAtOnce) {
    QObject guard;
    int runs = 0;
    afterFrame(&guard, [&] { ++runs; });
    EXPECT_EQ(runs, 0);
    drainEvents();
    EXPECT_EQ(runs, 1);
}

TEST(AfterFrame, SkipsWhenTheGuardIsGone) {
    int runs = 0;
    auto guard = std::make_unique<QObject>();
    afterFrame(guard.get(), [&] { ++runs; });
    guard.reset();
    afterFrame(nullptr, [&] { ++runs; });
    drainEvents();
    EXPECT_EQ(runs, 0);
}

TEST(AfterFrame, ThrowingCallbackIsReportedNotFatal) {
    int reported = 0;
    setUncaughtErrorHandler([&](std::exception_ptr) { ++reported; });
    QObject guard;
    afterFrame(&guard, [] { throw std::runtime_error("late failure"); });
    drainEvents();
    // The handler refers to a local counter, so it is cleared before the test returns.
    setUncaughtErrorHandler({});
    EXPECT_EQ(reported, 1);
}

}  // namespace
}  // namespace idealoom::platform
