// The end of the event loop waits for the workers on the pool, so that none measures text once the
// application object is gone, but a worker that does not stop must not hold the quit: what is
// still running is named in the log and the process is ended at once.

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <QThreadPool>
#include <QtTest>
#include <atomic>
#include <chrono>
#include <thread>

#include "app_entry.h"
#include "core/logging/logger.h"
#include "platform/async/running_work.h"

namespace idealoom::testing {
namespace {

using ::testing::AllOf;
using ::testing::HasSubstr;

// A worker on the pool, named while it runs, that ends when `ends` says so.
struct PoolWorker {
    PoolWorker(QString name, platform::RunningWork::Kind kind, std::function<bool()> ends) {
        // What earlier tests left on the pool (an import's freeing) is done first.
        QThreadPool::globalInstance()->waitForDone();
        QThreadPool::globalInstance()->start([this, name, kind, ends = std::move(ends)] {
            const platform::RunningWork named(name, kind);
            started = true;
            while (!ends() && !released) std::this_thread::sleep_for(std::chrono::milliseconds(1));
        });
        EXPECT_TRUE(QTest::qWaitFor([this] { return started.load(); }, 10000));
    }
    ~PoolWorker() {
        released = true;
        QThreadPool::globalInstance()->waitForDone();
    }
    std::atomic<bool> started{false};
    std::atomic<bool> released{false};
};

constexpr int kLongBoundMs = 600000;

TEST(QuitWorkersTest, AWorkerThatStopsWhenAskedIsWaitedForAndNothingIsEnded) {
    PoolWorker worker(QStringLiteral("stops when asked"), platform::RunningWork::Kind::work,
                      [] { return platform::workersStopRequested(); });
    bool endedAtOnce = false;
    endWorkers(kLongBoundMs, [&] { endedAtOnce = true; });
    EXPECT_FALSE(endedAtOnce);
    EXPECT_EQ(QThreadPool::globalInstance()->activeThreadCount(), 0);
    EXPECT_THAT(logging_internal::lastLineForTests().toStdString(), HasSubstr("[exit] workers done"));
    // A test goes on after the quit: later workers run as before.
    EXPECT_FALSE(platform::workersStopRequested());
}

TEST(QuitWorkersTest, AWorkerThatDoesNotStopIsNamedAndTheProcessIsEndedAfterTheBound) {
    PoolWorker worker(QStringLiteral("a stuck worker"), platform::RunningWork::Kind::work,
                      [] { return false; });
    bool endedAtOnce = false;
    endWorkers(50, [&] {
        endedAtOnce = true;
        worker.released = true;
    });
    EXPECT_TRUE(endedAtOnce);
    EXPECT_THAT(logging_internal::lastLineForTests().toStdString(),
                AllOf(HasSubstr("[exit] still running"), HasSubstr("a stuck worker"), HasSubstr("W ")));
    EXPECT_FALSE(platform::workersStopRequested());
}

// Freeing memory only: the end of the process gives it back, so the quit does not wait for it even
// while its bound has not passed.
TEST(QuitWorkersTest, WorkThatOnlyFreesMemoryIsLeftToTheEndOfTheProcess) {
    PoolWorker worker(QStringLiteral("freeing a large map"), platform::RunningWork::Kind::freeing,
                      [] { return false; });
    bool endedAtOnce = false;
    endWorkers(kLongBoundMs, [&] {
        endedAtOnce = true;
        worker.released = true;
    });
    EXPECT_TRUE(endedAtOnce);
    EXPECT_THAT(logging_internal::lastLineForTests().toStdString(),
                AllOf(HasSubstr("[exit] left to the system"), HasSubstr("freeing a large map")));
}

TEST(QuitWorkersTest, RunningWorkNamesWhatRunsUntilItEnds) {
    {
        const platform::RunningWork first(QStringLiteral("first"));
        const platform::RunningWork second(QStringLiteral("second"), platform::RunningWork::Kind::freeing);
        EXPECT_EQ(platform::RunningWork::names(), (QStringList{"first", "second"}));
        EXPECT_EQ(platform::RunningWork::count(), 2);
        EXPECT_EQ(platform::RunningWork::freeingCount(), 1);
    }
    EXPECT_TRUE(platform::RunningWork::names().isEmpty());
    EXPECT_EQ(platform::RunningWork::count(), 0);
}

}  // namespace
}  // namespace idealoom::testing
