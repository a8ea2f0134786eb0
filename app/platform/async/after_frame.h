#pragma once

#include <functional>

class QObject;

namespace idealoom::platform {

// Runs the callback on a later turn of the event loop (a zero-time single shot), and only if the
// guard still exists then. A null guard means nothing runs. An exception from the callback goes
// to the uncaught-error handler.
void afterFrame(QObject* guard, std::function<void()> callback);

}  // namespace idealoom::platform
