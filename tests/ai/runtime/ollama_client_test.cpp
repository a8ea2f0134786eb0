/*
 * Tests the Ollama client, first the parts that need no server (request building, client options,
 * address trimming), then its operations against a fake one. A test scripts a route on the fake,
 * awaits an operation, and compares the answer, the recorded requests or the log. The queries turn
 * a failure into a neutral value such as false, empty or none. A pull is a stream instead: the
 * server's error line arrives as an item, while a failed or cancelled transfer ends the stream
 * with an exception, which drainStream keeps as text.
 */
#include "ai/runtime/ollama_client.h"

#include <gtest/gtest.h>

#include <QJsonDocument>
#include <QJsonObject>

#include "ai/runtime/runtime_fakes_fixture.h"
#include "core/crypto/crypto_fixture.h"
#include "core/full_version.h"
#include "platform/net/http_failure.h"
#include "support/async_helpers.h"
#include "support/fake_ollama_fixture.h"

namespace idealoom {
namespace {

using testing::FakeOllama;
using testing::FakeReply;

struct RequestCase {
    const char* name;
    OllamaOperation operation;
    QByteArray method;
    QString path;
    QByteArray body;
    std::optional<std::chrono::milliseconds> send;
    std::optional<std::chrono::milliseconds> receive;
    std::optional<qint64> bodyLimit;  // none: a stream
};

class OllamaRequests : public ::testing::TestWithParam<RequestCase> {};

// A model list or a model's details, and the small answers.
constexpr qint64 kOllamaListBound = 4 * 1024 * 1024;
constexpr qint64 kOllamaSmallBound = 1024 * 1024;

// Every operation's request, exactly: method, address under the native root, body and time limits.
TEST_P(OllamaRequests, MatchTheOperationTable) {
    const auto request = OllamaClient::requestFor(GetParam().operation, " http://localhost:11434/V1/ ", "qwen2.5:7b");
    EXPECT_EQ(request.method, GetParam().method);
    EXPECT_EQ(request.url, "http://localhost:11434" + GetParam().path);
    // Compared byte for byte, so the order of the JSON members counts as well.
    EXPECT_EQ(request.body, GetParam().body);
    EXPECT_EQ(request.budgets.send, GetParam().send);
    EXPECT_EQ(request.budgets.receive, GetParam().receive);
    EXPECT_FALSE(request.budgets.total.has_value());
    EXPECT_EQ(request.bodyLimit, GetParam().bodyLimit);
}

// isReachable, hasModel and installedSizes fetch the same list, but the first gives up after 3
// seconds and the others after 10. Unloading goes through /api/generate with an empty prompt and
// keep_alive 0. The pullModel row leaves out its last field, which therefore stays empty and
// stands for a stream without a body limit.
INSTANTIATE_TEST_SUITE_P(
    Table, OllamaRequests,
    ::testing::Values(RequestCase{"isReachable", OllamaOperation::isReachable, "GET", "/api/tags", "",
                                  std::nullopt, std::chrono::seconds(3), kOllamaListBound},
                      RequestCase{"hasModel", OllamaOperation::hasModel, "GET", "/api/tags", "", std::nullopt,
                                  std::chrono::seconds(10), kOllamaListBound},
                      RequestCase{"installedSizes", OllamaOperation::installedSizes, "GET", "/api/tags", "",
                                  std::nullopt, std::chrono::seconds(10), kOllamaListBound},
                      RequestCase{"loadedModels", OllamaOperation::loadedModels, "GET", "/api/ps", "",
                                  std::nullopt, std::chrono::seconds(5), kOllamaSmallBound},
                      RequestCase{"residentModel", OllamaOperation::residentModel, "GET", "/api/ps", "",
                                  std::nullopt, std::chrono::seconds(5), kOllamaSmallBound},
                      RequestCase{"kvBytesPerToken", OllamaOperation::kvBytesPerToken, "POST", "/api/show",
                                  R"({"model":"qwen2.5:7b"})", std::nullopt, std::chrono::seconds(10),
                                  kOllamaListBound},
                      RequestCase{"unloadModel", OllamaOperation::unloadModel, "POST", "/api/generate",
                                  R"({"model":"qwen2.5:7b","prompt":"","keep_alive":0,"stream":false})",
                                  std::chrono::seconds(5), std::chrono::seconds(15), kOllamaSmallBound},
                      RequestCase{"pullModel", OllamaOperation::pullModel, "POST", "/api/pull",
                                  R"({"name":"qwen2.5:7b","stream":true})", std::chrono::seconds(30),
                                  std::chrono::seconds(7200)}),
    [](const auto& caseInfo) { return std::string(caseInfo.param.name); });

TEST(LocalRuntimeHttpClient, SetsOnlyTheConnectLimitAndNamesTheProgram) {
    const auto client = localRuntimeHttpClient();
    // Only connecting is limited client-wide; send and receive limits differ per operation and
    // come with the request.
    EXPECT_EQ(client.options().budgets.connect, std::chrono::seconds(5));
    EXPECT_FALSE(client.options().budgets.send.has_value());
    EXPECT_FALSE(client.options().budgets.receive.has_value());
    // No base address is needed, because requestFor already puts a full URL into the request.
    EXPECT_TRUE(client.options().baseUrl.isEmpty());
    EXPECT_EQ(client.options().headers,
              (platform::HttpHeaders{{"User-Agent", "Idealoom/" + currentPackageInfo().version.toUtf8()}}));
}

struct StripCase {
    const char* name;
    QString url;
    QString root;
};

class StripV1Suffix : public ::testing::TestWithParam<StripCase> {};

TEST_P(StripV1Suffix, RemovesOneFinalV1) { EXPECT_EQ(stripV1Suffix(GetParam().url), GetParam().root); }

INSTANTIATE_TEST_SUITE_P(Cases, StripV1Suffix,
                         ::testing::Values(StripCase{"default", "http://localhost:11434/v1", "http://localhost:11434"},
                                           StripCase{"blanksAndSlashes", "  http://localhost:11434/v1// ", "http://localhost:11434"},
                                           StripCase{"capitals", "http://Host:11434/V1", "http://Host:11434"},
                                           StripCase{"onlyOne", "http://h/v1/v1", "http://h/v1"},
                                           StripCase{"justV1", "/v1", ""},
                                           StripCase{"noSlash", "v1", "v1"},
                                           StripCase{"short", " a/ ", "a"},
                                           StripCase{"noV1", "http://h:1/api/", "http://h:1/api"}),
                         [](const auto& caseInfo) { return std::string(caseInfo.param.name); });

class OllamaClientTest : public testing::CryptoFixture {
protected:
    QString base() const { return fake.openAiBaseUrl(); }
    // Public by the cleartext rule, yet it reaches the fake on this machine if a request went out.
    QString publicBase() const { return QStringLiteral("http://0.0.0.0:%1/v1").arg(fake.port()); }

