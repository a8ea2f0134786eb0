/*
 * Checks how the model last loaded in a local runtime is remembered and when it counts as no
 * longer used. The notifier reduces AI settings to a trimmed provider, address and model, or to
 * nothing; loadedModelUnusedBy compares such a record with the settings now in force and hands it
 * back when they point elsewhere.
 */
#include "ai/runtime/last_loaded_model.h"

#include <gtest/gtest.h>

namespace idealoom {
namespace {

AiSettings settingsOf(const QString& providerId, const QString& baseUrl, const QString& model) {
    AiSettings settings = AiSettings::initial();
    settings.providerId = providerId;
    settings.baseUrl = baseUrl;
    settings.model = model;
    settings.loaded = true;
    return settings;
}

TEST(LastLoadedModel, RecordsOnlyALocalRuntimeWithAModelAndAnAddressTrimmed) {
    LastLoadedModelNotifier notifier;
    notifier.record(settingsOf("ollama", "  http://localhost:11434/v1 ", " qwen2.5:7b "));
    EXPECT_EQ(notifier.value(), (StaleLoadedModel{"ollama", "http://localhost:11434/v1", "qwen2.5:7b"}));
    // One reason for refusal each: a provider that is not a local runtime, a blank model, a blank
    // address.
    for (const AiSettings& settings : {settingsOf("openai", "https://api.example", "gpt-4o"),
                                       settingsOf("ollama", "http://localhost:11434", "  "),
                                       settingsOf("lmstudio", " ", "qwen/qwen2.5-7b")}) {
        // A valid record goes in first, so the check shows that a refused one erases the earlier
        // value rather than leaving it.
        notifier.record(settingsOf("lmstudio", "http://localhost:1234/v1", "m"));
        notifier.record(settings);
        EXPECT_FALSE(notifier.value().has_value()) << settings.providerId.toStdString();
    }
    notifier.record(settingsOf("lmstudio", "http://localhost:1234/v1", "m"));
    notifier.clear();
    EXPECT_FALSE(notifier.value().has_value());
}

struct UnusedCase {
    const char* name;
    AiSettings settings;
    bool unused;
};

class LoadedModelUnusedBy : public ::testing::TestWithParam<UnusedCase> {};

TEST_P(LoadedModelUnusedBy, ComparesProviderModelAndEndpoint) {
    const StaleLoadedModel last{"ollama", "http://localhost:11434/v1", "qwen2.5:7b"};
    const auto answer = loadedModelUnusedBy(last, GetParam().settings);
    EXPECT_EQ(answer.has_value(), GetParam().unused);
    // The presence was checked above; this guard keeps an empty optional from being dereferenced.
    if (answer) {
        EXPECT_EQ(*answer, last);
    }
}

// The first case is the same endpoint once trimmed, lower-cased and freed of "/v1". Model names
// are trimmed but compared with their case, so "Qwen2.5:7b" makes the recorded "qwen2.5:7b"
// unused.
INSTANTIATE_TEST_SUITE_P(
    Cases, LoadedModelUnusedBy,
    ::testing::Values(UnusedCase{"sameEndpointInCapitalsWithoutV1", settingsOf("ollama", " HTTP://LOCALHOST:11434 ", " qwen2.5:7b"), false},
                      UnusedCase{"modelInOtherCase", settingsOf("ollama", "http://localhost:11434/v1", "Qwen2.5:7b"), true},
                      UnusedCase{"otherProvider", settingsOf("lmstudio", "http://localhost:11434/v1", "qwen2.5:7b"), true},
                      UnusedCase{"otherEndpoint", settingsOf("ollama", "http://192.168.1.5:11434/v1", "qwen2.5:7b"), true}),
    [](const auto& caseInfo) { return std::string(caseInfo.param.name); });

TEST(LoadedModelUnusedByNothing, NothingRecordedGivesNone) {
    EXPECT_FALSE(loadedModelUnusedBy(std::nullopt, settingsOf("ollama", "x", "y")).has_value());
}

}  // namespace
}  // namespace idealoom
