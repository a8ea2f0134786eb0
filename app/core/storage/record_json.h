/*
 * Renders a row record as an ordered JSON object, and holds the macro that expands one column list
 * into the member definitions of a row record and its update record. recordJson visits the fields
 * through forEachIndexed and overload resolution picks a jsonValue by each field's C++ type. The
 * macro's members forward to the record_support templates, which index the static column array
 * that the same expansion defines. Expand it where ColumnSpec, SqlColumnValues and record_support
 * resolve unqualified.
 */
#pragma once

// Private to the record files: the JSON form of a row record, keeping nlohmann out of the record
// headers, and the definitions a table's column list gives its records.

#include <nlohmann/json.hpp>

#include "core/storage/record_columns.h"
#include "core/storage/record_support.h"

namespace idealoom::record_support {

using Json = nlohmann::ordered_json;

// The size is passed explicitly, so a text with an embedded NUL character is kept whole rather
// than cut at it.
inline Json jsonValue(const QString& value) {
    const QByteArray utf8 = value.toUtf8();
    return std::string(utf8.constData(), static_cast<std::size_t>(utf8.size()));
}
inline Json jsonValue(qint64 value) {
    return static_cast<std::int64_t>(value);
}
inline Json jsonValue(double value) {
    return value;
}
// Without this overload a bool argument would be ambiguous between the qint64 and double ones.
inline Json jsonValue(bool value) {
    return value;
}
inline Json jsonValue(const LocalDateTime& value) {
    return static_cast<std::int64_t>(value.toMSecsSinceEpoch());
}
// Starting from Json::array() makes an empty blob give [] and not null. The cast through unsigned
// char keeps each number in 0 to 255: byte 0xFF gives 255, where a signed char would give -1.
inline Json jsonValue(const QByteArray& value) {
    Json bytes = Json::array();
    for (const char byte : value) bytes.push_back(static_cast<int>(static_cast<unsigned char>(byte)));
    return bytes;
}
// The plain overloads must stay declared above this template: qint64, double and bool have no
// namespace of their own to search, so an overload added further down would not be found for them.
template <typename T>
Json jsonValue(const std::optional<T>& value) {
    return value ? jsonValue(*value) : Json(nullptr);
}

template <typename R>
Json recordJson(const R& record) {
    const std::span<const ColumnSpec> specs = R::columnSpecs();
    Json json = Json::object();
    // Keys are the C++ field names, not the column names, and ordered_json keeps them in column
    // order. An empty optional still gets its key, with null, whereas toColumns leaves it out.
    forEachIndexed(
        record, [&](std::size_t index, const auto& field) { json[specs[index].field] = jsonValue(field); });
    return json;
}

}  // namespace idealoom::record_support

// The out-of-line members of a table's row and update records (see record_columns.h).
#define IDEALOOM_DEFINE_RECORDS(Row, Companion, table, COLUMNS)                         \
    const char* Row::tableName() {                                                      \
        return table;                                                                   \
    }                                                                                   \
    std::span<const ColumnSpec> Row::columnSpecs() {                                    \
        static constexpr ColumnSpec columns[] = {COLUMNS(IDEALOOM_RECORD_COLUMN_SPEC)}; \
        return columns;                                                                 \
    }                                                                                   \
    SqlColumnValues Row::toColumns() const {                                            \
        return record_support::toColumns(*this);                                        \
    }                                                                                   \
    QString Row::toString() const {                                                     \
        return record_support::recordText(*this);                                       \
    }                                                                                   \
    nlohmann::ordered_json Row::toJson() const {                                        \
        return record_support::recordJson(*this);                                       \
    }                                                                                   \
    size_t qHash(const Row& record, size_t seed) {                                      \
        return record_support::recordHash(record, seed);                                \
    }                                                                                   \
    SqlColumnValues Companion::toColumns() const {                                      \
        return record_support::toColumns(*this);                                        \
    }                                                                                   \
    QString Companion::toString() const {                                               \
        return record_support::recordText(*this);                                       \
    }
