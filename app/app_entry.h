#pragma once

#include <QString>
#include <qcoro/qcorotask.h>

namespace idealoom {

// The application code's start-up: log, window title, version line, then the root view.
QCoro::Task<void> runApplication();

QString windowTitle();

}  // namespace idealoom
