/*
 * Turns model sizes in bytes into short decimal labels, preferring the size the runtime reported
 * over the one in the curated list.
 */
#include "features/settings/model_size.h"

#include <cmath>

#include "ai/models/model_registry.h"

namespace idealoom {

std::optional<QString> formatModelSize(std::optional<std::int64_t> bytes) {
    if (!bytes || *bytes <= 0)
        return std::nullopt;
    const double value = double(*bytes);
    if (*bytes < 1'000'000'000)
        return QString::number(std::llround(value / 1e6)) + QStringLiteral(" MB");
    return QString::number(value / 1e9, 'f', 1) + QStringLiteral(" GB");
}

std::optional<QString> modelSizeLabel(const std::map<QString, std::int64_t>& installedSizes, const QString& providerId,
                                      const QString& modelId) {
    if (const auto it = installedSizes.find(modelId); it != installedSizes.end()) {
        // A reported size of 0 or less formats to nothing, so the lookup goes on to the curated
        // row instead of ending without a label.
        if (auto reported = formatModelSize(it->second))
            return reported;
    }
    const std::optional<CuratedModel> row = curatedFor(providerId, modelId);
    return row ? formatModelSize(row->sizeBytes) : std::nullopt;
}

}  // namespace idealoom
