#pragma once

#include <QString>
#include <chrono>
#include <cstdint>
#include <optional>

namespace idealoom {

// The texts of the downloads sheet; each gives none for a value it cannot show.

// A size in powers of 1000, with at most two decimals and no trailing zeros: "1.5 KB", "4.68 GB".
std::optional<QString> formatBytes(std::optional<std::int64_t> bytes);
// A size per second ("1.54 KB/s"); none below one byte per second.
std::optional<QString> formatRate(std::optional<double> bytesPerSecond);
// The time left in words: "less than a minute left", "1 hr 1 min left", "over a day left".
std::optional<QString> formatEta(std::optional<std::chrono::seconds> eta);
// "1.5 KB of 4.68 GB", or the received size alone when the total is unknown.
std::optional<QString> formatByteProgress(std::optional<std::int64_t> completed, std::optional<std::int64_t> total);

}  // namespace idealoom
