#pragma once

#include <cstddef>
#include <initializer_list>
#include <memory>
#include <vector>

namespace idealoom {

// The list kind of every model field: an immutable vector behind a shared pointer, so that a list
// is handed from value to value without copying and that sharing is observable. Never null: every
// empty list is the one shared empty list of its element type.
template <typename T>
class ModelList {
public:
    using value_type = T;
    using const_iterator = typename std::vector<T>::const_iterator;

    ModelList() : items_(sharedEmpty()) {}
    ModelList(std::initializer_list<T> items) : ModelList(std::vector<T>(items)) {}
    explicit ModelList(std::vector<T> items)
        : items_(items.empty() ? sharedEmpty() : std::make_shared<const std::vector<T>>(std::move(items))) {}

    std::size_t size() const noexcept { return items_->size(); }
    bool empty() const noexcept { return items_->empty(); }
    const_iterator begin() const noexcept { return items_->begin(); }
    const_iterator end() const noexcept { return items_->end(); }
    const T& operator[](std::size_t index) const { return (*items_)[index]; }
    const T& at(std::size_t index) const { return items_->at(index); }
    const T& front() const { return items_->front(); }
    const T& back() const { return items_->back(); }
    const std::vector<T>& items() const noexcept { return *items_; }

    // True when both hold the very same list, not merely equal items.
    bool isSameList(const ModelList& other) const noexcept { return items_ == other.items_; }

private:
    static const std::shared_ptr<const std::vector<T>>& sharedEmpty() {
        static const auto empty = std::make_shared<const std::vector<T>>();
        return empty;
    }

    std::shared_ptr<const std::vector<T>> items_;
};

}  // namespace idealoom
