/*
 * Checks how provider and model settings are resolved to a prompt strategy. A strategy is one
 * shared instance per family, so the tests compare addresses and not just names. The first tests
 * cover the family list and its lookups by enum and by class name, the next ones the path from
 * settings through the curated rows to a family or the baseline. The last drives a holder through
 * settings updates and counts its notifications.
 */
#include <gtest/gtest.h>

#include <QSet>

#include "ai/strategies/default_strategy.h"
#include "ai/strategies/lmstudio/bonsai_lmstudio_strategy.h"
#include "ai/strategies/qwen25_strategy.h"
#include "ai/strategies/qwen36_strategy.h"
#include "ai/strategy_choice/model_strategies.h"
#include "ai/strategy_choice/model_strategy_provider.h"

namespace idealoom {
namespace {

// Sets provider, model and the loaded flag; the other fields keep the defaults of AiSettings.
AiSettings settingsFor(const QString& providerId, const QString& model) {
    AiSettings settings;
    settings.providerId = providerId;
    settings.model = model;
    settings.loaded = true;
    return settings;
}

// The family list names each class once; the class must answer to that name, or the settings and
// the stored contributions would name one family and the prompts come from another.
TEST(StrategyFamilies, EachIsPromptedByTheSharedInstanceOfItsOwnClass) {
    // Equal sizes are asserted first, so a family present in one list and missing from the other
    // ends the test before the loop.
    ASSERT_EQ(allModelStrategies().size(), allStrategyNames().size());
    EXPECT_EQ(allStrategyNames().front(), StrategyName::defaultStrategy);
    for (StrategyName name : allStrategyNames()) {
        EXPECT_EQ(strategyFor(name).name(), strategyClassName(name));
        EXPECT_EQ(strategyByClassName(strategyClassName(name)), &strategyFor(name));
    }
}

TEST(StrategyForSettings, EveryCuratedRowGetsTheSharedObjectOfItsFamily) {
    // A set of addresses: rows of the same family collapse into one entry, so its size counts
    // families and not rows.
    QSet<const ModelStrategy*> used;
    for (const CuratedModel& row : curatedModels()) {
        const ModelStrategy& strategy = strategyForSettings(settingsFor(row.providerId, row.id));
        EXPECT_EQ(strategy.name(), strategyClassName(row.strategy)) << row.id.toStdString();
        EXPECT_EQ(&strategy, &strategyFor(row.strategy));
        used.insert(&strategy);
    }
    // Eleven families name the curated rows; the baseline serves everything else.
    EXPECT_EQ(used.size(), 11);
    EXPECT_FALSE(used.contains(&DefaultStrategy::instance()));
}

TEST(StrategyForSettings, MatchesProviderAndModelExactlyElseTheBaseline) {
    EXPECT_EQ(&strategyForSettings(settingsFor("lmstudio", "prism-ml/bonsai-27b")), &BonsaiLmStudioStrategy::instance());
    EXPECT_EQ(&strategyForSettings(settingsFor("ollama", "qwen2.5:7b")), &Qwen25Strategy::instance());
    EXPECT_EQ(&strategyForSettings(settingsFor("ollama", "llama3:8b")), &DefaultStrategy::instance());
    // One capital letter, another provider or a leading space is enough to miss the row: the model
    // id is neither case-folded nor trimmed.
    EXPECT_EQ(&strategyForSettings(settingsFor("ollama", "Qwen2.5:7b")), &DefaultStrategy::instance());
    EXPECT_EQ(&strategyForSettings(settingsFor("lmstudio", "qwen2.5:7b")), &DefaultStrategy::instance());
    EXPECT_EQ(&strategyForSettings(settingsFor("ollama", " qwen2.5:7b")), &DefaultStrategy::instance());
}

TEST(ModelStrategyHolder, FollowsTheSettingsAndSpeaksOnlyWhenTheFamilyChanges) {
    platform::StateHolder<AiSettings> settings(settingsFor("ollama", "qwen2.5:7b"));
    ModelStrategyHolder holder(settings);
    EXPECT_EQ(holder.value(), &Qwen25Strategy::instance());
    // Declared before the watch, so the counter its lambda refers to outlives it.
    int changes = 0;
    QObject context;
    auto watch = holder.watch(&context, [&changes] { ++changes; });

    // Both updates change the settings, but a new base URL and another Qwen 2.5 size resolve to
    // the same object, so the count stays at 0.
    settings.update([](const AiSettings& s) { return s.copyWith({.baseUrl = "http://127.0.0.1:11434"}); });
    settings.update([](const AiSettings& s) { return s.copyWith({.model = "qwen2.5:32b"}); });
    EXPECT_EQ(changes, 0);
    EXPECT_EQ(holder.value(), &Qwen25Strategy::instance());

    settings.update([](const AiSettings& s) { return s.copyWith({.model = "qwen3.6:35b-a3b"}); });
    EXPECT_EQ(changes, 1);
    EXPECT_EQ(holder.value(), &Qwen36Strategy::instance());

    // Falling back to the baseline is a family change like any other; the count is cumulative,
    // hence 2.
    settings.update([](const AiSettings& s) { return s.copyWith({.model = "something-else"}); });
    EXPECT_EQ(changes, 2);
    EXPECT_EQ(holder.value(), &DefaultStrategy::instance());
}

}  // namespace
}  // namespace idealoom