    FakeOllama fake;
    OllamaClient client{localRuntimeHttpClient()};
};

TEST_F(OllamaClientTest, HasModelComparesIdsExactlyAndReadsModelWhenNameIsNull) {
    // The first two ids differ from qwen2.5:7b by a suffix and by case, the 3 is no object, and
    // the last entry has a null name, so its model field has to serve as the id.
    fake.on("GET", "/api/tags",
            FakeReply::json(R"({"models":[{"name":"qwen2.5:7b-instruct"},{"name":"Qwen2.5:7B"},3,)"
                            R"({"name":null,"model":"mistral:7b","size":4372824384}]})"));
    EXPECT_FALSE(testing::awaitTask(client.hasModel(base(), "qwen2.5:7b")));
    EXPECT_TRUE(testing::awaitTask(client.hasModel(base(), "mistral:7b")));
    // Entries without a size are left out. 4372824384 is above 4294967296, so a 32-bit size would
    // not hold it.
    EXPECT_EQ(testing::awaitTask(client.installedSizes(base())), (std::map<QString, std::int64_t>{{"mistral:7b", 4372824384}}));
}

TEST_F(OllamaClientTest, LoadedModelsAndTheResidentEntry) {
    fake.setResident({{"qwen2.5:7b", 8192, 5000000000, 4000000000}, {"mistral:7b", 4096, 1, 1}});
    EXPECT_EQ(testing::awaitTask(client.loadedModels(base())), (QStringList{"qwen2.5:7b", "mistral:7b"}));
    EXPECT_EQ(testing::awaitTask(client.residentModel(base(), "qwen2.5:7b")),
              (OllamaClient::ResidentModel{8192, 5000000000, 4000000000}));
    EXPECT_FALSE(testing::awaitTask(client.residentModel(base(), "gemma4:e4b")).has_value());
}

struct KvCase {
    const char* name;
    QByteArray modelInfo;
    std::optional<std::int64_t> bytes;
};

class OllamaKvBytes : public OllamaClientTest, public ::testing::WithParamInterface<KvCase> {};

TEST_P(OllamaKvBytes, FromTheArchitectureNumbers) {
    fake.setModelInfo("qwen2.5:7b", GetParam().modelInfo);
    EXPECT_EQ(testing::awaitTask(client.kvBytesPerToken(base(), "qwen2.5:7b")), GetParam().bytes);
}

// The result is blocks times KV heads times key length times 4: 32 * 8 * 128 * 4 = 131072, and 2 *
// 1 * 64 * 4 = 512. A missing key length is replaced by embedding length over head count, 4096 /
// 32 = 128, so a head count of 0 has to give none instead of a division by zero. The second reply
// has no general.architecture, so the numbers must be found without it. The text value of
// a.block_count is passed over and b.block_count is used.
INSTANTIATE_TEST_SUITE_P(
    Replies, OllamaKvBytes,
    ::testing::Values(
        KvCase{"keyLength",
               R"({"general.architecture":"llama","general.parameter_count":8030261248,"llama.block_count":32,)"
               R"("llama.context_length":131072,"llama.embedding_length":4096,"llama.attention.head_count":32,)"
               R"("llama.attention.head_count_kv":8,"llama.attention.key_length":128,"llama.vocab_size":128256})",
               131072},
        KvCase{"fromEmbeddingLength",
               R"({"qwen2.block_count":32,"qwen2.attention.head_count_kv":8,"qwen2.embedding_length":4096,)"
               R"("qwen2.attention.head_count":32})",
               131072},
        KvCase{"aNonNumberIsPassedOver", R"({"a.block_count":"many","b.block_count":2,"b.attention.head_count_kv":1,)"
                                         R"("b.attention.key_length":64})",
               512},
        KvCase{"headCountZero", R"({"x.block_count":32,"x.attention.head_count_kv":8,"x.embedding_length":4096,"x.attention.head_count":0})",
               std::nullopt},
        KvCase{"noBlockCount", R"({"x.attention.head_count_kv":8,"x.attention.key_length":128})", std::nullopt},
        KvCase{"notAnObject", R"("nothing")", std::nullopt}),
    [](const auto& caseInfo) { return std::string(caseInfo.param.name); });

TEST_F(OllamaClientTest, UnloadCountsOnlyADoneReply) {
    fake.setResident({{"qwen2.5:7b"}});
    EXPECT_TRUE(testing::awaitTask(client.unloadModel(base(), "qwen2.5:7b")));
    EXPECT_TRUE(fake.resident().isEmpty());

    // An answered request is not enough: without done set to true, the unload counts as failed and
    // is logged.
    fake.on("POST", "/api/generate", FakeReply::json(R"({"done":false})"));
    EXPECT_FALSE(testing::awaitTask(client.unloadModel(base(), "qwen2.5:7b")));
    EXPECT_TRUE(logText().contains("[ollama] eviction of qwen2.5:7b was not acknowledged (reply did not report done)"));

    // The same kind of JSON sent as plain text still counts, so the reply is judged by its body
    // and not by its type.
    fake.on("POST", "/api/generate", FakeReply::text(R"({"done":true})"));
    EXPECT_TRUE(testing::awaitTask(client.unloadModel(base(), "qwen2.5:7b")));

    // Cleared so that the empty list below speaks for the blank model name alone.
    fake.clearRequests();
    EXPECT_FALSE(testing::awaitTask(client.unloadModel(base(), "   ")));
    EXPECT_TRUE(fake.requests().isEmpty());
}

TEST_F(OllamaClientTest, ReachableOnAnyTwoHundredAndNotOnAFailure) {
    EXPECT_TRUE(testing::awaitTask(client.isReachable(base())));
    // The body is valid JSON, so the status alone makes this a failure.
    fake.on("GET", "/api/tags", FakeReply::json("{}", 503));
    EXPECT_FALSE(testing::awaitTask(client.isReachable(base())));
}

TEST_F(OllamaClientTest, FailuresAnswerTheNeutralValue) {
    // One route fails by its body, which is not JSON, the other by its status.
    fake.on("GET", "/api/tags", FakeReply::text("<html>"));
    fake.on("GET", "/api/ps", FakeReply::json("{}", 500));
    EXPECT_FALSE(testing::awaitTask(client.hasModel(base(), "m")));
    EXPECT_TRUE(testing::awaitTask(client.installedSizes(base())).empty());
    EXPECT_TRUE(testing::awaitTask(client.loadedModels(base())).isEmpty());
    EXPECT_FALSE(testing::awaitTask(client.residentModel(base(), "m")).has_value());
}

// Plain HTTP to a public host: nothing is sent, whichever operation asks.
TEST_F(OllamaClientTest, CleartextToAPublicHostIsRefusedWithoutARequest) {
    EXPECT_FALSE(testing::awaitTask(client.isReachable(publicBase())));
    EXPECT_FALSE(testing::awaitTask(client.hasModel(publicBase(), "m")));
    EXPECT_TRUE(testing::awaitTask(client.installedSizes(publicBase())).empty());
    EXPECT_TRUE(testing::awaitTask(client.loadedModels(publicBase())).isEmpty());
    EXPECT_FALSE(testing::awaitTask(client.residentModel(publicBase(), "m")).has_value());
    EXPECT_FALSE(testing::awaitTask(client.kvBytesPerToken(publicBase(), "m")).has_value());
    EXPECT_FALSE(testing::awaitTask(client.unloadModel(publicBase(), "m")));
    // The refused pull does not throw: its stream gives one item that carries the error.
    const auto pulled = QCoro::waitFor(testing::drainStream(client.pullModel(publicBase(), "m", {})));
    ASSERT_EQ(pulled.items.size(), 1u);
    EXPECT_TRUE(pulled.items[0].error->contains("clear text"));
    EXPECT_TRUE(fake.requests().isEmpty());
    const QString log = logText();
    EXPECT_TRUE(log.contains("[ollama] " + publicBase() + " refused: cleartext to a public host"));
    EXPECT_TRUE(log.contains("[ollama] refusing cleartext /api/ps at " + publicBase()));
    EXPECT_TRUE(log.contains("[ollama] refusing cleartext unload at " + publicBase()));
    EXPECT_TRUE(log.contains("[ollama] refusing cleartext /api/tags at " + publicBase()));
    EXPECT_TRUE(log.contains("[ollama] refusing cleartext /api/pull at " + publicBase()));
}

TEST_F(OllamaClientTest, PullJoinsSplitLinesAndEndsAtSuccess) {
    // The second JSON line is cut inside the key completed, so neither half parses alone and the
    // client has to join chunks up to a newline. The doubled newline leaves an empty line, which
    // gives no item. The last line comes after success and must not show up.
    fake.on("POST", "/api/pull",
            FakeReply::stream({R"({"status":"pulling manifest"})"
                               "\n"
                               R"({"status":"pulling 1a2b","digest":"sha256:1a2b","comp)",
                               R"(leted":1024,"total":4096.9})"
                               "\n\n",
                               R"({"status":"success"})"
                               "\n",
                               R"({"status":"never read"})"
                               "\n"}));
    const auto pulled = QCoro::waitFor(testing::drainStream(client.pullModel(base(), "qwen2.5:7b", {})));
    // gtest evaluates the streamed message only when the assertion fails, and then the error has a
    // value to dereference.
    ASSERT_FALSE(pulled.error.has_value()) << pulled.error->toStdString();
    ASSERT_EQ(pulled.items.size(), 3u);
    EXPECT_EQ(pulled.items[0].status, "pulling manifest");
    // The fraction is cut off, so 4096.9 in the reply becomes a total of 4096.
    PullProgress layer = PullProgress::measured("pulling 1a2b", 1024, 4096);
    layer.digest = "sha256:1a2b";
    EXPECT_EQ(pulled.items[1], layer);
    EXPECT_TRUE(pulled.items[2].done);
    const auto body = QJsonDocument::fromJson(fake.requestsTo("/api/pull").at(0).body).object();
    EXPECT_EQ(body, (QJsonObject{{"name", "qwen2.5:7b"}, {"stream", true}}));
    EXPECT_EQ(fake.requestsTo("/api/pull").at(0).header("Content-Type"), "application/json");
}

