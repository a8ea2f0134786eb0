/*
 * Checks the value type that holds the AI provider, model and address, and two decisions made when
 * the user changes them: which loaded local model is left behind, and which base URL to offer for
 * a provider. Plain tests cover the value itself; the two decisions run through tables in which
 * each row is one named case. Most settings come from localSettings, which marks them as loaded,
 * since a previous value that is not loaded never counts as leaving a model behind.
 */
#include "ai/models/ai_settings.h"

#include <gtest/gtest.h>

#include "ai/ai_test_printers.h"

#include "ai/session/ai_settings_provider.h"

namespace idealoom {
namespace {

// Starts from the initial value, so the API key stays empty unless a test sets it.
AiSettings localSettings(const QString& provider, const QString& model, const QString& baseUrl) {
    AiSettings settings = AiSettings::initial();
    settings.providerId = provider;
    settings.model = model;
    settings.baseUrl = baseUrl;
    settings.loaded = true;
    return settings;
}

// The loaded flag is what tells these defaults apart from settings that were really read.
TEST(AiSettingsValueTest, InitialValueIsTheOpenAiRowUntilLoaded) {
    const AiSettings initial = AiSettings::initial();
    EXPECT_EQ(initial.providerId, "openai");
    EXPECT_EQ(initial.baseUrl, "https://api.openai.com/v1");
    EXPECT_EQ(initial.model, "gpt-4o");
    EXPECT_TRUE(initial.apiKey.isEmpty());
    EXPECT_TRUE(initial.useMapContext);
    EXPECT_FALSE(initial.loaded);
    EXPECT_FALSE(initial.customRequiresApiKey);
    EXPECT_EQ(initial.embeddingModel, "local-hash-384");
    EXPECT_TRUE(initial.baseUrlByProvider.isEmpty());
}

TEST(AiSettingsValueTest, RequiresApiKeyAndIsConfigured) {
    AiSettings settings = localSettings("lmstudio", "qwen/qwen2.5-7b", "http://localhost:1234/v1");
    // The flag is switched on under another provider first, to show that it counts for "custom"
    // alone: "lmstudio" and an unknown id need no key even now, and "openai" needs one even when
    // it is off.
    settings.customRequiresApiKey = true;
    EXPECT_FALSE(settings.requiresApiKey());
    settings.providerId = "somebody-else";
    EXPECT_FALSE(settings.requiresApiKey());
    settings.providerId = "custom";
    EXPECT_TRUE(settings.requiresApiKey());
    settings.customRequiresApiKey = false;
    EXPECT_FALSE(settings.requiresApiKey());
    settings.providerId = "openai";
    EXPECT_TRUE(settings.requiresApiKey());

    // OpenAI needs a key that is more than spaces.
    settings.apiKey = "   ";
    EXPECT_FALSE(settings.isConfigured());
    settings.apiKey = "sk-1";
    EXPECT_TRUE(settings.isConfigured());

    // No key is set here, so what decides is the model and the base URL; either one being only
    // spaces makes the settings incomplete.
    AiSettings local = localSettings("ollama", "   ", "http://localhost:11434/v1");
    EXPECT_FALSE(local.isConfigured());
    local.model = "qwen2.5:7b";
    EXPECT_TRUE(local.isConfigured());
    local.baseUrl = " ";
    EXPECT_FALSE(local.isConfigured());
}

TEST(AiSettingsValueTest, CopyWithKeepsWhatIsNotGiven) {
    AiSettings settings = localSettings("ollama", "qwen2.5:7b", "http://localhost:11434/v1");
    // These fields are moved off their initial values first; otherwise a copy that fell back to
    // the defaults would pass unnoticed.
    settings.useMapContext = false;
    settings.embeddingModel = "all-MiniLM-L6-v2";
    settings.apiKey = "k";
    const AiSettings copy = settings.copyWith({.model = "mistral:7b", .providerId = "lmstudio"});
    EXPECT_EQ(copy.model, "mistral:7b");
    EXPECT_EQ(copy.providerId, "lmstudio");
    EXPECT_EQ(copy.baseUrl, settings.baseUrl);
    EXPECT_EQ(copy.apiKey, "k");
    EXPECT_FALSE(copy.useMapContext);
    EXPECT_EQ(copy.embeddingModel, "all-MiniLM-L6-v2");
    // With nothing given, the copy must equal the original as a whole, which also covers fields
    // not compared one by one above.
    EXPECT_EQ(settings.copyWith({}), settings);
}

TEST(AiSettingsValueTest, StaleModelTextForm) {
    // The order differs between the two forms: the braces take provider, URL, model, while the
    // text puts the model before the URL.
    const StaleLoadedModel model{"ollama", "http://localhost:11434/v1", "qwen2.5:7b"};
    EXPECT_EQ(model.toString(), "StaleLoadedModel(ollama, qwen2.5:7b, http://localhost:11434/v1)");
}

// An expected value of std::nullopt means that the switch leaves no model behind.
struct StaleCase {
    const char* name;
    AiSettings previous;
    AiSettings next;
    std::optional<StaleLoadedModel> expected;
};

class StaleModelTest : public ::testing::TestWithParam<StaleCase> {};

TEST_P(StaleModelTest, FindsTheModelLeftBehind) {
    EXPECT_EQ(staleModelAfterSwitch(GetParam().previous, GetParam().next), GetParam().expected);
}

// Takes its argument by value, so the shared ollamaQwen keeps its loaded flag for the other rows.
AiSettings notLoaded(AiSettings settings) {
    settings.loaded = false;
    return settings;
}

// The spaces around this URL are deliberate: the expected result below carries it trimmed.
const AiSettings ollamaQwen = localSettings("ollama", "qwen2.5:7b", " http://localhost:11434/v1 ");
const StaleLoadedModel ollamaQwenStale{"ollama", "http://localhost:11434/v1", "qwen2.5:7b"};

INSTANTIATE_TEST_SUITE_P(
    Switches, StaleModelTest,
    ::testing::Values(
        StaleCase{"sameModelSameEndpoint", ollamaQwen, ollamaQwen, std::nullopt},
        StaleCase{"endpointSpelledOtherwise", ollamaQwen,
                  localSettings("ollama", "qwen2.5:7b", "HTTP://LOCALHOST:11434/"), std::nullopt},
        StaleCase{"otherModel", ollamaQwen, localSettings("ollama", "mistral:7b", "http://localhost:11434/v1"),
                  ollamaQwenStale},
        StaleCase{"modelComparedUntrimmed", ollamaQwen, localSettings("ollama", "qwen2.5:7b ", "http://localhost:11434/v1"),
                  ollamaQwenStale},
        StaleCase{"otherRuntime", ollamaQwen, localSettings("lmstudio", "qwen2.5:7b", "http://localhost:11434/v1"),
                  ollamaQwenStale},
        StaleCase{"otherMachine", ollamaQwen, localSettings("ollama", "qwen2.5:7b", "http://10.0.0.4:11434/v1"),
                  ollamaQwenStale},
        StaleCase{"previousNotLoaded", notLoaded(ollamaQwen), localSettings("lmstudio", "x", "y"), std::nullopt},
        StaleCase{"previousNotLocal", localSettings("openai", "gpt-4o", "https://api.openai.com/v1"), ollamaQwen,
                  std::nullopt},
        StaleCase{"previousWithoutModel", localSettings("ollama", "  ", "http://localhost:11434/v1"), ollamaQwen,
                  std::nullopt},
        StaleCase{"previousWithoutUrl", localSettings("ollama", "qwen2.5:7b", ""), ollamaQwen, std::nullopt}),
    [](const auto& caseInfo) { return std::string(caseInfo.param.name); });

// saved maps a provider id to its stored URL, and previous is the URL in use before the change; an
// empty expected text means that no URL is offered.
struct UrlCase {
    const char* name;
    const char* providerId;
    bool ignoreDefaultLocalUrl;
    QMap<QString, QString> saved;
    std::optional<QString> previous;
    const char* expected;
};

class BaseUrlForProviderTest : public ::testing::TestWithParam<UrlCase> {};

TEST_P(BaseUrlForProviderTest, PicksTheUrlForTheField) {
    const UrlCase& c = GetParam();
    EXPECT_EQ(baseUrlForProvider(c.providerId, c.ignoreDefaultLocalUrl, c.saved, c.previous), QString(c.expected));
}

INSTANTIATE_TEST_SUITE_P(
    Providers, BaseUrlForProviderTest,
    ::testing::Values(
        UrlCase{"savedLmStudioOnOllamaPort", "lmstudio", false, {{"lmstudio", "http://10.0.0.5:11434/v1"}}, {},
                "http://10.0.0.5:1234/v1"},
        UrlCase{"savedLmStudioOnOwnPort", "lmstudio", false, {{"lmstudio", " http://10.0.0.5:8080/v1 "}}, {},
                "http://10.0.0.5:8080/v1"},
        UrlCase{"savedOllamaOnLmStudioPort", "ollama", false, {{"ollama", "http://localhost:1234/v1"}}, {},
                "http://localhost:11434/v1"},
        UrlCase{"savedWithoutPort", "ollama", false, {{"ollama", "http://nas/v1"}}, {}, "http://nas/v1"},
        UrlCase{"previousOtherMachineGetsThePort", "ollama", false, {}, "http://192.168.1.9:1234/v1",
                "http://192.168.1.9:11434/v1"},
        UrlCase{"previousLocalMachineGivesTheDefault", "ollama", false, {}, "http://localhost:1234/v1",
                "http://localhost:11434/v1"},
        UrlCase{"previousWithoutHost", "lmstudio", false, {}, "nas:11434", "http://localhost:1234/v1"},
        UrlCase{"inventedLocalhostIgnored", "ollama", true, {{"ollama", "HTTP://LOCALHOST:11434/V1"}}, {}, ""},
        UrlCase{"inventedLocalhostKeptWithoutTheFlag", "ollama", false, {{"ollama", "http://localhost:11434/v1"}},
                {}, "http://localhost:11434/v1"},
        UrlCase{"ignoredDefaultStillTakesAnotherMachine", "lmstudio", true, {}, "http://10.1.1.1:11434",
                "http://10.1.1.1:1234"},
        UrlCase{"customHasNoDefault", "custom", false, {}, {}, ""},
        UrlCase{"openAiDefault", "openai", true, {}, "http://10.1.1.1:1234/v1", "https://api.openai.com/v1"},
        UrlCase{"unknownProvider", "someone", false, {}, {}, ""}),
    [](const auto& caseInfo) { return std::string(caseInfo.param.name); });

}  // namespace
}  // namespace idealoom
