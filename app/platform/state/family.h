#pragma once

#include <QPointer>
#include <cstddef>
#include <functional>
#include <map>
#include <memory>
#include <stdexcept>
#include <type_traits>
#include <vector>

#include "platform/state/state_holder_base.h"

namespace idealoom::platform {

// Holders keyed by an id (a QString, a std::pair of QStrings, anything ordered), made by the
// factory on first get(). An auto-dispose holder leaves the family when it disposes itself; the
// next get() of its key makes a fresh one. The family owns its holders and disposes them when it
// goes. Interface thread only.
template <typename Key, typename Holder>
class Family {
    static_assert(std::is_base_of_v<StateHolderBase, Holder>, "a family holds state holders");

public:
    using Factory = std::function<std::unique_ptr<Holder>(const Key&)>;

    explicit Family(Factory factory) : factory_(std::move(factory)) {}
    Family(const Family&) = delete;
    Family& operator=(const Family&) = delete;

    ~Family() {
        auto holders = std::exchange(holders_, {});
        for (auto& [key, holder] : holders)
            holder->dispose();
    }

    Holder& get(const Key& key) {
        if (const auto it = holders_.find(key); it != holders_.end())
            return *it->second;
        auto created = factory_(key);
        if (!created)
            throw std::logic_error("state family factory made no holder");
        Holder* holder = created.get();
        QObject::connect(holder, &StateHolderBase::disposed, holder, [this, key, holder] { forget(key, holder); });
        holders_.emplace(key, std::move(created));
        return *holder;
    }

    bool contains(const Key& key) const { return holders_.contains(key); }
    std::size_t size() const { return holders_.size(); }

    // Invalidates the holder of the key if there is one; an absent key stays absent.
    void invalidate(const Key& key) {
        if (const auto it = holders_.find(key); it != holders_.end())
            it->second->invalidate();
    }

    void invalidateAll() {
        // A watcher called back during one invalidation may add or dispose holders.
        std::vector<QPointer<Holder>> snapshot;
        snapshot.reserve(holders_.size());
        for (const auto& entry : holders_)
            snapshot.emplace_back(entry.second.get());
        for (const auto& holder : snapshot) {
            if (holder && !holder->isDisposed())
                holder->invalidate();
        }
    }

private:
    void forget(const Key& key, Holder* holder) {
        const auto it = holders_.find(key);
        if (it == holders_.end() || it->second.get() != holder)
            return;
        auto owned = std::move(it->second);
        holders_.erase(it);
        // Called from the holder's own signal: it is deleted once that returns.
        owned.release()->deleteLater();
    }

    Factory factory_;
    std::map<Key, std::unique_ptr<Holder>> holders_;
};

}  // namespace idealoom::platform
