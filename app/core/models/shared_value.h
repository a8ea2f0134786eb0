#pragma once

#include <memory>

namespace idealoom {

// Base of the model values: the fields live behind a shared pointer to const, so a copy costs one
// reference count, nothing can change a value after it is built, and identity (the model's only
// notion of sameness) can be asked for. Deliberately no operator==.
template <typename Fields>
class SharedValue {
public:
    const Fields& fields() const noexcept { return *d_; }
    bool isSameObject(const SharedValue& other) const noexcept { return d_ == other.d_; }

protected:
    explicit SharedValue(Fields fields) : d_(std::make_shared<const Fields>(std::move(fields))) {}
    explicit SharedValue(std::shared_ptr<const Fields> shared) : d_(std::move(shared)) {}

    const Fields& f() const noexcept { return *d_; }

private:
    std::shared_ptr<const Fields> d_;
};

}  // namespace idealoom
