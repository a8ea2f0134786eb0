#include "platform/async/guarded_task.h"

#include "platform/async/detached.h"

namespace idealoom::platform {
namespace guarded_task_internal {

void reportDropped(std::exception_ptr error) noexcept {
    try {
        std::rethrow_exception(error);
    } catch (const CancelledError&) {
        // Work stopped on request, most often by the object's own going.
    } catch (...) {
        reportUncaughtError(std::current_exception());
    }
}

void reportDetached(std::exception_ptr error) noexcept {
    reportUncaughtError(std::move(error));
}

}  // namespace guarded_task_internal

void spawnDetached(GuardedTask<void> task) {
    task.outcome_->detached = true;
    if (task.outcome_->finished && task.outcome_->error)
        reportUncaughtError(task.outcome_->error);
}

}  // namespace idealoom::platform
