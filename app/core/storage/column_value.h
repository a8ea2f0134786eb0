#pragma once

#include <optional>
#include <stdexcept>
#include <type_traits>
#include <utility>

namespace idealoom {

// One value of an update record: absent (the column is not written) or present. For a nullable
// column T is std::optional<…>, so `record.noteHtml = std::nullopt` is a present NULL, while a
// record that never assigns noteHtml leaves the column alone. sqlNull() is a present NULL for any
// column; the record check refuses it where the column is NOT NULL.
template <typename T>
class ColumnValue {
public:
    using ValueType = T;

    ColumnValue() = default;
    template <typename U>
    requires(!std::is_same_v<std::remove_cvref_t<U>, ColumnValue> && std::is_constructible_v<T, U&&>)
        ColumnValue(U&& value)
        : value_(std::in_place, std::forward<U>(value)), present_(true) {}

    static ColumnValue absent() { return {}; }
    static ColumnValue sqlNull() {
        ColumnValue value;
        value.present_ = true;
        return value;
    }

    bool present() const { return present_; }
    // A present NULL given through sqlNull().
    bool isSqlNull() const { return present_ && !value_; }
    // Throws std::logic_error unless a value is present.
    const T& value() const {
        if (!value_)
            throw std::logic_error("absent column value read");
        return *value_;
    }

    bool operator==(const ColumnValue&) const = default;

private:
    std::optional<T> value_;
    bool present_ = false;
};

}  // namespace idealoom
