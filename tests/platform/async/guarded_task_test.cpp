/*
 * Checks what becomes of a GuardedTask, the return type of GuardedOwner's member coroutines, when
 * the owner is deleted while the coroutine waits. A Gate decides when the wait ends: a test starts
 * a coroutine, deletes the owner or keeps it, opens the gate, and looks at the owner's steps, the
 * count of destroyed locals or the errors that reached the uncaught handler. An ended coroutine
 * runs no further line; its awaiter resumes normally for void and gets a CancelledError where a
 * value was due.
 */
#include <gtest/gtest.h>

#include <qcoro/qcoroasyncgenerator.h>
#include <qcoro/qcorotask.h>
#include <QObject>
#include <QString>
#include <memory>
#include <stdexcept>
#include <vector>

#include "platform/async/detached.h"
#include "platform/async/guarded_task.h"
#include "platform/async/signal_wait.h"
#include "support/async_helpers.h"

namespace idealoom::platform {
namespace {

using testing::Gate;

// Counts its own destruction, to show that an ended coroutine's locals are destroyed.
struct GuardedLocal {
    explicit GuardedLocal(int* destroyed) : destroyed_(destroyed) {}
    GuardedLocal(const GuardedLocal&) = delete;
    GuardedLocal& operator=(const GuardedLocal&) = delete;
    ~GuardedLocal() { ++*destroyed_; }
    int* destroyed_;
};

// A plain task with no guard: it runs to its end even after the owner is gone, and only the member
// coroutine awaiting it is stopped.
QCoro::Task<int> answerAfter(Gate* gate, int answer) {
    co_await testing::passThrough(gate);
    co_return answer;
}

QCoro::Task<void> failAfter(Gate* gate, const char* why) {
    co_await testing::passThrough(gate);
    throw std::runtime_error(why);
}

QCoro::Task<void> cancelledAfter(Gate* gate) {
    co_await testing::passThrough(gate);
    throw CancelledError(QStringLiteral("closed"));
}

// Waits at the gate before each value, but an opened gate stays open, so one opening lets a count
// of 3 yield 1, 2 and 3.
QCoro::AsyncGenerator<int> countBehind(Gate* gate, int count) {
    for (int i = 1; i <= count; ++i) {
        co_await testing::passThrough(gate);
        co_yield i;
    }
}

// An object whose member coroutines write its own fields after every await: run on a deleted
// object, AddressSanitizer and valgrind report the write.
class GuardedOwner : public QObject {
public:
    std::vector<QString> steps;
    int sum = 0;

    GuardedTask<void> stepAfter(Gate* gate, int* localsDestroyed) {
        const GuardedLocal local(localsDestroyed);
        steps.push_back(QStringLiteral("before"));
        co_await testing::passThrough(gate);
        steps.push_back(QStringLiteral("after"));
    }

    GuardedTask<int> answer(Gate* gate, int value) {
        const int answered = co_await answerAfter(gate, value);
        steps.push_back(QStringLiteral("answered"));
        co_return answered;
    }

    GuardedTask<void> outer(Gate* gate, int* localsDestroyed) {
        const GuardedLocal local(localsDestroyed);
        const int answered = co_await answer(gate, 7);
        steps.push_back(QStringLiteral("outer ") + QString::number(answered));
    }

    GuardedTask<void> rethrowing(Gate* gate) {
        co_await failAfter(gate, "disk full");
        steps.push_back(QStringLiteral("after the failure"));
    }

    GuardedTask<void> cancelled(Gate* gate) {
        co_await cancelledAfter(gate);
        steps.push_back(QStringLiteral("after the cancel"));
    }

    GuardedTask<void> waitSignal(Gate* gate) {
        const bool emitted = co_await nextSignal(gate, &Gate::opened);
        steps.push_back(emitted ? QStringLiteral("emitted") : QStringLiteral("sender gone"));
    }

    GuardedTask<void> sumStream(Gate* gate, int* localsDestroyed) {
        const GuardedLocal local(localsDestroyed);
        auto stream = countBehind(gate, 3);
        // Both begin and the increment are awaited, and sum is a field, so each pass writes to the
        // owner just after a point where it may have been deleted.
        for (auto it = co_await stream.begin(); it != stream.end(); co_await ++it) sum += *it;
        steps.push_back(QStringLiteral("summed"));
    }

