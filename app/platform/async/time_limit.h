#pragma once

#include <QTimer>
#include <chrono>
#include <coroutine>
#include <exception>
#include <memory>
#include <optional>
#include <qcoro/qcorotask.h>
#include <qcoro/qcorotimer.h>
#include <type_traits>
#include <utility>
#include <variant>

namespace idealoom::platform {
namespace time_limit_internal {

// Shared by the waiter and the work so that whichever side ends last frees it: a late result has
// somewhere to go, and the waiter never dangles on a finished work.
template <typename Result>
struct Race {
    std::optional<Result> result;
    std::exception_ptr error;
    bool finished = false;
    std::coroutine_handle<> waiter;
};

template <typename T>
using ResultOf = std::conditional_t<std::is_void_v<T>, std::monostate, T>;

template <typename T>
QCoro::Task<void> runWork(QCoro::Task<T> work, std::shared_ptr<Race<ResultOf<T>>> race) {
    try {
        if constexpr (std::is_void_v<T>) {
            co_await work;
            race->result.emplace();
        } else {
            race->result.emplace(co_await work);
        }
    } catch (...) {
        // After a time-out nobody reads this; it is dropped with the race.
        race->error = std::current_exception();
    }
    race->finished = true;
    if (auto waiter = std::exchange(race->waiter, nullptr))
        waiter.resume();
}

template <typename Result>
class LimitAwaiter {
public:
    LimitAwaiter(std::shared_ptr<Race<Result>> race, std::chrono::milliseconds limit)
        : race_(std::move(race)), limit_(limit) {}

    bool await_ready() const noexcept { return race_->finished; }

    void await_suspend(std::coroutine_handle<> waiter) {
        race_->waiter = waiter;
        std::weak_ptr<Race<Result>> weak = race_;
        // A self-deleting single shot: nothing to stop when the work wins, it then finds no waiter.
        QTimer::singleShot(std::max(limit_, std::chrono::milliseconds(0)), [weak] {
            const auto race = weak.lock();
            if (!race)
                return;
            if (auto suspended = std::exchange(race->waiter, nullptr))
                suspended.resume();
        });
    }

    void await_resume() const noexcept {}

private:
    std::shared_ptr<Race<Result>> race_;
    std::chrono::milliseconds limit_;
};

}  // namespace time_limit_internal

// Waits for the work at most the limit. Yields its result, rethrows its exception, or yields none
// once the limit has passed. The work is not cancelled: it runs on, and its later result or
// exception is dropped safely.
template <typename T>
QCoro::Task<std::optional<T>> withTimeLimit(QCoro::Task<T> work, std::chrono::milliseconds limit) {
    auto race = std::make_shared<time_limit_internal::Race<T>>();
    time_limit_internal::runWork(std::move(work), race);
    co_await time_limit_internal::LimitAwaiter<T>(race, limit);
    if (!race->finished)
        co_return std::nullopt;
    if (race->error)
        std::rethrow_exception(race->error);
    co_return std::move(race->result);
}

// The same for work without a result: true when it finished within the limit.
QCoro::Task<bool> withTimeLimit(QCoro::Task<void> work, std::chrono::milliseconds limit);

// Suspends the awaiting coroutine for the given time without blocking the event loop.
inline QCoro::Task<void> delay(std::chrono::milliseconds duration) { return QCoro::sleepFor(duration); }

}  // namespace idealoom::platform
