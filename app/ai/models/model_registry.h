#pragma once

#include <QList>
#include <QString>
#include <chrono>
#include <cstdint>
#include <optional>

namespace idealoom {

struct AiSettings;

// The prompt strategy of a model family, by the name of its class. Each name stands for one
// shared, stateless strategy object; every model outside the curated table uses defaultStrategy.
enum class StrategyName {
    defaultStrategy,
    qwen25Strategy,
    mistralStrategy,
    gemma4Strategy,
    qwen36Strategy,
    museGlimmerStrategy,
    qwen25LmStudioStrategy,
    mistralLmStudioStrategy,
    gemma4LmStudioStrategy,
    qwen36LmStudioStrategy,
    museGlimmerLmStudioStrategy,
    bonsaiLmStudioStrategy,
};

// The class name of the strategy: "DefaultStrategy", "Qwen25Strategy", "BonsaiLmStudioStrategy"…
QString strategyClassName(StrategyName name);

// One model the program knows by name on a local runtime.
struct CuratedModel {
    QString id;  // as the runtime names it; sent as the request's model
    QString displayName;
    QString providerId;  // "ollama" or "lmstudio"
    QString pullKey;  // handed to the runtime's download; equal to id in every row
    StrategyName strategy;
    std::int64_t sizeBytes;  // expected download size
    std::chrono::seconds answerTimeout;
    std::chrono::seconds loadTimeout;

    bool operator==(const CuratedModel&) const = default;
};

// All 17 rows in table order.
const QList<CuratedModel>& curatedModels();

// The rows of one provider, in table order (8 for Ollama, 9 for LM Studio, none otherwise).
QList<CuratedModel> curatedModelsFor(const QString& providerId);
// The row of exactly this provider and model id (case and spaces count), or none.
std::optional<CuratedModel> curatedFor(const QString& providerId, const QString& modelId);
// The strategy of the settings' curated row; defaultStrategy for a model not in the table.
StrategyName strategyNameForSettings(const AiSettings& settings);
// The pull key of the LM Studio row with this id; the id itself when there is none.
QString lmsDownloadKeyFor(const QString& modelId);

}  // namespace idealoom
