#pragma once

#include <exception>
#include <optional>
#include <qcoro/qcorotask.h>
#include <stdexcept>
#include <utility>

namespace idealoom {

// Thrown when a database operation has not finished by the time its task is returned.
class UnfinishedWriteError : public std::logic_error {
public:
    UnfinishedWriteError() : std::logic_error("database operation did not finish synchronously") {}
};

namespace completion_internal {

template <typename T>
QCoro::Task<void> collect(QCoro::Task<T> task, std::optional<T>& value, std::exception_ptr& error, bool& done) {
    try {
        value.emplace(co_await task);
    } catch (...) {
        error = std::current_exception();
    }
    done = true;
}

inline QCoro::Task<void> collect(QCoro::Task<void> task, std::exception_ptr& error, bool& done) {
    try {
        co_await task;
    } catch (...) {
        error = std::current_exception();
    }
    done = true;
}

}  // namespace completion_internal

// The database runs its statements on the calling thread inside the task, so the task has
// settled when it is handed back; this takes its outcome at once, so that a failed write reaches
// the command (and through it the caller of push, undo or redo) instead of the uncaught-error
// handler.
inline void finishNow(QCoro::Task<void> task) {
    if (!task.isReady())
        throw UnfinishedWriteError();
    std::exception_ptr error;
    bool done = false;
    auto collecting = completion_internal::collect(std::move(task), error, done);
    if (!done)
        throw UnfinishedWriteError();
    if (error)
        std::rethrow_exception(error);
}

template <typename T>
T finishNow(QCoro::Task<T> task) {
    if (!task.isReady())
        throw UnfinishedWriteError();
    std::optional<T> value;
    std::exception_ptr error;
    bool done = false;
    auto collecting = completion_internal::collect(std::move(task), value, error, done);
    if (!done)
        throw UnfinishedWriteError();
    if (error)
        std::rethrow_exception(error);
    return std::move(*value);
}

}  // namespace idealoom
