#pragma once

#include <functional>
#include <type_traits>
#include <utility>

#include "platform/state/state_holder_base.h"
#include "platform/state/subscription.h"

namespace idealoom::platform {

// Holds one immutable value. set() replaces the whole value and emits exactly one change (also
// when the new value equals the old). Watchers read the value at the time they are called back.
// Subclass it for a notifier with named operations.
template <typename T>
class StateHolder : public StateHolderBase {
public:
    explicit StateHolder(T initial = T{}, DisposePolicy policy = DisposePolicy::keepAlive,
                         QObject* parent = nullptr)
        : StateHolderBase(policy, parent), initial_(initial), value_(std::move(initial)) {}

    // The reference is valid until the next change; copy what you keep.
    const T& value() const { return value_; }

    void set(T next) {
        value_ = std::move(next);
        emit changed();
    }

    // Sets fn(current value); an exception from fn leaves the value as it was.
    template <typename F>
    void update(F&& fn) {
        set(std::invoke(std::forward<F>(fn), std::as_const(value_)));
    }

    // Back to the value the holder was built with, as one change.
    void invalidate() { set(initial_); }

    // Calls callback(value) (or callback()) after every change; it is not called for the current
    // value, read value() for that.
    template <typename F>
    Subscription watch(QObject* context, F callback) {
        return watchChanges(context, [this, callback = std::move(callback)]() mutable {
            if constexpr (std::is_invocable_v<F&, const T&>)
                callback(value_);
            else
                callback();
        });
    }

private:
    T initial_;
    T value_;
};

}  // namespace idealoom::platform
