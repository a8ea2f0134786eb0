/*
 * Exercises HttpClient over real loopback connections: whole replies, streams, error replies and
 * downloads. Tests script a fake server, run a client coroutine to its end with awaitTask,
 * failureOf or outcomeOf, and then check both the client's result and what the server saw, such as
 * its requests or a connection closed by the client. Short delays, stalls and dropped connections
 * in the scripts bring on timeouts, cancellation and broken bodies, while the other time limits
 * are left wide enough not to interfere.
 */
#include <gtest/gtest.h>

#include <QDir>
#include <QSslConfiguration>
#include <QElapsedTimer>
#include <QFile>
#include <QTemporaryDir>
#include <QTimer>

#include "net_fixture.h"
#include "platform/async/time_limit.h"
#include "platform/net/http_client.h"
#include "platform/net/line_reader.h"
#include "support/fake_http_server_fixture.h"
#include "support/fake_tls_server_fixture.h"
#include "support/file_size_limit.h"
#include "support/open_sockets.h"

namespace idealoom::platform::net_testing {
namespace {

using idealoom::testing::FakeChunk;
using idealoom::testing::FakeHttpServer;
using idealoom::testing::FakeReply;
using idealoom::testing::FakeTlsServer;
using idealoom::testing::UnacceptedPort;

TEST(HttpClientTest, SendsTheRequestAsGivenAndReturnsTheWholeReply) {
    FakeHttpServer server;
    server.on("POST", "/v1/chat/completions", FakeReply::json(R"({"ok":true})", 201));
    // The request's path is appended to the base URL, so "/chat/completions" arrives as
    // "/v1/chat/completions".
    HttpClient client({server.baseUrl() + "/v1", {{"Authorization", "Bearer old"}, {"X-Client", "idealoom"}}, {}});
    auto request = HttpRequest::postJson("/chat/completions", R"({"model":"m","stream":false})");
    // Written in lower case on purpose: header names match without regard to case, so this must
    // replace the client's "Authorization" and not join it.
    request.headers.append(qMakePair(QByteArray("authorization"), QByteArray("Bearer new")));

    const HttpResponse response = testing::awaitTask(client.send(std::move(request)));

    EXPECT_EQ(response.statusCode, 201);
    EXPECT_EQ(response.statusMessage, QStringLiteral("Created"));
    EXPECT_EQ(response.body, R"({"ok":true})");
    EXPECT_TRUE(response.isJson());
    ASSERT_EQ(server.requests().size(), 1);
    const auto& received = server.requests().first();
    EXPECT_EQ(received.method, "POST");
    EXPECT_EQ(received.path, "/v1/chat/completions");
    EXPECT_EQ(received.body, R"({"model":"m","stream":false})");
    EXPECT_EQ(received.header("Content-Type"), "application/json");
    EXPECT_EQ(received.header("Authorization"), "Bearer new");  // the request's header replaces the default
    EXPECT_EQ(received.header("X-Client"), "idealoom");
}

TEST(HttpClientTest, SpeaksTlsToAServerWhoseCertificateItTrusts) {
    FakeTlsServer server;
    // The default configuration belongs to the whole process, so the old one is kept and put back.
    const QSslConfiguration saved = QSslConfiguration::defaultConfiguration();
    QSslConfiguration trusting = saved;
    trusting.addCaCertificate(server.certificate());
    QSslConfiguration::setDefaultConfiguration(trusting);
    HttpClient client({{}, {}, budgets(2s, 2s, 2s)});

    const auto outcome = outcomeOf(client.send(HttpRequest::get(server.baseUrl() + "/latest.json")));
    // Restored before the first assertion, because a failing ASSERT returns at once and would
    // leave the certificate trusted for later tests. outcomeOf hands a failure back as a value, so
    // this line is reached then too.
    QSslConfiguration::setDefaultConfiguration(saved);

    ASSERT_FALSE(outcome.failure) << outcome.failure->what();
    EXPECT_EQ(outcome.value->body, "ok");
}

TEST(HttpClientTest, FollowsARedirectToWhereTheFileIs) {
    FakeHttpServer server;
    FakeReply moved = FakeReply::text("", 302);
    // The target has no host, so it is resolved against the server that sent the redirect. The
    // query must survive the second request.
    moved.headers.append(qMakePair(QByteArray("Location"), QByteArray("/releases/setup.exe?sig=1")));
    server.on("GET", "/latest/setup.exe", moved);
    server.on("GET", "/releases/setup.exe", FakeReply::text("installer", 200, "application/octet-stream"));
    HttpClient client;

    const HttpResponse response = testing::awaitTask(client.send(HttpRequest::get(server.url("/latest/setup.exe"))));

    EXPECT_EQ(response.body, "installer");
    // The reply names the address it finally came from, not the one that was asked for.
    EXPECT_EQ(response.url.path(), QStringLiteral("/releases/setup.exe"));
    ASSERT_EQ(server.requests().size(), 2);
    EXPECT_EQ(server.requests()[1].query, "sig=1");
}

TEST(HttpClientTest, StreamsTheBodyChunkByChunkAsItArrives) {
    FakeHttpServer server;
    server.on("POST", "/api/chat", FakeReply::ndjson({"one", "two", "three"}, 30ms));
    HttpClient client({{}, {}, budgets(2s, 2s, 2s)});

    // open() finishes as soon as the head is there; the body is read afterwards through the
    // stream.
    HttpStream stream = testing::awaitTask(client.open(HttpRequest::postJson(server.url("/api/chat"), "{}")));
    EXPECT_EQ(stream.head.statusCode, 200);
    EXPECT_EQ(stream.head.header("content-type"), "application/x-ndjson");
    const auto chunks = testing::awaitTask(collect(std::move(stream.body)));

    QByteArray joined;
    for (const auto& chunk : chunks)
        joined += chunk;
    EXPECT_EQ(joined, "one\ntwo\nthree\n");
    EXPECT_GE(chunks.size(), 2);  // the gaps keep the lines apart
}

// Each budget ends the exchange as its own kind, at the phase it guards.
struct BudgetCase {
    // Selects the setup in the test body and also becomes part of the test's name, so it must
    // match a branch there and consist of letters, digits or underscores.
    const char* name;
    HttpFailureKind kind;
    const char* message;  // how the message starts
};

// Makes GoogleTest print a case by its name instead of as raw bytes.
void PrintTo(const BudgetCase& c, std::ostream* os) { *os << c.name; }

class BudgetTest : public ::testing::TestWithParam<BudgetCase> {};

TEST_P(BudgetTest, FiresAsItsOwnKind) {
    const std::string name = GetParam().name;
    FakeHttpServer server;
    // Declared outside the branches because the port has to stay occupied until the exchange is
    // over.
    std::optional<UnacceptedPort> unaccepted;
    HttpRequest request = HttpRequest::postJson(server.url("/api/chat"), "{}");
    // Starts with generous limits; a branch then shortens just the one it is about, so no other
    // budget can fire first.
    HttpBudgets limits = budgets(2s, 2s, 2s);
    if (name == "Connect") {
        unaccepted.emplace();
        request.url = unaccepted->baseUrl() + "/api/chat";
        limits.connect = 150ms;
    } else if (name == "Send") {
        server.setReadsRequests(false);
        // 48 << 20 is 48 MiB, far more than the socket buffers take in. As the server does not
        // read, the upload gets stuck partway.
        request.body = QByteArray(48 << 20, '{');
        limits.send = 200ms;
    } else if (name == "ReceiveBeforeHeaders") {
        // The request is taken in but no head ever comes back, so the wait for the first byte is
        // what runs out.
        server.on("POST", "/api/chat", FakeReply::silent());
        limits.receive = 150ms;
    } else if (name == "ReceiveMidBody") {
        // Head and first line arrive, then nothing: the same budget has to guard the gaps within
        // the body.
        server.on("POST", "/api/chat", FakeReply::ndjson({"a", "b"}).stalledAfter(1));
        limits.receive = 150ms;
    } else if (name == "Total") {
        server.on("POST", "/api/chat", FakeReply::ndjson(QList<QByteArray>(1000, "tick"), 10ms));
        limits.total = 200ms;
    }
    // Created only now because it takes the limits changed above.
    HttpClient client({{}, {}, limits});

    const HttpFailure failure = failureOf(joinedBody(client, std::move(request)));

    EXPECT_EQ(failure.kind(), GetParam().kind) << failure.what();
    EXPECT_TRUE(failure.message().startsWith(QLatin1String(GetParam().message))) << failure.what();
    // A timeout carries no response, not even in the case where a good head had already arrived.
    EXPECT_FALSE(failure.response().has_value());
}

// "Total" shares its kind with the two receive cases, so only the message tells them apart. The
// limits appear in seconds: 150ms reads as 0.15 s.
INSTANTIATE_TEST_SUITE_P(
    EachBudget, BudgetTest,
    ::testing::Values(BudgetCase{"Connect", HttpFailureKind::connectionTimeout, "no connection within 0.15 s"},
                      BudgetCase{"Send", HttpFailureKind::sendTimeout, "the request was not sent within 0.2 s"},
                      BudgetCase{"ReceiveBeforeHeaders", HttpFailureKind::receiveTimeout, "nothing received for 0.15 s"},
                      BudgetCase{"ReceiveMidBody", HttpFailureKind::receiveTimeout, "nothing received for 0.15 s"},
                      BudgetCase{"Total", HttpFailureKind::receiveTimeout, "the exchange took longer than 0.2 s"}),
    [](const auto& caseInfo) { return std::string(caseInfo.param.name); });

TEST(HttpClientTest, TheReceiveBudgetStartsAgainWithEveryChunk) {
    FakeHttpServer server;
    // Ten chunks 40 ms apart take far longer than the 300 ms gap limit, but no gap comes near it.
    server.on("POST", "/api/chat", FakeReply::ndjson(QList<QByteArray>(10, "x"), 40ms));
    // The third budget is the one for receiving. Nine gaps of 40 ms already add up to 360 ms, so a
    // budget that ran from the start without a reset would fire.
    HttpClient client({{}, {}, budgets(2s, 2s, 300ms)});

    const auto outcome = outcomeOf(joinedBody(client, HttpRequest::postJson(server.url("/api/chat"), "{}")));

    ASSERT_FALSE(outcome.failure) << outcome.failure->what();
    EXPECT_EQ(*outcome.value, QByteArray("x\n").repeated(10));
}

TEST(HttpClientTest, CancelMidStreamStopsReadingAtOnceWithTheReason) {
    FakeHttpServer server;
    // The second line would come only after ten seconds.
    FakeReply reply = FakeReply::ndjson({"first", "second"});
    reply.chunks[1].delay = 10s;
    server.on("POST", "/api/chat", reply);
    CancelToken token;
    auto request = HttpRequest::postJson(server.url("/api/chat"), "{}");
    // Copies of a token share one state: cancelling the copy held by the timer below also cancels
    // this request.
    request.cancel = token;
    HttpClient client;

    QList<QByteArray> seen;
    auto read = [&]() -> QCoro::Task<void> {
        HttpStream stream = co_await client.open(std::move(request));
        auto it = co_await stream.body.begin();
        seen.append(*it);
        // The timer fires while the coroutine is suspended in the next read, so the cancel has to
        // wake a wait that is already under way.
        QTimer::singleShot(20ms, [token]() mutable { token.cancel(QStringLiteral("user pressed Stop")); });
        // Throws the cancellation, so the append after it does not run and only the first line is
        // kept.
        co_await ++it;
        seen.append(*it);
    };
    QElapsedTimer clock;
    clock.start();
    const HttpFailure failure = failureOf(read());

    // Well below the ten seconds of the second line: the read ended through the cancel and not
    // through data.
    EXPECT_LT(clock.elapsed(), 5000);
    EXPECT_EQ(failure.kind(), HttpFailureKind::cancelled);
    EXPECT_EQ(failure.message(), QStringLiteral("user pressed Stop"));
    EXPECT_EQ(seen, QList<QByteArray>{"first\n"});
    // Cancelling must also close the connection, or the server would go on producing a reply that
    // nobody reads.
    EXPECT_TRUE(server.waitForClosedByClient(1));
}

TEST(HttpClientTest, CancelBetweenChunksFailsTheNextReadEvenWithDataWaiting) {
    FakeHttpServer server;
    server.on("POST", "/api/chat", FakeReply::ndjson({"a", "b", "c"}, 20ms));
    CancelToken token;
    auto request = HttpRequest::postJson(server.url("/api/chat"), "{}");
    request.cancel = token;
    HttpClient client;

    auto read = [&]() -> QCoro::Task<int> {
        HttpStream stream = co_await client.open(std::move(request));
        auto it = co_await stream.body.begin();
        // Unlike in the test above, no read is pending at this moment; the next step of the
        // iterator has to notice the cancel.
        token.cancel(QStringLiteral("closed the chat"));
        int more = 0;
        // If the cancel went unnoticed, the loop would run to the end of the body and return a
        // count, and failureOf would find no failure.
        while (it != stream.body.end()) {
            co_await ++it;
            ++more;
        }
        co_return more;
    };
    const HttpFailure failure = failureOf(read());

    EXPECT_EQ(failure.kind(), HttpFailureKind::cancelled);
    EXPECT_EQ(failure.message(), QStringLiteral("closed the chat"));
}

TEST(HttpClientTest, ATokenCancelledBeforehandSendsNothing) {
    FakeHttpServer server;
    CancelToken token;
    // Cancelled before the request exists, so there is no event left to wait for; the client has
    // to look at the token's state.
    token.cancel(QStringLiteral("too late"));
    auto request = HttpRequest::get(server.url("/api/tags"));
    request.cancel = token;
    HttpClient client;

    const HttpFailure failure = failureOf(client.send(std::move(request)));

    EXPECT_EQ(failure.kind(), HttpFailureKind::cancelled);
    EXPECT_EQ(failure.message(), QStringLiteral("too late"));
    // The failure alone would not show this: the request must not have reached the server at all.
    EXPECT_TRUE(server.requests().isEmpty());
}

TEST(HttpClientTest, DroppingTheStreamClosesTheConnection) {
    FakeHttpServer server;
    // After the first line the server holds the connection open, so the close seen below can only
    // come from the client.
    server.on("POST", "/api/chat", FakeReply::ndjson({"a", "b"}).stalledAfter(1));
    HttpClient client;
    {
        // The stream is destroyed at the end of this block with its body unread.
        HttpStream stream = testing::awaitTask(client.open(HttpRequest::postJson(server.url("/api/chat"), "{}")));
    }
    EXPECT_TRUE(server.waitForClosedByClient(1));
}

TEST(HttpClientTest, AStreamOutlivesTheClientThatOpenedIt) {
    FakeHttpServer server;
    server.on("POST", "/api/chat", FakeReply::ndjson({"a", "b"}, 30ms));
    auto open = [&]() -> QCoro::Task<HttpStream> {
        // The client lives inside the coroutine and is gone by the time the caller holds the
        // stream.
        HttpClient client;
        co_return co_await client.open(HttpRequest::postJson(server.url("/api/chat"), "{}"));
    };
    HttpStream stream = testing::awaitTask(open());
    // Lets work that the client's end left in the event queue run before the body is read, so that
    // a late cleanup would show here.
    testing::drainEvents();

    const auto chunks = testing::awaitTask(collect(std::move(stream.body)));

    EXPECT_EQ(chunks.join(), "a\nb\n");
}

// A body that ends before it is complete is a connection error, never a clean end.
class DroppedBodyTest : public ::testing::TestWithParam<bool> {};

TEST_P(DroppedBodyTest, IsAConnectionError) {
    FakeHttpServer server;
    FakeReply reply = FakeReply::ndjson({"a", "b", "c"}).droppedAfter(2);
    // With chunked framing the closing chunk is missing; with Content-Length fewer bytes arrive
    // than were announced. Either way the client can tell that the body is cut off.
    reply.chunked = GetParam();
    server.on("POST", "/api/chat", reply);
    HttpClient client({{}, {}, budgets(2s, 2s, 2s)});

    const HttpFailure failure = failureOf(joinedBody(client, HttpRequest::postJson(server.url("/api/chat"), "{}")));

    EXPECT_EQ(failure.kind(), HttpFailureKind::connectionError) << failure.what();
}

INSTANTIATE_TEST_SUITE_P(BothFramings, DroppedBodyTest, ::testing::Bool(),
                         [](const auto& caseInfo) { return caseInfo.param ? "Chunked" : "ContentLength"; });

// A model may think for minutes without a byte: the system probes the silent peer meanwhile, so a
// machine that vanished is found long before such a budget runs out.
TEST(HttpClientTest, ASilentWaitKeepsTheConnectionProbed) {
    FakeHttpServer server;
    server.on("POST", "/api/chat", FakeReply::silent());
    HttpClient client({{}, {}, budgets(2s, 2s, 30s)});
    // The task starts running when it is created, so the request goes out without being awaited.
    // It is kept in a variable because the exchange has to stay open while its socket is
    // inspected.
    auto waiting = client.open(HttpRequest::postJson(server.url("/api/chat"), "{}"));
    ASSERT_TRUE(server.waitForRequests(1));

    // Finds the client's end of the connection by the port it leads to, as the client itself does
    // not expose its socket.
    const int fd = idealoom::testing::establishedSocketTo(server.port());
    ASSERT_GE(fd, 0);
    int keepAlive = 0, idle = 0, interval = 0;
    socklen_t size = sizeof(int);
    ASSERT_EQ(::getsockopt(fd, SOL_SOCKET, SO_KEEPALIVE, &keepAlive, &size), 0);
    ASSERT_EQ(::getsockopt(fd, IPPROTO_TCP, TCP_KEEPIDLE, &idle, &size), 0);
    ASSERT_EQ(::getsockopt(fd, IPPROTO_TCP, TCP_KEEPINTVL, &interval, &size), 0);
    // Probing has to be switched on, as it is off by default. The first probe goes out after 60 s
    // of silence and further ones follow 15 s apart.
    EXPECT_EQ(keepAlive, 1);
    EXPECT_EQ(idle, 60);
    EXPECT_EQ(interval, 15);
}

// A reply that arrives faster than it is read waits in the network, not in the program's memory.
TEST(HttpClientTest, AStreamReadSlowlyIsNotReadAhead) {
    FakeHttpServer server;
    server.on("POST", "/api/chat",
              FakeReply::endless("{}\n", QByteArray("{\"message\":{\"content\":\"more\"}}\n").repeated(4096),
                                 "application/x-ndjson"));
    HttpClient client({{}, {}, budgets(2s, 2s, 5s)});

    // The largest piece the reader was handed: what waited for it while it was busy.
    auto readSlowly = [&]() -> QCoro::Task<qint64> {
        HttpStream stream = co_await client.open(HttpRequest::postJson(server.url("/api/chat"), "{}"));
        qint64 largest = 0;
        int chunks = 0;
        // Five pieces are enough; the reply has no end, so the count is what stops the loop.
        for (auto it = co_await stream.body.begin(); it != stream.body.end() && chunks < 5; co_await ++it) {
            largest = std::max<qint64>(largest, (*it).size());
            ++chunks;
            // During the pause the server keeps writing. A client that read ahead would pile this
            // up and hand it over as one large piece.
            co_await platform::delay(500ms);
        }
        co_return largest;
    };
    // The pauses take about 2.5 s; the limit keeps a read that never ends from hanging the run.
    const auto outcome = outcomeWithin(readSlowly(), 20s);

    ASSERT_TRUE(outcome);
    ASSERT_FALSE(outcome->failure) << outcome->failure->what();
    // At most what waits for the reader and one read of libcurl's.
    EXPECT_LE(*outcome->value, 2 * 1024 * 1024)
        << "the server wrote " << server.bodyBytesWritten() << " bytes";
}

TEST(HttpClientTest, AnErrorStatusFailsWithTheStatusAndTheServersBody) {
    FakeHttpServer server;
    server.on("POST", "/api/chat", FakeReply::json(R"({"error":"model 'x' not found"})", 404));
    HttpClient client;

    // An error status already fails open(): the caller gets no stream, and the body is read into
    // the failure instead.
    const HttpFailure failure = failureOf(client.open(HttpRequest::postJson(server.url("/api/chat"), "{}")));

    EXPECT_EQ(failure.kind(), HttpFailureKind::badResponse);
    EXPECT_EQ(failure.statusCode(), 404);
    EXPECT_EQ(failure.message(), QStringLiteral("HTTP 404 Not Found"));
    ASSERT_TRUE(failure.response());
    EXPECT_EQ(failure.response()->statusMessage, QStringLiteral("Not Found"));
    EXPECT_EQ(failure.response()->bodyText(), QStringLiteral(R"({"error":"model 'x' not found"})"));
    // Stays empty when the error body could be read as intended; the stalled case below fills it.
    EXPECT_FALSE(failure.response()->bodyReadFailure);
    EXPECT_EQ(failure.method(), QStringLiteral("POST"));
    EXPECT_EQ(failure.url().path(), QStringLiteral("/api/chat"));
}

TEST(HttpClientTest, AnErrorBodyIsReadOnlyToItsFirst65535Bytes) {
    FakeHttpServer server;
    QByteArray page;
    // One digit is added per step, so the page is exactly 204800 bytes long, and its changing
    // digits would reveal a shifted or repeated piece.
    for (int i = 0; page.size() < 200 * 1024; ++i)
        page += QByteArray::number(i % 10);
    QList<QByteArray> pieces;
    // 65535 is 9 * 7000 + 2535, so the limit falls inside the tenth piece and the client has to
    // cut that piece.
    for (qsizetype at = 0; at < page.size(); at += 7000)
        pieces.append(page.mid(at, 7000));
    FakeReply reply = FakeReply::stream(pieces, 1ms, "text/html");
    reply.status = 500;
    server.on("GET", "/api/tags", reply);
    HttpClient client;

    const HttpFailure failure = failureOf(client.send(HttpRequest::get(server.url("/api/tags"))));

    ASSERT_TRUE(failure.response());
    EXPECT_EQ(failure.statusCode(), 500);
    EXPECT_EQ(failure.response()->body, page.first(65535));
    // Stopping at the limit is intended and does not count as a failed read.
    EXPECT_FALSE(failure.response()->bodyReadFailure);
    EXPECT_TRUE(server.waitForClosedByClient(1));  // the rest is not read
}

TEST(HttpClientTest, AStalledErrorBodyKeepsWhatArrivedAndSaysWhy) {
    FakeHttpServer server;
    FakeReply reply = FakeReply::stream({"partial ", "page"}, {}, "text/plain").stalledAfter(1);
    reply.status = 503;
    server.on("GET", "/api/tags", reply);
    HttpBudgets limits = budgets(2s, 2s, 10s);
    // Error bodies have their own gap limit. Were the receive budget used here, the test would
    // wait 10 s instead of 150 ms.
    limits.errorBodyGap = 150ms;
    HttpClient client({{}, {}, limits});

    const HttpFailure failure = failureOf(client.send(HttpRequest::get(server.url("/api/tags"))));

    // The status remains the main finding: the timeout does not change the kind and is only noted
    // beside the partial body.
    EXPECT_EQ(failure.kind(), HttpFailureKind::badResponse);
    ASSERT_TRUE(failure.response());
    EXPECT_EQ(failure.response()->body, "partial ");
    EXPECT_EQ(failure.response()->bodyReadFailure, QStringLiteral("receive timeout"));
}

TEST(HttpClientTest, AnErrorBodyWithBrokenUtf8ReadsWithReplacementCharacters) {
    FakeHttpServer server;
    // The byte 0xff cannot occur in valid UTF-8. The space after it also ends the hex escape,
    // which would otherwise take in the "b" as a further digit.
    server.on("GET", "/api/tags", FakeReply::text("bad \xff byte", 500));
    HttpClient client;

    const HttpFailure failure = failureOf(client.send(HttpRequest::get(server.url("/api/tags"))));

    ASSERT_TRUE(failure.response());
    EXPECT_EQ(failure.response()->bodyText(), QStringLiteral("bad \uFFFD byte"));
}

TEST(HttpClientTest, DownloadsIntoATemporaryFileRenamedOnceComplete) {
    FakeHttpServer server;
    QTemporaryDir dir;
    const QString target = dir.filePath(QStringLiteral("OllamaSetup.exe"));
    QStringList seenWhileRunning;
    FakeReply reply;
    reply.headers = {{"Content-Type", "application/octet-stream"}};
    // The second piece comes 30 ms later, so there is a moment at which 3000 of 5000 bytes have
    // been received.
    reply.chunks = {{QByteArray(3000, 'a'), {}}, {QByteArray(2000, 'b'), 30ms}};
    server.on("GET", "/setup.exe", reply);
    QList<std::pair<qint64, std::optional<qint64>>> progress;
    HttpClient client({{}, {}, budgets(2s, 2s, 2s)});

    testing::awaitTask(client.download(HttpRequest::get(server.url("/setup.exe")), target,
                                       [&](qint64 received, std::optional<qint64> total) {
                                           progress.append({received, total});
                                           // Lists the folder only in the middle of the download,
                                           // when the target's name must not be there yet. Hidden
                                           // files are included so that a temporary file cannot go
                                           // unnoticed.
                                           if (received > 0 && received < 5000)
                                               seenWhileRunning = QDir(dir.path()).entryList(QDir::Files | QDir::Hidden);
                                       }));

    QFile file(target);
    ASSERT_TRUE(file.open(QIODevice::ReadOnly));
    EXPECT_EQ(file.readAll(), QByteArray(3000, 'a') + QByteArray(2000, 'b'));
    ASSERT_FALSE(progress.isEmpty());
    // Progress is reported once before any data, so a display can start from zero.
    EXPECT_EQ(progress.first().first, 0);
    // The total is known because the reply announces its length; it is optional for replies that
    // do not.
    EXPECT_EQ(progress.last(), (std::pair<qint64, std::optional<qint64>>{5000, 5000}));
    EXPECT_FALSE(seenWhileRunning.contains(QStringLiteral("OllamaSetup.exe")));
    EXPECT_EQ(QDir(dir.path()).entryList(QDir::Files | QDir::Hidden), QStringList{"OllamaSetup.exe"});
}

TEST(HttpClientTest, AFailedDownloadLeavesTheOldFileAndNoTemporary) {
    FakeHttpServer server;
    QTemporaryDir dir;
    const QString target = dir.filePath(QStringLiteral("setup.exe"));
    {
        // The block closes the file and so writes it out before the download begins.
        QFile old(target);
        ASSERT_TRUE(old.open(QIODevice::WriteOnly));
        old.write("old installer");
    }
    // The connection breaks after "new ", so the client holds only part of the replacement.
    server.on("GET", "/setup.exe", FakeReply::stream({"new ", "installer"}).droppedAfter(1));
    HttpClient client({{}, {}, budgets(2s, 2s, 2s)});

    auto run = [&]() -> QCoro::Task<bool> {
        co_await client.download(HttpRequest::get(server.url("/setup.exe")), target);
        co_return true;
    };
    const HttpFailure failure = failureOf(run());

    EXPECT_EQ(failure.kind(), HttpFailureKind::connectionError);
    QFile file(target);
    ASSERT_TRUE(file.open(QIODevice::ReadOnly));
    EXPECT_EQ(file.readAll(), "old installer");
    // Neither a partial file nor a temporary one may remain beside the old one.
    EXPECT_EQ(QDir(dir.path()).entryList(QDir::Files | QDir::Hidden), QStringList{"setup.exe"});
}

// The body fits the file's write buffer, so only the flush at the end meets the full disk: the
// download must fail there rather than put a cut-off file in place.
TEST(HttpClientTest, ADownloadOntoAFullDiskFailsAndPlacesNoFile) {
    FakeHttpServer server;
    server.on("GET", "/setup.exe", FakeReply::text(QByteArray(5000, 'x')));
    QTemporaryDir dir;
    const QString target = dir.filePath(QStringLiteral("setup.exe"));
    HttpClient client({{}, {}, budgets(2s, 2s, 2s)});

    // Turns the expected exception into the path it names; an empty string means that the download
    // ended without a file error.
    auto run = [&]() -> QCoro::Task<QString> {
        try {
            co_await client.download(HttpRequest::get(server.url("/setup.exe")), target);
        } catch (const DownloadFileError& e) {
            co_return e.path();
        }
        co_return QString();
    };
    // Stands in for the full disk: until release(), the process cannot let a file grow past the
    // limit. It is lifted before the checks, so they run under normal conditions.
    testing::FileSizeLimit fullDisk(1);
    const QString failedAt = testing::awaitTask(run());
    fullDisk.release();

    EXPECT_EQ(failedAt, target);
    // The target was not created, and the temporary file was removed as well.
    EXPECT_EQ(QDir(dir.path()).entryList(QDir::Files | QDir::Hidden), QStringList());
}

TEST(HttpClientTest, ADownloadIntoAMissingFolderFailsAsAFileError) {
    FakeHttpServer server;
    // The server would answer properly, so the missing folder is the only cause of the failure.
    server.on("GET", "/setup.exe", FakeReply::text("bytes"));
    QTemporaryDir dir;
    HttpClient client;

    auto run = [&]() -> QCoro::Task<QString> {
        try {
            co_await client.download(HttpRequest::get(server.url("/setup.exe")), dir.filePath("missing/setup.exe"));
        } catch (const DownloadFileError& e) {
            co_return e.path();
        }
        co_return QString();
    };

    // The error names the target the caller asked for, not a temporary file's name.
    EXPECT_EQ(testing::awaitTask(run()), dir.filePath("missing/setup.exe"));
}

}  // namespace
}  // namespace idealoom::platform::net_testing