TEST_F(OllamaClientTest, PullErrorLineEndsTheStreamAndBadLinesAreSkipped) {
    fake.setPullLines({"not json", R"({"status":"pulling","error":"pull model manifest: file does not exist"})",
                       R"({"status":"success"})"});
    const auto pulled = QCoro::waitFor(testing::drainStream(client.pullModel(base(), "nope:1b", {})));
    // One item means that the bad line gave nothing and that the success after the error was not
    // delivered.
    ASSERT_EQ(pulled.items.size(), 1u);
    EXPECT_EQ(pulled.items[0].status, "pulling");
    EXPECT_EQ(pulled.items[0].error, "pull model manifest: file does not exist");
    EXPECT_TRUE(logText().contains("[ollama] pull of nope:1b reported: pull model manifest: file does not exist"));
}

TEST_F(OllamaClientTest, PullThatEndsWithoutSuccessHasNoDoneItemAndDropsTheUnendedLine) {
    // The success line has no newline after it, so it stays an unfinished line and is dropped.
    fake.on("POST", "/api/pull", FakeReply::stream({R"({"status":"pulling"})" "\n", R"({"status":"success"})"}));
    const auto pulled = QCoro::waitFor(testing::drainStream(client.pullModel(base(), "m", {})));
    // Such an end raises no error, so the missing done item is what tells a caller that the pull
    // was not completed.
    EXPECT_FALSE(pulled.error.has_value());
    ASSERT_EQ(pulled.items.size(), 1u);
    EXPECT_FALSE(pulled.items[0].done);
}

