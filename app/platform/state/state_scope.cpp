#include "platform/state/state_scope.h"

#include <algorithm>
#include <utility>

namespace idealoom::platform {

StateScope::~StateScope() { reset(); }

StateScope& StateScope::global() {
    // The one static that holds the others; a reset empties it but it stays.
    static StateScope scope;
    return scope;
}

void* StateScope::find(const void* key) const {
    const auto it = objects_.find(key);
    return it == objects_.end() ? nullptr : it->second.get();
}

void StateScope::insert(const void* key, std::shared_ptr<void> object) {
    objects_.emplace(key, std::move(object));
    order_.push_back(key);
}

void StateScope::erase(const void* key) {
    const auto it = objects_.find(key);
    if (it == objects_.end())
        return;
    auto object = std::move(it->second);
    objects_.erase(it);
    order_.erase(std::remove(order_.begin(), order_.end(), key), order_.end());
    object.reset();
}

void StateScope::reset() {
    // Taken out first: a dispose hook that reaches for a declaration gets a fresh object instead of
    // one half torn down.
    auto objects = std::exchange(objects_, {});
    const auto order = std::exchange(order_, {});
    for (auto it = order.rbegin(); it != order.rend(); ++it)
        objects.erase(*it);
}

}  // namespace idealoom::platform
