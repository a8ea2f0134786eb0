/*
 * Checks how the AI service turns settings and chat messages into requests, and how it reads what
 * comes back. The first part calls the request builders and delta readers directly; the rest runs
 * a service against a fake runtime. There a test sets a reply for a route, drains the stream into
 * a Streamed, then compares the deltas, the failure, the requests that reached the fake and the
 * log. A clock moved by hand, fitters with fixed or held answers and small limits bring about
 * time-outs, refusals and bounds without long waits or huge replies.
 */
#include "ai/requests/ai_service.h"

#include <gtest/gtest.h>

#include <QJsonDocument>
#include <QTest>
#include <nlohmann/json.hpp>

#include "ai/models/ai_failures.h"
#include "ai/runtime/ollama_client.h"
#include "ai/session/model_activity.h"
#include "core/crypto/crypto_fixture.h"
#include "core/full_version.h"
#include "platform/net/http_failure.h"
#include "support/async_helpers.h"
#include "support/fake_ollama_fixture.h"

namespace idealoom {
namespace {

using std::chrono::milliseconds;
using std::chrono::seconds;
using testing::FakeChunk;
using testing::FakeOllama;
using testing::FakeReply;

// The defaults hold 8 and 2 characters, which is where msgs=2 chars=10 in the expected log lines
// comes from.
ChatMessages twoMessages(const QString& system = QStringLiteral("You map."), const QString& user = QStringLiteral("Go")) {
    ChatMessages messages;
    messages.emplace_back(
        ChatMessage::Fields{.id = "s", .role = MessageRole::system, .content = system, .createdAt = LocalDateTime::now()});
    messages.push_back(ChatMessage::user(user));
    return messages;
}

AiSettings serviceSettings(const QString& provider, const QString& baseUrl,
                           const QString& model = QStringLiteral("test-model"), const QString& key = {}) {
    AiSettings settings = AiSettings::initial();
    return settings.copyWith({.baseUrl = baseUrl, .apiKey = key, .model = model, .loaded = true, .providerId = provider});
}

// ---- request building, without a server ----

struct V1Case {
    const char* name;
    const char* baseUrl;
    // True when the path of the base URL has a v1 segment; it also decides whether the models path
    // needs its own /v1.
    bool v1;
    const char* chatPath;
    const char* nativeUrl;
};

class RequestPaths : public ::testing::TestWithParam<V1Case> {};

TEST_P(RequestPaths, FollowTheV1Rule) {
    const auto& c = GetParam();
    EXPECT_EQ(AiService::hasV1Prefix(c.baseUrl), c.v1);
    EXPECT_EQ(AiService::chatCompletionsPathForBaseUrl(c.baseUrl), c.chatPath);
    EXPECT_EQ(AiService::modelsPathForBaseUrl(c.baseUrl), c.v1 ? "/models" : "/v1/models");
    EXPECT_EQ(AiService::nativeOllamaChatUrl(c.baseUrl), c.nativeUrl);
}

// A base ending in /V1// with spaces around it counts as having the prefix. In /proxy/v1/openai
// the segment still counts, so the path is /chat/completions, yet the native URL keeps the whole
// proxy path before /api/chat. A v1 in the host name is not a path segment, so that base gets
// /v1/chat/completions. The case names become test names, so they must hold no spaces or
// punctuation.
INSTANTIATE_TEST_SUITE_P(
    Table, RequestPaths,
    ::testing::Values(V1Case{"endsInV1", "http://localhost:1234/v1", true, "/chat/completions", "http://localhost:1234/api/chat"},
                      V1Case{"upperCaseWithSlashes", " http://localhost:1234/V1// ", true, "/chat/completions",
                             "http://localhost:1234/api/chat"},
                      V1Case{"v1FurtherIn", "http://host.lan/proxy/v1/openai", true, "/chat/completions",
                             "http://host.lan/proxy/v1/openai/api/chat"},
                      V1Case{"noPath", "http://localhost:11434", false, "/v1/chat/completions",
                             "http://localhost:11434/api/chat"},
                      V1Case{"v1InHostOnly", "http://v1.lan:8080/", false, "/v1/chat/completions",
                             "http://v1.lan:8080/api/chat"}),
    [](const auto& caseInfo) { return std::string(caseInfo.param.name); });

TEST(RequestHeaders, CarryABearerOnlyForANonBlankKeyWherePlainHttpIsAllowed) {
    const auto authorization = [](const AiSettings& settings) {
        for (const auto& [name, value] : AiService::headersFor(settings)) {
            if (name == "Authorization")
                return std::optional<QByteArray>(value);
        }
        return std::optional<QByteArray>();
    };
    // Compares the full header list, which also shows that no Authorization entry is added for
    // settings without a key.
    EXPECT_EQ(AiService::headersFor(serviceSettings("lmstudio", "http://localhost:1234/v1")),
              (platform::HttpHeaders{{"Content-Type", "application/json"},
                                     {"User-Agent", "Idealoom/" + currentPackageInfo().version.toUtf8()}}));
    // A key of spaces alone counts as no key; otherwise the request would carry a Bearer with
    // nothing after it.
    EXPECT_EQ(authorization(serviceSettings("lmstudio", "http://localhost:1234/v1", "m", "   ")),
              std::nullopt);
    // Spaces around a key are trimmed before it goes into the header. A host on this machine may
    // get it over plain HTTP.
    EXPECT_EQ(authorization(serviceSettings("lmstudio", "http://localhost:1234/v1", "m", "  sk-1 ")),
              "Bearer sk-1");
    // The key never crosses the internet in the clear.
    EXPECT_EQ(authorization(serviceSettings("lmstudio", "http://203.0.113.7:1234/v1", "m", "sk-1")),
              std::nullopt);
    EXPECT_EQ(authorization(serviceSettings("lmstudio", "https://203.0.113.7/v1", "m", "sk-1")),
              "Bearer sk-1");
}

TEST(RequestEstimates, CountAThirdOfTheCharactersAndWholeStepsForOllama) {
    const ChatMessages messages = twoMessages(QString(10, 'a'), QString(11, 'b'));
    // Each message is rounded up on its own: 10 and 11 characters give 4 tokens each, so 8 on top
    // of the 2048 passed in. A third of the sum, 21, would give just 7.
    EXPECT_EQ(estimateRequestTokens(messages, 2048), 2048 + 4 + 4);
    EXPECT_EQ(AiService::ollamaNumCtxFor(messages, 2048), 4096);
    // The first text has 12285 characters, so 4095 tokens, and the second adds 2. That is 4097,
    // one more than a step of 4096, so the window grows to 8192.
    EXPECT_EQ(AiService::ollamaNumCtxFor(twoMessages(QString(4097 * 3 - 6, 'a'), "bbbbbb"), 0), 8192);
    // With nothing to send the window is still one whole step, not 0.
    EXPECT_EQ(AiService::ollamaNumCtxFor({}, 0), 4096);
    EXPECT_EQ(AiService::normalizedBaseUrl("  http://x:1/v1/// "), "http://x:1/v1");
}

TEST(RequestEstimates, ReceiveTimeOutIsTheCuratedAnswerPlusLoadTime) {
    // A model outside the curated list gets the general limit of 300 seconds; the one below has
    // its own, longer limit.
    EXPECT_EQ(receiveTimeoutFor(serviceSettings("ollama", "http://localhost:11434", "not-curated")),
              seconds(300));
    EXPECT_EQ(receiveTimeoutFor(serviceSettings("ollama", "http://localhost:11434", "qwen2.5:32b")),
              seconds(1800));
}

TEST(RequestBodies, KeepTheMemberOrderOfBothDialects) {
    const AiSettings qwen = serviceSettings("ollama", "http://localhost:11434", "qwen3.6:35b-a3b");
    const ChatMessages messages = twoMessages("S", "U");
    // Compared as dumped text, so the order of the members counts and not just their values. For
    // this model chat turns thinking off, with reasoning_effort none here and think false in the
    // native body; mapExtend leaves the member out.
    EXPECT_EQ(AiService::buildRequestBody(AiFeature::chat, messages, qwen).dump(),
              R"({"reasoning_effort":"none","model":"qwen3.6:35b-a3b","stream":true,"messages":[{"role":"system","content":"S"},{"role":"user","content":"U"}]})");
    EXPECT_EQ(AiService::buildNativeRequestBody(AiFeature::chat, messages, 8192, qwen).dump(),
              R"({"think":false,"model":"qwen3.6:35b-a3b","stream":true,"messages":[{"role":"system","content":"S"},{"role":"user","content":"U"}],"options":{"num_ctx":8192}})");
    EXPECT_EQ(AiService::buildRequestBody(AiFeature::mapExtend, messages, qwen).dump(),
              R"({"model":"qwen3.6:35b-a3b","stream":true,"messages":[{"role":"system","content":"S"},{"role":"user","content":"U"}]})");
    // The member is translated where it stands: reasoning_effort low becomes think true between a
    // and b, instead of moving to the end.
    EXPECT_EQ(AiService::nativeOllamaFields(nlohmann::ordered_json{{"a", 1}, {"reasoning_effort", "low"}, {"b", 2}}).dump(),
              R"({"a":1,"think":true,"b":2})");
}

TEST(DeltaReaders, ReadBothShapes) {
    const auto frame = [](const char* json) { return QJsonDocument::fromJson(json).object(); };
    // A null reasoning_content does not hide the reasoning member: the reader goes on to the
    // second name.
    EXPECT_EQ(chatDeltaFrom(frame(R"({"choices":[{"delta":{"reasoning_content":null,"reasoning":"x"}}]})")),
              (ChatDelta{"", "x"}));
    // The JSON escape is the mark U+2581, which some tokenizers use for a space; the reader turns
    // it into a plain one.
    EXPECT_EQ(chatDeltaFrom(frame(R"({"choices":[{"delta":{"content":"a\u2581b"}}]})")), (ChatDelta{"a b", ""}));
    // No delta and a wrong type are kept apart: empty choices or empty content give nullopt, while
    // a number as content throws.
    EXPECT_EQ(chatDeltaFrom(frame(R"({"choices":[]})")), std::nullopt);
    EXPECT_EQ(chatDeltaFrom(frame(R"({"choices":[{"delta":{"content":""}}]})")), std::nullopt);
    EXPECT_THROW(chatDeltaFrom(frame(R"({"choices":[{"delta":{"content":5}}]})")), std::invalid_argument);
    EXPECT_EQ(AiService::nativeChatDeltaFrom(frame(R"({"message":{"content":"a","thinking":"t"}})")), (ChatDelta{"a", "t"}));
    EXPECT_THROW(AiService::nativeChatDeltaFrom(frame(R"({"message":{"content":5}})")), std::invalid_argument);
}

// ---- against the fake runtime ----

// What a stream gave: its deltas, and the failure it ended with.
struct Streamed {
    // What arrived before the end, kept even when the stream failed.
    std::vector<ChatDelta> deltas;
    std::exception_ptr error;

