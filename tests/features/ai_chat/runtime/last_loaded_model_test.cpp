/*
 * Checks the record of the local model loaded last and the comparison that tells when the current
 * settings no longer use it. The notifier turns a settings snapshot into an optional record, and
 * loadedModelUnusedBy sets such a record against newer settings. It hands back the record itself
 * when that model is unused, and none when it is still in use or nothing was recorded.
 */
#include "features/ai_chat/runtime/last_loaded_model.h"

#include <gtest/gtest.h>

namespace idealoom {
namespace {

TEST(LastLoadedModel, RecordsOnlyALocalRuntimeWithAModelAndAnAddressTrimmed) {
    LastLoadedModelNotifier notifier;
    notifier.record({"ollama", "  http://localhost:11434/v1 ", " qwen2.5:7b "});
    EXPECT_EQ(notifier.value(), (StaleLoadedModel{"ollama", "http://localhost:11434/v1", "qwen2.5:7b"}));
    // Each of these fails one requirement: the provider is not a local one, the model is blank
    // once trimmed, or the address is.
    for (const AiSettingsSnapshot& settings : {AiSettingsSnapshot{"openai", "https://api.example", "gpt-4o"},
                                               AiSettingsSnapshot{"ollama", "http://localhost:11434", "  "},
                                               AiSettingsSnapshot{"lmstudio", " ", "qwen/qwen2.5-7b"}}) {
        // A valid record goes in first, so an empty value afterwards shows that refused settings
        // erase the old record instead of leaving it.
        notifier.record({"lmstudio", "http://localhost:1234/v1", "m"});
        notifier.record(settings);
        EXPECT_FALSE(notifier.value().has_value()) << settings.providerId.toStdString();
    }
    notifier.record({"lmstudio", "http://localhost:1234/v1", "m"});
    notifier.clear();
    EXPECT_FALSE(notifier.value().has_value());
}

struct UnusedCase {
    const char* name;
    AiSettingsSnapshot settings;
    bool unused;
};

class LoadedModelUnusedBy : public ::testing::TestWithParam<UnusedCase> {};

TEST_P(LoadedModelUnusedBy, ComparesProviderModelAndEndpoint) {
    const StaleLoadedModel last{"ollama", "http://localhost:11434/v1", "qwen2.5:7b"};
    const auto answer = loadedModelUnusedBy(last, GetParam().settings);
    EXPECT_EQ(answer.has_value(), GetParam().unused);
    if (answer) {
        EXPECT_EQ(*answer, last);
    }
}

// The first row differs in the case of the address, in outer spaces and in the missing /v1, yet
// counts as the same endpoint. Model names keep their case, so Qwen2.5:7b is a different model
// from qwen2.5:7b.
INSTANTIATE_TEST_SUITE_P(
    Cases, LoadedModelUnusedBy,
    ::testing::Values(UnusedCase{"sameEndpointInCapitalsWithoutV1", {"ollama", " HTTP://LOCALHOST:11434 ", " qwen2.5:7b"}, false},
                      UnusedCase{"modelInOtherCase", {"ollama", "http://localhost:11434/v1", "Qwen2.5:7b"}, true},
                      UnusedCase{"otherProvider", {"lmstudio", "http://localhost:11434/v1", "qwen2.5:7b"}, true},
                      UnusedCase{"otherEndpoint", {"ollama", "http://192.168.1.5:11434/v1", "qwen2.5:7b"}, true}),
    [](const auto& info) { return std::string(info.param.name); });

TEST(LoadedModelUnusedByNothing, NothingRecordedGivesNone) {
    EXPECT_FALSE(loadedModelUnusedBy(std::nullopt, {"ollama", "x", "y"}).has_value());
}

}  // namespace
}  // namespace idealoom
