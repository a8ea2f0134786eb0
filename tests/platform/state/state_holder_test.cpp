/*
 * Checks a single state holder: how it replaces and announces its value, how watches begin and
 * end, and when it is disposed. A watch lasts as long as its subscription, its context object and
 * the holder itself; the tests end each of these in turn and read the watcher count or the number
 * of callbacks. Callbacks run within the call that changes the value, so those tests need no event
 * loop. Automatic disposal waits for the end of the turn, so the disposal tests drain events
 * first.
 */
#include <gtest/gtest.h>

#include <QObject>
#include <QString>
#include <memory>
#include <stdexcept>
#include <vector>

#include "support/async_helpers.h"
#include "platform/async/detached.h"
#include "platform/state/state_holder.h"

namespace idealoom::platform {
namespace {

using testing::drainEvents;

// Two fields, so a test can see that a change swaps the value as a whole and that an update
// carries over what it does not touch.
struct Counter {
    int count = 0;
    QString label;
};

class StateHolderTest : public ::testing::Test {
protected:
    // The error handler set by a test captures that test's local variables, so it must be removed
    // before the next test runs.
    void TearDown() override { setUncaughtErrorHandler({}); }

    StateHolder<Counter> holder{Counter{0, QStringLiteral("start")}};
    QObject view;
};

TEST_F(StateHolderTest, SetReplacesTheWholeValueAndEmitsOneChange) {
    std::vector<int> seen;
    const auto subscription = holder.watch(&view, [&](const Counter& c) { seen.push_back(c.count); });

    holder.set(Counter{5, QStringLiteral("five")});
    // The function receives the current value, here 5, and returns a new one: count 6 with the
    // label kept.
    holder.update([](const Counter& c) { return Counter{c.count + 1, c.label}; });

    EXPECT_EQ(seen, (std::vector<int>{5, 6}));
    EXPECT_EQ(holder.value().count, 6);
    EXPECT_EQ(holder.value().label, QStringLiteral("five"));
}

TEST_F(StateHolderTest, WatchDoesNotCallBackForTheCurrentValue) {
    int calls = 0;
    const auto subscription = holder.watch(&view, [&] { ++calls; });
    EXPECT_EQ(calls, 0);
}

TEST_F(StateHolderTest, ThrowingUpdateLeavesTheValueAndEmitsNothing) {
    int calls = 0;
    const auto subscription = holder.watch(&view, [&] { ++calls; });
    // The exception reaches the caller, and the new value is stored only after the function has
    // returned, so no watcher hears of the failed attempt.
    EXPECT_THROW(holder.update([](const Counter&) -> Counter { throw std::runtime_error("no"); }),
                 std::runtime_error);
    EXPECT_EQ(holder.value().label, QStringLiteral("start"));
    EXPECT_EQ(calls, 0);
}

TEST_F(StateHolderTest, InvalidateReturnsToTheInitialValue) {
    holder.set(Counter{9, QStringLiteral("nine")});
    holder.invalidate();
    EXPECT_EQ(holder.value().count, 0);
    EXPECT_EQ(holder.value().label, QStringLiteral("start"));
}

TEST_F(StateHolderTest, DroppingTheSubscriptionUnwatches) {
    int calls = 0;
    {
        const auto subscription = holder.watch(&view, [&] { ++calls; });
        // Checked while the subscription is in scope; the closing brace ends the watch, so the
        // later set to 2 goes unheard and the call count stays 1.
        EXPECT_EQ(holder.watcherCount(), 1);
        holder.set({1, {}});
    }
    EXPECT_EQ(holder.watcherCount(), 0);
    holder.set({2, {}});
    EXPECT_EQ(calls, 1);
}

TEST_F(StateHolderTest, MovedSubscriptionKeepsOneWatch) {
    int calls = 0;
    Subscription kept;
    {
        auto first = holder.watch(&view, [&] { ++calls; });
        // The watch now belongs to the outer variable. The emptied one is destroyed at the closing
        // brace and must not take the watch with it.
        kept = std::move(first);
        EXPECT_FALSE(first.isActive());
    }
    EXPECT_TRUE(kept.isActive());
    EXPECT_EQ(holder.watcherCount(), 1);
    holder.set({1, {}});
    kept.reset();
    holder.set({2, {}});
    EXPECT_EQ(calls, 1);
    EXPECT_EQ(holder.watcherCount(), 0);
}

TEST_F(StateHolderTest, DestroyedContextEndsItsWatch) {
    int calls = 0;
    auto context = std::make_unique<QObject>();
    const auto subscription = holder.watch(context.get(), [&] { ++calls; });
    // The subscription is still held here, so only the death of the context can have ended the
    // watch.
    context.reset();
    EXPECT_FALSE(subscription.isActive());
    EXPECT_EQ(holder.watcherCount(), 0);
    holder.set({1, {}});
    EXPECT_EQ(calls, 0);
}

TEST_F(StateHolderTest, WatcherMayEndItsOwnWatchWhileCalledBack) {
    int calls = 0;
    // Declared before the watch is taken, because the callback refers to it in order to end the
    // watch from inside.
    Subscription once;
    once = holder.watch(&view, [&] {
        ++calls;
        once.reset();
    });
    holder.set({1, {}});
    // Without the reset inside the callback this second change would raise the count to 2.
    holder.set({2, {}});
    EXPECT_EQ(calls, 1);
    EXPECT_EQ(holder.watcherCount(), 0);
}

TEST_F(StateHolderTest, SubscriptionOutlivingItsHolderIsHarmless) {
    Subscription subscription;
    {
        StateHolder<int> shortLived(1);
        subscription = shortLived.watch(&view, [] {});
    }
    EXPECT_FALSE(subscription.isActive());
    // Resetting a watch that has already ended does nothing, even though its holder is gone.
    subscription.reset();
}

TEST_F(StateHolderTest, ThrowingWatcherIsReportedAndOthersAreStillTold) {
    std::vector<QString> reported;
    // The handler receives the exception as a pointer, so it has to rethrow it to read the
    // message.
    setUncaughtErrorHandler([&](std::exception_ptr error) {
        try {
            std::rethrow_exception(error);
        } catch (const std::exception& e) {
            reported.push_back(QString::fromUtf8(e.what()));
        }
    });
    int laterCalls = 0;
    const auto first = holder.watch(&view, [] { throw std::runtime_error("watcher broke"); });
    const auto second = holder.watch(&view, [&] { ++laterCalls; });

    // Returns normally: the first watcher's exception goes to the handler instead of the caller,
    // and the second watcher still gets its call.
    holder.set({1, {}});

    EXPECT_EQ(reported, (std::vector<QString>{QStringLiteral("watcher broke")}));
    EXPECT_EQ(laterCalls, 1);
}

TEST(StateHolderDisposal, AutoDisposeWaitsForTheEndOfTheTurn) {
    StateHolder<int> holder(0, DisposePolicy::autoDispose);
    int hookRuns = 0;
    holder.onDispose([&] { ++hookRuns; });
    QObject view;
    auto subscription = holder.watch(&view, [] {});
    // The holder began without watchers, but taking a watch before the first turn ended is enough
    // to keep it.
    drainEvents();
    EXPECT_FALSE(holder.isDisposed());

    // A view that rebuilds drops its watch and takes a new one within one turn.
    subscription.reset();
    subscription = holder.watch(&view, [] {});
    drainEvents();
    EXPECT_FALSE(holder.isDisposed());

    subscription.reset();
    // Dropping the last watch only schedules the disposal; the holder stays usable until events
    // are drained.
    EXPECT_FALSE(holder.isDisposed());
    drainEvents();
    EXPECT_TRUE(holder.isDisposed());
    EXPECT_EQ(hookRuns, 1);
}

TEST(StateHolderDisposal, UnwatchedAutoDisposeHolderGoesAfterOneTurn) {
    StateHolder<int> holder(0, DisposePolicy::autoDispose);
    // Never watched at all, so nothing holds it past its first turn.
    drainEvents();
    EXPECT_TRUE(holder.isDisposed());
}

TEST(StateHolderDisposal, KeepAliveHolderStaysWithoutWatchers) {
    // No policy is given, which means keep alive: a dropped watch does not dispose the holder.
    StateHolder<int> holder(0);
    QObject view;
    holder.watch(&view, [] {}).reset();
    drainEvents();
    EXPECT_FALSE(holder.isDisposed());
}

TEST(StateHolderDisposal, HooksRunOnceInOrderAndLateHooksRunAtOnce) {
    StateHolder<int> holder(0);
    std::vector<int> runs;
    holder.onDispose([&] { runs.push_back(1); });
    holder.onDispose([&] { runs.push_back(2); });
    holder.dispose();
    // The second call finds the holder already disposed and must not run hooks 1 and 2 again.
    holder.dispose();
    // Added after disposal, so it runs immediately instead of waiting for a disposal that has
    // already happened.
    holder.onDispose([&] { runs.push_back(3); });
    EXPECT_EQ(runs, (std::vector<int>{1, 2, 3}));
}

}  // namespace
}  // namespace idealoom::platform
