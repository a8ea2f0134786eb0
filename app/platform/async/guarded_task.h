#pragma once

#include <qcoro/qcorotask.h>
#include <QObject>
#include <QPointer>
#include <QString>
#include <cassert>
#include <concepts>
#include <coroutine>
#include <exception>
#include <memory>
#include <optional>
#include <type_traits>
#include <utility>
#include <variant>

#include "platform/async/cancel_token.h"

namespace idealoom::platform {

template <typename T = void>
class GuardedTask;

void spawnDetached(GuardedTask<void> task);

namespace guarded_task_internal {

// Shared by the frame and the task object: the frame may be gone before anyone reads the result.
template <typename T>
struct Outcome {
    using Value = std::conditional_t<std::is_void_v<T>, std::monostate, T>;
    std::optional<Value> value;
    std::exception_ptr error;
    bool finished = false;
    bool detached = false;
    std::coroutine_handle<> waiter;
};

// An error of awaited work whose coroutine was ended: nobody is left to catch it, so it goes to the
// uncaught-error handler, unless it only says that the work was cancelled.
void reportDropped(std::exception_ptr error) noexcept;
// An error that a detached task threw.
void reportDetached(std::exception_ptr error) noexcept;

template <typename A>
concept HasMemberCoAwait = requires(A&& a) {
    std::forward<A>(a).operator co_await();
};

template <typename A>
concept HasAwaitMethods = requires(A& a) {
    { a.await_ready() } -> std::convertible_to<bool>;
    a.await_resume();
};

// What a relay asks once the awaited work has resumed it: which coroutine runs next.
class Continuation {
public:
    virtual std::coroutine_handle<> next() noexcept = 0;

protected:
    ~Continuation() = default;
};

// Handed to the awaited work in place of the guarded coroutine, so that the coroutine is resumed
// only after its object was found alive. Frees itself when resumed.
class Relay {
public:
    struct promise_type;
    using Handle = std::coroutine_handle<promise_type>;

    struct PassOn {
        bool await_ready() const noexcept { return false; }
        std::coroutine_handle<> await_suspend(Handle relay) const noexcept {
            Continuation* continuation = relay.promise().continuation;
            relay.destroy();
            return continuation->next();
        }
        void await_resume() const noexcept {}
    };

    struct promise_type {
        Continuation* continuation = nullptr;
        Relay get_return_object() noexcept { return Relay{Handle::from_promise(*this)}; }
        std::suspend_always initial_suspend() const noexcept { return {}; }
        PassOn final_suspend() const noexcept { return {}; }
        void return_void() const noexcept {}
        void unhandled_exception() const noexcept { std::terminate(); }
    };

    Handle handle;
};

// The body is empty: all a relay does happens in its final suspension.
inline Relay makeRelay() {
    co_return;
}

template <typename T>
class Promise;

// Wraps whatever the guarded coroutine awaits: the work resumes a relay, and the relay resumes the
// coroutine while its object lives, or else ends it without running another line of it.
template <typename Inner, typename T>
class GuardAwaiter final : private Continuation {
public:
    using Handle = std::coroutine_handle<Promise<T>>;

    template <typename Make>
    GuardAwaiter(Promise<T>& promise, Make&& make) : promise_(promise), inner_(std::forward<Make>(make)()) {}
    GuardAwaiter(const GuardAwaiter&) = delete;
    GuardAwaiter& operator=(const GuardAwaiter&) = delete;

    bool await_ready() {
        innerReady_ = static_cast<bool>(inner_.await_ready());
        return innerReady_ && promise_.ownerAlive();
    }

    std::coroutine_handle<> await_suspend(Handle coroutine) {
        coroutine_ = coroutine;
        if (innerReady_)
            return next();
        Relay relay = makeRelay();
        relay.handle.promise().continuation = this;
        using Suspended = decltype(inner_.await_suspend(std::coroutine_handle<>(relay.handle)));
        try {
            if constexpr (std::is_void_v<Suspended>) {
                inner_.await_suspend(relay.handle);
                return std::noop_coroutine();
            } else if constexpr (std::is_same_v<Suspended, bool>) {
                if (inner_.await_suspend(relay.handle))
                    return std::noop_coroutine();
                relay.handle.destroy();
                return next();
            } else {
                return inner_.await_suspend(relay.handle);
            }
        } catch (...) {
            // The work refused the relay: the exception goes to the coroutine at this await.
            relay.handle.destroy();
            throw;
        }
    }

    decltype(auto) await_resume() { return inner_.await_resume(); }

private:
    std::coroutine_handle<> next() noexcept override {
        if (promise_.ownerAlive())
            return coroutine_;
        try {
            static_cast<void>(inner_.await_resume());
        } catch (...) {
            reportDropped(std::current_exception());
        }
        // Frees this awaiter with the rest of the frame.
        return Promise<T>::finish(coroutine_);
    }

    Promise<T>& promise_;
    Inner inner_;
    bool innerReady_ = false;
    Handle coroutine_;
};

template <typename T>
class PromiseBase {
protected:
    std::shared_ptr<Outcome<T>> outcome_ = std::make_shared<Outcome<T>>();
};

template <typename T>
class ReturnValue : public PromiseBase<T> {
public:
    template <typename U>
    requires std::constructible_from<T, U&&>
    void return_value(U&& value) { this->outcome_->value.emplace(std::forward<U>(value)); }
};

template <>
class ReturnValue<void> : public PromiseBase<void> {
public:
    void return_void() noexcept { this->outcome_->value.emplace(); }
};

template <typename T>
class Promise final : public ReturnValue<T> {
public:
    using Handle = std::coroutine_handle<Promise>;

