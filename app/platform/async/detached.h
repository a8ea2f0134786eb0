#pragma once

#include <exception>
#include <functional>
#include <qcoro/qcorotask.h>

namespace idealoom::platform {

// Receives exceptions that escape a detached task. Installed by the log; without one they are
// written to the debug console. The error counts as handled: the program goes on.
using UncaughtErrorHandler = std::function<void(std::exception_ptr)>;
void setUncaughtErrorHandler(UncaughtErrorHandler handler);
void reportUncaughtError(std::exception_ptr error);

// Starts a task that nobody awaits; an exception it throws goes to the uncaught-error handler
// instead of vanishing.
void spawnDetached(QCoro::Task<void> task);

}  // namespace idealoom::platform
