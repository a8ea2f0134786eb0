/*
 * Turns byte counts, rates and durations into short English texts, with an empty optional standing
 * for a value that cannot be shown. The rate and progress texts are both built on the size text,
 * so their units and rounding agree.
 */
#include "ai/ui/download_format.h"

#include <QStringList>
#include <cmath>

namespace idealoom {

std::optional<QString> formatBytes(std::optional<std::int64_t> bytes) {
    if (!bytes || *bytes < 0)
        return std::nullopt;
    static const QStringList units{QStringLiteral("B"), QStringLiteral("KB"), QStringLiteral("MB"), QStringLiteral("GB"),
                                   QStringLiteral("TB")};
    double value = double(*bytes);
    int unit = 0;
    // The bound of 4 keeps the index inside the five units, so sizes beyond the last step stay in
    // TB.
    while (value >= 1000 && unit < 4) {
        value /= 1000;
        ++unit;
    }
    if (unit == 0)
        return QString::number(*bytes) + QLatin1Char(' ') + units[0];
    // 1500 bytes give "1.50" and then "1.5"; 2000 bytes give "2.00" and then "2".
    QString text = QString::number(value, 'f', 2);
    if (text.endsWith(QLatin1String(".00")))
        text.chop(3);
    else if (text.endsWith(QLatin1Char('0')))
        text.chop(1);
    return text + QLatin1Char(' ') + units[unit];
}

std::optional<QString> formatRate(std::optional<double> bytesPerSecond) {
    if (!bytesPerSecond || *bytesPerSecond < 1)
        return std::nullopt;
    // A rate of 1536.4 is rounded to 1536 whole bytes and becomes "1.54 KB/s".
    const std::optional<QString> size = formatBytes(std::llround(*bytesPerSecond));
    if (!size)
        return std::nullopt;
    return *size + QStringLiteral("/s");
}

std::optional<QString> formatEta(std::optional<std::chrono::seconds> eta) {
    using namespace std::chrono;
    if (!eta || eta->count() < 0)
        return std::nullopt;
    if (*eta >= hours(24))
        return QStringLiteral("over a day left");
    if (*eta < minutes(1))
        return QStringLiteral("less than a minute left");
    const auto h = duration_cast<hours>(*eta).count();
    // 3660 seconds are 61 whole minutes, so h is 1 and m is 1. Leftover seconds are dropped: 119
    // seconds read "1 min left".
    const auto m = duration_cast<minutes>(*eta).count() - 60 * h;
    const QString minuteWord = m == 1 ? QStringLiteral("min") : QStringLiteral("mins");
    const QString hourWord = h == 1 ? QStringLiteral("hr") : QStringLiteral("hrs");
    if (h == 0)
        return QStringLiteral("%1 %2 left").arg(m).arg(minuteWord);
    if (m == 0)
        return QStringLiteral("%1 %2 left").arg(h).arg(hourWord);
    return QStringLiteral("%1 %2 %3 %4 left").arg(h).arg(hourWord).arg(m).arg(minuteWord);
}

std::optional<QString> formatByteProgress(std::optional<std::int64_t> completed, std::optional<std::int64_t> total) {
    const std::optional<QString> received = formatBytes(completed);
    if (!received)
        return std::nullopt;
    // An unknown total does not lose the received size.
    const std::optional<QString> whole = formatBytes(total);
    if (!whole)
        return received;
    return *received + QStringLiteral(" of ") + *whole;
}

}  // namespace idealoom
