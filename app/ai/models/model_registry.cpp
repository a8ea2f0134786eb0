/*
 * Keeps the fixed table of local models and answers every lookup by a linear scan of it, so table
 * order is also the order of the results. The strategy list and the class names are expanded from
 * the same macro as the enum, which keeps all three in step. A model resolves to a row only by
 * provider and id together; the settings lookup and the download key build on that match and fall
 * back when there is none. The lists are function statics, built on first use and handed out by
 * reference.
 */
#include "ai/models/model_registry.h"

#include "ai/models/ai_settings.h"

namespace idealoom {
namespace {

using std::chrono::seconds;
using S = StrategyName;


// Small models answer within 480 s and load within 240 s; large ones get 1200 s and 600 s.
CuratedModel row(const char* id, const char* displayName, const QString& providerId, StrategyName strategy,
                 std::int64_t sizeBytes, bool large) {
    // One id fills both the id and the pullKey field, which is why the two are equal in every row.
    const QString modelId = QString::fromUtf8(id);
    // The values are matched to CuratedModel's members by position, so a reordering of its QString
    // members would still compile and silently mix them up.
    return {modelId,  QString::fromUtf8(displayName),
            providerId, modelId,
            strategy, sizeBytes,
            large ? seconds(1200) : seconds(480), large ? seconds(600) : seconds(240)};
}

}  // namespace

const QList<StrategyName>& allStrategyNames() {
    static const QList<StrategyName> names{
#define IDEALOOM_STRATEGY_VALUE(value, Class) S::value,
        IDEALOOM_STRATEGY_FAMILIES(IDEALOOM_STRATEGY_VALUE)
#undef IDEALOOM_STRATEGY_VALUE
    };
    return names;
}

QString strategyClassName(StrategyName name) {
    // Expanded in enum order, so the numeric value of a strategy is its index here:
    // mistralStrategy is 2 and finds "MistralStrategy". An enumerator added outside the macro
    // would break this.
    static const QStringList classNames{
#define IDEALOOM_STRATEGY_CLASS_NAME(value, Class) QStringLiteral(#Class),
        IDEALOOM_STRATEGY_FAMILIES(IDEALOOM_STRATEGY_CLASS_NAME)
#undef IDEALOOM_STRATEGY_CLASS_NAME
    };
    return classNames.at(static_cast<qsizetype>(name));
}

const QList<CuratedModel>& curatedModels() {
    // Ids must stay unique within a provider, since curatedFor returns the first match. A strategy
    // may serve several rows: gemma3n:e4b is prompted by the same one as gemma4:e4b.
    static const QList<CuratedModel> rows{
        row("qwen2.5:7b", "Qwen 2.5 (7B)", QStringLiteral("ollama"), S::qwen25Strategy, 4683087332, false),
        row("qwen2.5:32b", "Qwen 2.5 (32B)", QStringLiteral("ollama"), S::qwen25Strategy, 19851349669, true),
        row("mistral:7b", "Mistral (7B)", QStringLiteral("ollama"), S::mistralStrategy, 4372824384, false),
        row("gemma3n:e4b", "Gemma 3n (e4B)", QStringLiteral("ollama"), S::gemma4Strategy, 7547589116, false),
        row("gemma4:e4b", "Gemma 4 (e4B)", QStringLiteral("ollama"), S::gemma4Strategy, 9608350718, false),
        row("qwen3.6:35b-a3b", "Qwen 3.6 (35B-A3B)", QStringLiteral("ollama"), S::qwen36Strategy, 23938333577, true),
        row("qwen3.8:27b", "Qwen 3.8 (27B)", QStringLiteral("ollama"), S::qwen36Strategy, 17741872154, true),
        row("muse-glimmer:latest", "Muse Glimmer (28B)", QStringLiteral("ollama"), S::museGlimmerStrategy, 18157010252, true),
        row("qwen/qwen2.5-7b", "Qwen 2.5 (7B)", QStringLiteral("lmstudio"), S::qwen25LmStudioStrategy, 4683251727, false),
        row("qwen/qwen2.5-32b", "Qwen 2.5 (32B)", QStringLiteral("lmstudio"), S::qwen25LmStudioStrategy, 19851514053, true),
        row("mistralai/mistral-7b-instruct-v0.3", "Mistral (7B)", QStringLiteral("lmstudio"), S::mistralLmStudioStrategy,
            4372833604, false),
        row("google/gemma-3n-e4b", "Gemma 3n (e4B)", QStringLiteral("lmstudio"), S::gemma4LmStudioStrategy, 4237139272, false),
        row("google/gemma-4-e4b", "Gemma 4 (e4B)", QStringLiteral("lmstudio"), S::gemma4LmStudioStrategy, 6326918619, false),
        row("qwen/qwen3.6-35b-a3b", "Qwen 3.6 (35B-A3B)", QStringLiteral("lmstudio"), S::qwen36LmStudioStrategy, 22069769172, true),
        row("qwen/qwen3.8-27b", "Qwen 3.8 (27B)", QStringLiteral("lmstudio"), S::qwen36LmStudioStrategy, 17742040464, true),
        row("meta/muse-glimmer", "Muse Glimmer (28B)", QStringLiteral("lmstudio"), S::museGlimmerLmStudioStrategy, 18157122004, true),
        row("prism-ml/bonsai-27b", "Bonsai (27B)", QStringLiteral("lmstudio"), S::bonsaiLmStudioStrategy, 4734614604, true),
    };
    return rows;
}

QList<CuratedModel> curatedModelsFor(const QString& providerId) {
    QList<CuratedModel> rows;
    for (const CuratedModel& model : curatedModels()) {
        if (model.providerId == providerId)
            rows.append(model);
    }
    return rows;
}

std::optional<CuratedModel> curatedFor(const QString& providerId, const QString& modelId) {
    for (const CuratedModel& model : curatedModels()) {
        // The id alone does not decide: "qwen2.5:7b" is found under "ollama" and gives none under
        // "lmstudio".
        if (model.providerId == providerId && model.id == modelId)
            return model;
    }
    return std::nullopt;
}

StrategyName strategyNameForSettings(const AiSettings& settings) {
    const std::optional<CuratedModel> curated = curatedFor(settings.providerId, settings.model);
    return curated ? curated->strategy : S::defaultStrategy;
}

QString lmsDownloadKeyFor(const QString& modelId) {
    // Only LM Studio rows are searched, so an Ollama id such as "mistral:7b" comes back unchanged,
    // as does an id typed by hand that the table lacks.
    const std::optional<CuratedModel> curated = curatedFor(QStringLiteral("lmstudio"), modelId);
    return curated ? curated->pullKey : modelId;
}

}  // namespace idealoom
