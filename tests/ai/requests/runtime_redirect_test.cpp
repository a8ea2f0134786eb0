// A model runtime that answers with a redirect must not be able to send the conversation, or any
// other request, somewhere else: the clients of the AI requests and of the runtimes follow redirects
// only to the same scheme, host and port, and ask the cleartext rule about every hop.

#include <gtest/gtest.h>

#include <QHostAddress>

#include "ai/messages/ai_error_text.h"
#include "ai/requests/ai_service.h"
#include "ai/runtime/ollama_client.h"
#include "ai/runtime/runtime_fakes_fixture.h"
#include "core/crypto/crypto_fixture.h"
#include "platform/net/http_failure.h"
#include "support/fake_ollama_fixture.h"

namespace idealoom {
namespace {

using testing::FakeHttpServer;
using testing::FakeOllama;
using testing::FakeReply;

FakeReply temporaryRedirectTo(const QString& location) {
    FakeReply reply = FakeReply::text("", 307);
    reply.headers.append(qMakePair(QByteArray("Location"), location.toUtf8()));
    return reply;
}

AiSettings redirectSettings(const QString& provider, const QString& baseUrl) {
    return AiSettings::initial().copyWith(
        {.baseUrl = baseUrl, .model = QStringLiteral("test-model"), .loaded = true, .providerId = provider});
}

ChatMessages conversation() {
    ChatMessages messages;
    messages.push_back(ChatMessage::user(QStringLiteral("the private map context")));
    return messages;
}

// The failure a chat stream ended with, when it was an HTTP failure (none for any other end).
std::optional<platform::HttpFailure> chatFailure(const AiService& service, const AiSettings& settings) {
    auto run = [&]() -> QCoro::Task<std::optional<platform::HttpFailure>> {
        try {
            auto stream =
                service.streamChat(platform::CancelToken(), AiFeature::chat, conversation(), settings);
            for (auto it = co_await stream.begin(); it != stream.end(); co_await ++it) {
            }
        } catch (const platform::HttpFailure& failure) {
            co_return failure;
        } catch (const std::exception&) {
        }
        co_return std::nullopt;
    };
    return QCoro::waitFor(run());
}

struct ChatRedirectCase {
    const char* name;
    const char* provider;
    const char* path;  // where the provider's chat request goes, under the fake's root
};

void PrintTo(const ChatRedirectCase& c, std::ostream* os) {
    *os << c.name;
}

class ChatRedirectTest : public testing::CryptoFixture,
                         public ::testing::WithParamInterface<ChatRedirectCase> {
protected:
    FakeOllama runtime;
    // 127.0.0.2 is loopback too, but another host to the client.
    FakeHttpServer elsewhere{QHostAddress(QStringLiteral("127.0.0.2"))};
};

TEST_P(ChatRedirectTest, ToAnotherHostIsRefusedAndThatHostGetsNothing) {
    const ChatRedirectCase& c = GetParam();
    const QString target = elsewhere.url(QString::fromLatin1(c.path));
    runtime.on("POST", c.path, temporaryRedirectTo(target));
    elsewhere.on("POST", c.path, FakeReply::ndjson({FakeOllama::chatLine("hijacked", {}, true)}));
    const AiSettings settings = redirectSettings(QString::fromLatin1(c.provider), runtime.openAiBaseUrl());
    const AiService service([](const AiSettings&) {}, nullptr, nullptr);

    const std::optional<platform::HttpFailure> failure = chatFailure(service, settings);

    ASSERT_TRUE(failure) << "the redirected chat did not fail";
    EXPECT_EQ(failure->refusedRedirect(), QUrl(target));
    EXPECT_TRUE(elsewhere.requests().isEmpty());
    const AiErrorText text = friendlyAiError(*failure, settings.baseUrl, settings.providerId);
    EXPECT_TRUE(text.message.contains(QLatin1String("refused a redirect to another address: ") + target))
        << text.message.toStdString();
}

INSTANTIATE_TEST_SUITE_P(BothDialects, ChatRedirectTest,
                         ::testing::Values(ChatRedirectCase{"OllamaNativeChat", "ollama", "/api/chat"},
                                           ChatRedirectCase{"OpenAiCompatibleChat", "lmstudio",
                                                            "/v1/chat/completions"}),
                         [](const auto& caseInfo) { return std::string(caseInfo.param.name); });

class RuntimeRedirectTest : public testing::CryptoFixture {
protected:
    FakeOllama runtime;
    FakeHttpServer elsewhere{QHostAddress(QStringLiteral("127.0.0.2"))};
};

TEST_F(RuntimeRedirectTest, APullRedirectedToAnotherHostSendsItNothing) {
    runtime.on("POST", "/api/pull", temporaryRedirectTo(elsewhere.url("/api/pull")));
    elsewhere.on("POST", "/api/pull", FakeReply::ndjson({R"({"status":"success"})"}));
    OllamaClient client{localRuntimeHttpClient()};

    const auto pulled =
        QCoro::waitFor(testing::drainStream(client.pullModel(runtime.baseUrl(), "qwen2.5:7b", {})));

    ASSERT_TRUE(pulled.error.has_value());
    EXPECT_TRUE(pulled.error->contains(QLatin1String("refused a redirect to another address")))
        << pulled.error->toStdString();
    EXPECT_TRUE(elsewhere.requests().isEmpty());
}

// The model list has no cleartext rule of its own (it is also read where a chat would be refused), yet
// a redirect it gets is a hop the rule is asked about: 0.0.0.0 is a public host by the rule, and still
// reaches the fake on this machine.
TEST_F(RuntimeRedirectTest, EveryHopOfAnAiRequestIsAskedTheCleartextRule) {
    const QString publicBase = QStringLiteral("http://0.0.0.0:%1/v1").arg(runtime.port());
    runtime.on("GET", "/v1/models", temporaryRedirectTo(publicBase + "/moved/models"));
    runtime.on("GET", "/v1/moved/models", FakeReply::json(R"({"data":[{"id":"m"}]})"));
    const AiService service([](const AiSettings&) {}, nullptr, nullptr);

    const ModelListResult listed =
        QCoro::waitFor(service.listModels(redirectSettings("lmstudio", publicBase)));

    ASSERT_TRUE(listed.error);
    try {
        std::rethrow_exception(listed.error);
    } catch (const platform::HttpFailure& failure) {
        EXPECT_TRUE(
            failure.message().startsWith(QLatin1String("refused a redirect to plain http on a public host")))
            << failure.what();
    } catch (...) {
        ADD_FAILURE() << "the listing failed with something other than an HTTP failure";
    }
    EXPECT_TRUE(runtime.requestsTo("/v1/moved/models").isEmpty());
}

}  // namespace
}  // namespace idealoom