    // The awaited call deletes the object and is done before it returns: nothing suspends.
    GuardedTask<void> deleteSelfThenAwait() {
        co_await deleteNow(this);
        steps.push_back(QStringLiteral("after deletion"));
    }

private:
    // Static and unguarded. QCoro tasks start at once, so the owner is deleted during the call
    // itself and the task is already done when it is awaited.
    static QCoro::Task<void> deleteNow(GuardedOwner* owner) {
        delete owner;
        co_return;
    }
};

// Owns the task through its by-value parameter, and sets resumed whether the task returned or
// threw. So resumed alone does not tell success; error does.
QCoro::Task<void> awaitVoid(GuardedTask<void> task, bool* resumed, std::optional<QString>* error = nullptr) {
    try {
        co_await task;
    } catch (const std::exception& e) {
        if (error)
            *error = QString::fromUtf8(e.what());
    }
    *resumed = true;
}

// Catches only a cancel; another exception would stay in the returned task. On a cancel, value is
// left untouched.
QCoro::Task<void> awaitInt(GuardedTask<int> task, std::optional<int>* value, std::optional<QString>* error) {
    try {
        *value = co_await task;
    } catch (const CancelledError& e) {
        *error = QStringLiteral("cancelled: ") + e.reason();
    }
}

class GuardedTaskTest : public ::testing::Test {
protected:
    void SetUp() override {
        // An exception_ptr can be read only by rethrowing it. The handler captures the fixture's
        // this, so TearDown has to clear it.
        setUncaughtErrorHandler([this](std::exception_ptr error) {
            try {
                std::rethrow_exception(error);
            } catch (const std::exception& e) {
                uncaught.push_back(QString::fromUtf8(e.what()));
            }
        });
    }
    void TearDown() override {
        setUncaughtErrorHandler({});
        testing::drainEvents();
    }

