#include <gtest/gtest.h>

#include "net_fixture.h"
#include "platform/net/http_client.h"
#include "support/fake_http_server_fixture.h"
#include "support/memory_ceiling.h"

namespace idealoom::platform::net_testing {
namespace {

using idealoom::testing::FakeHttpServer;
using idealoom::testing::FakeReply;

constexpr qint64 kBodyBoundMiB = 1024 * 1024;

// How a server answers send(), and the bound the request names (none: the client's default).
struct BodyBoundCase {
    const char* name;
    std::function<FakeReply()> reply;
    std::optional<qint64> bound;
    std::optional<qint64> failsPast;  // the bound the failure names; none: the whole body arrives
    qint64 arrives = 0;               // without a failure: the length of the body
    bool endless = false;             // the client must close the connection to end it
};

void PrintTo(const BodyBoundCase& c, std::ostream* os) {
    *os << c.name;
}

class BodyBoundTest : public ::testing::TestWithParam<BodyBoundCase> {};

// A body past its bound ends the exchange at once, as its own kind, naming the server and the bound;
// one at the bound arrives whole. Without the bound, an endless body is read until memory runs out.
TEST_P(BodyBoundTest, EndsTheExchangeAtTheBound) {
    const BodyBoundCase& c = GetParam();
    FakeHttpServer server;
    server.on("GET", "/api/tags", c.reply());
    HttpRequest request = HttpRequest::get(server.url("/api/tags"));
    request.bodyLimit = c.bound;
    HttpClient client({{}, {}, budgets(2s, 2s, 5s)});
    const idealoom::testing::MemoryCeiling ceiling(idealoom::testing::kEndlessReaderAllowance);

    const auto outcome =
        outcomeWithin(client.send(std::move(request)), 20s, [&] { return !ceiling.holds(); });

    EXPECT_TRUE(ceiling.holds()) << "the process grew by " << ceiling.grownByMegabytes() << " MB";
    ASSERT_TRUE(outcome) << "the exchange was still reading after 20 s";
    if (!c.failsPast) {
        ASSERT_FALSE(outcome->failure) << outcome->failure->what();
        EXPECT_EQ(outcome->value->body.size(), c.arrives);
        return;
    }
    ASSERT_TRUE(outcome->failure);
    const HttpFailure& failure = *outcome->failure;
    EXPECT_EQ(failure.kind(), HttpFailureKind::bodyTooLarge) << failure.what();
    EXPECT_EQ(failure.bodyLimit(), c.failsPast);
    EXPECT_EQ(
        QString::fromUtf8(failure.what()),
        QStringLiteral("Body too large: the reply from 127.0.0.1:%1 is longer than %2 MB; no more is read")
            .arg(server.port())
            .arg(*c.failsPast / kBodyBoundMiB));
    if (c.endless) {
        EXPECT_TRUE(server.waitForClosedByClient(1)) << "the rest is not read";
    }
}

FakeReply endlessList() {
    return FakeReply::endless(R"({"models":[)", QByteArray(R"({"name":"m"},)").repeated(4096));
}

INSTANTIATE_TEST_SUITE_P(
    Table, BodyBoundTest,
    ::testing::Values(BodyBoundCase{"EndlessBody", endlessList, kBodyBoundMiB, kBodyBoundMiB, 0, true},
                      BodyBoundCase{"EndlessBodyUnderTheDefaultBound", endlessList, std::nullopt,
                                    defaultBodyLimit, 0, true},
                      BodyBoundCase{"OneByteOver",
                                    [] { return FakeReply::json(QByteArray(kBodyBoundMiB + 1, 'x')); },
                                    kBodyBoundMiB, kBodyBoundMiB},
                      BodyBoundCase{"AtTheBound",
                                    [] { return FakeReply::json(QByteArray(kBodyBoundMiB, 'x')); },
                                    kBodyBoundMiB, std::nullopt, kBodyBoundMiB}),
    [](const auto& caseInfo) { return std::string(caseInfo.param.name); });

// A streamed reply is read as it comes, however long: its readers bound what they keep.
TEST(StreamBodyTest, IsNotBoundedByTheSendBound) {
    FakeHttpServer server;
    server.on("GET", "/api/pull", endlessList());
    HttpRequest request = HttpRequest::get(server.url("/api/pull"));
    request.bodyLimit = kBodyBoundMiB;
    HttpClient client({{}, {}, budgets(2s, 2s, 5s)});

    auto readOn = [&]() -> QCoro::Task<qint64> {
        HttpStream stream = co_await client.open(std::move(request));
        qint64 read = 0;
        for (auto it = co_await stream.body.begin(); it != stream.body.end() && read <= 3 * kBodyBoundMiB;
             co_await ++it)
            read += (*it).size();
        co_return read;
    };
    const auto outcome = outcomeWithin(readOn(), 20s);

    ASSERT_TRUE(outcome);
    ASSERT_FALSE(outcome->failure) << outcome->failure->what();
    EXPECT_GT(*outcome->value, 3 * kBodyBoundMiB);
}

}  // namespace
}  // namespace idealoom::platform::net_testing
