/*
 * Turns imported numbers into values, with none for those that cannot be used.
 */
#include "parsers/shared/value_text.h"

#include <cmath>

#include "parsers/shared/import_error.h"

namespace idealoom {

std::optional<qint64> readWholeNumber(const QString& text) {
    bool ok = false;
    const qint64 value = text.toLongLong(&ok, 10);
    return ok ? std::optional<qint64>(value) : std::nullopt;
}

std::optional<double> readRealNumber(const QString& text) {
    bool ok = false;
    const double value = text.toDouble(&ok);
    return ok && std::isfinite(value) ? std::optional<double>(value) : std::nullopt;
}

std::optional<LocalDateTime> instantFromMs(qint64 milliseconds) {
    // The range is tested first: a hugely negative time throws, while -5 or 0 gives none below.
    if (milliseconds > maxTimestampMs || milliseconds < -maxTimestampMs)
        throw ImportError(ImportError::Kind::outOfRange,
                          QStringLiteral("Timestamp out of range: %1 ms since 1970").arg(milliseconds));
    if (milliseconds < 1)
        return std::nullopt;
    return LocalDateTime::fromMSecsSinceEpoch(milliseconds);
}

}  // namespace idealoom
