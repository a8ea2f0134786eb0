/*
 * Moves an instant between one signed count of microseconds since the epoch and coarser epoch
 * units, QDateTime and ISO text. Qt does the calendar and zone work, but only to the millisecond,
 * so the last three digits are split off before a value goes through QDateTime and added again
 * afterwards. Reading text checks fixed columns first, then walks an optional fraction and zone,
 * and gives nothing unless the whole text is used up.
 */
#include "core/models/local_date_time.h"

#include <QDate>
#include <QTime>
#include <chrono>

namespace idealoom {

namespace {

// Rounds towards minus infinity, where C++ division rounds towards zero: -1500 / 1000 gives -1
// with a remainder, so the result is -2. Instants before the epoch thus round the same way as
// later ones.
qint64 floorDiv(qint64 value, qint64 divisor) {
    const qint64 q = value / divisor;
    return (value % divisor != 0 && (value < 0) != (divisor < 0)) ? q - 1 : q;
}

// Reads `count` decimal digits at `pos`, or -1.
int digitsAt(QStringView text, qsizetype pos, int count) {
    // Also covers a `pos` already beyond the end, so callers may probe columns without checking
    // the length.
    if (pos + count > text.size())
        return -1;
    int value = 0;
    for (int i = 0; i < count; ++i) {
        const char16_t c = text[pos + i].unicode();
        if (c < u'0' || c > u'9')
            return -1;
        value = value * 10 + (c - u'0');
    }
    return value;
}

bool charAt(QStringView text, qsizetype pos, char16_t expected) {
    return pos < text.size() && text[pos].unicode() == expected;
}

}  // namespace

LocalDateTime LocalDateTime::now() {
    const auto since = std::chrono::system_clock::now().time_since_epoch();
    return LocalDateTime(std::chrono::duration_cast<std::chrono::microseconds>(since).count());
}

LocalDateTime LocalDateTime::fromMicrosecondsSinceEpoch(qint64 microseconds) {
    return LocalDateTime(microseconds);
}

LocalDateTime LocalDateTime::fromMSecsSinceEpoch(qint64 milliseconds) {
    return LocalDateTime(milliseconds * 1000);
}

LocalDateTime LocalDateTime::fromSecsSinceEpoch(qint64 seconds) {
    return LocalDateTime(seconds * 1000000);
}

std::optional<LocalDateTime> LocalDateTime::fromQDateTime(const QDateTime& dateTime) {
    if (!dateTime.isValid())
        return std::nullopt;
    return fromMSecsSinceEpoch(dateTime.toMSecsSinceEpoch());
}

qint64 LocalDateTime::toMSecsSinceEpoch() const noexcept {
    return floorDiv(microseconds_, 1000);
}

qint64 LocalDateTime::toSecsSinceEpoch() const noexcept {
    return floorDiv(microseconds_, 1000000);
}

QDateTime LocalDateTime::toQDateTime() const {
    return QDateTime::fromMSecsSinceEpoch(toMSecsSinceEpoch(), Qt::LocalTime);
}

LocalDateTime LocalDateTime::addMicroseconds(qint64 microseconds) const noexcept {
    return LocalDateTime(microseconds_ + microseconds);
}

LocalDateTime LocalDateTime::addMSecs(qint64 milliseconds) const noexcept {
    return LocalDateTime(microseconds_ + milliseconds * 1000);
}

QString LocalDateTime::toIsoText() const {
    QString text = toQDateTime().toString(QStringLiteral("yyyy-MM-dd'T'HH:mm:ss.zzz"));
    // Floor division keeps this within 0 to 999 even before the epoch: -1500 gives -1500 + 2000 =
    // 500. Padding to three digits matters, as 7 must be written "007".
    const qint64 extra = microseconds_ - toMSecsSinceEpoch() * 1000;
    if (extra != 0)
        text += QStringLiteral("%1").arg(extra, 3, 10, QLatin1Char('0'));
    return text;
}

std::optional<LocalDateTime> LocalDateTime::fromIsoText(QStringView text) {
    const int year = digitsAt(text, 0, 4);
    const int month = digitsAt(text, 5, 2);
    const int day = digitsAt(text, 8, 2);
    const int hour = digitsAt(text, 11, 2);
    const int minute = digitsAt(text, 14, 2);
    const int second = digitsAt(text, 17, 2);
    if (year < 0 || month < 0 || day < 0 || hour < 0 || minute < 0 || second < 0)
        return std::nullopt;
    if (!charAt(text, 4, u'-') || !charAt(text, 7, u'-') || !(charAt(text, 10, u'T') || charAt(text, 10, u' '))
        || !charAt(text, 13, u':') || !charAt(text, 16, u':'))
        return std::nullopt;

    qsizetype pos = 19;
    int fractionMicros = 0;
    if (charAt(text, pos, u'.')) {
        ++pos;
        int digits = 0;
        while (digitsAt(text, pos, 1) >= 0) {
            // Digits after the sixth are counted but not added, so ".1234567" is cut to 123456,
            // not rounded.
            if (digits < 6)
                fractionMicros = fractionMicros * 10 + digitsAt(text, pos, 1);
            ++digits;
            ++pos;
        }
        if (digits == 0 || digits > 9)
            return std::nullopt;
        // Scales a short fraction up to microseconds: ".12" is read as 12 and becomes 120000.
        for (int i = digits; i < 6; ++i)
            fractionMicros *= 10;
    }

    // Stays empty when the text names no zone, which is then read as local time; "Z" is a real
    // offset of 0.
    std::optional<int> offsetSeconds;
    if (charAt(text, pos, u'Z')) {
        offsetSeconds = 0;
        ++pos;
    } else if (charAt(text, pos, u'+') || charAt(text, pos, u'-')) {
        const int sign = charAt(text, pos, u'-') ? -1 : 1;
        const int hours = digitsAt(text, pos + 1, 2);
        // The colon is optional, but the minutes are not: "+0200" passes and "+02" fails.
        const qsizetype minutesAt = charAt(text, pos + 3, u':') ? pos + 4 : pos + 3;
        const int minutes = digitsAt(text, minutesAt, 2);
        if (hours < 0 || minutes < 0 || hours > 23 || minutes > 59)
            return std::nullopt;
        // "-05:30" gives -(18000 + 1800) = -19800.
        offsetSeconds = sign * (hours * 3600 + minutes * 60);
        pos = minutesAt + 2;
    }
    // Rejects anything left over after the last part read.
    if (pos != text.size())
        return std::nullopt;

    const QDate date(year, month, day);
    const QTime time(hour, minute, second, fractionMicros / 1000);
    if (!date.isValid() || !time.isValid())
        return std::nullopt;
    const QDateTime dateTime = offsetSeconds ? QDateTime(date, time, Qt::OffsetFromUTC, *offsetSeconds)
                                             : QDateTime(date, time, Qt::LocalTime);
    if (!dateTime.isValid())
        return std::nullopt;
    // For a fraction of 120456, QTime took the 120 milliseconds and the 456 is added here.
    return LocalDateTime(dateTime.toMSecsSinceEpoch() * 1000 + fractionMicros % 1000);
}

}  // namespace idealoom
