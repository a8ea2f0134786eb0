/*
 * Checks friendlyAiError, which turns a caught exception into a sentence for the user and a
 * details text. Each table case supplies a function that yields an exception_ptr; one
 * parameterized test passes it on with a base URL and a provider id and compares both texts. The
 * exceptions are wrapped directly, built around a hand-made HttpFailure, or caught from the real
 * client talking to loopback sockets. The cases run from typed AI failures through context
 * overflow, HTTP status and failure kind to the runtime table, which matches words in the text.
 */
#include <gtest/gtest.h>

#include "ai/ai_test_printers.h"

#include <QTcpServer>
#include <functional>

#include "ai/messages/ai_error_text.h"
#include "ai/models/ai_failures.h"
#include "platform/async/cancel_token.h"
#include "platform/net/http_client.h"
#include "support/async_helpers.h"
#include "support/fake_http_server_fixture.h"
#include "support/fake_tls_server_fixture.h"

namespace idealoom {
namespace {

using namespace std::chrono_literals;
using platform::HttpFailure;
using platform::HttpFailureKind;
using platform::HttpResponse;

// No request is sent to this address: it is passed as the configured base URL and used to build
// the URLs inside hand-made failures. Its localhost name matters, because a connection refused at
// this machine's address adds the advice to start the runtime.
const QString kTarget = QStringLiteral("http://localhost:11434/v1");

// Runs one request through the real client and gives what it threw.
std::exception_ptr failureOfRequest(platform::HttpRequest request) {
    // Stays null if the request succeeds. An exception_ptr keeps the exception alive after the
    // catch block and with its real type, which friendlyAiError needs to choose its branch.
    std::exception_ptr caught;
    // The coroutine reaches its captures through this lambda object, so the lambda has to outlive
    // it. Calling a named local does that; a temporary lambda whose task was kept for later would
    // not.
    auto run = [&]() -> QCoro::Task<void> {
        try {
            // Lives in the coroutine's frame and therefore stays alive across the co_await below.
            platform::HttpClient client;
            auto sending = client.send(std::move(request));
            co_await sending;
        } catch (...) {
            caught = std::current_exception();
        }
    };
    // Runs an event loop until the coroutine is done, so timers set before the call, such as the
    // one that cancels a request, fire while it waits.
    QCoro::waitFor(run());
    return caught;
}

// Wraps a failure without a throw and catch in every case. E is deduced from the argument, so the
// stored exception has the concrete type and not that of a base class.
template <typename E>
std::exception_ptr thrown(E error) {
    return std::make_exception_ptr(std::move(error));
}

// Builds a reply by hand. The status message is empty unless given, which the 502 cases use to
// walk down the fallbacks for the text after the status: with an empty body they get "Bad Gateway"
// from the status message, then "HTTP 502 from upstream" from the failure's message, and with
// neither of them "unknown".
HttpResponse response(int status, QByteArray body, QByteArray contentType = "application/json",
                      QString statusMessage = {}) {
    HttpResponse r;
    r.statusCode = status;
    r.statusMessage = std::move(statusMessage);
    r.headers = {{"Content-Type", contentType}};
    r.body = std::move(body);
    return r;
}

// The words "Connection refused" count here, not just the kind: the host-not-found case below has
// the same kind and a loopback base URL but gets no advice to start the runtime.
HttpFailure refused() {
    return HttpFailure(HttpFailureKind::connectionError, "the connection errored: Connection refused",
                       std::nullopt, "POST", QUrl(kTarget + "/chat/completions"));
}

// Details put the reply's body first, then an empty line, then the failure's own text. In the 429
// case, which gives no message, that makes "slow down", an empty line and "Bad response", the name
// of the kind.
HttpFailure badResponse(HttpResponse r, QString message = {}) {
    return HttpFailure(HttpFailureKind::badResponse, std::move(message), std::move(r), "POST",
                       QUrl(kTarget + "/chat/completions"));
}

// A fake that answers every request to /v1/chat/completions with one reply.
struct Served {
    testing::FakeHttpServer server;
    explicit Served(testing::FakeReply reply) { server.on("POST", "/v1/chat/completions", std::move(reply)); }
    // Returns only when the request has ended, so calling it on a temporary Served works: the
    // server lives until the end of that full expression.
    std::exception_ptr post() {
        return failureOfRequest(platform::HttpRequest::postJson(server.url("/v1/chat/completions"), "{}"));
    }
};

struct FriendlyCase {
    const char* name;
    // Called inside the test, so fakes start and requests run only when their case does.
    std::function<std::exception_ptr()> failure;
    // What friendlyAiError is told, which need not be where the failure came from: cases that use
    // a fake on a random port still pass kTarget, and the expected sentence names kTarget.
    QString baseUrl;
    QString providerId;
    QString message;
    // Exact details, or only a part of them for failures made by the real client.
    std::optional<QString> details;
    // A case that leaves this out checks nothing by it, because every string contains the empty
    // string.
    QString detailsContain = {};
};

class FriendlyAiErrorTest : public ::testing::TestWithParam<FriendlyCase> {};

TEST_P(FriendlyAiErrorTest, GivesTheBranchText) {
    const FriendlyCase& c = GetParam();
    const AiErrorText text = friendlyAiError(c.failure(), c.baseUrl, c.providerId);
    EXPECT_EQ(text.message, c.message);
    // nullopt skips the exact comparison. Cases with a real client use it where their details hold
    // text that varies from run to run or comes from the network layer.
    if (c.details) {
        EXPECT_EQ(text.details, *c.details);
    }
    EXPECT_TRUE(text.details.contains(c.detailsContain)) << text.details.toStdString();
}

// The counts in the expected sentence come from the n_prompt_tokens and n_ctx fields, 9000 and
// 8192, not from the number inside the message.
const QString overflowBody =
    R"({"error":{"message":"This model's maximum context length is 8192 tokens","n_prompt_tokens":9000,"n_ctx":8192}})";
const QString overflowMessage =
    "This chat is too long for the model's context (9000 tokens needed, 8192 available). Start a new chat, or load "
    "the model with a larger context length.";

INSTANTIATE_TEST_SUITE_P(
    Branches, FriendlyAiErrorTest,
    ::testing::Values(
        // The typed failures, in the order they are tested.
        FriendlyCase{"preflight",
                     [] { return thrown(AiPreflightException("Model x is not on this server.")); }, kTarget,
                     "ollama", "Model x is not on this server.", ""},
        FriendlyCase{"streamError", [] { return thrown(AiStreamErrorException("model crashed")); }, kTarget,
                     "ollama", "The server stopped generating: model crashed", "model crashed"},
        FriendlyCase{"streamErrorOverflow",
                     [] {
                         // This text is not valid JSON, yet both counts are found, one of them
                         // after a blank. An overflow inside a stream error must get the overflow
                         // sentence and not the "The server stopped generating" form of the case
                         // before.
                         return thrown(AiStreamErrorException(
                             "exceed_context_size_error \"n_prompt_tokens\":9000 \"n_ctx\": 8192"));
                     },
                     kTarget, "lmstudio", overflowMessage, std::nullopt, "exceed_context_size_error"},
        FriendlyCase{
            "promptTooLarge", [] { return thrown(AiPromptTooLargeException(40000, 32768)); }, kTarget, "",
            "This chat is too long for the model's context (about 40000 tokens needed, 32768 available). "
            "Start a new chat, or ask about a smaller part of the map.",
            "The prompt needs about 40000 tokens, more than the 32768 available."},
        FriendlyCase{
            "timeoutStillGenerating", [] { return thrown(AiGenerationTimeoutException(1200s, true)); },
            kTarget, "",
            "The model was still generating after 20 min, so the app stopped waiting. It may be running "
            "short of GPU memory — close other models, or try a smaller one.",
            "No completed reply after 20 min (still generating)."},
        FriendlyCase{"timeoutNothingReceived",
                     [] { return thrown(AiGenerationTimeoutException(300s, false)); }, kTarget, "",
                     "The model sent nothing for 5 min, so the app stopped waiting. Check that it is loaded "
                     "and not sharing memory with another model.",
                     "No completed reply after 5 min (nothing received)."},
        FriendlyCase{
            "timeoutOfNinetySeconds", [] { return thrown(AiGenerationTimeoutException(90s, false)); },
            kTarget, "",
            "The model sent nothing for 1 min, so the app stopped waiting. Check that it is loaded and "
            "not sharing memory with another model.",
            std::nullopt},
        FriendlyCase{
            "emptyOnlyReasoning", [] { return thrown(AiEmptyReplyException(true)); }, kTarget, "",
            "The model spent the whole reply thinking and never answered. Ask something more specific, or "
            "choose another model in Settings.",
            "The model streamed only reasoning and no answer text."},
        FriendlyCase{"empty", [] { return thrown(AiEmptyReplyException(false)); }, kTarget, "",
                     "The model returned an empty reply. Ask again, or choose another model in Settings.",
                     "The model closed the stream without producing any text."},
        FriendlyCase{
            "cleartextBlocked", [] { return thrown(CleartextBlockedException("http://8.8.8.8:11434/v1")); },
            "http://8.8.8.8:11434/v1", "ollama",
            "Refusing to send map content unencrypted to 8.8.8.8. Use https://, or point at a server on your "
            "own network.",
            std::nullopt, "(http://8.8.8.8:11434/v1)"},
        FriendlyCase{
            "cleartextBlockedUnparsable", [] { return thrown(CleartextBlockedException("8.8.8.8:80")); },
            "8.8.8.8:80", "ollama",
            "Refusing to send map content unencrypted to 8.8.8.8:80. Use https://, or point at a server on "
            "your own network.",
            std::nullopt},
        FriendlyCase{
            "unusableOnce", [] { return thrown(AiUnusableReplyException(1, 45s, 1)); }, kTarget, "",
            "The model replied, but nothing in it was a map change the app could read. Tried 1 time over "
            "45 s. Try again, or pick another model in Settings.",
            "No parseable mapEdits after 1 attempt (last reply 1 character)."},
        FriendlyCase{
            "unusableThrice", [] { return thrown(AiUnusableReplyException(3, 95s, 812)); }, kTarget, "",
            "The model replied, but nothing in it was a map change the app could read. Tried 3 times over "
            "2 min. Try again, or pick another model in Settings.",
            std::nullopt},
        // HTTP failures: the context overflow comes before every status.
        FriendlyCase{
            "overflowBeforeStatus",
            [] { return thrown(badResponse(response(400, overflowBody.toUtf8()), "HTTP 400 Bad Request")); },
            kTarget, "lmstudio", overflowMessage, std::nullopt, "\n\nHTTP 400 Bad Request"},
        FriendlyCase{
            "overflowWithoutNumbers",
            [] {
                // The body speaks of the context length, so the overflow sentence wins over the
                // one for 401. The body names no counts, so the sentence leaves them out.
                return thrown(badResponse(response(401, "maximum context length exceeded", "text/plain")));
            },
            kTarget, "lmstudio",
            "This chat is too long for the model's context. Start a new chat, or load the model with a "
            "larger context length.",
            std::nullopt},
        FriendlyCase{"status401FromTheServer",
                     [] {
                         // The sentence for 401 is fixed; the server's own words must then survive
                         // in the details.
                         return Served(testing::FakeReply::json(R"({"error":"invalid api key, see the docs"})", 401)).post();
                     },
                     kTarget, "ollama", "Authentication failed (401) — check your API key in Settings.",
                     std::nullopt, "invalid api key, see the docs"},
        FriendlyCase{"status403", [] { return thrown(badResponse(response(403, ""), "HTTP 403 Forbidden")); },
                     kTarget, "", "Access denied (403) — check your API key.", "HTTP 403 Forbidden"},
        FriendlyCase{
            "status404FromTheServer",
            [] { return Served(testing::FakeReply::text("no such route", 404)).post(); }, kTarget, "ollama",
            "Not found (404) — verify the AI base URL in Settings. An OpenAI-compatible endpoint usually "
            "ends in /v1; also re-check the model name and provider selection.",
            std::nullopt, "no such route"},
        // A 404 that is the server's own JSON answer says what it lacks.
        FriendlyCase{
            "status404ModelNotFound",
            [] {
                // The server's JSON error names a missing model, so the advice is about choosing
                // or downloading one. The plain-text 404 in the case before gets the general
                // sentence about the address instead.
                return Served(testing::FakeReply::json(R"({"error":"model 'llama9:70b' not found"})", 404))
                    .post();
            },
            kTarget, "ollama",
            "Not found (404) — model 'llama9:70b' not found. Choose a model the server has in Settings, or "
            "download this one.",
            std::nullopt, "model 'llama9:70b' not found"},
        FriendlyCase{"status404UnexpectedEndpoint",
                     [] {
                         // Also a JSON error on a 404, but its words do not say that a model is
                         // missing, so the advice turns to the base URL.
                         return Served(testing::FakeReply::json(
                                           R"({"error":"Unexpected endpoint or method."})", 404))
                             .post();
                     },
                     kTarget, "lmstudio",
                     "Not found (404) — Unexpected endpoint or method. Verify the AI base URL in Settings.",
                     std::nullopt},
        FriendlyCase{"status429",
                     [] { return thrown(badResponse(response(429, "slow down", "text/plain"))); }, kTarget,
                     "", "Rate limit reached (429) — try again shortly.", "slow down\n\nBad response"},
        FriendlyCase{
            "status500WithErrorObject",
            [] { return Served(testing::FakeReply::json(R"({"error":{"message":"boom"}})", 500)).post(); },
            kTarget, "ollama", "API error 500 — boom", std::nullopt, R"({"error":{"message":"boom"}})"},
        FriendlyCase{
            "status502StatusMessage",
            [] { return thrown(badResponse(response(502, "", "text/plain", "Bad Gateway"), "HTTP 502")); },
            kTarget, "", "API error 502 — Bad Gateway", "HTTP 502"},
        FriendlyCase{
            "status502FailureMessage",
            [] { return thrown(badResponse(response(502, "", "text/plain"), "HTTP 502 from upstream")); },
            kTarget, "", "API error 502 — HTTP 502 from upstream", "HTTP 502 from upstream"},
        FriendlyCase{"status502Unknown", [] { return thrown(badResponse(response(502, "", "text/plain"))); },
                     kTarget, "", "API error 502 — unknown", "Bad response"},
        // HTTP failures without a status, by kind.
        FriendlyCase{
            "connectionTimeoutFromTheClient",
            [] {
                // Must stay in scope until the request has ended, since the connection attempt has
                // to meet this port.
                testing::UnacceptedPort port;
                auto request = platform::HttpRequest::get(port.baseUrl() + "/v1/models");
                // Shortens the wait of this one request so that the test is quick. The 5s in the
                // expected sentence does not follow this budget, and the address in it is the
                // kTarget argument, not this port.
                request.budgets.connect = 300ms;
                return failureOfRequest(request);
            },
            kTarget, "ollama",
            "Could not connect to http://localhost:11434/v1 within 5s — nothing is listening, or a firewall "
            "is dropping the connection.",
            std::nullopt},
        FriendlyCase{"connectionTimeoutWithoutBaseUrl",
                     [] {
                         // The base URL of this case is two blanks. It counts as missing, and the
                         // sentence says "the AI service" where the address would stand.
                         return thrown(
                             HttpFailure(HttpFailureKind::connectionTimeout, "no connection within 5 s"));
                     },
                     "  ", "",
                     "Could not connect to the AI service within 5s — nothing is listening, or a firewall is "
                     "dropping the connection.",
                     "no connection within 5 s"},
        FriendlyCase{"sendTimeout", [] { return thrown(HttpFailure(HttpFailureKind::sendTimeout, "")); },
                     kTarget, "", "Connection timed out — check your network and AI settings.",
                     "Send timeout"},
        FriendlyCase{"receiveTimeoutFromTheClient",
                     [] {
                         // Posted by hand and not through post(), because the receive budget has
                         // to be set on the request. The named local keeps the silent server up
                         // until the wait of 300 ms runs out.
                         Served served(testing::FakeReply::silent());
                         auto request = platform::HttpRequest::postJson(served.server.url("/v1/chat/completions"), "{}");
                         request.budgets.receive = 300ms;
                         return failureOfRequest(request);
                     },
                     kTarget, "ollama", "Connection timed out — check your network and AI settings.",
                     std::nullopt},
        FriendlyCase{
            "badCertificateFromTheClient",
            [] {
                // Has to outlive the request, so that the failure comes from the certificate and
                // not from a closed port.
                testing::FakeTlsServer tls;
                return failureOfRequest(platform::HttpRequest::get(tls.baseUrl() + "/v1/models"));
            },
            kTarget, "ollama",
            "The server's TLS certificate was rejected. Check the address, or use http:// for a server on "
            "your own network.",
            std::nullopt},
        FriendlyCase{"cancelledFromTheClient",
                     [] {
                         Served served(testing::FakeReply::silent());
                         auto request = platform::HttpRequest::postJson(served.server.url("/v1/chat/completions"), "{}");
                         platform::CancelToken token;
                         request.cancel = token;
                         // The timer has to be set before the call below, which blocks until the
                         // request ends. Its event loop fires the timer after 50 ms, while the
                         // silent server still keeps the request pending. The lambda is mutable
                         // because cancel() is called on its own copy of the token.
                         QTimer::singleShot(50, [token]() mutable { token.cancel("user stopped"); });
                         return failureOfRequest(request);
                     },
                     kTarget, "ollama", "Stopped.", ""},
        FriendlyCase{
            "connectionErrorFromTheClient",
            [] {
                QTcpServer closed;
                closed.listen(QHostAddress::LocalHost);
                // Read while the server still listens, as serverPort() gives 0 after close(). The
                // freed port then refuses the connection, and with kTarget and ollama passed on,
                // the sentence gains the advice to start Ollama.
                const quint16 port = closed.serverPort();
                closed.close();
                return failureOfRequest(
                    platform::HttpRequest::get(QStringLiteral("http://127.0.0.1:%1/v1").arg(port)));
            },
            kTarget, "ollama",
            "Cannot reach AI service — check the base URL in Settings. Ollama does not seem to be running on "
            "this computer: start the Ollama app, or run \"ollama serve\" in a terminal.",
            std::nullopt},
        // Refused at this machine's address: the named runtime is not running. Anywhere else, or
        // for a provider the program does not start, the sentence stands alone.
        FriendlyCase{
            "refusedAtLoopbackLmStudio", [] { return thrown(refused()); }, "http://127.0.0.1:1234/v1",
            "lmstudio",
            "Cannot reach AI service — check the base URL in Settings. LM Studio does not seem to be running "
            "on this computer: open LM Studio and start its local server, or run \"lms server start\" in a "
            "terminal.",
            std::nullopt},
        FriendlyCase{"refusedOnTheLocalNetwork", [] { return thrown(refused()); },
                     "http://192.168.1.20:11434/v1", "ollama",
                     "Cannot reach AI service — check the base URL in Settings.", std::nullopt},
        FriendlyCase{"refusedWithoutProvider", [] { return thrown(refused()); }, kTarget, "",
                     "Cannot reach AI service — check the base URL in Settings.", std::nullopt},
        FriendlyCase{"hostNotFoundAtLoopbackName",
                     [] {
                         // An unresolved name says nothing about whether the runtime is running,
                         // so the sentence stands alone even at a loopback base URL.
                         return thrown(HttpFailure(HttpFailureKind::connectionError,
                                                   "the connection errored: Host not found"));
                     },
                     kTarget, "ollama", "Cannot reach AI service — check the base URL in Settings.",
                     std::nullopt},
        FriendlyCase{"badResponseWithoutAnything",
                     [] { return thrown(HttpFailure(HttpFailureKind::badResponse, " ")); }, kTarget, "ollama",
                     "The request to http://localhost:11434/v1 failed before any reply arrived. Check the "
                     "base URL and "
                     "model in Settings, then run diagnostics.",
                     "Bad response"},
        FriendlyCase{"unknownWithACause",
                     [] {
                         // The last argument is the cause. The message fits no row of the runtime
                         // table, so the "Couldn't reach" sentence can only come from the cause's
                         // "Connection refused", while the details still show the message. The
                         // base URL is quoted as given, with its outer blanks, hence the two
                         // blanks before it in the expected sentence.
                         return thrown(HttpFailure(HttpFailureKind::unknown, "not a usable HTTP address: x", std::nullopt,
                                                   "GET", QUrl(), QStringLiteral("Connection refused by the proxy")));
                     },
                     " http://10.0.0.2:11434/v1 ", "ollama",
                     "Couldn't reach Ollama at  http://10.0.0.2:11434/v1 . The service may have stopped.",
                     "not a usable HTTP address: x"},
        FriendlyCase{
            "unknownWithAMessage",
            [] { return thrown(HttpFailure(HttpFailureKind::unknown, "registry said manifest unknown")); },
            kTarget, "lmstudio", "LM Studio doesn't have that model tag. The registry may not host it yet.",
            "Unknown error: registry said manifest unknown"},
        // Everything else goes to the runtime failure table with the provider's name.
        FriendlyCase{"otherErrorUnknownProvider",
                     [] { return thrown(std::runtime_error("socketexception: connection refused")); },
                     kTarget, "nobody",
                     "Couldn't reach Custom at http://localhost:11434/v1. The service may have stopped.",
                     "socketexception: connection refused"},
        FriendlyCase{"otherErrorWithoutProvider",
                     [] { return thrown(std::runtime_error("receive timeout while reading")); }, kTarget, "",
                     "the AI service did not respond in time.", "receive timeout while reading"},
        FriendlyCase{"otherErrorOwnText", [] { return thrown(std::runtime_error("Something odd")); }, kTarget,
                     "ollama", "Something odd", "Something odd"}),
    [](const auto& caseInfo) { return std::string(caseInfo.param.name); });

TEST(FriendlyAiErrorExtraTest, AFailureThatIsNoStandardExceptionStillGetsTexts) {
    // An int has no what() to read, so this takes the path for exceptions of unknown type. The
    // test asks for some message and leaves the wording open.
    const AiErrorText text = friendlyAiError(std::make_exception_ptr(42), kTarget, "ollama");
    EXPECT_FALSE(text.message.isEmpty());
}

}  // namespace
}  // namespace idealoom