TEST_F(OllamaClientTest, APullTheServerRefusesFailsWithThePostForm) {
    fake.on("POST", "/api/pull", FakeReply::json(R"({"error":"no"})", 500));
    std::optional<platform::HttpFailure> failure;
    // drainStream would keep only the text, and the kind and status code are needed here. The
    // lambda's captures live in the temporary lambda object, not in the coroutine frame; waitFor
    // blocks until the task is done, so that object lasts long enough.
    QCoro::waitFor([&]() -> QCoro::Task<void> {
        auto stream = client.pullModel(base(), "m", {});
        try {
            // The generator is lazy and runs up to its first item here, so the refusal comes out
            // of begin() and not out of pullModel.
            co_await stream.begin();
        } catch (const platform::HttpFailure& f) {
            failure = f;
        }
    }());
    ASSERT_TRUE(failure.has_value());
    const QString url = fake.url("/api/pull");
    EXPECT_TRUE(failure->message().startsWith("POST " + url + " failed: "));
    EXPECT_EQ(failure->kind(), platform::HttpFailureKind::badResponse);
    EXPECT_EQ(failure->statusCode(), 500);
    EXPECT_TRUE(logText().contains("E [ollama] pull of m failed at " + url));
}

TEST_F(OllamaClientTest, APullBrokenOffMidBodyEndsWithThatFailure) {
    fake.on("POST", "/api/pull", FakeReply::stream({R"({"status":"pulling"})" "\n", R"({"status":"pul)"}).droppedAfter(1));
    const auto pulled = QCoro::waitFor(testing::drainStream(client.pullModel(base(), "m", {})));
    // The complete line was delivered before the break; the half line gives no item.
    EXPECT_EQ(pulled.items.size(), 1u);
    ASSERT_TRUE(pulled.error.has_value());
    // A break after the stream has started is passed on without the POST prefix that a refused
    // request gets.
    EXPECT_FALSE(pulled.error->contains("POST "));
}

TEST_F(OllamaClientTest, CancellingAPullStopsTheReading) {
    // After its first line the fake goes quiet, so without the cancel the next read would go on
    // waiting.
    fake.on("POST", "/api/pull", FakeReply::stream({R"({"status":"pulling"})" "\n"}).stalledAfter(1));
    platform::CancelToken cancel;
    std::vector<PullProgress> items;
    std::optional<QString> error;
    QCoro::waitFor([&]() -> QCoro::Task<void> {
        auto stream = client.pullModel(base(), "m", cancel);
        try {
            // The first item is awaited before the cancel, so the cancel hits a pull that is under
            // way, not one about to start.
            auto it = co_await stream.begin();
            items.push_back(*it);
            cancel.cancel("user stopped it");
            co_await ++it;
        } catch (const std::exception& e) {
            error = QString::fromUtf8(e.what());
        }
    }());
    EXPECT_EQ(items.size(), 1u);
    ASSERT_TRUE(error.has_value());
    EXPECT_TRUE(error->toLower().contains("cancel"));
}

}  // namespace
}  // namespace idealoom
