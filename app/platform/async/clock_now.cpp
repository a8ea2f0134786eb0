/*
 * Gives the current UTC time, choosing its source anew on each call.
 */
#include "platform/async/clock_now.h"

#include "platform/async/clock_timer.h"

namespace idealoom::platform {

QDateTime currentDateTime() {
    if (const ManualClock* clock = ManualClock::current()) {
        static const QDateTime start(QDate(2026, 1, 1), QTime(12, 0), Qt::UTC);
        // With the clock at 90000 ms this gives 12:01:30.
        return start.addMSecs(clock->now().count());
    }
    return QDateTime::currentDateTimeUtc();
}

}  // namespace idealoom::platform
