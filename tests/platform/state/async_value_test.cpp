/*
 * Tests AsyncHolder, which runs a coroutine loader and shows its progress as an AsyncValue:
 * loading, data or error. The first value(), watch() or future() starts the load, and invalidate()
 * asks for a new one, at once if somebody is watching or awaiting, otherwise at the next read.
 * ScriptedLoads stands in for the loader in many tests: each load stops at a gate until the test
 * finishes or fails it by its index. That makes the order of overlapping loads exact. Later tests
 * cover disposal, dependencies between holders, families of holders by key, and AsyncValue alone.
 */
#include <gtest/gtest.h>

#include <QObject>
#include <QPointer>
#include <QString>
#include <functional>
#include <memory>
#include <optional>
#include <ostream>
#include <stdexcept>
#include <vector>

#include <qcoro/qcorotimer.h>

#include "support/async_helpers.h"
#include "platform/state/async_value.h"
#include "platform/state/family.h"
#include "platform/state/state_holder.h"

namespace idealoom::platform {
namespace {

using testing::drainEvents;
using testing::Gate;
using testing::waitForOutcome;

// Every call of the loader is one load that waits until the test finishes or fails it, so tests
// choose the order in which loads end.
class ScriptedLoads {
public:
    ScriptedLoads() = default;
    // Not copyable, because the lambdas from loader() hold this object's address.
    ScriptedLoads(const ScriptedLoads&) = delete;
    ScriptedLoads& operator=(const ScriptedLoads&) = delete;
    // Loads a test left waiting end here, so their coroutines do not outlive the test.
    ~ScriptedLoads() {
        for (const auto& load : loads_) {
            // Loads the test has already ended have an open gate and are left alone.
            if (!load->gate.isOpen())
                load->gate.open();
        }
    }

    AsyncHolder<QString>::Loader loader() {
        // The place in loads_ is the index that finish() and fail() take: the first load started
        // is 0, the next 1. The object must outlive every holder that may still call the lambda.
        return [this] {
            auto load = std::make_shared<Load>();
            loads_.push_back(load);
            return run(load);
        };
    }

    int calls() const { return static_cast<int>(loads_.size()); }
    void finish(int index, const QString& value) {
        // The value must be stored before the gate opens, because opening it can resume run() at
        // once, and run() reads it there. An index whose load has not started makes at() throw.
        loads_.at(index)->value = value;
        loads_.at(index)->gate.open();
    }
    void fail(int index, const QString& message) {
        loads_.at(index)->error = message;
        loads_.at(index)->gate.open();
    }

private:
    struct Load {
        Gate gate;
        std::optional<QString> value;
        std::optional<QString> error;
    };

    // Owns its load, so a load still waiting when the test ends finishes without dangling.
    static QCoro::Task<QString> run(std::shared_ptr<Load> load) {
        co_await testing::passThrough(&load->gate);
        // An error wins over a value. With neither, the gate was opened by the destructor and the
        // result is only a placeholder.
        if (load->error)
            throw std::runtime_error(load->error->toStdString());
        co_return load->value.value_or(QStringLiteral("abandoned"));
    }

