/*
 * Checks that the service taken from a scope follows the settings in that scope. Changing the
 * settings makes the holder give a new service, with the context fitter and activity notifier that
 * belong to the provider id. A completion sent through a service must leave its model in the
 * last-loaded provider of the same scope. The tests override the settings before they ask for the
 * service.
 */
#include "ai/requests/ai_service_provider.h"

#include <gtest/gtest.h>

#include "ai/requests/lm_studio_context_fitter.h"
#include "ai/requests/ollama_context_fitter.h"
#include "ai/runtime/last_loaded_model.h"
#include "ai/session/ai_settings_provider.h"
#include "ai/session/model_activity.h"
#include "core/crypto/active_master_key.h"
#include "core/crypto/crypto_fixture.h"
#include "core/crypto/master_key.h"
#include "platform/state/state_scope.h"
#include "support/async_helpers.h"
#include "support/fake_ollama_fixture.h"

namespace idealoom {
namespace {

class AiServiceProviderTest : public testing::CryptoFixture {
protected:
    void SetUp() override {
        CryptoFixture::SetUp();
        std::array<unsigned char, 32> bytes;
        bytes.fill(9);
        // Set after the base fixture is up and cleared before it goes down.
        ActiveMasterKey::set(MasterKey::fromBytes(bytes));
    }
    void TearDown() override {
        // Comes first, so what the scope holds is released while the master key is still set and
        // the fake still exists.
        scope.reset();
        ActiveMasterKey::clear();
        CryptoFixture::TearDown();
    }
    AiSettings settingsOf(const QString& provider) const {
        return AiSettings::initial().copyWith({.baseUrl = fake.openAiBaseUrl(),
                                               .model = QStringLiteral("test-model"),
                                               .loaded = true,
                                               .providerId = provider});
    }

    testing::FakeOllama fake;
    platform::StateScope scope;
};

TEST_F(AiServiceProviderTest, BuildsTheFitterOfTheProviderAndRebuildsOnEveryChange) {
    scope.overrideWith(aiSettingsProvider, std::make_unique<AiSettingsNotifier>(scope, settingsOf("ollama")));
    AiServiceHolder& holder = aiServiceProvider.in(scope);
    const auto ollama = holder.value();
    EXPECT_NE(dynamic_cast<OllamaContextFitter*>(ollama->contextFitter().get()), nullptr);
    EXPECT_EQ(ollama->modelActivity(), &modelActivityProvider.in(scope));

    aiSettingsProvider.in(scope).set(settingsOf("lmstudio"));
    const auto lmStudio = holder.value();
    // The old service is still held here, so the new one cannot reuse its address and the
    // comparison proves a rebuild.
    EXPECT_NE(lmStudio, ollama);
    EXPECT_NE(dynamic_cast<LmStudioContextFitter*>(lmStudio->contextFitter().get()), nullptr);
    EXPECT_EQ(lmStudio->modelActivity(), nullptr);

    aiSettingsProvider.in(scope).set(settingsOf("custom"));
    EXPECT_EQ(holder.value()->contextFitter(), nullptr);
    EXPECT_EQ(holder.value()->modelActivity(), nullptr);
}

TEST_F(AiServiceProviderTest, EveryServiceRecordsTheModelItUses) {
    scope.overrideWith(aiSettingsProvider, std::make_unique<AiSettingsNotifier>(scope, settingsOf("custom")));
    fake.on("POST", "/v1/chat/completions", testing::FakeReply::json(R"({"choices":[]})"));
    const auto service = aiServiceProvider.in(scope).value();
    // The call passes ollama settings while the scope holds custom ones, so the record must come
    // from the settings of the call.
    testing::awaitTask(service->probeCompletion({}, std::chrono::seconds(5), settingsOf("ollama")));
    const auto last = lastLoadedModelProvider.in(scope).value();
    ASSERT_TRUE(last.has_value());
    EXPECT_EQ(last->model, "test-model");
    EXPECT_EQ(last->providerId, "ollama");
}

}  // namespace
}  // namespace idealoom
