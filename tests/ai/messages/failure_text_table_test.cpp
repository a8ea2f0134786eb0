// Every kind of HTTP failure, made for real against the loopback fakes, read by the two tables that
// turn failure texts into user sentences: the runtime failure texts (an ordered substring table over
// the failure's text) and the AI failure texts (by kind and status).

#include <gtest/gtest.h>

#include <QRegularExpression>
#include <QTcpServer>
#include <functional>
#include <nlohmann/json.hpp>

#include "ai/messages/ai_error_text.h"
#include "ai/messages/download_error_text.h"
#include "platform/net/http_client.h"
#include "platform/net/net_fixture.h"
#include "support/fake_http_server_fixture.h"
#include "support/fake_tls_server_fixture.h"

namespace idealoom::platform::net_testing {
namespace {

using idealoom::testing::FakeChunk;
using idealoom::testing::FakeHttpServer;
using idealoom::testing::FakeReply;
using idealoom::testing::FakeTlsServer;
using idealoom::testing::UnacceptedPort;

// Common shape for the answers of both tables, so that one test can compare them side by side.
struct TextPair {
    QString details;
    QString message;
};

// The runtime failure texts: the first row of an ordered table whose words the cleaned text contains.
TextPair runtimeFailureText(const std::optional<QString>& raw, const QString& baseUrl, const QString& runtime) {
    // This table takes the runtime's display name, such as Ollama, where friendlyAiError below
    // takes the provider id, such as ollama.
    auto [details, message] = friendlyLocalRuntimeError(raw, baseUrl, runtime);
    return {details, message};
}

// The AI failure texts: by kind and status, handing the rest to the runtime table.
TextPair aiFailureText(const HttpFailure& failure, const QString& baseUrl, const QString& providerId) {
    const AiErrorText text = friendlyAiError(failure, baseUrl, providerId);
    return {text.details, text.message};
}

// ---- The failures, made for real. ----

// The failure and the base URL of the server it came from.
struct Made {
    // Held by value, because the server and client behind it are already destroyed when the test
    // reads it.
    HttpFailure failure;
    QString baseUrl;
};

struct FailureCase {
    const char* name;
    // A function and not a finished failure, so that servers start and requests run inside the
    // test itself and not while the static table is being built.
    std::function<Made()> make;
    HttpFailureKind kind;
    // %1 is the base URL; an empty text means the table gives the cleaned failure text itself.
    QString runtimeMessage;
    // An empty text here means that the AI table ends in the same cleaned text, which the test
    // takes from the runtime table's details.
    QString aiMessage;
};

// GoogleTest finds this by argument-dependent lookup; without it a case would be printed as a dump
// of its raw bytes.
void PrintTo(const FailureCase& c, std::ostream* os) { *os << c.name; }

// Has a fake answer one GET with the given status and turns the outcome into a failure through
// failureOf. The server lives only for this call, which is enough because the request is over
// before the function returns.
Made fromStatus(int status, QByteArray body, QByteArray contentType = "application/json") {
    FakeHttpServer server;
    server.on("GET", "/api/tags", FakeReply::text(std::move(body), status, std::move(contentType)));
    HttpClient client;
    return {failureOf(client.send(HttpRequest::get(server.url("/api/tags")))), server.baseUrl()};
}

// This string and the two after it must stay above failureCases: globals of one source file are
// initialized from top to bottom, and the table copies them while it is built.
const QString couldNotConnect =
    QStringLiteral("Could not connect to %1 within 5s — nothing is listening, or a firewall is dropping the connection.");
const QString timedOut = QStringLiteral("Connection timed out — check your network and AI settings.");
const QString serverError = QStringLiteral("Ollama returned a server error. Try again shortly.");

// In the timeout cases, budgets takes the connect, send, receive and whole-exchange limits in that
// order. Each of them makes the limit it is after short and leaves the others at 2 s or unset, so
// that no other limit can fire first.
const FailureCase failureCases[] = {
    {"ConnectionTimeout",
     [] {
         UnacceptedPort port;
         HttpClient client({{}, {}, budgets(150ms, {}, {})});
         return Made{failureOf(client.send(HttpRequest::get(port.baseUrl() + "/api/tags"))), port.baseUrl()};
     },
     HttpFailureKind::connectionTimeout, QStringLiteral("Connection to Ollama timed out."), couldNotConnect},
    {"SendTimeout",
     [] {
         FakeHttpServer server;
         server.setReadsRequests(false);
         HttpClient client({{}, {}, budgets(2s, 200ms, {})});
         // 48 << 20 is 50331648 bytes, meant to be far more than the socket buffers take in. As
         // the fake does not read, writing stalls and the 200 ms send limit runs out.
         auto request = HttpRequest::postJson(server.url("/api/chat"), QByteArray(48 << 20, 'x'));
         return Made{failureOf(client.send(std::move(request))), server.baseUrl()};
     },
     HttpFailureKind::sendTimeout, QStringLiteral("Could not send the request to Ollama."), timedOut},
    {"ReceiveTimeoutBeforeHeaders",
     [] {
         FakeHttpServer server;
         server.on("GET", "/api/tags", FakeReply::silent());
         HttpClient client({{}, {}, budgets(2s, 2s, 150ms)});
         return Made{failureOf(client.send(HttpRequest::get(server.url("/api/tags")))), server.baseUrl()};
     },
     HttpFailureKind::receiveTimeout, QStringLiteral("Ollama did not respond in time."), timedOut},
    {"ReceiveTimeoutMidBody",
     [] {
         FakeHttpServer server;
         // One line arrives and then nothing, so the 150 ms receive limit must also cover a gap
         // inside the body, after the headers are in.
         server.on("POST", "/api/chat", FakeReply::ndjson({"{}", "{}"}).stalledAfter(1));
         HttpClient client({{}, {}, budgets(2s, 2s, 150ms)});
         return Made{failureOf(joinedBody(client, HttpRequest::postJson(server.url("/api/chat"), "{}"))),
                     server.baseUrl()};
     },
     HttpFailureKind::receiveTimeout, QStringLiteral("Ollama did not respond in time."), timedOut},
    {"WholeExchangeTooLong",
     [] {
         FakeHttpServer server;
         // 400 lines sent 10 ms apart take about 4 s. Each gap is far below the 2 s receive limit,
         // so the 200 ms limit on the whole exchange is what ends it, and that is reported as
         // receiveTimeout too.
         server.on("POST", "/api/chat", FakeReply::ndjson(QList<QByteArray>(400, "{}"), 10ms));
         HttpClient client({{}, {}, budgets(2s, 2s, 2s, 200ms)});
         return Made{failureOf(joinedBody(client, HttpRequest::postJson(server.url("/api/chat"), "{}"))),
                     server.baseUrl()};
     },
     HttpFailureKind::receiveTimeout, QStringLiteral("Ollama did not respond in time."), timedOut},
    {"BadCertificate",
     [] {
         // The client is given nothing that would make it accept the fake's certificate. The
         // runtime table has no row for this failure, hence the empty text after the kind.
         FakeTlsServer server;
         HttpClient client({{}, {}, budgets(2s, 2s, 2s)});
         return Made{failureOf(client.send(HttpRequest::get(server.baseUrl() + "/api/tags"))), server.baseUrl()};
     },
     HttpFailureKind::badCertificate, QString(),
     QStringLiteral(
         "The server's TLS certificate was rejected. Check the address, or use http:// for a server on "
         "your own network.")},
    {"Status400", [] { return fromStatus(400, R"({"error":"invalid request"})"); },
     HttpFailureKind::badResponse, QString(), QStringLiteral("API error 400 — invalid request")},
    {"Status401", [] { return fromStatus(401, R"({"error":"no key"})"); }, HttpFailureKind::badResponse,
     QStringLiteral("Authentication failed (401)."),
     QStringLiteral("Authentication failed (401) — check your API key in Settings.")},
    {"Status403", [] { return fromStatus(403, ""); }, HttpFailureKind::badResponse,
     QStringLiteral("Access denied (403)."), QStringLiteral("Access denied (403) — check your API key.")},
    {"Status404", [] { return fromStatus(404, "404 page not found", "text/plain"); },
     HttpFailureKind::badResponse,
     QStringLiteral("Ollama doesn't have that model tag. The registry may not host it yet."),
     QStringLiteral(
         "Not found (404) — verify the AI base URL in Settings. An OpenAI-compatible endpoint usually ends "
         "in /v1; also re-check the model name and provider selection.")},
    {"Status429", [] { return fromStatus(429, ""); }, HttpFailureKind::badResponse,
     QStringLiteral("Rate limit reached. Try again shortly."),
     QStringLiteral("Rate limit reached (429) — try again shortly.")},
    {"Status500WithServerMessage", [] { return fromStatus(500, R"({"error":{"message":"boom"}})"); },
     HttpFailureKind::badResponse, serverError, QStringLiteral("API error 500 — boom")},
    {"Status502WithoutBody", [] { return fromStatus(502, ""); }, HttpFailureKind::badResponse, serverError,
     QStringLiteral("API error 502 — Bad Gateway")},
    {"Status503", [] { return fromStatus(503, "busy", "text/plain"); }, HttpFailureKind::badResponse,
     serverError, QStringLiteral("API error 503 — busy")},
    {"ContextOverflow",
     [] {
         // The overflow sentence wins over the "API error 400" form that the Status400 case gets,
         // and both counts come from the body.
         return fromStatus(
             400, R"({"error":"maximum context length exceeded","n_prompt_tokens":9000,"n_ctx":8192})");
     },
     HttpFailureKind::badResponse, QString(),
     QStringLiteral(
         "This chat is too long for the model's context (9000 tokens needed, 8192 available). Start a new "
         "chat, or load the model with a larger context length.")},
    {"UnreadableReply",
     [] {
         FakeHttpServer server;
         // The first line is no HTTP status line, so there is no status to choose a sentence by,
         // and both tables show the cleaned failure text.
         server.on("GET", "/api/tags", FakeReply::rawBytes("SPEAK FRIEND\r\nAND ENTER\r\n\r\n"));
         HttpClient client({{}, {}, budgets(2s, 2s, 2s)});
         return Made{failureOf(client.send(HttpRequest::get(server.url("/api/tags")))), server.baseUrl()};
     },
     HttpFailureKind::badResponse, QString(), QString()},
    {"Cancelled",
     [] {
         FakeHttpServer server;
         server.on("GET", "/api/tags", FakeReply::silent());
         CancelToken token;
         // The fake stays silent so that the request is still pending when the timer fires. The
         // lambda and the request hold separate copies of the token, and the case relies on a
         // cancel through one copy reaching the other.
         QTimer::singleShot(50ms, [token]() mutable { token.cancel(QStringLiteral("user pressed Stop")); });
         auto request = HttpRequest::get(server.url("/api/tags"));
         request.cancel = token;
         HttpClient client;
         return Made{failureOf(client.send(std::move(request))), server.baseUrl()};
     },
     HttpFailureKind::cancelled, QStringLiteral("Canceled."), QStringLiteral("Stopped.")},
    {"ConnectionRefused",
     [] {
         QTcpServer closed;
         closed.listen(QHostAddress::LocalHost, 0);
         // Port 0 let the system choose a free port. It has to be read before close(), because a
         // QTcpServer that is not listening reports port 0. After close() nothing listens there
         // and the connect is refused.
         const QString base = QStringLiteral("http://127.0.0.1:%1").arg(closed.serverPort());
         closed.close();
         HttpClient client({{}, {}, budgets(2s, 2s, 2s)});
         return Made{failureOf(client.send(HttpRequest::get(base + "/api/tags"))), base};
     },
     HttpFailureKind::connectionError,
     QStringLiteral("Couldn't reach Ollama at %1. The service may have stopped."),
     QStringLiteral(
         "Cannot reach AI service — check the base URL in Settings. Ollama does not seem to be running on "
         "this computer: start the Ollama app, or run \"ollama serve\" in a terminal.")},
    {"DroppedMidBody",
     [] {
         FakeHttpServer server;
         // Two of three lines arrive before the drop. Kind and runtime sentence are the same as
         // for a refused connection; the AI text alone tells a reply that was cut off from a
         // server that was not reached.
         server.on("POST", "/api/chat", FakeReply::ndjson({"{}", "{}", "{}"}).droppedAfter(2));
         HttpClient client({{}, {}, budgets(2s, 2s, 2s)});
         return Made{failureOf(joinedBody(client, HttpRequest::postJson(server.url("/api/chat"), "{}"))),
                     server.baseUrl()};
     },
     HttpFailureKind::connectionError,
     QStringLiteral("Couldn't reach Ollama at %1. The service may have stopped."),
     QStringLiteral(
         "The reply was cut off: Ollama closed the connection before the reply ended. Try again; if it keeps "
         "happening, check that Ollama is still running.")},
    {"UnusableAddress",
     [] {
         HttpClient client;
         // Three slashes leave the host empty, so this case needs no server.
         return Made{failureOf(client.send(HttpRequest::get(QStringLiteral("http:///api/tags")))),
                     QStringLiteral("http://")};
     },
     HttpFailureKind::unknown, QString(), QStringLiteral("Invalid URL: http:///api/tags")},
};

class FailureTextTableTest : public ::testing::TestWithParam<FailureCase> {};

TEST_P(FailureTextTableTest, BothTablesReadTheFailureAsItsKind) {
    const FailureCase& c = GetParam();
    const Made made = c.make();
    const HttpFailure& failure = made.failure;
    EXPECT_EQ(failure.kind(), c.kind) << failure.what();

    // The runtime table sees nothing but this text and must recognize the failure by its words,
    // while the AI table below gets the failure object.
    const QString text = QString::fromUtf8(failure.what());
    const TextPair runtime = runtimeFailureText(text, made.baseUrl, QStringLiteral("Ollama"));
    // Fills in the base URL only where a text asks for it; arg() on a string without a place
    // marker would log a warning.
    auto filled = [&](const QString& message) {
        return message.contains(QLatin1String("%1")) ? message.arg(made.baseUrl) : message;
    };
    const QString expectedRuntime = c.runtimeMessage.isEmpty() ? runtime.details : filled(c.runtimeMessage);
    EXPECT_EQ(runtime.message, expectedRuntime) << text.toStdString();

    // The pull stream passes transport failures on as "POST <url> failed: <message>": the same row.
    const HttpFailure wrapped = failure.withMessage("POST " + made.baseUrl + "/api/pull failed: " +
                                                    (failure.message().isEmpty() ? text : failure.message()));
    // withMessage may change the text but not the kind, since the AI table decides by kind.
    EXPECT_EQ(wrapped.kind(), failure.kind());
    const TextPair wrappedRuntime = runtimeFailureText(QString::fromUtf8(wrapped.what()), made.baseUrl, "Ollama");
    // Where no row fits, the message is the cleaned text itself, which now holds the POST prefix
    // and so differs from the unwrapped one.
    if (!c.runtimeMessage.isEmpty()) {
        EXPECT_EQ(wrappedRuntime.message, expectedRuntime) << wrapped.what();
    }

    const TextPair ai = aiFailureText(failure, made.baseUrl, QStringLiteral("ollama"));
    const QString expectedAi = c.aiMessage.isEmpty() ? runtime.details : filled(c.aiMessage);
    EXPECT_EQ(ai.message, expectedAi) << text.toStdString();
    // A cancelled request may come without details; the other kinds must leave something for
    // diagnosis.
    if (failure.kind() != HttpFailureKind::cancelled) {
        EXPECT_FALSE(ai.details.trimmed().isEmpty());
    }
}

INSTANTIATE_TEST_SUITE_P(EveryKind, FailureTextTableTest, ::testing::ValuesIn(failureCases),
                         [](const auto& caseInfo) { return std::string(caseInfo.param.name); });

TEST(FailureTextTest, TextIsTheKindThenTheMessage) {
    const HttpFailure failure(HttpFailureKind::receiveTimeout, QStringLiteral("nothing received for 3 s"));
    EXPECT_STREQ(failure.what(), "Receive timeout: nothing received for 3 s");
    // Without a message the text is the kind alone, with no colon. what() starts with a capital,
    // while httpFailureKindName gives lower case.
    EXPECT_STREQ(HttpFailure(HttpFailureKind::cancelled, QString()).what(), "Cancelled");
    EXPECT_EQ(httpFailureKindName(HttpFailureKind::connectionError), QStringLiteral("connection error"));
}

}  // namespace
}  // namespace idealoom::platform::net_testing