    std::vector<std::shared_ptr<Load>> loads_;
};

class AsyncHolderTest : public ::testing::Test {
protected:
    // The order of these members matters: holder is built from loads, and destruction runs
    // backwards, so the holder is gone before the loads left waiting are released.
    ScriptedLoads loads;
    AsyncHolder<QString> holder{loads.loader()};
    QObject view;
};

TEST_F(AsyncHolderTest, FirstReadStartsTheLoaderOnce) {
    // Building the holder loads nothing. The first value() starts load 0, and the second only
    // reads the pending state.
    EXPECT_EQ(loads.calls(), 0);
    EXPECT_TRUE(holder.value().isLoading());
    EXPECT_FALSE(holder.value().hasValue());
    EXPECT_EQ(loads.calls(), 1);

    std::vector<QString> seen;
    const auto subscription = holder.watch(&view, [&](const AsyncValue<QString>& v) {
        if (v.hasValue())
            seen.push_back(v.value());
    });
    EXPECT_EQ(loads.calls(), 1);

    loads.finish(0, QStringLiteral("map"));
    // Read without running the event loop first: opening the gate carries the result through to
    // the holder and its watchers.
    EXPECT_EQ(holder.value().status(), AsyncStatus::data);
    EXPECT_EQ(seen, (std::vector<QString>{QStringLiteral("map")}));
}

TEST_F(AsyncHolderTest, WatchStartsTheLoad) {
    const auto subscription = holder.watch(&view, [] {});
    EXPECT_EQ(loads.calls(), 1);
}

TEST_F(AsyncHolderTest, ReloadKeepsThePreviousDataVisible) {
    const auto subscription = holder.watch(&view, [] {});
    loads.finish(0, QStringLiteral("old"));

    holder.invalidate();

    EXPECT_EQ(loads.calls(), 2);
    // The status during a reload is both at once: a load is running, and the old value can still
    // be read.
    EXPECT_TRUE(holder.peek().isReloading());
    EXPECT_EQ(holder.peek().value(), QStringLiteral("old"));
    loads.finish(1, QStringLiteral("new"));
    EXPECT_FALSE(holder.peek().isLoading());
    EXPECT_EQ(holder.peek().value(), QStringLiteral("new"));
}

TEST_F(AsyncHolderTest, UnwatchedInvalidateReloadsAtTheNextRead) {
    holder.value();
    loads.finish(0, QStringLiteral("old"));

    holder.invalidate();
    // Nobody watches, so invalidate() only marks the value as out of date. The value() call
    // further down starts the second load.
    EXPECT_EQ(loads.calls(), 1);
    EXPECT_EQ(holder.peek().status(), AsyncStatus::data);

    EXPECT_TRUE(holder.value().isReloading());
    EXPECT_EQ(loads.calls(), 2);
}

struct StaleCase {
    const char* name;
    bool staleEndsFirst;
    bool staleFails;
    friend void PrintTo(const StaleCase& c, std::ostream* out) { *out << c.name; }
};

class StaleLoadTest : public AsyncHolderTest, public ::testing::WithParamInterface<StaleCase> {};

// Load 0 starts with the watch, and invalidate() starts load 1 while 0 is still waiting, which
// makes 0 stale. However and whenever 0 ends, it may not change the state. In staleFailsLast, for
// instance, load 1 delivers "fresh" and then load 0 fails, and the holder still shows "fresh".
TEST_P(StaleLoadTest, OnlyTheLatestLoadSettles) {
    std::vector<AsyncStatus> seen;
    const auto subscription = holder.watch(&view, [&](const AsyncValue<QString>& v) { seen.push_back(v.status()); });
    holder.invalidate();
    ASSERT_EQ(loads.calls(), 2);

    const auto endStale = [&] {
        if (GetParam().staleFails)
            loads.fail(0, QStringLiteral("stale failure"));
        else
            loads.finish(0, QStringLiteral("stale"));
    };
    if (GetParam().staleEndsFirst)
        endStale();
    loads.finish(1, QStringLiteral("fresh"));
    if (!GetParam().staleEndsFirst)
        endStale();

    EXPECT_EQ(holder.peek().status(), AsyncStatus::data);
    EXPECT_EQ(holder.peek().value(), QStringLiteral("fresh"));
    // One notification in all: neither the restart of a value that was still loading nor the end
    // of the stale load reaches the watcher.
    EXPECT_EQ(seen, (std::vector<AsyncStatus>{AsyncStatus::data}));
}

// Two flags give four combinations, and the table lists each of them.
INSTANTIATE_TEST_SUITE_P(Orders, StaleLoadTest,
                         ::testing::Values(StaleCase{"staleEndsFirst", true, false},
                                           StaleCase{"staleEndsLast", false, false},
                                           StaleCase{"staleFailsFirst", true, true},
                                           StaleCase{"staleFailsLast", false, true}),
                         [](const auto& caseInfo) { return std::string(caseInfo.param.name); });

struct LoaderFailure {
    const char* name;
    std::function<QCoro::Task<int>()> loader;
    const char* message;
    friend void PrintTo(const LoaderFailure& c, std::ostream* out) { *out << c.name; }
};

class LoaderFailureTest : public ::testing::TestWithParam<LoaderFailure> {};

TEST_P(LoaderFailureTest, BecomesTheErrorState) {
    AsyncHolder<int> failing(GetParam().loader);
    // Asking for the future starts the load. The failure has to show in both places, in the
    // awaited result and in the holder's state.
    const auto outcome = waitForOutcome(failing.future());

    ASSERT_TRUE(outcome.error.has_value());
    ASSERT_TRUE(failing.peek().hasError());
    EXPECT_FALSE(failing.peek().hasValue());
    EXPECT_EQ(failing.peek().error().message, QString::fromUtf8(GetParam().message));
    EXPECT_TRUE(failing.peek().error().exception);
}

// The first two loaders fail after a suspension, inside their task. The third has no co_await or
// co_return, so it is a plain function and throws before any task exists. The last is an empty
// std::function, which throws std::bad_function_call when called. All four must end as an error
// state and not escape from the holder.
INSTANTIATE_TEST_SUITE_P(
    Kinds, LoaderFailureTest,
    ::testing::Values(
        LoaderFailure{"standardException",
                      []() -> QCoro::Task<int> {
                          co_await QCoro::sleepFor(std::chrono::milliseconds(0));
                          throw std::runtime_error("Map m1 not found");
                      },
                      "Map m1 not found"},
        LoaderFailure{"otherException",
                      []() -> QCoro::Task<int> {
                          co_await QCoro::sleepFor(std::chrono::milliseconds(0));
                          // An int has no what() to take a message from, so a fixed text is
                          // expected.
                          throw 42;
                      },
                      "Unknown error"},
        LoaderFailure{"throwsBeforeItsTask",
                      []() -> QCoro::Task<int> { throw std::invalid_argument("no database"); }, "no database"},
        LoaderFailure{"noLoader", nullptr, "bad_function_call"}),
    [](const auto& caseInfo) { return std::string(caseInfo.param.name); });

TEST_F(AsyncHolderTest, ErrorThenReloadRecovers) {
    const auto subscription = holder.watch(&view, [] {});
    loads.fail(0, QStringLiteral("database closed"));
    ASSERT_TRUE(holder.peek().hasError());
    // Reading the value of a failed load throws the load's own error.
    EXPECT_THROW(holder.peek().value(), std::runtime_error);

    holder.invalidate();
    EXPECT_TRUE(holder.peek().isLoading());
    // Unlike old data, an old error does not stay visible while the reload runs.
    EXPECT_FALSE(holder.peek().hasError());
    loads.finish(1, QStringLiteral("map"));
    EXPECT_EQ(holder.peek().value(), QStringLiteral("map"));
}

TEST_F(AsyncHolderTest, FutureAwaitsTheLoadAndFollowsReloads) {
    auto future = holder.future();
    // Nobody watches, yet load 1 starts here because a future is waiting; otherwise finish(1)
    // below would throw for a missing index.
    holder.invalidate();
    loads.finish(0, QStringLiteral("stale"));
    // Gives the future a chance to settle on the stale value, which it must not do.
    drainEvents();
    EXPECT_TRUE(holder.peek().isLoading());
    loads.finish(1, QStringLiteral("fresh"));

    EXPECT_EQ(waitForOutcome(std::move(future)).value, QStringLiteral("fresh"));
}

TEST_F(AsyncHolderTest, FutureRethrowsTheLoadError) {
    auto future = holder.future();
    loads.fail(0, QStringLiteral("Map m1 not found"));
    EXPECT_EQ(waitForOutcome(std::move(future)).error, QStringLiteral("Map m1 not found"));
}

TEST_F(AsyncHolderTest, FutureOfASettledValueIsImmediate) {
    holder.value();
    loads.finish(0, QStringLiteral("map"));
    EXPECT_EQ(waitForOutcome(holder.future()).value, QStringLiteral("map"));
    EXPECT_EQ(loads.calls(), 1);
}

TEST_F(AsyncHolderTest, SetDropsTheLoadInFlight) {
    const auto subscription = holder.watch(&view, [] {});
    holder.set(AsyncValue<QString>::data(QStringLiteral("saved")));
    // The load was overtaken by set(), so its late result is ignored.
    loads.finish(0, QStringLiteral("loaded"));
    EXPECT_EQ(holder.peek().value(), QStringLiteral("saved"));
}

TEST(AsyncHolderLifetime, FutureKeepsAnAutoDisposeHolderUntilItSettles) {
    ScriptedLoads loads;
    AsyncHolder<QString> holder(loads.loader(), DisposePolicy::autoDispose);
    auto future = holder.future();
    // With autoDispose and no watcher, the pending future alone keeps the holder alive through
    // these events.
    drainEvents();
    EXPECT_FALSE(holder.isDisposed());

    loads.finish(0, QStringLiteral("rows"));
    EXPECT_EQ(waitForOutcome(std::move(future)).value, QStringLiteral("rows"));
    // Disposal follows in the event loop after the future has settled, so it needs another round
    // of events.
    drainEvents();
    EXPECT_TRUE(holder.isDisposed());
}

TEST(AsyncHolderLifetime, LoadEndingAfterDisposalOrDestructionIsDropped) {
    ScriptedLoads loads;
    auto disposed = std::make_unique<AsyncHolder<QString>>(loads.loader());
    auto destroyed = std::make_unique<AsyncHolder<QString>>(loads.loader());
    // The order of these reads fixes the indexes: load 0 belongs to the disposed holder and load 1
    // to the destroyed one.
    disposed->value();
    destroyed->value();

    disposed->dispose();
    destroyed.reset();
    loads.finish(0, QStringLiteral("late"));
    loads.finish(1, QStringLiteral("late"));

    // The disposed holder stays as it was when disposed. It also starts no further loads, so the
    // count below remains 2.
    EXPECT_TRUE(disposed->peek().isLoading());
    disposed->invalidate();
    disposed->value();
    EXPECT_EQ(loads.calls(), 2);
}

TEST(AsyncHolderLifetime, FutureOfADestroyedHolderFailsInsteadOfHanging) {
    ScriptedLoads loads;
    auto holder = std::make_unique<AsyncHolder<QString>>(loads.loader());
    auto future = holder->future();
    // The coroutine behind the future is still waiting, so destroying the holder has to wake it
    // with an error.
    holder.reset();
    EXPECT_EQ(waitForOutcome(std::move(future)).error,
              QStringLiteral("asynchronous value destroyed while awaited"));
}

TEST(AsyncHolderDependencies, ReloadsWhenTheSourceChanges) {
    StateHolder<QString> database(QStringLiteral("db1"));
    int calls = 0;
    // This loader never suspends, so each load is complete by the time the call that started it
    // returns. That is why peek() can be read directly after watch() and set().
    AsyncHolder<QString> maps([&]() -> QCoro::Task<QString> {
        ++calls;
        co_return database.value() + QStringLiteral(":map");
    });
    maps.dependOn(database);
    QObject view;
    const auto subscription = maps.watch(&view, [] {});
    EXPECT_EQ(maps.peek().value(), QStringLiteral("db1:map"));

    // Changing the source invalidates maps, which is being watched and therefore reloads at once.
    database.set(QStringLiteral("db2"));

    EXPECT_EQ(calls, 2);
    EXPECT_EQ(maps.peek().value(), QStringLiteral("db2:map"));
}

TEST(AsyncHolderFamily, InvalidatingAKeyReloadsItsWatchedValue) {
    std::vector<QString> requested;
    Family<QString, AsyncHolder<QString>> maps([&](const QString& mapId) {
        // mapId is captured by copy, because the loader runs later than the factory call whose
        // parameter it came from.
        return std::make_unique<AsyncHolder<QString>>([&requested, mapId]() -> QCoro::Task<QString> {
            requested.push_back(mapId);
            co_return mapId;
        });
    });
    QObject view;
    const auto subscription = maps.get(QStringLiteral("m1")).watch(&view, [] {});
    maps.get(QStringLiteral("m2")).value();

    maps.invalidate(QStringLiteral("m1"));
    maps.invalidate(QStringLiteral("m2"));

    // Both keys load once. After the two invalidations only m1, which is watched, loads again; m2
    // would wait for its next read.
    EXPECT_EQ(requested, (std::vector<QString>{QStringLiteral("m1"), QStringLiteral("m2"), QStringLiteral("m1")}));
}

TEST(AsyncValueState, MisuseIsATypedError) {
    EXPECT_THROW(AsyncValue<int>::loading().value(), AsyncStateError);
    EXPECT_THROW(AsyncValue<int>::data(1).error(), AsyncStateError);
    EXPECT_EQ(AsyncValue<int>::loading().valueOr(5), 5);
    EXPECT_EQ(AsyncValue<int>::loading().valueOrNull(), nullptr);
    const auto failed = AsyncValue<int>::error({QStringLiteral("text only"), nullptr});
    // An error that carries only text and a null exception pointer still throws when its value is
    // read.
    EXPECT_THROW(failed.value(), std::runtime_error);
    EXPECT_EQ(failed.valueOr(7), 7);
    EXPECT_FALSE(failed.reloading().hasError());
}

}  // namespace
}  // namespace idealoom::platform