    QString answer() const {
        QString text;
        for (const auto& delta : deltas)
            text += delta.content;
        return text;
    }
    // Gives the failure as an E, or null when there was none or it has another type. An
    // exception_ptr cannot be looked into directly, so the stored exception is thrown again and
    // caught by type.
    template <typename E>
    const E* failure() const {
        if (!error)
            return nullptr;
        try {
            std::rethrow_exception(error);
        } catch (const E& e) {
            // The exception is copied, since the caught reference may end with the handler. There
            // is one copy for each type E and thread, so a later call for the same E overwrites
            // what an earlier pointer shows.
            static thread_local std::optional<E> kept;
            kept.emplace(e);
            return &*kept;
        } catch (...) {
            return nullptr;
        }
    }
};

// Takes the generator by value, so it lives in this coroutine's frame until the stream has ended.
// A failure is stored and not thrown on, which lets a test check the deltas that came before it.
QCoro::Task<Streamed> drain(QCoro::AsyncGenerator<ChatDelta> stream, std::function<void(const ChatDelta&)> onDelta = {}) {
    Streamed result;
    try {
        for (auto it = co_await stream.begin(); it != stream.end(); co_await ++it) {
            result.deltas.push_back(*it);
            // Runs before the next element is asked for, so a test can move the clock or look at
            // shared state between two deltas.
            if (onDelta)
                onDelta(*it);
        }
    } catch (...) {
        result.error = std::current_exception();
    }
    co_return result;
}

// A clock the test moves by hand.
struct TestClock {
    // Shared, so the function given to a service and the test's own clock see the same moment. It
    // starts at 1000 seconds, away from the zero point.
    std::shared_ptr<std::chrono::steady_clock::time_point> at =
        std::make_shared<std::chrono::steady_clock::time_point>(std::chrono::steady_clock::time_point{} + seconds(1000));
    AiServiceTiming::Clock fn() const {
        return [moment = at] { return *moment; };
    }
    void advance(milliseconds by) const { *at += by; }
};

// A fitter that answers what the test says.
class FixedFitter : public ContextWindowFitter {
public:
    explicit FixedFitter(ContextFit fit) : fit_(fit) {}
    QCoro::Task<ContextFit> ensureRoomFor(int promptTokens, AiSettings) override {
        // Notes the token estimate it was asked for, so a test can check what the service computed
        // before the request.
        asked.push_back(promptTokens);
        co_return fit_;
    }
    std::vector<int> asked;

private:
    ContextFit fit_;
};

class AiServiceStream : public testing::CryptoFixture {
protected:
    // With a null fitter the window comes from the estimate, and with a null activity no notice is
    // shown. The hook writes to the fixture, so the service must not run past the test.
    AiService service(std::shared_ptr<ContextWindowFitter> fitter = nullptr, ModelActivityNotifier* activity = nullptr,
                      milliseconds budget = seconds(300)) {
        return AiService([this](const AiSettings& settings) { used.push_back(settings.model); }, std::move(fitter),
                         activity, AiServiceTiming{clock.fn(), budget});
    }
    AiSettings ollama() const { return serviceSettings("ollama", fake.openAiBaseUrl()); }
    AiSettings openAi() const { return serviceSettings("lmstudio", fake.openAiBaseUrl()); }

