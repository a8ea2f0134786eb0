/*
 * Checks what an update check does when the feed answers with a 302. The fixture's HTTPS feed
 * points to a second server, and the outcome of the check together with that server's request log
 * tells whether the redirect was followed.
 */
#include <gtest/gtest.h>

#include "features/update/update_fixture.h"
#include "support/fake_http_server_fixture.h"

namespace idealoom {
namespace {

using testing::FakeHttpServer;
using testing::FakeReply;
using testing::FeedReply;
using testing::HttpsFeedServer;
using testing::UpdateFixture;
using testing::waitForOutcome;

FeedReply feedMovedTo(const QString& location) {
    FeedReply moved{302, "text/plain", {}};
    moved.headers.append(qMakePair(QByteArray("Location"), location.toUtf8()));
    return moved;
}

// Releases may be served from another host, so the feed follows a redirect there, but only over https.
class UpdateRedirectTest : public UpdateFixture {};

TEST_F(UpdateRedirectTest, TheFeedFollowsARedirectToAnotherHttpsHost) {
    HttpsFeedServer mirror;
    mirror.on("/mirror/latest.json", FeedReply{200, "application/json", R"({"version": "2.0.1"})"});
    feed->on("/updates/latest.json", feedMovedTo(mirror.url("/mirror/latest.json")));

    // Forced, so the answer has to come through the redirect and not from a stored earlier result.
    const UpdateCheckResult result = check(true);

    EXPECT_TRUE(result.hasUpdate);
    EXPECT_EQ(result.latestVersion, "2.0.1");
    EXPECT_EQ(mirror.requestCount("/mirror/latest.json"), 1);
}

TEST_F(UpdateRedirectTest, TheFeedNeverFollowsARedirectToPlainHttp) {
    FakeHttpServer plain;
    plain.on("GET", "/latest.json", FakeReply::json(R"({"version": "9.9.9"})"));
    feed->on("/updates/latest.json", feedMovedTo(plain.url("/latest.json")));

    const auto outcome = waitForOutcome(service().checkForUpdate(true));

    ASSERT_TRUE(outcome.error.has_value());
    EXPECT_TRUE(outcome.error->contains(QLatin1String("refused a redirect from https to http")))
        << outcome.error->toStdString();
    // The refusal must come before the request: an empty log shows that the plain server was not
    // contacted, so its 9.9.9 could not have been offered.
    EXPECT_TRUE(plain.requests().isEmpty());
}

}  // namespace
}  // namespace idealoom
