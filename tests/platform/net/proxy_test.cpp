#include <gtest/gtest.h>

#include <QHostAddress>
#include <QTcpServer>

#include "net_fixture.h"
#include "platform/net/http_client.h"
#include "support/fake_connect_proxy_fixture.h"
#include "support/fake_http_server_fixture.h"
#include "support/fake_tls_server_fixture.h"

namespace idealoom::platform::net_testing {
namespace {

using idealoom::testing::FakeConnectProxy;
using idealoom::testing::FakeHttpServer;
using idealoom::testing::FakeReply;
using idealoom::testing::FakeTlsServer;
using idealoom::testing::ProxyEnvironment;

// A release host out on the internet, as far as the client knows; the proxy takes it to a loopback fake.
constexpr char releaseHost[] = "feed.idealoom.test";

TEST(ProxyTest, AnHttpsRequestToAnotherHostGoesThroughTheEnvironmentsProxy) {
    FakeTlsServer release{QString::fromLatin1(releaseHost)};
    const TrustedCertificate trust(release.certificate());
    FakeConnectProxy proxy;
    proxy.route(QByteArray(releaseHost) + ":443", release.port());
    const ProxyEnvironment environment({{"https_proxy", proxy.url().toUtf8()}});
    HttpClient client({{}, {}, budgets(2s, 2s, 2s)});

    const auto outcome =
        outcomeOf(client.send(HttpRequest::get(QStringLiteral("https://%1/latest.json").arg(releaseHost))));

    ASSERT_FALSE(outcome.failure) << outcome.failure->what();
    EXPECT_EQ(outcome.value->body, "ok");
    EXPECT_EQ(proxy.connectTargets(), QList<QByteArray>{QByteArray(releaseHost) + ":443"});
}

// A proxy name with a label longer than 63 characters: the resolver refuses it without asking any
// server, so no lookup leaves the machine.
const QByteArray unresolvableProxy = QByteArray(64, 'p') + ".idealoom.test";

// A proxy that fails the request is named in the failure, with the variable that named it and
// without the credentials its address holds.
struct ProxyRefusalCase {
    const char* name;
    std::optional<int> status;  // what the proxy answers a CONNECT with; none: nothing listens there
    const char* says;           // what the message says after the proxy's address
    bool resolves = true;       // false: the proxy's name does not resolve
};

void PrintTo(const ProxyRefusalCase& c, std::ostream* os) {
    *os << c.name;
}

class ProxyRefusalTest : public ::testing::TestWithParam<ProxyRefusalCase> {};

TEST_P(ProxyRefusalTest, IsAConnectionFailureThatNamesTheProxy) {
    const ProxyRefusalCase& c = GetParam();
    FakeConnectProxy proxy;
    quint16 port = proxy.port();
    std::optional<QTcpServer> closed;
    if (c.status) {
        proxy.refuseWith(*c.status);
    } else {
        closed.emplace();
        closed->listen(QHostAddress::LocalHost, 0);
        port = closed->serverPort();
        closed->close();
    }
    const QByteArray host = c.resolves ? QByteArray("127.0.0.1") : unresolvableProxy;
    const QByteArray withCredentials = "http://alice:s3cret@" + host + ':' + QByteArray::number(port);
    const ProxyEnvironment environment({{"https_proxy", withCredentials}});
    HttpClient client({{}, {}, budgets(2s, 2s, 2s)});

    const HttpFailure failure =
        failureOf(client.send(HttpRequest::get(QStringLiteral("https://%1/latest.json").arg(releaseHost))));

    const QString named = QStringLiteral("http://%1:%2").arg(QString::fromLatin1(host)).arg(port);
    EXPECT_EQ(failure.kind(), HttpFailureKind::connectionError) << failure.what();
    EXPECT_EQ(failure.proxy(), named);
    EXPECT_EQ(failure.proxyVariable(), QStringLiteral("https_proxy"));
    EXPECT_EQ(failure.message(), QStringLiteral("the proxy ") + named + QLatin1String(c.says))
        << failure.what();
    EXPECT_FALSE(QString::fromUtf8(failure.what()).contains(QLatin1String("s3cret")));
    if (c.status == 407) {
        ASSERT_FALSE(proxy.credentialsSent().isEmpty());
        EXPECT_FALSE(proxy.credentialsSent().last().isEmpty());  // it sent them, and they were not enough
    }
}

INSTANTIATE_TEST_SUITE_P(
    Table, ProxyRefusalTest,
    ::testing::Values(
        ProxyRefusalCase{"WantsCredentials", 407,
                         " wants credentials (HTTP 407) before it connects to feed.idealoom.test:443"},
        ProxyRefusalCase{"RefusesTheTunnel", 403, " refused to connect to feed.idealoom.test:443 (HTTP 403)"},
        ProxyRefusalCase{"IsNotListening", std::nullopt, " could not be reached: Connection refused"},
        ProxyRefusalCase{"HasANameThatDoesNotResolve", std::nullopt, " could not be found", false}),
    [](const auto& caseInfo) { return std::string(caseInfo.param.name); });

// The proxy asks for another scheme than Basic (office proxies ask for NTLM or Negotiate): the
// credentials its address holds are sent the way it asks.
TEST(ProxyTest, AnswersTheAuthenticationSchemeTheProxyOffers) {
    FakeTlsServer release{QString::fromLatin1(releaseHost)};
    const TrustedCertificate trust(release.certificate());
    FakeConnectProxy proxy;
    proxy.route(QByteArray(releaseHost) + ":443", release.port());
    proxy.requireScheme("Digest");
    const ProxyEnvironment environment(
        {{"https_proxy", "http://alice:s3cret@127.0.0.1:" + QByteArray::number(proxy.port())}});
    HttpClient client({{}, {}, budgets(2s, 2s, 2s)});

    const auto outcome =
        outcomeOf(client.send(HttpRequest::get(QStringLiteral("https://%1/latest.json").arg(releaseHost))));

    ASSERT_FALSE(outcome.failure) << outcome.failure->what();
    EXPECT_EQ(outcome.value->body, "ok");
    ASSERT_FALSE(proxy.credentialsSent().isEmpty());
    EXPECT_TRUE(proxy.credentialsSent().last().startsWith("Digest username=\"alice\""))
        << proxy.credentialsSent().last().toStdString();
}

// A proxy that forwards plain HTTP answers 407 in the reply itself: that too is the proxy's doing.
TEST(ProxyTest, A407FromAForwardingProxyNamesTheProxy) {
    FakeConnectProxy proxy;
    proxy.refuseWith(407);
    const ProxyEnvironment environment(
        {{"http_proxy", "http://bob:pa55@127.0.0.1:" + QByteArray::number(proxy.port())}});
    HttpClient client({{}, {}, budgets(2s, 2s, 2s)});

    const HttpFailure failure =
        failureOf(client.send(HttpRequest::get(QStringLiteral("http://%1:11434/api/tags").arg(releaseHost))));

    const QString named = QStringLiteral("http://127.0.0.1:%1").arg(proxy.port());
    EXPECT_EQ(failure.kind(), HttpFailureKind::connectionError) << failure.what();
    EXPECT_EQ(failure.proxy(), named);
    EXPECT_EQ(failure.proxyVariable(), QStringLiteral("http_proxy"));
    EXPECT_EQ(failure.message(),
              QStringLiteral("the proxy %1 wants credentials (HTTP 407) before it forwards the "
                             "request to feed.idealoom.test:11434")
                  .arg(named));
    EXPECT_FALSE(QString::fromUtf8(failure.what()).contains(QLatin1String("pa55")));
}

// The local runtimes are reached directly whatever proxy the environment names, over IPv4 and IPv6.
struct LoopbackCase {
    const char* name;
    const char* host;  // as the request's address names it
    bool ipv6;         // the server listens on ::1 instead of 127.0.0.1
};

void PrintTo(const LoopbackCase& c, std::ostream* os) {
    *os << c.name;
}

class LoopbackDirectTest : public ::testing::TestWithParam<LoopbackCase> {};

TEST_P(LoopbackDirectTest, NeverGoesThroughTheProxy) {
    const LoopbackCase& c = GetParam();
    FakeHttpServer server{c.ipv6 ? QHostAddress(QHostAddress::LocalHostIPv6)
                                 : QHostAddress(QHostAddress::LocalHost)};
    server.on("POST", "/api/chat", FakeReply::ndjson({R"({"done":true})"}));
    FakeConnectProxy proxy;
    proxy.refuseWith(403);
    const QByteArray address = proxy.url().toUtf8();
    const ProxyEnvironment environment(
        {{"http_proxy", address}, {"https_proxy", address}, {"all_proxy", address}});
    HttpClient client({{}, {}, budgets(2s, 2s, 2s)});
    const QString url = QStringLiteral("http://%1:%2/api/chat").arg(QLatin1String(c.host)).arg(server.port());

    const auto outcome = outcomeOf(client.send(HttpRequest::postJson(url, "{}")));

    ASSERT_FALSE(outcome.failure) << outcome.failure->what();
    EXPECT_EQ(outcome.value->body, "{\"done\":true}\n");
    EXPECT_EQ(server.requestsTo("/api/chat").size(), 1);
    EXPECT_TRUE(proxy.connectTargets().isEmpty());
}

INSTANTIATE_TEST_SUITE_P(Table, LoopbackDirectTest,
                         ::testing::Values(LoopbackCase{"Ipv4Address", "127.0.0.1", false},
                                           LoopbackCase{"Localhost", "localhost", false},
                                           LoopbackCase{"Ipv6Address", "[::1]", true}),
                         [](const auto& caseInfo) { return std::string(caseInfo.param.name); });

// A chunked body cut off anywhere before its last chunk is a failure, never a clean end; what had
// arrived whole is handed on first.
struct TruncatedChunksCase {
    const char* name;
    QByteArray body;  // what the server writes of the chunked body before it closes the connection
    QByteArray handedOn;
};

void PrintTo(const TruncatedChunksCase& c, std::ostream* os) {
    *os << c.name;
}

class TruncatedChunksTest : public ::testing::TestWithParam<TruncatedChunksCase> {};

TEST_P(TruncatedChunksTest, IsAConnectionError) {
    const TruncatedChunksCase& c = GetParam();
    FakeHttpServer server;
    server.on("GET", "/api/pull",
              FakeReply::rawBytes("HTTP/1.1 200 OK\r\nContent-Type: application/x-ndjson\r\n"
                                  "Transfer-Encoding: chunked\r\n\r\n" +
                                  c.body));
    HttpClient client({{}, {}, budgets(2s, 2s, 2s)});
    QByteArray handedOn;

    auto read = [&]() -> QCoro::Task<bool> {
        HttpStream stream = co_await client.open(HttpRequest::get(server.url("/api/pull")));
        for (auto it = co_await stream.body.begin(); it != stream.body.end(); co_await ++it) handedOn += *it;
        co_return true;
    };
    const HttpFailure failure = failureOf(read());

    EXPECT_EQ(failure.kind(), HttpFailureKind::connectionError) << failure.what();
    EXPECT_EQ(failure.message(),
              QStringLiteral("the connection errored: the server closed it before the body ended"));
    EXPECT_TRUE(c.handedOn.startsWith(handedOn)) << handedOn.toStdString();
}

INSTANTIATE_TEST_SUITE_P(
    Table, TruncatedChunksTest,
    ::testing::Values(TruncatedChunksCase{"InsideAChunk", "6\r\nline1\n\r\n10\r\n{\"sta", "line1\n{\"sta"},
                      TruncatedChunksCase{"InsideAChunkSize", "6\r\nline1\n\r\n1", "line1\n"},
                      TruncatedChunksCase{"BeforeTheLastChunk", "6\r\nline1\n\r\n", "line1\n"},
                      TruncatedChunksCase{"InsideTheTrailer", "6\r\nline1\n\r\n0\r\n", "line1\n"}),
    [](const auto& caseInfo) { return std::string(caseInfo.param.name); });

TEST(MalformedChunksTest, AChunkSizeThatIsNotHexadecimalIsABadResponse) {
    FakeHttpServer server;
    server.on("GET", "/api/pull",
              FakeReply::rawBytes(
                  "HTTP/1.1 200 OK\r\nTransfer-Encoding: chunked\r\n\r\nzz\r\nline\n\r\n0\r\n\r\n"));
    HttpClient client({{}, {}, budgets(2s, 2s, 2s)});

    const HttpFailure failure = failureOf(client.send(HttpRequest::get(server.url("/api/pull"))));

    EXPECT_EQ(failure.kind(), HttpFailureKind::badResponse) << failure.what();
}

}  // namespace
}  // namespace idealoom::platform::net_testing
