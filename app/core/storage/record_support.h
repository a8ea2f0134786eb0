/*
 * Moves typed fields between records and SQL, and derives a record's written columns, text, hash
 * and integrity failures from its field list. Reads choose the accessor from the field type at
 * compile time, and a NULL or missing column is accepted for optional fields but throws for the
 * others. Whole-record functions go through forEachIndexed, directly or by way of writtenValues,
 * so that a field's position also selects its entry in columnSpecs. The sharing reads keep their
 * state in a RepeatedText that the caller passes in, which should serve a single result column.
 */
#pragma once

// The shared machinery of the row and update records: conversions between field values and SQL
// values, and the generic column map, text form, hash and integrity check built on each record's
// visitFields (which visits its fields in column order).

#include <QByteArray>
#include <QHashFunctions>
#include <QList>
#include <QString>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <type_traits>
#include <utility>
#include <vector>

#include "core/models/local_date_time.h"
#include "core/storage/column_value.h"
#include "core/storage/database_error.h"
#include "core/storage/invalid_data_error.h"
#include "core/storage/sql_column.h"
#include "core/storage/sql_statement.h"
#include "core/storage/sql_value.h"

namespace idealoom {

// A column name with the value a write gives it, in column order.
using SqlColumnValues = QList<std::pair<QString, SqlValue>>;

namespace record_support {

// Matches the bare type alone: a const or reference-qualified optional gives false, so strip the
// qualifiers before asking.
template <typename T>
struct IsOptional : std::false_type {};
template <typename T>
struct IsOptional<std::optional<T>> : std::true_type {};

// Tells an update record's fields from a row record's, which lets writtenValues serve both kinds.
template <typename T>
struct IsColumnValue : std::false_type {};
template <typename T>
struct IsColumnValue<ColumnValue<T>> : std::true_type {};

inline SqlValue toSql(const QString& value) {
    return SqlValue(value);
}
inline SqlValue toSql(qint64 value) {
    return SqlValue(value);
}
inline SqlValue toSql(double value) {
    return SqlValue(value);
}
inline SqlValue toSql(bool value) {
    return SqlValue(value);
}
// Stored as seconds since the epoch, the unit fromSql and fromStatement read back. The JSON form
// uses milliseconds, so the two numbers are not interchangeable.
inline SqlValue toSql(const LocalDateTime& value) {
    return SqlValue(value.toSecsSinceEpoch());
}
inline SqlValue toSql(const QByteArray& value) {
    return SqlValue(value);
}
// An empty optional becomes a default-constructed SqlValue, which stands for NULL throughout this
// header.
template <typename T>
SqlValue toSql(const std::optional<T>& value) {
    return value ? toSql(*value) : SqlValue();
}

template <typename T>
T fromSql(const SqlValue& value, const SqlColumn& column) {
    if constexpr (IsOptional<T>::value) {
        if (value.isNull())
            return std::nullopt;
        // Peels off the optional and converts as the inner type; the column is passed along for
        // the error message.
        return fromSql<typename T::value_type>(value, column);
    } else {
        // Tested ahead of the conversions, so that a NULL is reported with its table and column
        // instead of reaching toText or toInteger.
        if (value.isNull())
            throw DatabaseError(QStringLiteral("Unexpected NULL in the NOT NULL column %1.%2")
                                    .arg(column.tableName(), column.name()));
        // A bool is read as an integer and anything but 0 is true, so a stored 2 reads as true.
        if constexpr (std::is_same_v<T, QString>)
            return value.toText();
        else if constexpr (std::is_same_v<T, qint64>)
            return value.toInteger();
        else if constexpr (std::is_same_v<T, double>)
            return value.toReal();
        else if constexpr (std::is_same_v<T, bool>)
            return value.toInteger() != 0;
        else if constexpr (std::is_same_v<T, LocalDateTime>)
            return LocalDateTime::fromSecsSinceEpoch(value.toInteger());
        else if constexpr (std::is_same_v<T, QByteArray>)
            return value.toBlob();
        else
            static_assert(sizeof(T) == 0, "no SQL reading for this field type");
    }
}

// The same conversions straight from a stepped statement, without an SqlValue in between.
template <typename T>
T fromStatement(const SqlStatement& statement, int at, const SqlColumn& column) {
    // A negative index means the result has no such column and is treated like NULL. It must be
    // tested first, since isNull(at) needs a real index.
    if constexpr (IsOptional<T>::value) {
        if (at < 0 || statement.isNull(at))
            return std::nullopt;
        return fromStatement<typename T::value_type>(statement, at, column);
    } else {
        // Passing a NULL to fromSql raises its NOT NULL error, so both reading paths report the
        // same failure; for a type that is not optional this call does not return.
        if (at < 0 || statement.isNull(at))
            return fromSql<T>(SqlValue(), column);
        // A number held as text, or bytes held as something other than a blob, goes through
        // statement.value(at), which leaves the conversion to SqlValue just as fromSql does. The
        // bool and date-time branches reuse the qint64 reading and so inherit this.
        if constexpr (std::is_same_v<T, QString>)
            return statement.text(at);
        else if constexpr (std::is_same_v<T, qint64>)
            return statement.kind(at) == SqlValue::Kind::text ? statement.value(at).toInteger()
                                                              : statement.integer(at);
        else if constexpr (std::is_same_v<T, double>)
            return statement.kind(at) == SqlValue::Kind::text ? statement.value(at).toReal()
                                                              : statement.real(at);
        else if constexpr (std::is_same_v<T, bool>)
            return fromStatement<qint64>(statement, at, column) != 0;
        else if constexpr (std::is_same_v<T, LocalDateTime>)
            return LocalDateTime::fromSecsSinceEpoch(fromStatement<qint64>(statement, at, column));
        else
            return statement.kind(at) == SqlValue::Kind::blob ? statement.blob(at)
                                                              : statement.value(at).toBlob();
    }
}

// The last text read from one result column. Rows of one map repeat most of their short texts
// (map and sheet ids, sides, kinds, icon lists): a text equal to the row before shares that
// row's string instead of allocating its own.
struct RepeatedText {
    // Counted in UTF-8 bytes and inclusive: a text of 256 bytes is shared, one of 257 is not.
    static constexpr qsizetype longest = 256;
    // An owned copy of the undecoded bytes, because the view handed to sharedText does not own its
    // data. Comparing bytes also avoids decoding a text just to find that it repeats.
    std::string bytes;
    QString text;
    // Tells "nothing read yet" from an empty text. Without it a first empty text would match the
    // initial empty bytes before `text` had been set.
    bool held = false;
};

// Remembers one text, not a set. For "left", "left", "right", "left" the second call returns the
// first string, the third replaces it, and the fourth has to decode again. The returned QString
// shares its data with `last` until one of them is modified.
inline QString sharedText(QByteArrayView bytes, RepeatedText& last) {
    // A long text is decoded afresh and leaves `last` as it was, so the next short text can still
    // match the one before.
    if (bytes.size() > RepeatedText::longest)
        return QString::fromUtf8(bytes);
    if (last.held && std::string_view(last.bytes) == std::string_view(bytes.data(), bytes.size()))
        return last.text;
    // Bytes and text are replaced together; if they went out of step, a later match would return
    // the wrong string.
    last.bytes.assign(bytes.data(), static_cast<std::size_t>(bytes.size()));
    last.text = QString::fromUtf8(bytes);
    last.held = true;
    return last.text;
}

template <typename T>
T fromStatementSharing(const SqlStatement& statement, int at, const SqlColumn& column, RepeatedText& last) {
    // Has its own branch so that one call both tests for NULL and fetches the bytes, where the
    // general optional branch asks isNull first.
    if constexpr (std::is_same_v<T, std::optional<QString>>) {
        if (at < 0)
            return std::nullopt;
        const std::optional<QByteArrayView> bytes = statement.textBytesUnlessNull(at);
        if (!bytes)
            return std::nullopt;
        return sharedText(*bytes, last);
    } else if constexpr (IsOptional<T>::value) {
        // Optionals of the other types land here and recurse into the plain reading, which ignores
        // `last`.
        if (at < 0 || statement.isNull(at))
            return std::nullopt;
        return fromStatementSharing<typename T::value_type>(statement, at, column, last);
    } else if constexpr (std::is_same_v<T, QString>) {
        const std::optional<QByteArrayView> bytes = at < 0 ? std::nullopt : statement.textBytesUnlessNull(at);
        // Covers a missing column as well as a NULL one; fromSql throws for both.
        if (!bytes)
            return fromSql<T>(SqlValue(), column);
        return sharedText(*bytes, last);
    } else {
        return fromStatement<T>(statement, at, column);
    }
}

inline QString valueText(const QString& value) {
    return value;
}
inline QString valueText(qint64 value) {
    return QString::number(value);
}
// Seventeen significant digits are enough to tell any two doubles apart, at the price of texts
// such as 0.10000000000000001 for 0.1.
inline QString valueText(double value) {
    return QString::number(value, 'g', 17);
}
inline QString valueText(bool value) {
    return value ? QStringLiteral("true") : QStringLiteral("false");
}
inline QString valueText(const LocalDateTime& value) {
    return value.toIsoText();
}
inline QString valueText(const QByteArray& value) {
    return SqlValue(value).debugText();
}
template <typename T>
QString valueText(const std::optional<T>& value) {
    return value ? valueText(*value) : QStringLiteral("null");
}
template <typename T>
QString valueText(const ColumnValue<T>& value) {
    // Presence is settled before the value is touched. An absent field reads Value.absent(), a
    // NULL one Value(null), and the integer 3 Value(3).
    if (!value.present())
        return QStringLiteral("Value.absent()");
    return QStringLiteral("Value(") +
           (value.isSqlNull() ? QStringLiteral("null") : valueText(value.value())) + u')';
}

// Rule out an absent value before calling this, as writtenValues does; absence has no SQL form.
template <typename T>
SqlValue toSql(const ColumnValue<T>& value) {
    return value.isSqlNull() ? SqlValue() : toSql(value.value());
}

// Whether toSql(value) would be NULL, without building the value.
template <typename T>
bool givesSqlNull(const T&) {
    return false;
}
template <typename T>
bool givesSqlNull(const std::optional<T>& value) {
    return !value;
}
template <typename T>
bool givesSqlNull(const ColumnValue<T>& value) {
    // The order matters: value() is reached when the field is not already NULL. The second test
    // catches a held optional that is itself empty.
    return value.isSqlNull() || givesSqlNull(value.value());
}

// Qt's own hashes, named from the global namespace: a qHash of this namespace declared before
// this header (in a unity unit) would hide them.
inline size_t valueHash(const QString& value, size_t seed) {
    return ::qHash(value, seed);
}
inline size_t valueHash(qint64 value, size_t seed) {
    return ::qHash(value, seed);
}
inline size_t valueHash(double value, size_t seed) {
    return ::qHash(value, seed);
}
inline size_t valueHash(bool value, size_t seed) {
    return ::qHash(value, seed);
}
// Hashes microseconds, a finer unit than the seconds that toSql writes.
inline size_t valueHash(const LocalDateTime& value, size_t seed) {
    return ::qHash(value.toMicrosecondsSinceEpoch(), seed);
}
inline size_t valueHash(const QByteArray& value, size_t seed) {
    return ::qHash(value, seed);
}
// An empty optional hashes a fixed number with the seed, so its position still affects the
// record's hash. A filled one hashes exactly like the plain value.
template <typename T>
size_t valueHash(const std::optional<T>& value, size_t seed) {
    return value ? valueHash(*value, seed) : ::qHash(0x5eed, seed);
}

// Calls visit(column index, field) for every field in column order. A record whose fields and
// columns disagree in number is a slip in its declaration: it is refused before any value is used.
template <typename R, typename Visit>
void forEachIndexed(R& record, Visit&& visit) {
    using Record = std::remove_const_t<R>;
    // Counted once per instantiation on a default-constructed probe, so a record type must be
    // default-constructible. Later calls pay only for the comparison below.
    static const std::size_t fields = [] {
        Record probe{};
        std::size_t count = 0;
        Record::visitFields(probe, [&count](auto&) { ++count; });
        return count;
    }();
    const std::size_t columns = Record::columnSpecs().size();
    if (fields != columns)
        throw DatabaseError(QStringLiteral("%1 has %2 fields for the %3 columns of %4")
                                .arg(QString::fromLatin1(Record::typeName))
                                .arg(fields)
                                .arg(columns)
                                .arg(QString::fromLatin1(Record::tableName())));
    // The index follows the visiting order, so the first field visited is paired with
    // columnSpecs()[0].
    std::size_t index = 0;
    Record::visitFields(record, [&](auto& field) { visit(index++, field); });
}

// The values a write of this record gives, as (column index, value): for an update record its
// present values, for a row record its non-null fields.
template <typename R>
std::vector<std::pair<std::size_t, SqlValue>> writtenValues(const R& record) {
    std::vector<std::pair<std::size_t, SqlValue>> values;
    forEachIndexed(record, [&](std::size_t index, const auto& field) {
        using Field = std::remove_cvref_t<decltype(field)>;
        if constexpr (IsColumnValue<Field>::value) {
            // Absent fields are skipped but a present NULL is kept. With field 0 absent, field 1
            // NULL and field 2 holding 7, the result is (1, NULL), (2, 7).
            if (field.present())
                values.emplace_back(index, toSql(field));
        } else if constexpr (IsOptional<Field>::value) {
            if (field)
                values.emplace_back(index, toSql(*field));
        } else {
            values.emplace_back(index, toSql(field));
        }
    });
    return values;
}

template <typename R>
SqlColumnValues toColumns(const R& record) {
    const std::span<const ColumnSpec> specs = R::columnSpecs();
    SqlColumnValues columns;
    // Each value carries its original column index, so skipped fields do not shift the names.
    // Moving out of the pairs is fine because the vector is a temporary that lives until the loop
    // ends.
    for (auto& [index, value] : writtenValues(record))
        columns.append({QString::fromLatin1(specs[index].name), std::move(value)});
    return columns;
}

template <typename R>
QString recordText(const R& record) {
    const std::span<const ColumnSpec> specs = R::columnSpecs();
    QStringList parts;
    // Unlike toColumns, this lists absent and null fields too, under their C++ names.
    forEachIndexed(record, [&](std::size_t index, const auto& field) {
        parts.append(QString::fromLatin1(specs[index].field) + QStringLiteral(": ") + valueText(field));
    });
    return QString::fromLatin1(R::typeName) + u'(' + parts.join(QStringLiteral(", ")) + u')';
}

template <typename R>
size_t recordHash(const R& record, size_t seed) {
    size_t hash = seed;
    // Each step feeds the running hash in as the seed, which makes field order count. For fields a
    // and b, h1 = valueHash(a, seed) ^ (seed << 1), then the result is valueHash(b, h1) ^ (h1 <<
    // 1).
    forEachIndexed(record,
                   [&](std::size_t, const auto& field) { hash = valueHash(field, hash) ^ (hash << 1); });
    return hash;
}

// Every failure of the record against the table's columns; empty when it may be written.
template <typename R>
QList<IntegrityFailure> integrityFailures(const R& record, bool isInserting) {
    const std::span<const ColumnSpec> specs = R::columnSpecs();
    QList<IntegrityFailure> failures;
    forEachIndexed(record, [&](std::size_t index, const auto& field) {
        const ColumnSpec& spec = specs[index];
        // A column may be left out of an insert when it is nullable or has a default to fall back
        // on.
        const bool required = !spec.nullable && !spec.defaultLiteral;
        // The call to present() limits this function to update records. An absent value counts as
        // a failure just for an insert, since an update leaves that column alone. The return below
        // ends this field's visit, and the remaining fields are still checked.
        if (!field.present()) {
            if (isInserting && required)
                failures.append({QString::fromLatin1(spec.field),
                                 QStringLiteral("This value was required, but isn't present")});
            return;
        }
        // A default does not excuse an explicit NULL: a NOT NULL column with a default passes when
        // absent and fails when given NULL.
        if (!spec.nullable && givesSqlNull(field))
            failures.append({QString::fromLatin1(spec.field),
                             QStringLiteral("This column is not nullable, so NULL cannot be written")});
    });
    return failures;
}

}  // namespace record_support
}  // namespace idealoom