    std::unique_ptr<GuardedOwner> owner = std::make_unique<GuardedOwner>();
    Gate gate;
    int localsDestroyed = 0;
    std::vector<QString> uncaught;
};

TEST_F(GuardedTaskTest, RunsToItsEndWhileItsObjectLives) {
    bool resumed = false;
    auto waiting = awaitVoid(owner->stepAfter(&gate, &localsDestroyed), &resumed);
    EXPECT_EQ(owner->steps, (std::vector<QString>{QStringLiteral("before")}));
    gate.open();
    EXPECT_TRUE(resumed);
    EXPECT_EQ(owner->steps, (std::vector<QString>{QStringLiteral("before"), QStringLiteral("after")}));
    EXPECT_EQ(localsDestroyed, 1);

    std::optional<int> value;
    std::optional<QString> error;
    // The gate was opened above, so the whole chain finishes within this call and nothing is lost
    // by discarding the returned task.
    awaitInt(owner->answer(&gate, 42), &value, &error);
    EXPECT_EQ(value, 42);
    EXPECT_FALSE(error);
    EXPECT_EQ(QCoro::waitFor(asTask(owner->answer(&gate, 5))), 5);
}

// The object goes while the coroutine waits: the awaited work still ends, but no further line
// of the coroutine runs; its locals are destroyed and whoever awaited it goes on.
TEST_F(GuardedTaskTest, EndsWithoutAnotherLineWhenItsObjectIsGone) {
    bool resumed = false;
    auto task = owner->stepAfter(&gate, &localsDestroyed);
    EXPECT_FALSE(task.isReady());
    auto waiting = awaitVoid(std::move(task), &resumed);
    owner.reset();
    // Deleting the owner does not destroy the suspended frame: its locals live until the gate
    // opens and the coroutine is ended.
    EXPECT_EQ(localsDestroyed, 0);
    gate.open();
    EXPECT_TRUE(resumed);
    EXPECT_EQ(localsDestroyed, 1);
    EXPECT_TRUE(uncaught.empty());
}

TEST_F(GuardedTaskTest, AResultThatCannotComeIsACancel) {
    std::optional<int> value;
    std::optional<QString> error;
    auto waiting = awaitInt(owner->answer(&gate, 42), &value, &error);
    owner.reset();
    gate.open();
    // A void task can simply end, but this awaiter needs an int that will not come, so it gets a
    // CancelledError instead.
    EXPECT_FALSE(value);
    EXPECT_EQ(error, QStringLiteral("cancelled: its object is gone"));
}

// A member coroutine awaiting another of the same object: both end, outermost locals included,
// and the outer one's awaiter is resumed once.
TEST_F(GuardedTaskTest, NestedCoroutinesOfTheObjectAllEnd) {
    bool resumed = false;
    auto waiting = awaitVoid(owner->outer(&gate, &localsDestroyed), &resumed);
    // Three levels wait here: answerAfter, answer and outer. The first finishes, the other two are
    // ended, and none of this counts as an uncaught error.
    owner.reset();
    gate.open();
    EXPECT_TRUE(resumed);
    EXPECT_EQ(localsDestroyed, 1);
    EXPECT_TRUE(uncaught.empty());

    owner = std::make_unique<GuardedOwner>();
    // The fixture's gate is already open and would not hold the coroutine, so the run with a
    // living owner takes a new one.
    Gate second;
    resumed = false;
    awaitVoid(owner->outer(&second, &localsDestroyed), &resumed);
    second.open();
    EXPECT_TRUE(resumed);
    EXPECT_EQ(owner->steps, (std::vector<QString>{QStringLiteral("answered"), QStringLiteral("outer 7")}));
}

TEST_F(GuardedTaskTest, AnErrorOfTheAwaitedWorkIsNotLost) {
    // While the object lives, the coroutine's awaiter gets it.
    bool resumed = false;
    std::optional<QString> error;
    awaitVoid(owner->rethrowing(&gate), &resumed, &error);
    gate.open();
    EXPECT_EQ(error, QStringLiteral("disk full"));
    EXPECT_TRUE(uncaught.empty());

    // Once the object is gone nobody is left to catch it: it is reported; a cancel is not.
    Gate second;
    Gate third;
    resumed = false;
    error.reset();
    awaitVoid(owner->rethrowing(&second), &resumed, &error);
    auto cancelled = owner->cancelled(&third);
    owner.reset();
    second.open();
    third.open();
    EXPECT_TRUE(resumed);
    // The awaiter is resumed without the error, which went to the uncaught handler instead.
    EXPECT_FALSE(error);
    EXPECT_TRUE(cancelled.wasEnded());
    EXPECT_EQ(uncaught, (std::vector<QString>{QStringLiteral("disk full")}));
}

TEST_F(GuardedTaskTest, GuardsAwaitersAndStreamsToo) {
    // A signal whose sender outlives the object.
    auto waiting = owner->waitSignal(&gate);
    // A stream destroyed with the ended coroutine.
    Gate items;
    auto summing = owner->sumStream(&items, &localsDestroyed);
    items.open();
    EXPECT_TRUE(summing.isReady());
    EXPECT_EQ(owner->sum, 6);
    Gate slow;
    auto second = owner->sumStream(&slow, &localsDestroyed);
    owner.reset();
    gate.open();
    slow.open();
    EXPECT_TRUE(waiting.wasEnded());
    EXPECT_TRUE(second.wasEnded());
    // One local comes from the stream that was summed while the owner lived, the other from the
    // stream that was ended.
    EXPECT_EQ(localsDestroyed, 2);
}

TEST_F(GuardedTaskTest, AnObjectGoneWithoutASuspensionStillEndsIt) {
    auto* doomed = new GuardedOwner;
    QPointer<GuardedOwner> watch(doomed);
    // Nothing suspends here, so the guard has to look at the object even after an await that was
    // ready at once.
    auto task = doomed->deleteSelfThenAwait();
    EXPECT_TRUE(watch.isNull());
    EXPECT_TRUE(task.wasEnded());
}

// Nobody holds the task: it runs on by itself, and frees itself when it ends or is ended.
TEST_F(GuardedTaskTest, ADetachedTaskReportsItsErrorAndFreesItself) {
    spawnDetached(owner->stepAfter(&gate, &localsDestroyed));
    Gate failing;
    Gate ended;
    spawnDetached(owner->rethrowing(&failing));
    failing.open();
    // The owner is alive here, so the failure is the coroutine's own, and with no awaiter it goes
    // to the handler.
    EXPECT_EQ(uncaught.size(), 1u);
    spawnDetached(owner->stepAfter(&ended, &localsDestroyed));
    // Two stepAfter tasks are still waiting. Both end when their gates open, each destroying its
    // local and reporting nothing.
    owner.reset();
    gate.open();
    ended.open();
    EXPECT_EQ(localsDestroyed, 2);
    EXPECT_EQ(uncaught.size(), 1u);
}

}  // namespace
}  // namespace idealoom::platform
