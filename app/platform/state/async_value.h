#pragma once

#include <QPointer>
#include <QString>
#include <exception>
#include <functional>
#include <optional>
#include <qcoro/qcorotask.h>
#include <stdexcept>
#include <type_traits>
#include <utility>
#include <vector>

#include "platform/async/detached.h"
#include "platform/async/generation.h"
#include "platform/async/signal_wait.h"
#include "platform/state/state_holder_base.h"
#include "platform/state/subscription.h"

namespace idealoom::platform {

// Misuse of an asynchronous value: reading data that is not there, or an error that is not there.
class AsyncStateError : public std::logic_error {
public:
    using std::logic_error::logic_error;
};

// A failed load: the exception's text (what(), or "Unknown error") and the exception itself.
struct AsyncError {
    QString message;
    std::exception_ptr exception;

    static AsyncError fromException(std::exception_ptr error);
    // Rethrows the exception; without one, throws std::runtime_error with the message.
    [[noreturn]] void rethrow() const;
};

enum class AsyncStatus { loading, data, error };

// The state of a value that is loaded asynchronously: loading, data or error. While a reload runs
// the state is loading and still carries the previous data (isReloading()); a failed load carries
// no data.
template <typename T>
class AsyncValue {
public:
    AsyncValue() = default;

    static AsyncValue loading() { return {}; }
    static AsyncValue data(T value) {
        AsyncValue v;
        v.status_ = AsyncStatus::data;
        v.value_.emplace(std::move(value));
        return v;
    }
    static AsyncValue error(AsyncError error) {
        AsyncValue v;
        v.status_ = AsyncStatus::error;
        v.error_.emplace(std::move(error));
        return v;
    }

    AsyncStatus status() const { return status_; }
    bool isLoading() const { return status_ == AsyncStatus::loading; }
    bool isReloading() const { return isLoading() && value_.has_value(); }
    bool hasValue() const { return value_.has_value(); }
    bool hasError() const { return error_.has_value(); }

    // The data (the previous data while reloading). In the error state this rethrows the load's
    // exception; while loading without data it throws AsyncStateError.
    const T& value() const {
        if (value_)
            return *value_;
        if (error_)
            error_->rethrow();
        throw AsyncStateError("asynchronous value read before its load finished");
    }
    const T* valueOrNull() const { return value_ ? &*value_ : nullptr; }
    T valueOr(T fallback) const { return value_ ? *value_ : std::move(fallback); }

    const AsyncError& error() const {
        if (!error_)
            throw AsyncStateError("asynchronous value holds no error");
        return *error_;
    }

    // Loading again, keeping the data shown so far (an error is dropped).
    AsyncValue reloading() const {
        AsyncValue v;
        v.value_ = value_;
        return v;
    }

private:
    AsyncStatus status_ = AsyncStatus::loading;
    std::optional<T> value_;
    std::optional<AsyncError> error_;
};

// A cached asynchronous value. The loader runs on the first read or watch, and again on
// invalidate(): at once when someone watches, else at the next read. Only the latest run may
// settle the value: a run started before the latest invalidate() or set() is dropped, and so is
// every run once the holder is disposed or destroyed (a disposed holder starts no more loads). A
// loader's exception becomes the error state.
template <typename T>
class AsyncHolder : public StateHolderBase {
    static_assert(!std::is_void_v<T>, "an asynchronous value has a type");

public:
    // Each run keeps its own copy of the loader until it ends, so a coroutine lambda may use its
    // captures after suspending.
    using Loader = std::function<QCoro::Task<T>()>;

    explicit AsyncHolder(Loader loader, DisposePolicy policy = DisposePolicy::keepAlive, QObject* parent = nullptr)
        : StateHolderBase(policy, parent), loader_(std::move(loader)) {}

    // Starts the first load (or a load due after an unwatched invalidate).
    const AsyncValue<T>& value() {
        ensureLoaded();
        return value_;
    }
    // The state as it is, starting nothing.
    const AsyncValue<T>& peek() const { return value_; }

    // Calls callback(value) (or callback()) after every change and starts the load if it is due;
    // a load that ends at once calls back before watch() returns.
    template <typename F>
    Subscription watch(QObject* context, F callback) {
        auto subscription = watchChanges(context, [this, callback = std::move(callback)]() mutable {
            if constexpr (std::is_invocable_v<F&, const AsyncValue<T>&>)
                callback(value_);
            else
                callback();
        });
        ensureLoaded();
        return subscription;
    }

    void invalidate() {
        generation_.next();
        if (watcherCount() > 0) {
            startLoad();
            return;
        }
        loadDue_ = true;
    }

    // Replaces the state from outside (a notifier's own operation); a load in flight is dropped.
    void set(AsyncValue<T> next) {
        generation_.next();
        loadDue_ = false;
        replace(std::move(next));
    }

    // Reloads whenever the source changes (a value computed from another holder).
    void dependOn(StateHolderBase& source) {
        dependencies_.push_back(source.watchChanges(this, [this] { invalidate(); }));
    }

    // Awaits the current load, including reloads started while waiting: the data, or the load's
    // exception. The wait keeps an auto-dispose holder alive; a holder destroyed meanwhile gives
    // AsyncStateError.
    QCoro::Task<T> future() {
        QPointer<AsyncHolder> self(this);
        const auto keep = keepAlive();
        ensureLoaded();
        while (self && self->value_.isLoading())
            co_await nextSignal(self.data(), &StateHolderBase::changed);
        if (!self)
            throw AsyncStateError("asynchronous value destroyed while awaited");
        co_return self->value_.value();
    }

private:
    void ensureLoaded() {
        if (loadDue_)
            startLoad();
    }

    void startLoad() {
        // A disposed holder keeps its last state; a load would only be dropped.
        if (isDisposed())
            return;
        loadDue_ = false;
        const auto ticket = generation_.next();
        if (!value_.isLoading()) {
            QPointer<AsyncHolder> self(this);
            replace(value_.reloading());
            // A watcher told of the reload may have destroyed the holder or started a newer run.
            if (!self || !generation_.isCurrent(ticket))
                return;
        }
        spawnDetached(run(QPointer<AsyncHolder>(this), loader_, ticket));
    }

    // Static and given its own copy of the loader: the run may outlive the holder.
    static QCoro::Task<void> run(QPointer<AsyncHolder> self, Loader loader, Generation::Ticket ticket) {
        std::optional<AsyncValue<T>> outcome;
        try {
            outcome = AsyncValue<T>::data(co_await loader());
        } catch (...) {
            outcome = AsyncValue<T>::error(AsyncError::fromException(std::current_exception()));
        }
        if (!self || self->isDisposed() || !self->generation_.isCurrent(ticket))
            co_return;
        self->replace(std::move(*outcome));
    }

    void replace(AsyncValue<T> next) {
        value_ = std::move(next);
        emit changed();
    }

    Loader loader_;
    AsyncValue<T> value_;
    Generation generation_;
    bool loadDue_ = true;
    std::vector<Subscription> dependencies_;
};

}  // namespace idealoom::platform
