#include "platform/async/after_frame.h"

#include <QTimer>

#include "platform/async/detached.h"

namespace idealoom::platform {

void afterFrame(QObject* guard, std::function<void()> callback) {
    if (!guard || !callback)
        return;
    // The guard is the timer's context: Qt drops the queued call when the guard is destroyed first.
    QTimer::singleShot(0, guard, [callback = std::move(callback)] {
        try {
            callback();
        } catch (...) {
            reportUncaughtError(std::current_exception());
        }
    });
}

}  // namespace idealoom::platform
