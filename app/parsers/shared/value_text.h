#pragma once

#include <QString>
#include <optional>

#include "core/models/local_date_time.h"

namespace idealoom {

// The latest and earliest instant an import accepts: ±8,640,000,000,000,000 ms around 1970.
inline constexpr qint64 maxTimestampMs = 8'640'000'000'000'000LL;

// A decimal integer (sign allowed, white space around it ignored), or none.
std::optional<qint64> readWholeNumber(const QString& text);
// A finite real, or none: a non-finite size or width could never be stored.
std::optional<double> readRealNumber(const QString& text);
// Milliseconds since 1970 as local time; none below 1. Throws ImportError (outOfRange) beyond
// maxTimestampMs.
std::optional<LocalDateTime> instantFromMs(qint64 milliseconds);

}  // namespace idealoom
