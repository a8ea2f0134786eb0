#pragma once

#include <QList>
#include <QString>
#include <chrono>
#include <cstdint>
#include <optional>

namespace idealoom {

struct AiSettings;

// Every model family that the program prompts in its own way, named once: the value that the
// curated table below uses, and the class whose one shared, stateless instance prompts it (made
// from this list in ai/strategy_choice, so a family without its class does not compile). Every
// model outside the curated table uses the first, the baseline.
#define IDEALOOM_STRATEGY_FAMILIES(X)                           \
    X(defaultStrategy, DefaultStrategy)                         \
    X(qwen25Strategy, Qwen25Strategy)                           \
    X(mistralStrategy, MistralStrategy)                         \
    X(gemma4Strategy, Gemma4Strategy)                           \
    X(qwen36Strategy, Qwen36Strategy)                           \
    X(museGlimmerStrategy, MuseGlimmerStrategy)                 \
    X(qwen25LmStudioStrategy, Qwen25LmStudioStrategy)           \
    X(mistralLmStudioStrategy, MistralLmStudioStrategy)         \
    X(gemma4LmStudioStrategy, Gemma4LmStudioStrategy)           \
    X(qwen36LmStudioStrategy, Qwen36LmStudioStrategy)           \
    X(museGlimmerLmStudioStrategy, MuseGlimmerLmStudioStrategy) \
    X(bonsaiLmStudioStrategy, BonsaiLmStudioStrategy)

enum class StrategyName {
#define IDEALOOM_STRATEGY_VALUE(value, Class) value,
    IDEALOOM_STRATEGY_FAMILIES(IDEALOOM_STRATEGY_VALUE)
#undef IDEALOOM_STRATEGY_VALUE
};

// Every family in the order of the list above, the baseline first.
const QList<StrategyName>& allStrategyNames();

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
