/*
 * Races work without a result against a time limit, using std::monostate as its result type.
 */
#include "platform/async/time_limit.h"

namespace idealoom::platform {

QCoro::Task<bool> withTimeLimit(QCoro::Task<void> work, std::chrono::milliseconds limit) {
    auto race = std::make_shared<time_limit_internal::Race<std::monostate>>();
    time_limit_internal::runWork(std::move(work), race);
    co_await time_limit_internal::LimitAwaiter<std::monostate>(race, limit);
    // Must come before the error test: work still running at the limit has no error either, and
    // would count as done.
    if (!race->finished)
        co_return false;
    if (race->error)
        std::rethrow_exception(race->error);
    co_return true;
}

}  // namespace idealoom::platform
