/*
 * Converts a stored value to the kind a caller asks for. Each reader switches on kind(), which is
 * the position of the active type in the variant, so the order of the Kind names must stay that of
 * the variant's types. Conversions report no failure: what cannot be read as a number becomes 0.
 */
#include "core/storage/sql_value.h"

#include <cmath>
#include <limits>

namespace idealoom {

qint64 SqlValue::toInteger() const {
    switch (kind()) {
        case Kind::null:
            return 0;
        case Kind::integer:
            return std::get<qint64>(value_);
        case Kind::real: {
            const double real = std::get<double>(value_);
            if (!std::isfinite(real))
                return 0;
            // The largest qint64 has no exact double and rounds up to 2^63, so >= also catches
            // 2^63 itself, which the cast below could not hold.
            if (real >= static_cast<double>(std::numeric_limits<qint64>::max()))
                return std::numeric_limits<qint64>::max();
            if (real <= static_cast<double>(std::numeric_limits<qint64>::min()))
                return std::numeric_limits<qint64>::min();
            // Cuts toward zero: 2.9 gives 2 and -2.9 gives -2.
            return static_cast<qint64>(std::trunc(real));
        }
        case Kind::text:
            // " 42 " gives 42, while "4.5" or a number too large for 64 bits gives 0.
            return std::get<QString>(value_).trimmed().toLongLong();
        case Kind::blob:
            return QString::fromUtf8(std::get<QByteArray>(value_)).trimmed().toLongLong();
    }
    return 0;
}

double SqlValue::toReal() const {
    switch (kind()) {
        case Kind::null:
            return 0.0;
        case Kind::integer:
            return static_cast<double>(std::get<qint64>(value_));
        case Kind::real:
            return std::get<double>(value_);
        case Kind::text:
            return std::get<QString>(value_).trimmed().toDouble();
        case Kind::blob:
            return QString::fromUtf8(std::get<QByteArray>(value_)).trimmed().toDouble();
    }
    return 0.0;
}

QString SqlValue::toText() const {
    switch (kind()) {
        case Kind::null:
            return {};
        case Kind::integer:
            return QString::number(std::get<qint64>(value_));
        case Kind::real:
            // 17 significant digits are enough to read the same double back; 0.1 becomes
            // "0.10000000000000001".
            return QString::number(std::get<double>(value_), 'g', 17);
        case Kind::text:
            return std::get<QString>(value_);
        case Kind::blob:
            return QString::fromUtf8(std::get<QByteArray>(value_));
    }
    return {};
}

QByteArray SqlValue::toBlob() const {
    switch (kind()) {
        case Kind::null:
            return {};
        case Kind::blob:
            return std::get<QByteArray>(value_);
        case Kind::text: {
            const QString& text = std::get<QString>(value_);
            QByteArray bytes(text.size(), Qt::Uninitialized);
            // U+00E9 becomes the byte E9, and U+20AC keeps only AC.
            for (qsizetype i = 0; i < text.size(); ++i)
                bytes[i] = static_cast<char>(text[i].unicode() & 0xff);
            return bytes;
        }
        case Kind::integer:
        case Kind::real:
            return toText().toLatin1();
    }
    return {};
}

QString SqlValue::debugText() const {
    if (isNull())
        return QStringLiteral("null");
    if (kind() != Kind::blob)
        return toText();
    const QByteArray& bytes = std::get<QByteArray>(value_);
    QString text = QStringLiteral("[");
    for (qsizetype i = 0; i < bytes.size(); ++i) {
        if (i > 0)
            text += QStringLiteral(", ");
        // The unsigned cast keeps high bytes positive: the bytes 01 FF print as "[1, 255]", and an
        // empty blob as "[]".
        text += QString::number(static_cast<unsigned char>(bytes[i]));
    }
    return text + u']';
}

}  // namespace idealoom
