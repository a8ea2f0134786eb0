#pragma once

#include <QDateTime>

namespace idealoom::platform {

// The time for views that show how long something has run: the wall clock, or, while a
// ManualClock exists, a fixed start advanced by that clock, so a test moves both the timers and
// the time they read with one advance().
QDateTime currentDateTime();

}  // namespace idealoom::platform
