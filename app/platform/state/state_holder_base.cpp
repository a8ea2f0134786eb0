/*
 * Tracks the watches on a holder and disposes an auto-dispose holder that nothing watches. Each
 * watch is an entry in watches_ with up to two Qt connections. Construction and the release of the
 * last watch both schedule a check through afterFrame, which disposes only if watches_ is still
 * empty then.
 */
#include "platform/state/state_holder_base.h"

#include "platform/async/after_frame.h"
#include "platform/async/detached.h"

namespace idealoom::platform {
namespace {

// Stops an exception at its own callback, so it neither unwinds through the signal emission nor
// skips the remaining hooks.
void runGuarded(const std::function<void()>& callback) {
    try {
        callback();
    } catch (...) {
        reportUncaughtError(std::current_exception());
    }
}

}  // namespace

StateHolderBase::StateHolderBase(DisposePolicy policy, QObject* parent) : QObject(parent), policy_(policy) {
    // A holder that is created and only read once must not linger either.
    disposeWhenUnwatched();
}

StateHolderBase::~StateHolderBase() = default;

Subscription StateHolderBase::watchChanges(QObject* context, std::function<void()> onChange) {
    const auto id = ++lastWatchId_;
    Watch watch;
    if (onChange) {
        watch.onChange = connect(this, &StateHolderBase::changed, context ? context : this,
                                 [onChange = std::move(onChange)] { runGuarded(onChange); });
    }
    if (context && context != this)
        watch.onContextGone = connect(context, &QObject::destroyed, this, [this, id] { release(id); });
    watches_.emplace(id, std::move(watch));
    return Subscription(this, id);
}

void StateHolderBase::release(std::uint64_t watchId) {
    const auto it = watches_.find(watchId);
    // A repeated release finds nothing, and since ids only count up it cannot end a newer watch.
    if (it == watches_.end())
        return;
    disconnect(it->second.onChange);
    disconnect(it->second.onContextGone);
    watches_.erase(it);
    if (watches_.empty())
        disposeWhenUnwatched();
}

void StateHolderBase::disposeWhenUnwatched() {
    if (policy_ != DisposePolicy::autoDispose || disposed_ || disposeCheckPending_)
        return;
    disposeCheckPending_ = true;
    afterFrame(this, [this] {
        disposeCheckPending_ = false;
        if (watches_.empty())
            dispose();
    });
}

void StateHolderBase::onDispose(std::function<void()> hook) {
    if (!hook)
        return;
    if (disposed_) {
        runGuarded(hook);
        return;
    }
    disposeHooks_.push_back(std::move(hook));
}

void StateHolderBase::dispose() {
    if (disposed_)
        return;
    // Set before the hooks run, so a hook that calls dispose() returns at once and one that calls
    // onDispose() has its new hook run immediately.
    disposed_ = true;
    const auto hooks = std::exchange(disposeHooks_, {});
    for (const auto& hook : hooks)
        runGuarded(hook);
    emit disposed();
}

}  // namespace idealoom::platform
