/*
 * Moves a holder pointer and watch id between handles; the destructor, assignment and explicit
 * reset all end the watch through reset(), which releases it at most once.
 */
#include "platform/state/subscription.h"

#include <utility>

#include "platform/state/state_holder_base.h"

namespace idealoom::platform {

Subscription::Subscription(StateHolderBase* holder, std::uint64_t watchId) : holder_(holder), watchId_(watchId) {}

Subscription::Subscription(Subscription&& other) noexcept
    : holder_(std::exchange(other.holder_, nullptr)), watchId_(std::exchange(other.watchId_, 0)) {}

Subscription& Subscription::operator=(Subscription&& other) noexcept {
    if (this == &other)
        return *this;
    // The watch held so far ends before the new one is taken over.
    reset();
    holder_ = std::exchange(other.holder_, nullptr);
    watchId_ = std::exchange(other.watchId_, 0);
    return *this;
}

Subscription::~Subscription() { reset(); }

void Subscription::reset() {
    // Emptied before release() runs, so a nested reset finds nothing to release.
    const auto holder = std::exchange(holder_, nullptr);
    const auto id = std::exchange(watchId_, 0);
    if (holder)
        static_cast<StateHolderBase*>(holder.data())->release(id);
}

bool Subscription::isActive() const {
    return holder_ && static_cast<const StateHolderBase*>(holder_.data())->hasWatch(watchId_);
}

}  // namespace idealoom::platform
