#pragma once

#include <QString>
#include <cstdint>
#include <map>
#include <optional>

namespace idealoom {

// "950 MB" below a thousand million bytes (whole megabytes, halves away from zero, so 999.6 MB
// reads "1000 MB"), else gigabytes with one decimal ("4.7 GB"); none for none or 0 and less.
std::optional<QString> formatModelSize(std::optional<std::int64_t> bytes);

// The size the runtime reported for the model, else the curated row's size; none when neither
// gives one.
std::optional<QString> modelSizeLabel(const std::map<QString, std::int64_t>& installedSizes, const QString& providerId,
                                      const QString& modelId);

}  // namespace idealoom
