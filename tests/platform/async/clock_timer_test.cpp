/*
 * Drives ClockTimer through a ManualClock, so that time moves only when a test calls advance. The
 * timers are not handed the clock: with one in place they run on it, and without one they run on
 * Qt's real time, as the last test shows. Timeouts are delivered inside advance, so results can be
 * checked right after it.
 */
#include <gtest/gtest.h>

#include <QTest>
#include <vector>

#include "platform/async/clock_timer.h"

namespace idealoom::platform {
namespace {

using namespace std::chrono_literals;

TEST(ManualClockTest, ASingleShotFiresOnceWhenItsDeadlineIsPassed) {
    ManualClock clock;
    ClockTimer timer;
    timer.setSingleShot(true);
    int fired = 0;
    QObject::connect(&timer, &ClockTimer::timeout, [&] { ++fired; });
    timer.start(400ms);
    // The deadline counts as reached at exactly 400 ms: 399 is too early, and one more fires the
    // timer.
    clock.advance(399ms);
    EXPECT_EQ(fired, 0);
    EXPECT_TRUE(timer.isActive());
    clock.advance(1ms);
    EXPECT_EQ(fired, 1);
    EXPECT_FALSE(timer.isActive());
    clock.advance(10s);
    EXPECT_EQ(fired, 1);
}

TEST(ManualClockTest, StoppedRestartedAndDestroyedTimersKeepToTheirLastStart) {
    ManualClock clock;
    ClockTimer stopped;
    ClockTimer restarted;
    auto* destroyed = new ClockTimer;
    std::vector<const char*> fired;
    QObject::connect(&stopped, &ClockTimer::timeout, [&] { fired.push_back("stopped"); });
    QObject::connect(&restarted, &ClockTimer::timeout, [&] { fired.push_back("restarted"); });
    QObject::connect(destroyed, &ClockTimer::timeout, [&] { fired.push_back("destroyed"); });
    for (ClockTimer* timer : {&stopped, &restarted, destroyed}) {
        timer->setSingleShot(true);
        timer->start(100ms);
    }
    stopped.stop();
    delete destroyed;
    clock.advance(50ms);
    // Restarting at 50 ms keeps the 100 ms interval but moves the deadline to 150, so the next 99
    // ms end at 149 with nothing fired.
    restarted.start();
    clock.advance(99ms);
    EXPECT_TRUE(fired.empty());
    clock.advance(1ms);
    EXPECT_EQ(fired, std::vector<const char*>{"restarted"});
    EXPECT_EQ(clock.pendingCount(), 0);
}

TEST(ManualClockTest, ARepeatingTimerFiresForEveryIntervalInOrderWithOthers) {
    ManualClock clock;
    ClockTimer repeating;
    ClockTimer once;
    once.setSingleShot(true);
    std::vector<std::pair<char, long>> fired;
    // now() is read inside the callback, where it shows the deadline being served and not the end
    // of the advance. The next repeat, at 120, lies beyond 100 and does not fire.
    QObject::connect(&repeating, &ClockTimer::timeout, [&] { fired.push_back({'r', long(clock.now().count())}); });
    QObject::connect(&once, &ClockTimer::timeout, [&] { fired.push_back({'o', long(clock.now().count())}); });
    repeating.start(30ms);
    once.start(45ms);
    clock.advance(100ms);
    EXPECT_EQ(fired, (std::vector<std::pair<char, long>>{{'r', 30}, {'o', 45}, {'r', 60}, {'r', 90}}));
    EXPECT_EQ(clock.now(), 100ms);
}

TEST(ClockTimerTest, WithoutAManualClockItRunsOnQtTime) {
    ClockTimer timer;
    timer.setSingleShot(true);
    int fired = 0;
    QObject::connect(&timer, &ClockTimer::timeout, [&] { ++fired; });
    timer.start(1ms);
    EXPECT_TRUE(timer.isActive());
    EXPECT_TRUE(QTest::qWaitFor([&] { return fired == 1; }, 2000));
    EXPECT_FALSE(timer.isActive());
}

}  // namespace
}  // namespace idealoom::platform
