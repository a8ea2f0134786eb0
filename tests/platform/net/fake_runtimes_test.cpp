// The loopback fakes answer as the runtimes do where the program relies on them, so that the runtime
// clients' tests can trust them.

#include <gtest/gtest.h>

#include <QProcess>
#include <nlohmann/json.hpp>

#include "net_fixture.h"
#include "platform/net/line_reader.h"
#include "platform/net/websocket_session.h"
#include "support/fake_lm_studio_fixture.h"
#include "support/fake_lms_cli_fixture.h"
#include "support/fake_ollama_fixture.h"

namespace idealoom::platform::net_testing {
namespace {

using idealoom::testing::FakeChunk;
using idealoom::testing::FakeLmsCli;
using idealoom::testing::FakeLmsRun;
using idealoom::testing::FakeLmStudio;
using idealoom::testing::FakeLmStudioModel;
using idealoom::testing::FakeOllama;
using idealoom::testing::FakeOllamaModel;
using idealoom::testing::FakeOllamaResident;
using idealoom::testing::FakeReply;
using nlohmann::json;

// Text that is not JSON makes parse() throw, which fails the test that asked for it.
json jsonOf(const QByteArray& text) { return json::parse(text.toStdString()); }

// An error status ends send() as a failure instead of a reply, so tests that expect one go through
// failureOf and not through this helper.
json get(HttpClient& client, const QString& url) {
    return jsonOf(testing::awaitTask(client.send(HttpRequest::get(url))).body);
}

json post(HttpClient& client, const QString& url, const QByteArray& body) {
    return jsonOf(testing::awaitTask(client.send(HttpRequest::postJson(url, body))).body);
}

// Opens the reply as a stream, cuts it into SSE events or NDJSON lines and returns them parsed
// once the stream has ended. It suits only replies that end by themselves.
QList<json> streamed(HttpClient& client, const QString& url, const QByteArray& body, bool sse) {
    // The coroutine reaches url, body and client through this lambda's captures, so the lambda is
    // a named local that lives until awaitTask has finished the read.
    auto read = [&]() -> QCoro::Task<QList<QByteArray>> {
        HttpStream stream = co_await client.open(HttpRequest::postJson(url, body));
        // Not a conditional expression: g++ 12 destroys both arms' generators at the end of a coroutine.
        if (sse)
            co_return co_await collect(readSseData(std::move(stream.body)));
        co_return co_await collect(readNdjson(std::move(stream.body)));
    };
    QList<json> items;
    // The marker that closes an OpenAI-style event stream is not JSON and would make the parser
    // throw; it is kept as a plain string so that tests can check that it came last.
    for (const auto& item : testing::awaitTask(read()))
        items.append(item == "[DONE]" ? json("[DONE]") : jsonOf(item));
    return items;
}

// Walks through the routes in one sitting against one fake, so the order matters: the resident
// model has to be listed by /api/ps before the generate request below evicts it.
TEST(FakeRuntimesTest, OllamaAnswersItsNativeAndCompatibleApis) {
    FakeOllama ollama;
    ollama.setModels({{QStringLiteral("qwen2.5:7b"), 4683087332}});
    ollama.setResident({{QStringLiteral("qwen2.5:7b"), 8192, 6000000000, 5000000000}});
    // Model details are set per model name; /api/show hands them back under "model_info".
    ollama.setModelInfo(QStringLiteral("qwen2.5:7b"), R"({"qwen2.block_count":28})");
    HttpClient client;

    const json tags = get(client, ollama.url("/api/tags"));
    EXPECT_EQ(tags["models"][0]["name"], "qwen2.5:7b");
    EXPECT_EQ(tags["models"][0]["size"], 4683087332);
    const json ps = get(client, ollama.url("/api/ps"));
    EXPECT_EQ(ps["models"][0]["context_length"], 8192);
    EXPECT_EQ(ps["models"][0]["size_vram"], 5000000000);
    EXPECT_EQ(post(client, ollama.url("/api/show"), R"({"model":"qwen2.5:7b"})")["model_info"]["qwen2.block_count"], 28);
    // A name that setModels() did not list is answered as unknown.
    EXPECT_EQ(failureOf(client.send(HttpRequest::postJson(ollama.url("/api/show"), R"({"model":"x"})"))).statusCode(),
              404);
    EXPECT_EQ(get(client, ollama.openAiBaseUrl() + "/models")["data"][0]["id"], "qwen2.5:7b");

    // An empty prompt with keep_alive 0 is how Ollama is told to unload a model. The fake acts on
    // it: its resident list, filled above, is empty afterwards.
    const json evicted = post(client, ollama.url("/api/generate"),
                              R"({"model":"qwen2.5:7b","prompt":"","keep_alive":0,"stream":false})");
    EXPECT_EQ(evicted["done"], true);
    EXPECT_TRUE(ollama.resident().isEmpty());

    const auto pull = streamed(client, ollama.url("/api/pull"), R"({"name":"qwen2.5:7b","stream":true})", false);
    // Stops here on an empty list, because last() and the index below need elements.
    ASSERT_FALSE(pull.isEmpty());
    EXPECT_EQ(pull.last()["status"], "success");
    // The second item is a progress report from the middle of the pull, before the closing
    // "success".
    EXPECT_EQ(pull[1]["completed"], 400);

    // No reply was scripted for the chat, so this is the fake's own: two pieces of text and a
    // closing object with "done". The exact count guards the indexing below.
    const auto chat = streamed(client, ollama.url("/api/chat"), "{}", false);
    ASSERT_EQ(chat.size(), 3);
    EXPECT_EQ(chat[0]["message"]["content"], "Hello");
    EXPECT_EQ(chat[2]["done"], true);

    // The same two pieces in the compatible form: two delta events and the end marker make three.
    const auto events = streamed(client, ollama.openAiBaseUrl() + "/chat/completions", R"({"stream":true})", true);
    ASSERT_EQ(events.size(), 3);
    EXPECT_EQ(events[1]["choices"][0]["delta"]["content"], " world");
    EXPECT_EQ(events[2], "[DONE]");
    // The "stream" field of the body picks the form: with false the same route answers with one
    // JSON object that holds the joined text.
    const json single = post(client, ollama.openAiBaseUrl() + "/chat/completions", R"({"stream":false})");
    EXPECT_EQ(single["choices"][0]["message"]["content"], "Hello world");

    // Every request is recorded, exact bodies included.
    const auto unloads = ollama.requestsTo("/api/generate");
    // Only the eviction went to this route, so one entry is expected, and its body must match byte
    // for byte.
    ASSERT_EQ(unloads.size(), 1);
    EXPECT_EQ(unloads[0].body, R"({"model":"qwen2.5:7b","prompt":"","keep_alive":0,"stream":false})");
}

TEST(FakeRuntimesTest, AnyRouteCanBeReplacedForOneRequest) {
    FakeOllama ollama;
    // The replacement serves a single request; the second get below reaches the fake's normal
    // route again.
    ollama.once("GET", "/api/tags", FakeReply::text("overloaded", 503));
    HttpClient client;

    EXPECT_EQ(failureOf(client.send(HttpRequest::get(ollama.url("/api/tags")))).statusCode(), 503);
    EXPECT_TRUE(get(client, ollama.url("/api/tags"))["models"].is_array());
}

TEST(FakeRuntimesTest, LmStudioAnswersItsInventoryAndChat) {
    FakeLmStudio lmStudio;
    // The first model is loaded with a context of 8192 out of a possible 32768; the second is not
    // loaded and therefore has no loaded context.
    lmStudio.setModels({FakeLmStudioModel{QStringLiteral("qwen/qwen3-8b"), true, 8192, 32768},
                        FakeLmStudioModel{QStringLiteral("google/gemma-3-12b"), false, std::nullopt, 32768}});
    HttpClient client;

    const json native = get(client, lmStudio.url("/api/v0/models"));
    EXPECT_EQ(native["data"][0]["state"], "loaded");
    EXPECT_EQ(native["data"][0]["loaded_context_length"], 8192);
    EXPECT_EQ(native["data"][0]["max_context_length"], 32768);
    EXPECT_EQ(native["data"][1]["state"], "not-loaded");
    // For a model that is not loaded the field is absent, not null, so a client has to test for
    // the key.
    EXPECT_FALSE(native["data"][1].contains("loaded_context_length"));
    const json compatible = get(client, lmStudio.openAiBaseUrl() + "/models");
    EXPECT_EQ(compatible["data"][1]["id"], "google/gemma-3-12b");
    // The compatible list carries no load state; whoever needs it has to ask the native route.
    EXPECT_FALSE(compatible["data"][0].contains("state"));
    const auto events = streamed(client, lmStudio.openAiBaseUrl() + "/chat/completions", "{}", true);
    EXPECT_EQ(events.last(), "[DONE]");
}

TEST(FakeRuntimesTest, LmStudioUnloadsOverItsSocket) {
    FakeLmStudio lmStudio;
    lmStudio.setModels({FakeLmStudioModel{QStringLiteral("qwen/qwen3-8b"), true, 8192, 32768}});

    // The whole conversation, with its waits for answers, runs inside the callback; its result
    // becomes the result of withWebSocket.
    const bool unloaded = testing::awaitTask(withWebSocket(
        QUrl(lmStudio.socketUrl()), 2s, [](WebSocketSession& socket) -> QCoro::Task<bool> {
            socket.send(R"({"type":"authenticate","authVersion":1,"clientIdentifier":"idealoom","clientPasskey":"idealoom"})");
            // The call goes out only after the answer to the authentication has come; next() waits
            // for a frame that the predicate accepts.
            co_await socket.next([](const QString& f) { return f.contains(QLatin1String("authenticationResult")); });
            socket.send(R"({"type":"rpcCall","endpoint":"unloadModel","callId":1,"parameter":{"identifier":"qwen/qwen3-8b"}})");
            // Picks the answer to the call by its callId; its type then tells a result from an
            // error.
            const QString answer = co_await socket.next([](const QString& f) { return f.contains(QLatin1String("callId")); });
            co_return json::parse(answer.toStdString())["type"] == "rpcResult";
        }));

    EXPECT_TRUE(unloaded);
    // The request changed the fake's own state, so a later inventory would show the model as
    // unloaded.
    EXPECT_FALSE(lmStudio.models().first().loaded);
    EXPECT_EQ(lmStudio.socketConnections(), 1);
}

TEST(FakeRuntimesTest, LmsPrintsItsScriptedOutputAndRecordsItsArguments) {
    FakeLmsCli lms;
    // Three pieces of output, the second with a delay of 20 ms, then exit code 3; the last field
    // says that the program does not hang.
    lms.on(QStringLiteral("get"), FakeLmsRun{{{FakeLmsCli::progressChunk(12.5), {}},
                                               {FakeLmsCli::bytesChunk("1.20 GB", "4.80 GB"), std::chrono::milliseconds(20)},
                                               {"\nDone\n", {}}},
                                              3,
                                              false});
    QProcess process;
    process.start(lms.program(), {QStringLiteral("get"), QStringLiteral("qwen/qwen3-8b"), QStringLiteral("-y")});
    ASSERT_TRUE(process.waitForFinished(5000));

    EXPECT_EQ(process.exitCode(), 3);
    // The pieces arrive joined in order and with their terminal control sequences intact, as a
    // parser of the real output would meet them.
    EXPECT_EQ(process.readAllStandardOutput(),
              FakeLmsCli::progressChunk(12.5) + FakeLmsCli::bytesChunk("1.20 GB", "4.80 GB") + "\nDone\n");
    EXPECT_TRUE(FakeLmsCli::progressChunk(12.5).contains("\x1b[") && FakeLmsCli::progressChunk(12.5).endsWith("12.5%"));

    // The same QProcess can be started again because the first run has finished. "a b" shows that
    // an argument with a space is recorded as one argument.
    process.start(lms.program(), {QStringLiteral("unload"), QStringLiteral("a b")});
    ASSERT_TRUE(process.waitForFinished(5000));
    EXPECT_EQ(process.exitCode(), 1);  // not scripted
    EXPECT_EQ(lms.invocations(), (QList<QStringList>{{"get", "qwen/qwen3-8b", "-y"}, {"unload", "a b"}}));
}

TEST(FakeRuntimesTest, AHangingLmsRunsUntilKilled) {
    FakeLmsCli lms;
    // The last field makes the program stay after its output; the exit code 0 before it is not
    // reached.
    lms.on(QStringLiteral("get"), FakeLmsRun{{{FakeLmsCli::progressChunk(50), {}}}, 0, true});
    QProcess process;
    process.start(lms.program(), {QStringLiteral("get"), QStringLiteral("m")});
    // Waiting for output first proves that the program really ran and printed, so the state
    // checked next is not merely that of a slow start.
    ASSERT_TRUE(process.waitForReadyRead(5000));
    EXPECT_EQ(process.state(), QProcess::Running);
    process.kill();
    // Succeeds only because of the kill; otherwise the wait would run into its five seconds.
    EXPECT_TRUE(process.waitForFinished(5000));
}

}  // namespace
}  // namespace idealoom::platform::net_testing
