#pragma once

#include <QByteArray>
#include <QString>
#include <variant>

namespace idealoom {

// One value as SQLite stores it: NULL, a 64-bit integer, a real, a text or a blob. The to…()
// readers convert between kinds the way the database's storage rules read a column back.
class SqlValue {
public:
    enum class Kind { null, integer, real, text, blob };

    SqlValue() = default;
    SqlValue(std::nullptr_t) {}
    SqlValue(qint64 value) : value_(value) {}
    SqlValue(int value) : value_(static_cast<qint64>(value)) {}
    SqlValue(double value) : value_(value) {}
    SqlValue(bool value) : value_(static_cast<qint64>(value ? 1 : 0)) {}
    SqlValue(QString value) : value_(std::move(value)) {}
    SqlValue(const char* value) : value_(QString::fromUtf8(value)) {}
    SqlValue(QByteArray value) : value_(std::move(value)) {}

    Kind kind() const { return static_cast<Kind>(value_.index()); }
    bool isNull() const { return kind() == Kind::null; }

    // A real is cut to its whole part, a text parsed as a whole number (0 when it is none).
    qint64 toInteger() const;
    double toReal() const;
    // Numbers in their text form, a blob as UTF-8.
    QString toText() const;
    // A text gives one byte per character: the low 8 bits of its code.
    QByteArray toBlob() const;

    // Diagnostics: texts as they are, blobs as a list of byte values, NULL as "null".
    QString debugText() const;

    bool operator==(const SqlValue&) const = default;

private:
    std::variant<std::monostate, qint64, double, QString, QByteArray> value_;
};

}  // namespace idealoom
