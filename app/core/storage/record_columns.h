#pragma once

// One list of columns per table makes the table's row record, its update record and its column
// specs, so that a column is named once and a record cannot disagree with its table. A table's
// list is a macro that calls X once per column, in stored order:
//     X(field, "column_name", FieldType)
//     X(field, "column_name", FieldType, "default literal")
//     X(field, "column_name", FieldType, nullptr, "constraint")
// A std::optional field is a nullable column; the storage follows the field's type.

#include <QByteArray>
#include <QString>
#include <nlohmann/json_fwd.hpp>
#include <optional>
#include <span>
#include <type_traits>

#include "core/models/local_date_time.h"
#include "core/storage/column_value.h"
#include "core/storage/record_support.h"
#include "core/storage/sql_column.h"

namespace idealoom::record_support {

template <typename T>
constexpr ColumnType columnTypeOf() {
    if constexpr (IsOptional<T>::value)
        return columnTypeOf<typename T::value_type>();
    else if constexpr (std::is_same_v<T, QString>)
        return ColumnType::text;
    else if constexpr (std::is_same_v<T, qint64>)
        return ColumnType::integer;
    else if constexpr (std::is_same_v<T, double>)
        return ColumnType::real;
    else if constexpr (std::is_same_v<T, bool>)
        return ColumnType::boolean;
    else if constexpr (std::is_same_v<T, LocalDateTime>)
        return ColumnType::dateTime;
    else if constexpr (std::is_same_v<T, QByteArray>)
        return ColumnType::blob;
    else
        static_assert(sizeof(T) == 0, "no column type for this field type");
}

template <typename T>
constexpr ColumnSpec columnSpec(const char* name, const char* field, const char* defaultLiteral = nullptr,
                                const char* constraint = nullptr) {
    return {name, field, columnTypeOf<T>(), IsOptional<T>::value, defaultLiteral, constraint};
}

// A row's date-times start at the epoch, every other field empty.
template <typename T>
T initialValue() {
    if constexpr (std::is_same_v<T, LocalDateTime>)
        return LocalDateTime::fromSecsSinceEpoch(0);
    else
        return T{};
}

}  // namespace idealoom::record_support

#define IDEALOOM_RECORD_ROW_FIELD(field, column, Type, ...) \
    Type field = ::idealoom::record_support::initialValue<Type>();
#define IDEALOOM_RECORD_UPDATE_FIELD(field, column, Type, ...) ::idealoom::ColumnValue<Type> field;
#define IDEALOOM_RECORD_VISIT_FIELD(field, ...) visit(self.field);
#define IDEALOOM_RECORD_COLUMN_SPEC(field, column, Type, ...) \
    ::idealoom::record_support::columnSpec<Type>(column, #field __VA_OPT__(, ) __VA_ARGS__),

// The body of a row record, one field per column. toColumns gives the non-null fields by column
// name (written, a row never writes NULL); toJson gives date-times as milliseconds since the
// epoch and bytes as an array of numbers.
#define IDEALOOM_ROW_RECORD(Row, COLUMNS)                         \
    static constexpr const char* typeName = #Row;                 \
    static const char* tableName();                               \
    static std::span<const ::idealoom::ColumnSpec> columnSpecs(); \
                                                                  \
    COLUMNS(IDEALOOM_RECORD_ROW_FIELD)                            \
                                                                  \
    template <typename Self, typename Visit>                      \
    static void visitFields(Self& self, Visit&& visit) {          \
        COLUMNS(IDEALOOM_RECORD_VISIT_FIELD)                      \
    }                                                             \
                                                                  \
    ::idealoom::SqlColumnValues toColumns() const;                \
    QString toString() const;                                     \
    nlohmann::ordered_json toJson() const;                        \
    bool operator==(const Row&) const = default;

// The body of an update record: every value absent until the writer gives it. toColumns gives the
// present values (NULL included) by column name, in column order.
#define IDEALOOM_UPDATE_RECORD(Companion, Row, COLUMNS)            \
    static constexpr const char* typeName = #Companion;            \
    static const char* tableName() {                               \
        return Row::tableName();                                   \
    }                                                              \
    static std::span<const ::idealoom::ColumnSpec> columnSpecs() { \
        return Row::columnSpecs();                                 \
    }                                                              \
                                                                   \
    COLUMNS(IDEALOOM_RECORD_UPDATE_FIELD)                          \
                                                                   \
    template <typename Self, typename Visit>                       \
    static void visitFields(Self& self, Visit&& visit) {           \
        COLUMNS(IDEALOOM_RECORD_VISIT_FIELD)                       \
    }                                                              \
                                                                   \
    ::idealoom::SqlColumnValues toColumns() const;                 \
    QString toString() const;                                      \
    bool operator==(const Companion&) const = default;
