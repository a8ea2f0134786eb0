/*
 * Checks the bool that awaiting nextSignal gives: true when the signal is emitted, false when the
 * sender is destroyed first, so the waiter resumes either way.
 */
#include <gtest/gtest.h>

#include <QObject>
#include <memory>
#include <optional>

#include "support/async_helpers.h"
#include "platform/async/signal_wait.h"

namespace idealoom::platform {
namespace {

using testing::Gate;

QCoro::Task<bool> awaitOpening(Gate* gate) { co_return co_await nextSignal(gate, &Gate::opened); }

TEST(NextSignal, ResumesWithTrueOnTheEmission) {
    Gate gate;
    // The task runs up to its wait at once, so it is already listening when the gate opens.
    auto waiting = awaitOpening(&gate);
    EXPECT_FALSE(waiting.isReady());
    gate.open();
    EXPECT_TRUE(waiting.isReady());
    EXPECT_TRUE(QCoro::waitFor(std::move(waiting)));
}

TEST(NextSignal, ResumesWithFalseWhenTheSenderIsDestroyed) {
    auto gate = std::make_unique<Gate>();
    auto waiting = awaitOpening(gate.get());
    gate.reset();
    EXPECT_FALSE(QCoro::waitFor(std::move(waiting)));
}

}  // namespace
}  // namespace idealoom::platform