    // Turns the stream into a blocking call: waitFor runs an event loop until drain has finished,
    // so results and failures can be checked right after it.
    Streamed stream(const AiService& s, const AiSettings& settings, AiFeature feature = AiFeature::chat,
                    std::function<void(const ChatDelta&)> onDelta = {}) {
        return QCoro::waitFor(drain(s.streamChat(token, feature, twoMessages(), settings), std::move(onDelta)));
    }
    nlohmann::ordered_json bodyOf(const QByteArray& path) const {
        const auto requests = fake.requestsTo(path);
        // An EXPECT, since an ASSERT needs a function that returns void; hence the check for an
        // empty list in the next step.
        EXPECT_EQ(requests.size(), 1);
        return requests.isEmpty() ? nlohmann::ordered_json() : nlohmann::ordered_json::parse(requests.last().body.toStdString());
    }

    FakeOllama fake;
    TestClock clock;
    platform::CancelToken token;
    // The models named by the service's record hook, in call order; an empty list means that the
    // hook never ran.
    std::vector<QString> used;
};

TEST_F(AiServiceStream, OllamaGetsItsNativeBodyWithTheWindowInWholeSteps) {
    fake.on("POST", "/api/chat", FakeReply::ndjson({FakeOllama::chatLine("Hel"), FakeOllama::chatLine("lo", {}, true)}));
    const Streamed result = stream(service(), ollama());
    ASSERT_FALSE(result.error);
    EXPECT_EQ(result.answer(), "Hello");
    const auto body = bodyOf("/api/chat");
    // The estimate for these messages stays within one step, so the window is 4096. No think
    // member is sent for this model in chat, unlike the one in the body tests.
    EXPECT_EQ(body.dump(), R"({"model":"test-model","stream":true,"messages":[{"role":"system","content":"You map."},)"
                           R"({"role":"user","content":"Go"}],"options":{"num_ctx":4096}})");
    EXPECT_EQ(used, std::vector<QString>{"test-model"});
    EXPECT_TRUE(logText().contains("[ai] request ollama/test-model chat stream msgs=2 chars=10"));
    // Two frames and the 5 characters of Hello; the done line counts because it brought text.
    EXPECT_TRUE(logText().contains("[ai] stream done frames=2 chars=5 +"));
}

TEST_F(AiServiceStream, TheFittersWindowIsSentAndNamedInTheRequestLine) {
    fake.on("POST", "/api/chat", FakeReply::ndjson({FakeOllama::chatLine("ok", {}, true)}));
    // The fitter's number is sent as it is, in place of the 4096 that the estimate would round up
    // to.
    auto fitter = std::make_shared<FixedFitter>(ContextFit{false, 12288});
    ASSERT_FALSE(stream(service(fitter), ollama(), AiFeature::nodeExtend).error);
    EXPECT_EQ(bodyOf("/api/chat")["options"]["num_ctx"], 12288);
    // The room asked for is 2048 plus 3 tokens for the 8 characters and 1 for the 2, so 2052.
    EXPECT_EQ(fitter->asked, std::vector<int>{2048 + 3 + 1});
    EXPECT_TRUE(logText().contains("[ai] request ollama/test-model nodeExtend stream msgs=2 chars=10 ctx=12288"));
}

TEST_F(AiServiceStream, LmStudioGetsTheOpenAiBodyWithoutASecondV1) {
    // The base URL already has its /v1, so the service adds just /chat/completions and the fake
    // sees a single /v1.
    fake.on("POST", "/v1/chat/completions", FakeReply::sse({FakeOllama::completionDelta("Hi"), "[DONE]"}));
    const Streamed result = stream(service(), openAi());
    ASSERT_FALSE(result.error);
    EXPECT_EQ(result.deltas, (std::vector<ChatDelta>{{"Hi", ""}}));
    EXPECT_EQ(bodyOf("/v1/chat/completions").dump(),
              R"({"model":"test-model","stream":true,"messages":[{"role":"system","content":"You map."},)"
              R"({"role":"user","content":"Go"}]})");
    EXPECT_EQ(fake.requestsTo("/v1/chat/completions").last().header("Authorization"), "");
    EXPECT_TRUE(logText().contains("[ai] stream done frames=1 chars=2 +"));

    // Drops the first request, so the header checked below can come from the second one alone.
    fake.clearRequests();
    AiSettings keyed = openAi();
    keyed.apiKey = QStringLiteral("  sk-local ");
    ASSERT_FALSE(stream(service(), keyed).error);
    EXPECT_EQ(fake.requestsTo("/v1/chat/completions").last().header("Authorization"), "Bearer sk-local");
    // The key may go into the header but not into the log, in neither its trimmed nor its padded
    // form.
    EXPECT_FALSE(logText().contains("sk-local"));
}

// One reply in one grammar, and how it must end.
struct GrammarCase {
    const char* name;
    bool native;
    QList<QByteArray> payloads;  // SSE payloads or NDJSON lines
    std::vector<ChatDelta> deltas;
    // Both empty and emptyReasoning expect the same exception type and differ in its onlyReasoning
    // flag.
    enum class End { normal, empty, emptyReasoning, streamError, malformed } end;
    const char* logLine = "";
};

// The fixture already brings in the test base class, so the parameter comes from
// WithParamInterface; TestWithParam would add a second such base.
class ReplyGrammars : public AiServiceStream, public ::testing::WithParamInterface<GrammarCase> {};

TEST_P(ReplyGrammars, StreamAndEndAsTheRulesSay) {
    const GrammarCase& c = GetParam();
    if (c.native)
        fake.on("POST", "/api/chat", FakeReply::ndjson(c.payloads));
    else
        fake.on("POST", "/v1/chat/completions", FakeReply::sse(c.payloads));
    const Streamed result = stream(service(), c.native ? ollama() : openAi());
    // Checked before the ending, since what came before a failure must still have reached the
    // caller.
    EXPECT_EQ(result.deltas, c.deltas);
    switch (c.end) {
    case GrammarCase::End::normal: EXPECT_FALSE(result.error); break;
    case GrammarCase::End::empty:
        ASSERT_NE(result.failure<AiEmptyReplyException>(), nullptr);
        EXPECT_FALSE(result.failure<AiEmptyReplyException>()->onlyReasoning());
        break;
    case GrammarCase::End::emptyReasoning:
        ASSERT_NE(result.failure<AiEmptyReplyException>(), nullptr);
        EXPECT_TRUE(result.failure<AiEmptyReplyException>()->onlyReasoning());
        break;
    case GrammarCase::End::streamError:
        ASSERT_NE(result.failure<AiStreamErrorException>(), nullptr);
        EXPECT_EQ(result.failure<AiStreamErrorException>()->message(), "model not found");
        break;
    case GrammarCase::End::malformed: EXPECT_NE(result.failure<std::invalid_argument>(), nullptr); break;
    }
    EXPECT_TRUE(logText().contains(c.logLine)) << logText().toStdString();
}

using End = GrammarCase::End;
const QByteArray hi = FakeOllama::completionDelta("Hi");

// A reply needs content to end well, but not an end mark: closing after Hi is normal, while
// reasoning alone is an empty reply. Frames that cannot be used are skipped and not counted, so
// four bad ones before Hi still give frames=1. The grammars differ on a wrong type: content 5 is
// skipped in server-sent events but ends NDJSON with invalid_argument. Text on the done line is
// handed on before the stream ends, and an error frame after Hi leaves that delta in place.
INSTANTIATE_TEST_SUITE_P(
    Table, ReplyGrammars,
    ::testing::Values(
        GrammarCase{"sseDone", false, {hi, "[DONE]"}, {{"Hi", ""}}, End::normal, "[ai] stream done frames=1 chars=2"},
        GrammarCase{"sseDoneWithoutSpaceIsSkipped", false, {hi}, {{"Hi", ""}}, End::normal,
                    "[ai] stream closed frames=1 chars=2"},
        GrammarCase{"sseOnlyReasoning", false, {FakeOllama::completionDelta({}, "hmm"), "[DONE]"}, {{"", "hmm"}},
                    End::emptyReasoning, "[ai] stream ended empty (DONE) lmstudio/test-model chat stream msgs=2 chars=10 frames=1 reasoning=true"},
        GrammarCase{"sseClosedWithoutAnything", false, {}, {}, End::empty,
                    "[ai] stream closed without DONE and without content"},
        GrammarCase{"sseBadFramesSkipped", false,
                    {"{not json", "[1,2]", R"({"choices":[{"delta":{"content":5}}]})", R"({"choices":"x"})", hi, "[DONE]"},
                    {{"Hi", ""}}, End::normal, "[ai] stream done frames=1 chars=2"},
        GrammarCase{"sseLeakedSpace", false, {FakeOllama::completionDelta("a\u2581b"), "[DONE]"}, {{"a b", ""}}, End::normal},
        GrammarCase{"sseErrorFrame", false, {hi, R"({"error":"model not found"})"}, {{"Hi", ""}}, End::streamError,
                    "[ai] server reported mid-stream lmstudio/test-model chat stream msgs=2 chars=10 frames=1 +"},
        GrammarCase{"ndjsonDoneLineCarriesContent", true, {R"({"message":{"content":"a"},"done":true})"}, {{"a", ""}},
                    End::normal, "[ai] stream done frames=1 chars=1"},
        GrammarCase{"ndjsonDoneFirst", true, {R"({"done":true})"}, {}, End::empty, "[ai] stream ended empty (done)"},
        GrammarCase{"ndjsonClosedAfterContent", true, {FakeOllama::chatLine("a")}, {{"a", ""}}, End::normal,
                    "[ai] stream closed frames=1 chars=1"},
        GrammarCase{"ndjsonClosedEmpty", true, {FakeOllama::chatLine({}, "t")}, {{"", "t"}}, End::emptyReasoning,
                    "[ai] stream closed without done and without content"},
        GrammarCase{"ndjsonBadLineSkipped", true, {"{oops", FakeOllama::chatLine("a", {}, true)}, {{"a", ""}}, End::normal},
        GrammarCase{"ndjsonWrongTypeFails", true, {FakeOllama::chatLine("a"), R"({"message":{"content":5}})"}, {{"a", ""}},
                    End::malformed},
        GrammarCase{"ndjsonErrorLine", true, {R"({"error":"model not found"})"}, {}, End::streamError}),
    [](const auto& caseInfo) { return std::string(caseInfo.param.name); });

TEST_F(AiServiceStream, HandsEachTokenOnAsItArrives) {
    // The reply stalls after its first line: the caller has the first token all the same.
    fake.on("POST", "/api/chat",
            FakeReply::ndjson({FakeOllama::chatLine("first"), FakeOllama::chatLine("never")}).stalledAfter(1));
    // The service is a temporary that is gone after this statement, while the stream is read
    // later, so the generator has to hold what it needs itself.
    auto generator = service().streamChat(token, AiFeature::chat, twoMessages(), ollama());
    // Asks for the first element alone; draining the stream would wait for a line that is held
    // back.
    const auto first = testing::awaitTask([&]() -> QCoro::Task<QString> {
        auto it = co_await generator.begin();
        co_return (*it).content;
    }());
    EXPECT_EQ(first, "first");
    // The reply is still open, so it is the cancel that makes the client close the connection.
    token.cancel("stop");
    EXPECT_TRUE(fake.waitForClosedByClient(1));
}

TEST_F(AiServiceStream, AStallAfterTheHeadersIsAGenerationTimeOutWithoutOutput) {
    // With 0 chunks let through, the fake sends the headers and then nothing, so no delta exists
    // when the budget runs out.
    fake.on("POST", "/v1/chat/completions", FakeReply::sse({hi}).stalledAfter(0));
    // The hand-moved clock stands still in this test, so the 200 milliseconds have to pass in real
    // time.
    const Streamed result = stream(service(nullptr, nullptr, milliseconds(200)), openAi());
    ASSERT_NE(result.failure<AiGenerationTimeoutException>(), nullptr);
    EXPECT_EQ(result.failure<AiGenerationTimeoutException>()->duration(), milliseconds(200));
    EXPECT_FALSE(result.failure<AiGenerationTimeoutException>()->stillGenerating());
}

TEST_F(AiServiceStream, AReplyLongerThanTheBudgetFailsAtTheNextLine) {
    fake.on("POST", "/v1/chat/completions", FakeReply::sse({hi, hi, "[DONE]"}));
    // The first delta moves the clock 61 seconds on, past the budget of 60. The next line then
    // ends the stream, so the second Hi is never handed on.
    const Streamed result = stream(service(nullptr, nullptr, seconds(60)), openAi(), AiFeature::chat,
                                   [this](const ChatDelta&) { clock.advance(seconds(61)); });
    EXPECT_EQ(result.deltas.size(), 1u);
    ASSERT_NE(result.failure<AiGenerationTimeoutException>(), nullptr);
    EXPECT_TRUE(result.failure<AiGenerationTimeoutException>()->stillGenerating());
}

// The net layer keeps exactly the first 65,535 bytes of an error body.
TEST_F(AiServiceStream, AnErrorStatusCarriesItsBodyCutAt64KiB) {
    QList<FakeChunk> chunks;
    // Ten pieces of 10000 bytes make 100000, well past the limit, and chunked transfer announces
    // no total length up front.
    for (int i = 0; i < 10; ++i)
        chunks.append({QByteArray(10000, 'x')});
    FakeReply reply;
    reply.status = 500;
    reply.chunked = true;
    reply.chunks = chunks;
    fake.on("POST", "/v1/chat/completions", reply);
    const Streamed result = stream(service(), openAi());
    const auto* failure = result.failure<platform::HttpFailure>();
    ASSERT_NE(failure, nullptr);
    EXPECT_EQ(failure->statusCode(), 500);
    EXPECT_EQ(failure->response()->body.size(), platform::errorBodyLimit);
    EXPECT_TRUE(logText().contains("[ai] POST /chat/completions returned HTTP 500"));
    EXPECT_FALSE(logText().contains("error body truncated"));
}

TEST_F(AiServiceStream, AServerMessageInAnErrorBodyReachesTheCaller) {
    fake.on("POST", "/api/chat", FakeReply::json(R"({"error":"model 'test-model' not found"})", 404));
    const Streamed result = stream(service(), ollama());
    const auto* failure = result.failure<platform::HttpFailure>();
    ASSERT_NE(failure, nullptr);
    // The body is passed on unchanged, so the caller can read the server's own words from it.
    EXPECT_EQ(failure->response()->bodyText(), R"({"error":"model 'test-model' not found"})");
}

TEST_F(AiServiceStream, AServerThatIsDownFailsWithTheConnectionFailureLogged) {
    AiSettings settings;
    {
        // Started and destroyed just to get a port where nothing listens any more; the address has
        // to be read before the block ends.
        FakeOllama closed;
        settings = serviceSettings("lmstudio", closed.openAiBaseUrl());
    }
    const Streamed result = stream(service(), settings);
    ASSERT_NE(result.failure<platform::HttpFailure>(), nullptr);
    EXPECT_TRUE(logText().contains("[ai] POST /chat/completions failed (connection error)")) << logText().toStdString();
}

// 0.0.0.0 is public by the cleartext rule, yet reaches the fake on this machine if a request went out.
TEST_F(AiServiceStream, PlainHttpToAPublicHostIsRefusedBeforeAnythingIsSent) {
    const QString publicBase = QStringLiteral("http://0.0.0.0:%1/v1").arg(fake.port());
    const Streamed result = stream(service(), serviceSettings("lmstudio", publicBase));
    ASSERT_NE(result.failure<CleartextBlockedException>(), nullptr);
    // The cleartext check comes before the record hook as well, so a refused request does not
    // count as using the model.
    EXPECT_TRUE(used.empty());
    EXPECT_TRUE(fake.requests().isEmpty());
}

TEST_F(AiServiceStream, TheOffloadedNoticeLastsUntilTheStreamEndsFailsOrIsDropped) {
    ModelActivityNotifier activity;
    auto fitter = std::make_shared<FixedFitter>(ContextFit{true, 16384});
    fake.on("POST", "/api/chat", FakeReply::ndjson({FakeOllama::chatLine("a"), FakeOllama::chatLine("b", {}, true)}));
    // Sampled inside the stream, because the notice is already gone when the stream returns.
    std::vector<bool> shownWhileStreaming;
    const Streamed ended = stream(service(fitter, &activity), ollama(), AiFeature::chat,
                                  [&](const ChatDelta&) { shownWhileStreaming.push_back(activity.value().has_value()); });
    ASSERT_FALSE(ended.error);
    EXPECT_EQ(shownWhileStreaming, (std::vector<bool>{true, true}));
    EXPECT_EQ(activity.value(), std::nullopt);

    fake.on("POST", "/api/chat", FakeReply::ndjson({R"({"error":"boom"})"}));
    // A failed stream must clear the notice too. The reply set just above replaces the earlier one
    // for this route.
    EXPECT_TRUE(stream(service(fitter, &activity), ollama()).error);
    EXPECT_EQ(activity.value(), std::nullopt);

    fake.on("POST", "/api/chat", FakeReply::ndjson({FakeOllama::chatLine("a"), FakeOllama::chatLine("b")}).stalledAfter(1));
    {
        auto generator = service(fitter, &activity).streamChat(token, AiFeature::chat, twoMessages(), ollama());
        // Reads one element and leaves the generator suspended in the middle of the reply, with
        // the notice still up. The end of this block destroys the generator, and that alone has to
        // clear the notice.
        testing::awaitTask([&]() -> QCoro::Task<void> { co_await generator.begin(); }());
        ASSERT_TRUE(activity.value().has_value());
        EXPECT_EQ(activity.value()->kind, ModelActivityKind::offloaded);
    }
    EXPECT_EQ(activity.value(), std::nullopt);

    // LM Studio's service has no activity holder: nothing is shown there.
    fake.on("POST", "/v1/chat/completions", FakeReply::sse({hi, "[DONE]"}));
    // The fitter still reports an offloaded model, so it is the null activity that keeps the
    // notice away.
    const Streamed lmStudio = stream(service(fitter, nullptr), openAi(), AiFeature::chat,
                                     [&](const ChatDelta&) { EXPECT_FALSE(activity.value().has_value()); });
    EXPECT_FALSE(lmStudio.error);
}

TEST_F(AiServiceStream, AFittersRefusalFailsTheStreamBeforeARequest) {
    class Refusing : public ContextWindowFitter {
        QCoro::Task<ContextFit> ensureRoomFor(int tokens, AiSettings) override {
            // The co_return after the throw is never reached, but it makes the function a
            // coroutine, so the exception is kept in the task and comes out where the service
            // awaits it.
            throw AiPromptTooLargeException(tokens, 4096);
            co_return {};
        }
    };
    const Streamed result = stream(service(std::make_shared<Refusing>()), ollama());
    ASSERT_NE(result.failure<AiPromptTooLargeException>(), nullptr);
    EXPECT_TRUE(fake.requestsTo("/api/chat").isEmpty());
}

// ---- bounds, foreign replies and cancelling ----

// A stream that passes a bound: what it hands on before, and the bound it ends with.
struct BoundCase {
    const char* name;
    bool native;
    AiReplyLimits limits;
    FakeReply reply;
    std::vector<ChatDelta> deltas;
    AiReplyTooLargeException::Part part;
};

// GoogleTest finds this through the type's namespace and prints the case by name; without it a
// failure would dump the raw bytes of the struct.
void PrintTo(const BoundCase& c, std::ostream* os) {
    *os << c.name;
}

class ReplyBounds : public AiServiceStream, public ::testing::WithParamInterface<BoundCase> {};

TEST_P(ReplyBounds, EndTheStreamWithWhatArrivedUpToThem) {
    const BoundCase& c = GetParam();
    // The server would go on for ever after what it sends.
    FakeReply reply = c.reply;
    // Stalls after the last chunk, so the fake keeps the connection open and a close has to come
    // from the client.
    reply.stalledAfter(int(reply.chunks.size()));
    fake.on("POST", c.native ? "/api/chat" : "/v1/chat/completions", reply);
    const AiService bounded(nullptr, nullptr, nullptr, AiServiceTiming{clock.fn(), seconds(300)}, c.limits);
    const Streamed result = stream(bounded, c.native ? ollama() : openAi());
    EXPECT_EQ(result.deltas, c.deltas);
    const auto* failure = result.failure<AiReplyTooLargeException>();
    ASSERT_NE(failure, nullptr);
    EXPECT_EQ(failure->part(), c.part);
    // Reading stopped there: the program closed the connection.
    EXPECT_TRUE(fake.waitForClosedByClient(1));
    EXPECT_TRUE(logText().contains("past its bound of")) << logText().toStdString();
}

// Each set leaves one bound far out of reach, so a case can hit just the other one. 200 bytes
// leave room for the ok line but not for 300 times x.
const AiReplyLimits smallLines{.replyChars = 1'000'000, .lineBytes = 200};
const AiReplyLimits shortReply{.replyChars = 8, .lineBytes = 1'000'000};

// In the endless line the first 150 bytes stay under 200 and the second 150 pass it, with no
// newline seen. For the whole reply the bound is 8 characters: why takes 3, so of the 6 in answer
// just 5 fit, giving answe, and more is never handed on.
INSTANTIATE_TEST_SUITE_P(
    Table, ReplyBounds,
    ::testing::Values(
        BoundCase{"ndjsonLine",
                  true,
                  smallLines,
                  FakeReply::ndjson({FakeOllama::chatLine("ok"), FakeOllama::chatLine(QString(300, 'x')),
                                     FakeOllama::chatLine("later")}),
                  {{"ok", ""}},
                  AiReplyTooLargeException::Part::line},
        BoundCase{"sseLine",
                  false,
                  smallLines,
                  FakeReply::sse({FakeOllama::completionDelta("ok"),
                                  FakeOllama::completionDelta(QString(300, 'x')), "[DONE]"}),
                  {{"ok", ""}},
                  AiReplyTooLargeException::Part::line},
        // The line never ends and the server never stops: the bound ends it, not the end of the line.
        BoundCase{"aLineThatNeverEnds",
                  true,
                  smallLines,
                  FakeReply::stream({FakeOllama::chatLine("ok") + "\n", QByteArray(150, 'x'),
                                     QByteArray(150, 'x')}),
                  {{"ok", ""}},
                  AiReplyTooLargeException::Part::line},
        // Reasoning counts too; the delta that crosses the bound is cut to fit it.
        BoundCase{"theReply",
                  true,
                  shortReply,
                  FakeReply::ndjson({FakeOllama::chatLine({}, "why"), FakeOllama::chatLine("answer"),
                                     FakeOllama::chatLine("more")}),
                  {{"", "why"}, {"answe", ""}},
                  AiReplyTooLargeException::Part::reply}),
    [](const auto& caseInfo) { return std::string(caseInfo.param.name); });

// A server that answers with something other than a model's stream is said to be no model.
struct ForeignCase {
    const char* name;
    bool native;
    FakeReply reply;
    bool webPage;
};

void PrintTo(const ForeignCase& c, std::ostream* os) {
    *os << c.name;
}

class ForeignReplies : public AiServiceStream, public ::testing::WithParamInterface<ForeignCase> {};

TEST_P(ForeignReplies, AreNoModelReply) {
    const ForeignCase& c = GetParam();
    fake.on("POST", c.native ? "/api/chat" : "/v1/chat/completions", c.reply);
    const Streamed result = stream(service(), c.native ? ollama() : openAi());
    // Nothing of the foreign text may reach the caller as an answer.
    EXPECT_TRUE(result.deltas.empty());
    const auto* failure = result.failure<AiNotModelReplyException>();
    ASSERT_NE(failure, nullptr);
    EXPECT_EQ(failure->webPage(), c.webPage);
}

const QByteArray signInPage = "<!DOCTYPE html>\n<html>\n<body>Sign in</body>\n</html>\n";

// The page sent as application/json is still reported as a web page, so the content type alone
// does not decide. Plain text is no model reply either, but webPage stays false.
INSTANTIATE_TEST_SUITE_P(
    Table, ForeignReplies,
    ::testing::Values(
        ForeignCase{"htmlToOllama", true, FakeReply::text(signInPage, 200, "text/html"), true},
        ForeignCase{"htmlToLmStudio", false, FakeReply::text(signInPage, 200, "text/html; charset=utf-8"),
                    true},
        ForeignCase{"htmlLabelledAsJson", true, FakeReply::text(signInPage, 200, "application/json"), true},
        ForeignCase{"plainText", false, FakeReply::text("hello there\nhow are you\n", 200), false}),
    [](const auto& caseInfo) { return std::string(caseInfo.param.name); });

TEST_F(AiServiceStream, AModelThatSaysNothingIsStillAnEmptyReply) {
    // One unreadable line does not make the server foreign: the done line belongs to the model's
    // grammar, so the reply counts as empty.
    fake.on("POST", "/api/chat", FakeReply::ndjson({"{oops", R"({"done":true})"}));
    EXPECT_NE(stream(service(), ollama()).failure<AiEmptyReplyException>(), nullptr);
}

// A fitter that holds the request until the test opens its gate, as a model load does for minutes.
class GatedFit : public ContextWindowFitter {
public:
    QCoro::Task<ContextFit> ensureRoomFor(int, AiSettings) override {
        // Counted before the wait, so a test can tell that the request has reached the fitter.
        ++asked;
        co_await testing::passThrough(&gate);
        co_return ContextFit{};
    }
    testing::Gate gate;
    int asked = 0;
};

TEST_F(AiServiceStream, ACancelEndsTheStreamWhileTheFitterStillWorks) {
    auto fitter = std::make_shared<GatedFit>();
    auto generator = service(fitter).streamChat(token, AiFeature::chat, twoMessages(), ollama());
    bool ended = false;
    std::exception_ptr error;
    auto reading = [&]() -> QCoro::Task<void> {
        try {
            co_await generator.begin();
        } catch (...) {
            error = std::current_exception();
        }
        ended = true;
    }();
    // The stream ran up to the shut gate without a turn of the event loop, so the cancel below
    // hits it while the fitter works.
    ASSERT_EQ(fitter->asked, 1);
    token.cancel("user_cancelled");
    // The gate is still shut: the stream ended on the cancel alone.
    EXPECT_TRUE(ended);
    ASSERT_TRUE(error);
    EXPECT_THROW(std::rethrow_exception(error), platform::CancelledError);
    // Lets the late fitter finish and the pending events run, because a request wrongly sent after
    // the cancel would show up at this point.
    fitter->gate.open();
    testing::drainEvents();
    EXPECT_TRUE(fake.requestsTo("/api/chat").isEmpty());
}

TEST_F(AiServiceStream, ACancelAbortsTheModelListing) {
    fake.on("GET", "/v1/models", FakeReply::silent());
    bool ended = false;
    ModelListResult listed;
    auto listing = [&]() -> QCoro::Task<void> {
        listed = co_await service().listModels(openAi(), token);
        ended = true;
    }();
    // The request has to be with the fake first; an earlier cancel would test a request that was
    // never sent.
    ASSERT_TRUE(fake.waitForRequests(1));
    token.cancel("user_cancelled");
    ASSERT_TRUE(QTest::qWaitFor([&] { return ended; }, 5000));
    // The failure is put into the result instead of being thrown. Here the cancel broke an HTTP
    // request, so it appears as HttpFailure and not as the CancelledError of the stream above.
    ASSERT_TRUE(listed.error);
    EXPECT_THROW(std::rethrow_exception(listed.error), platform::HttpFailure);
    EXPECT_TRUE(fake.waitForClosedByClient(1));
}

// ---- listing and the test completion ----

TEST_F(AiServiceStream, ListModelsSortsTheIdsAndSkipsEntriesWithout) {
    // Left out are the entry without an id, the one with a null id and the bare 7; b and a come
    // back as a, b.
    fake.on("GET", "/v1/models", FakeReply::json(R"({"data":[{"id":"b"},{"id":"a"},{"name":"x"},{"id":null},7]})"));
    const ModelListResult result = testing::awaitTask(service().listModels(openAi()));
    EXPECT_FALSE(result.error);
    EXPECT_EQ(result.models, (QStringList{"a", "b"}));
    EXPECT_TRUE(logText().contains("[ai] models lmstudio: 2 available"));
    // Listing does not count as using a model, so the record hook stays silent.
    EXPECT_TRUE(used.empty());

    fake.on("GET", "/v1/models", FakeReply::json(R"({"object":"list"})"));
    EXPECT_EQ(testing::awaitTask(service().listModels(openAi())).models, QStringList());
    fake.on("GET", "/v1/models", FakeReply::json(R"({"data":[{"id":5}]})"));
    // An id of the wrong type is a failure, unlike a null one. It is checked on fetchModels, whose
    // task itself fails, where listModels hands the error back in its result.
    EXPECT_TRUE(testing::waitForOutcome(service().fetchModels(openAi())).error);
}

TEST_F(AiServiceStream, ListModelsAnswersAnErrorWhenTheServerIsDown) {
    AiSettings settings;
    {
        FakeOllama closed;
        settings = serviceSettings("ollama", closed.openAiBaseUrl());
    }
    const ModelListResult result = testing::awaitTask(service().listModels(settings));
    EXPECT_TRUE(result.error);
    EXPECT_TRUE(result.models.isEmpty());
    EXPECT_TRUE(logText().contains("[ai] listing models failed for ollama at " + settings.baseUrl));
}

TEST_F(AiServiceStream, ProbeCompletionSendsPingAndReadsTheFirstChoice) {
    fake.on("POST", "/v1/chat/completions", FakeReply::json(R"({"choices":[{"message":{"content":"p"}}]})"));
    // The probe uses the OpenAI route for an Ollama provider too, and returns the text of the
    // first choice.
    EXPECT_EQ(testing::awaitTask(service().probeCompletion(token, seconds(5), ollama())), "p");
    // One token is enough to show that the model answers, so the probe asks for no more and does
    // not stream.
    EXPECT_EQ(bodyOf("/v1/chat/completions").dump(),
              R"({"model":"test-model","stream":false,"max_tokens":1,"messages":[{"role":"user","content":"ping"}]})");
    EXPECT_EQ(used, std::vector<QString>{"test-model"});

    fake.on("POST", "/v1/chat/completions", FakeReply::json(R"({"choices":[]})"));
    // Empty choices are a valid answer without text; the reply below has no choices member at all
    // and is a failure.
    EXPECT_EQ(testing::awaitTask(service().probeCompletion(token, seconds(5), ollama())), "");

    fake.on("POST", "/v1/chat/completions", FakeReply::json(R"({"id":"x"})"));
    const auto outcome = testing::waitForOutcome(service().probeCompletion(token, seconds(5), ollama()));
    ASSERT_TRUE(outcome.error);
    EXPECT_TRUE(outcome.error->contains("The server answered without a \"choices\" array — it may not be an "
                                        "OpenAI-compatible endpoint."))
        << outcome.error->toStdString();
}

// Every request to a runtime names the program and its version, as the updater's does.
TEST_F(AiServiceStream, EveryRequestToARuntimeNamesTheProgram) {
    // The models listing and the loaded-models query get no reply of their own here, as what
    // counts is the request the fake recorded.
    fake.on("POST", "/api/chat", FakeReply::ndjson({FakeOllama::chatLine("ok", {}, true)}));
    fake.on("POST", "/v1/chat/completions", FakeReply::json(R"({"choices":[]})"));
    ASSERT_FALSE(stream(service(), ollama()).error);
    testing::awaitTask(service().listModels(ollama()));
    testing::awaitTask(service().probeCompletion(token, seconds(5), ollama()));
    // This client sends its request without going through the service, so the header has to be
    // present on that way too.
    OllamaClient runtime(localRuntimeHttpClient());
    testing::awaitTask(runtime.loadedModels(fake.openAiBaseUrl()));

    const QByteArray expected = "Idealoom/" + currentPackageInfo().version.toUtf8();
    for (const QByteArray path : {"/api/chat", "/v1/models", "/v1/chat/completions", "/api/ps"}) {
        ASSERT_EQ(fake.requestsTo(path).size(), 1) << path.toStdString();
        EXPECT_EQ(fake.requestsTo(path).first().header("User-Agent"), expected) << path.toStdString();
    }
}

}  // namespace
}  // namespace idealoom
