#include <gtest/gtest.h>

#include <QHostAddress>

#include "net_fixture.h"
#include "platform/net/http_client.h"
#include "support/fake_http_server_fixture.h"
#include "support/fake_tls_server_fixture.h"

namespace idealoom::platform::net_testing {
namespace {

using idealoom::testing::FakeHttpServer;
using idealoom::testing::FakeReply;
using idealoom::testing::FakeTlsServer;

FakeReply redirectTo(const QString& location, int status = 307) {
    FakeReply reply = FakeReply::text("", status);
    reply.headers.append(qMakePair(QByteArray("Location"), location.toUtf8()));
    return reply;
}

// Where the first server sends the request: itself, itself on another port, or another loopback host
// (127.0.0.2, which a client takes for another machine).
enum class Hop { samePlace, otherPort, otherHost };

struct RedirectCase {
    const char* name;
    HttpRedirectRule rule;
    Hop hop;
    const char* refusal;  // how the failure's message starts; null: the redirect is followed
};

void PrintTo(const RedirectCase& c, std::ostream* os) {
    *os << c.name;
}

HttpRedirectRule anyHost() {
    HttpRedirectRule rule;
    rule.sameOrigin = false;
    return rule;
}

HttpRedirectRule anyHostOverHttpsOnly() {
    HttpRedirectRule rule = anyHost();
    rule.httpsOnly = true;
    return rule;
}

// A caller's cleartext rule that counts 127.0.0.2 as a public host.
HttpRedirectRule anyHostWithACleartextRule() {
    HttpRedirectRule rule = anyHost();
    rule.cleartextAllowed = [](const QUrl& hop) { return hop.host() != QLatin1String("127.0.0.2"); };
    return rule;
}

class RedirectRuleTest : public ::testing::TestWithParam<RedirectCase> {};

// A POST redirected with 307 keeps its body: what a runtime's redirect would carry elsewhere is the
// whole conversation. A refused hop gets nothing at all.
TEST_P(RedirectRuleTest, IsCheckedBeforeTheHopGetsAnything) {
    const RedirectCase& c = GetParam();
    FakeHttpServer first;
    FakeHttpServer otherPort;
    FakeHttpServer otherHost{QHostAddress(QStringLiteral("127.0.0.2"))};
    FakeHttpServer& target = c.hop == Hop::samePlace   ? first
                             : c.hop == Hop::otherPort ? otherPort
                                                       : otherHost;
    const QString hopUrl = target.url("/elsewhere/api/chat");
    first.on("POST", "/api/chat", redirectTo(hopUrl));
    target.on("POST", "/elsewhere/api/chat", FakeReply::json(R"({"done":true})"));
    HttpClient client({{}, {}, budgets(2s, 2s, 2s), c.rule});

    const auto outcome =
        outcomeOf(client.send(HttpRequest::postJson(first.url("/api/chat"), R"({"messages":["secret"]})")));

    if (!c.refusal) {
        ASSERT_FALSE(outcome.failure) << outcome.failure->what();
        EXPECT_EQ(outcome.value->body, R"({"done":true})");
        EXPECT_EQ(outcome.value->url, QUrl(hopUrl));
        ASSERT_EQ(target.requestsTo("/elsewhere/api/chat").size(), 1);
        EXPECT_EQ(target.requestsTo("/elsewhere/api/chat").first().body, R"({"messages":["secret"]})");
        return;
    }
    ASSERT_TRUE(outcome.failure);
    const HttpFailure& failure = *outcome.failure;
    EXPECT_EQ(failure.kind(), HttpFailureKind::badResponse);
    EXPECT_TRUE(failure.message().startsWith(QLatin1String(c.refusal))) << failure.what();
    EXPECT_TRUE(failure.message().contains(hopUrl)) << failure.what();
    EXPECT_EQ(failure.refusedRedirect(), QUrl(hopUrl));
    EXPECT_EQ(failure.statusCode(), 0);  // the redirect is not passed on as the server's answer
    EXPECT_TRUE(target.requestsTo("/elsewhere/api/chat").isEmpty());
}

INSTANTIATE_TEST_SUITE_P(
    Table, RedirectRuleTest,
    ::testing::Values(
        RedirectCase{"SameOriginFollowsAPathOnTheSameServer", {}, Hop::samePlace, nullptr},
        RedirectCase{
            "SameOriginRefusesAnotherHost", {}, Hop::otherHost, "refused a redirect to another address: "},
        RedirectCase{
            "SameOriginRefusesAnotherPort", {}, Hop::otherPort, "refused a redirect to another address: "},
        RedirectCase{"AnyHostFollowsAnotherHost", anyHost(), Hop::otherHost, nullptr},
        RedirectCase{"HttpsOnlyRefusesEveryPlainHop", anyHostOverHttpsOnly(), Hop::samePlace,
                     "refused a redirect to an address that is not https: "},
        RedirectCase{"TheCleartextRuleIsAskedAboutEveryHop", anyHostWithACleartextRule(), Hop::otherHost,
                     "refused a redirect to plain http on a public host: "},
        RedirectCase{"TheCleartextRuleLetsAllowedHopsThrough", anyHostWithACleartextRule(), Hop::otherPort,
                     nullptr}),
    [](const auto& caseInfo) { return std::string(caseInfo.param.name); });

TEST(RedirectLimitTest, AfterFiveHopsTheSixthRedirectIsTheReply) {
    FakeHttpServer server;
    server.on("GET", "/loop", redirectTo("/loop", 302));
    HttpClient client({{}, {}, budgets(2s, 2s, 2s)});

    const HttpFailure failure = failureOf(client.send(HttpRequest::get(server.url("/loop"))));

    EXPECT_EQ(failure.kind(), HttpFailureKind::badResponse);
    EXPECT_EQ(failure.statusCode(), 302);
    EXPECT_EQ(server.requestsTo("/loop").size(), 6);
}

TEST(RedirectLimitTest, AnHttpsExchangeNeverFollowsARedirectToHttp) {
    FakeHttpServer plain;
    FakeTlsServer tls;
    tls.answerWith("HTTP/1.1 302 Found\r\nLocation: " + plain.url("/latest.json").toUtf8() +
                   "\r\nContent-Length: 0\r\nConnection: close\r\n\r\n");
    const TrustedCertificate trust(tls.certificate());
    HttpClient client({{}, {}, budgets(2s, 2s, 2s), anyHost()});

    const auto outcome = outcomeOf(client.send(HttpRequest::get(tls.baseUrl() + "/latest.json")));

    ASSERT_TRUE(outcome.failure);
    EXPECT_TRUE(
        outcome.failure->message().startsWith(QLatin1String("refused a redirect from https to http: ")))
        << outcome.failure->what();
    EXPECT_TRUE(plain.requests().isEmpty());
}

}  // namespace
}  // namespace idealoom::platform::net_testing