    // Only a member function of a QObject can be guarded: its object is the one watched. (GCC 12
    // deduces Owner as a reference.)
    template <typename Owner, typename... Args>
    requires std::derived_from<std::remove_cvref_t<Owner>, QObject>
    explicit Promise(Owner& owner, Args&...)
        : owner_(const_cast<QObject*>(static_cast<const QObject*>(&owner))) {}

    bool ownerAlive() const noexcept { return !owner_.isNull(); }

    GuardedTask<T> get_return_object() { return GuardedTask<T>(this->outcome_); }
    std::suspend_never initial_suspend() const noexcept { return {}; }

    struct FinalAwaiter {
        bool await_ready() const noexcept { return false; }
        std::coroutine_handle<> await_suspend(Handle coroutine) const noexcept { return finish(coroutine); }
        void await_resume() const noexcept {}
    };
    FinalAwaiter final_suspend() const noexcept { return {}; }

    void unhandled_exception() noexcept { this->outcome_->error = std::current_exception(); }

    template <typename A>
    auto await_transform(A&& awaitable) {
        if constexpr (HasMemberCoAwait<A>) {
            using Inner = decltype(std::forward<A>(awaitable).operator co_await());
            return GuardAwaiter<Inner, T>(
                *this, [&]() -> Inner { return std::forward<A>(awaitable).operator co_await(); });
        } else {
            static_assert(HasAwaitMethods<A>, "a guarded coroutine awaits tasks and awaiters");
            // Lives until the end of the full expression that awaits it, which spans the suspension.
            using Inner = std::remove_reference_t<A>&;
            return GuardAwaiter<Inner, T>(*this, [&]() -> Inner { return awaitable; });
        }
    }

    // Ends the coroutine, whether it ran to its end or its object went away: its frame is freed and
    // its awaiter, if any, runs next.
    static std::coroutine_handle<> finish(Handle coroutine) noexcept {
        const std::shared_ptr<Outcome<T>> outcome = std::move(coroutine.promise().outcome_);
        coroutine.destroy();
        outcome->finished = true;
        if (outcome->error && outcome->detached)
            reportDetached(outcome->error);
        if (auto waiter = std::exchange(outcome->waiter, nullptr))
            return waiter;
        return std::noop_coroutine();
    }

private:
    QPointer<QObject> owner_;
};

}  // namespace guarded_task_internal

// The task of a QObject's member coroutine: every co_await in it resumes the coroutine only while
// the object still exists, and otherwise ends it there, its locals destroyed and no further line
// run. Work that must finish once the object is gone belongs in a plain coroutine that does not
// touch the object; the member awaits it, and that work runs to its end either way.
//
// Started at once, like QCoro::Task. Awaited once, by a QCoro::Task, another GuardedTask or
// QCoro::waitFor. A GuardedTask<void> whose coroutine was ended completes without an error; one
// with a result throws CancelledError instead of giving one. Interface thread only.
template <typename T>
class GuardedTask {
public:
    using promise_type = guarded_task_internal::Promise<T>;
    using value_type = T;

    GuardedTask(GuardedTask&&) noexcept = default;
    GuardedTask& operator=(GuardedTask&&) noexcept = default;
    GuardedTask(const GuardedTask&) = delete;
    GuardedTask& operator=(const GuardedTask&) = delete;
    ~GuardedTask() = default;

    bool isReady() const { return outcome_->finished; }
    // Finished without running to its end: its object went away first.
    bool wasEnded() const { return outcome_->finished && !outcome_->value && !outcome_->error; }

    class Awaiter {
    public:
        explicit Awaiter(std::shared_ptr<guarded_task_internal::Outcome<T>> outcome)
            : outcome_(std::move(outcome)) {}
        bool await_ready() const noexcept { return outcome_->finished; }
        void await_suspend(std::coroutine_handle<> waiter) noexcept {
            assert(!outcome_->waiter);
            outcome_->waiter = waiter;
        }
        T await_resume() {
            if (outcome_->error)
                std::rethrow_exception(outcome_->error);
            if constexpr (!std::is_void_v<T>) {
                if (!outcome_->value)
                    throw CancelledError(QStringLiteral("its object is gone"));
                return std::move(*outcome_->value);
            }
        }

    private:
        std::shared_ptr<guarded_task_internal::Outcome<T>> outcome_;
    };

    Awaiter operator co_await() const noexcept { return Awaiter(outcome_); }

private:
    friend promise_type;
    friend void ::idealoom::platform::spawnDetached(GuardedTask<void> task);
    explicit GuardedTask(std::shared_ptr<guarded_task_internal::Outcome<T>> outcome)
        : outcome_(std::move(outcome)) {}

    std::shared_ptr<guarded_task_internal::Outcome<T>> outcome_;
};

// Lets the task run on with nobody awaiting it; an exception it throws goes to the uncaught-error
// handler.
void spawnDetached(GuardedTask<void> task);

// The same task for code that takes a QCoro::Task.
template <typename T>
QCoro::Task<T> asTask(GuardedTask<T> task) {
    co_return co_await task;
}

}  // namespace idealoom::platform
