#include "platform/async/detached.h"

#include <QDebug>

namespace idealoom::platform {
namespace {

UncaughtErrorHandler& handler() {
    // Outside the state scope: dispose hooks that fail during a reset still need somewhere to report.
    static UncaughtErrorHandler h;
    return h;
}

QCoro::Task<void> guarded(QCoro::Task<void> task) {
    try {
        co_await std::move(task);
    } catch (...) {
        reportUncaughtError(std::current_exception());
    }
}

}  // namespace

void setUncaughtErrorHandler(UncaughtErrorHandler h) { handler() = std::move(h); }

void reportUncaughtError(std::exception_ptr error) {
    if (handler()) {
        handler()(error);
        return;
    }
    try {
        std::rethrow_exception(error);
    } catch (const std::exception& e) {
        qWarning("unhandled asynchronous error: %s", e.what());
    } catch (...) {
        qWarning("unhandled asynchronous error");
    }
}

void spawnDetached(QCoro::Task<void> task) {
    // The wrapper keeps itself alive through its own coroutine frame until the inner task ends.
    guarded(std::move(task));
}

}  // namespace idealoom::platform
