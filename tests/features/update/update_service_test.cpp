/*
 * Exercises the update service from the feed request to the downloaded installer, against loopback
 * servers and with a clock, running version and install channel that tests can set. A check takes
 * the feed address from the stored settings, fetches latest.json, chooses a version and an
 * installer, and caches an offer in the same settings. Many tests therefore run one check to fill
 * the cache and a second to see how it is used, so the order of their steps matters. Later groups
 * cover the settings, the bundled notes, refused installations and the download steps.
 */
#include "features/update/update_fixture.h"

#include <QCryptographicHash>
#include <QDirIterator>

#include "core/full_version.h"

#include "features/update/update_installer.h"
#include "platform/async/detached.h"
#include "platform/net/http_failure.h"
#include "support/fake_http_server_fixture.h"
#include "support/fake_tls_server_fixture.h"
#include "support/memory_ceiling.h"

namespace idealoom {
namespace {

using testing::FeedReply;
using testing::UpdateFixture;
using testing::waitForOutcome;

class UpdateCheckTest : public UpdateFixture {};

TEST_F(UpdateCheckTest, OffersANewerVersionWithItsInstallerAndCachesTheAnswer) {
    // The version carries a v and the installer address is relative, so the expectations below
    // also show that the tag is normalized to 2.0.1 and the address resolved against the feed
    // folder.
    serveFeed(R"({"version": "v2.0.1", "notes": "## New\n- faster",
                  "assets": [{"name": "idealoom-windows-setup.exe", "url": "files/idealoom-windows-setup.exe",
                              "sha256": "ABCDEF"}]})");
    const UpdateCheckResult result = check();
    EXPECT_TRUE(result.hasUpdate);
    EXPECT_FALSE(result.hasUpdateWithoutAsset());
    EXPECT_EQ(result.currentVersion, "2.0.0");
    EXPECT_EQ(result.latestVersion, "2.0.1");
    EXPECT_EQ(result.releaseNotes, "## New\n- faster");
    EXPECT_EQ(result.assetName, "idealoom-windows-setup.exe");
    EXPECT_EQ(result.assetUrl, feed->url("/updates/files/idealoom-windows-setup.exe"));
    EXPECT_EQ(result.sha256, "ABCDEF");
    EXPECT_EQ(result.feedBaseUrl, feedBase());
    EXPECT_EQ(feed->lastUserAgent(), "idealoom-updater");

    const QJsonObject settings = stored();
    // The time comes from the fixture's clock, which is why it can be compared to the millisecond.
    EXPECT_EQ(settings.value("update_last_checked_at").toString(), "2026-12-14T15:05:00.000Z");
    EXPECT_EQ(settings.value("update_cached_latest_version").toString(), "2.0.1");
    // The cache holds the resolved address. An answer from the cache carries no feed base, so a
    // relative address could not be resolved later.
    EXPECT_EQ(settings.value("update_cached_asset_url").toString(), *result.assetUrl);
    EXPECT_EQ(settings.value("update_cached_sha256").toString(), "ABCDEF");
    EXPECT_EQ(settings.value("update_cached_notes_version").toString(), "2.0.1");
    EXPECT_EQ(settings.value("update_cached_notes_markdown").toString(), "## New\n- faster");
}

// One feed body and the answer expected for a given running version and install source. The check
// is forced, so the answer comes from this body.
struct CheckCase {
    const char* name;
    const char* running;
    const char* source;
    const char* feed;
    bool hasUpdate;
    const char* latest;  // nullptr: none
    const char* asset;   // the chosen asset's url under the feed base; nullptr: none
    bool notes;
};

// The fixture is already a gtest test class, so the parameter is mixed in through
// WithParamInterface; TestWithParam would bring in a second testing::Test base.
class UpdateCheckTableTest : public UpdateFixture, public ::testing::WithParamInterface<CheckCase> {};

TEST_P(UpdateCheckTableTest, Answers) {
    const CheckCase& c = GetParam();
    running = QString::fromLatin1(c.running);
    source = channel(c.source);
    serveFeed(c.feed);
    const UpdateCheckResult result = check(true);
    EXPECT_EQ(result.hasUpdate, c.hasUpdate);
    // A null pointer in the table becomes an empty optional, so a missing version is told apart
    // from an empty one.
    EXPECT_EQ(result.latestVersion, c.latest ? std::optional<QString>(c.latest) : std::nullopt);
    EXPECT_EQ(result.assetUrl, c.asset ? std::optional<QString>(feedBase() + c.asset) : std::nullopt);
    // Missing and empty notes count as the same here; the table states only whether there is text
    // to show.
    EXPECT_EQ(result.releaseNotes.value_or("").isEmpty(), !c.notes);
}

constexpr char setup[] = "idealoom-windows-setup.exe";
// Builds one asset object by joining adjacent string literals, so both arguments must be literals.
// It can stand between raw strings, as in the cases below, where the surrounding pieces supply the
// brackets and commas.
#define ASSET(name, url) "{\"name\": \"" name "\", \"url\": \"" url "\"}"

// A version under "channels" replaces the main one for its source: snap gets 2.0.2, and the notes
// are dropped because they were written for 2.0.1. A body that is no JSON object, or has no
// version, gives no update rather than an error. For the last case, "../updates/x/./s.exe" against
// the folder /updates/ resolves to /updates/x/s.exe, which is the feed base plus "x/s.exe".
INSTANTIATE_TEST_SUITE_P(
    Cases, UpdateCheckTableTest,
    ::testing::Values(
        CheckCase{"wingetGetsItsChannelVersion", "2.0.0", "winget",
                  R"({"version": "2.0.1", "notes": "n", "channels": {"winget": "2.0.0"}})", false, "2.0.0", nullptr, false},
        CheckCase{"cdnGetsTheMainVersion", "2.0.0", "cdn",
                  R"({"version": "2.0.1", "notes": "n", "channels": {"winget": "2.0.0"}})", true, "2.0.1", nullptr, true},
        CheckCase{"aChannelVersionHasNoNotes", "2.0.0", "snap",
                  R"({"version": "2.0.1", "notes": "n", "channels": {"snap": "2.0.2"}})", true, "2.0.2", nullptr, false},
        CheckCase{"runningTestBuildSeesItsRelease", "1.4.0-test.3", "cdn", R"({"version": "1.4.0"})", true, "1.4.0",
                  nullptr, false},
        CheckCase{"aTestBuildIsNotNewerThanItsRelease", "1.4.0", "cdn", R"({"version": "1.4.0-test.5"})", false,
                  "1.4.0-test.5", nullptr, false},
        CheckCase{"anRcSuffixIsTheSameVersion", "1.4.0", "cdn", R"({"version": "1.4.0-rc1"})", false, "1.4.0-rc1",
                  nullptr, false},
        CheckCase{"noVersion", "2.0.0", "cdn", R"({"notes": "n"})", false, nullptr, nullptr, false},
        CheckCase{"notAnObject", "2.0.0", "cdn", R"([{"version": "3.0.0"}])", false, nullptr, nullptr, false},
        CheckCase{"notJson", "2.0.0", "cdn", "<html>maintenance</html>", false, nullptr, nullptr, false},
        CheckCase{"installerNameIsTrimmed", "2.0.0", "cdn",
                  R"({"version": "2.1.0", "assets": [)" ASSET(" idealoom-windows-setup.exe ", "a.exe") "]}", true,
                  "2.1.0", "a.exe", false},
        CheckCase{"installerNameCaseCounts", "2.0.0", "cdn",
                  R"({"version": "2.1.0", "assets": [)" ASSET("Idealoom-Windows-Setup.exe", "a.exe") "]}", true,
                  "2.1.0", nullptr, false},
        CheckCase{"firstMatchingInstallerWins", "2.0.0", "cdn",
                  R"({"version": "2.1.0", "assets": [)" ASSET("other.zip", "o.zip") "," ASSET(
                      "idealoom-windows-setup.exe", "first.exe") "," ASSET("idealoom-windows-setup.exe",
                                                                              "second.exe") "]}",
                  true, "2.1.0", "first.exe", false},
        CheckCase{"relativeAddressesResolveInsideTheFeedFolder", "2.0.0", "cdn",
                  R"({"version": "2.1.0", "assets": [)" ASSET("idealoom-windows-setup.exe", "../updates/x/./s.exe") "]}",
                  true, "2.1.0", "x/s.exe", false}),
    [](const auto& caseInfo) { return std::string(caseInfo.param.name); });

// The update is still reported when no asset name matches, and hasUpdateWithoutAsset marks that
// case for the caller. The log line names both the wanted and the offered files, so a wrongly
// named release asset can be recognized from the log.
TEST_F(UpdateCheckTest, ANewerVersionWithoutAnInstallerIsAnUpdateWithoutAssetAndIsLogged) {
    serveFeed(R"({"version": "2.1.0", "assets": [{"name": "idealoom-linux.tar.gz", "url": "l.tgz"}]})");
    const UpdateCheckResult result = check();
    EXPECT_TRUE(result.hasUpdate);
    EXPECT_TRUE(result.hasUpdateWithoutAsset());
    EXPECT_TRUE(logText().contains("[update] no installer for this platform in v2.1.0 — wanted one of "
                                   "[idealoom-windows-setup.exe], feed offered [idealoom-linux.tar.gz]"))
        << logText().toStdString();
}

TEST_F(UpdateCheckTest, ATextBodyThatIsNotJsonIsLoggedAsAnError) {
    // The object breaks off after the colon, so parsing fails. The check still ends without an
    // error, and the log is where the cause can be seen.
    serveFeed("{\"version\": ", "/updates/latest.json");
    EXPECT_FALSE(check().hasUpdate);
    EXPECT_TRUE(logText().contains("[update] " + feed->url("/updates/latest.json") + " is not JSON"));
}

// A version of the wrong type is an error, unlike a missing version, which just gives no update.
// The failed run must also clear the running state, or the next check would join a run that has
// already ended.
TEST_F(UpdateCheckTest, AWrongTypeFailsTheCheckAndTheNextCheckRunsAgain) {
    serveFeed(R"({"version": 2})");
    const auto failed = waitForOutcome(service().checkForUpdate());
    ASSERT_TRUE(failed.error);
    EXPECT_TRUE(failed.error->contains("\"version\" is number"));
    EXPECT_FALSE(service().isChecking());
    serveFeed(R"({"version": "2.0.1"})");
    EXPECT_TRUE(check().hasUpdate);
}

TEST_F(UpdateCheckTest, AFeedThatCannotBeFetchedFailsWithTheClientsFailure) {
    feed->on("/updates/latest.json", FeedReply{500, "text/plain", "down"});
    const auto failed = waitForOutcome(service().checkForUpdate());
    ASSERT_TRUE(failed.error);
    // The status code has to survive into the error text, so that a server failure can be told
    // from other causes.
    EXPECT_TRUE(failed.error->contains("500")) << failed.error->toStdString();
    EXPECT_FALSE(service().isChecking());
}

// A feed that cannot be read fails the check, within its bounds, and says why in the log.
struct UnreadableFeedCase {
    const char* name;
    bool endless;  // else: served with a certificate nobody trusts
    // Start of the expected error; %1 stands for the port of the server that was used, which is
    // known only once that server runs.
    const char* failure;
};

// Found by gtest through the type's namespace and used to print the parameter. Without it a
// failing case would be shown as the raw bytes of the struct.
void PrintTo(const UnreadableFeedCase& c, std::ostream* os) {
    *os << c.name;
}

class UnreadableFeedTest : public UpdateFixture, public ::testing::WithParamInterface<UnreadableFeedCase> {};

TEST_P(UnreadableFeedTest, FailsTheCheckAndIsLogged) {
    // Started only for the certificate case, but declared out here so that the server outlives the
    // check and its port can still be read for the expected message.
    std::optional<testing::FakeTlsServer> untrusted;
    QString feedUrl = feed->url("/updates/latest.json");
    if (GetParam().endless) {
        // The notes string is opened and not closed, and the body then goes on in 64 KB pieces.
        // The reader has to stop by its own limit, since the end of the document does not come.
        FeedReply reply{200, "application/json", R"({"version":"2.0.1","notes":")"};
        reply.endlessPiece = QByteArray(64 * 1024, 'n');
        feed->on("/updates/latest.json", reply);
    } else {
        untrusted.emplace();
        // Points the service at the other server. The folder address is stored, and latest.json is
        // added to it by the check.
        store({{"update_feed_url", untrusted->baseUrl() + "/updates/"}});
        feedUrl = untrusted->baseUrl() + "/updates/latest.json";
    }

    const testing::MemoryCeiling ceiling(testing::kEndlessReaderAllowance);
    // Shared with the detached coroutine, because a failed ASSERT below leaves the test early
    // while the check may still be running. A plain local would then be written to after its end.
    auto settled = std::make_shared<std::optional<testing::Outcome<UpdateCheckResult>>>();
    // The service and the result are passed as parameters and not captured. Parameters are kept in
    // the coroutine's frame, whereas captures live in the lambda object, which is gone after this
    // statement while the coroutine may still be suspended.
    platform::spawnDetached([](UpdateService& service, auto into) -> QCoro::Task<void> {
        *into = co_await testing::settle(service.checkForUpdate(true));
    }(service(), settled));
    // Ends on an answer, on too much memory growth or after 20 seconds. The two checks that follow
    // tell these apart, so a reader without a limit fails the test instead of using up the
    // machine.
    testing::waitUntil([&] { return settled->has_value() || !ceiling.holds(); }, 20000);

    EXPECT_TRUE(ceiling.holds()) << "the process grew by " << ceiling.grownByMegabytes() << " MB";
    ASSERT_TRUE(settled->has_value()) << "still reading after 20 s";

    ASSERT_TRUE((*settled)->error);
    // arg() puts in the port of the server in use. The certificate message has no %1 and stays as
    // it is.
    const QString failure = QString::fromUtf8(GetParam().failure)
                                .arg(QUrl(untrusted ? untrusted->baseUrl() : feed->baseUrl()).port());
    EXPECT_TRUE((*settled)->error->startsWith(failure)) << (*settled)->error->toStdString();
    EXPECT_TRUE(logText().contains("[update] fetching " + feedUrl + " failed: " + failure))
        << logText().toStdString();
    EXPECT_FALSE(service().isChecking());
}

INSTANTIATE_TEST_SUITE_P(
    Table, UnreadableFeedTest,
    ::testing::Values(UnreadableFeedCase{"EndlessFeed", true,
                                         "Body too large: the reply from 127.0.0.1:%1 is longer than 1 MB"},
                      UnreadableFeedCase{"UntrustedCertificate", false,
                                         "Bad certificate: the server's TLS certificate was rejected"}),
    [](const auto& caseInfo) { return std::string(caseInfo.param.name); });

// An answer without a newer version leaves the stored fields untouched: the old time stays, and no
// cached version appears. The stored time thus does not tell when the feed was last asked.
TEST_F(UpdateCheckTest, UpToDateWritesNeitherTheCacheNorTheTimeOfTheCheck) {
    store({{"update_last_checked_at", "2026-01-01T00:00:00.000Z"}});
    serveFeed(R"({"version": "2.0.0"})");
    EXPECT_FALSE(check().hasUpdate);
    EXPECT_EQ(stored().value("update_last_checked_at").toString(), "2026-01-01T00:00:00.000Z");
    EXPECT_FALSE(stored().contains("update_cached_latest_version"));
}

struct CacheAgeCase {
    const char* name;
    // Added to the fixture's clock between the two checks. A negative value moves the clock back,
    // so the cache entry then lies in the future.
    qint64 ageMs;  // since the cache write
    bool fetches;
};

class UpdateCacheAgeTest : public UpdateFixture, public ::testing::WithParamInterface<CacheAgeCase> {};

TEST_P(UpdateCacheAgeTest, ACachedInstallerAnswersForSixHours) {
    serveFeed(R"({"version": "2.0.1", "notes": "n",
                  "assets": [{"name": "idealoom-windows-setup.exe", "url": "s.exe", "sha256": "aa"}]})");
    // Fills the cache; the request count makes sure that this check did go to the feed.
    check();
    ASSERT_EQ(feedRequests(), 1);
    now = now.addMSecs(GetParam().ageMs);
    const UpdateCheckResult result = check();
    EXPECT_EQ(feedRequests(), GetParam().fetches ? 2 : 1);
    EXPECT_TRUE(result.hasUpdate);
    EXPECT_EQ(result.latestVersion, "2.0.1");
    EXPECT_EQ(result.assetName, "idealoom-windows-setup.exe");
    EXPECT_EQ(result.sha256, "aa");
    EXPECT_EQ(result.releaseNotes, "n");
    // A fetched answer names its feed base and a cached one does not. This is the one field of the
    // result that differs between the two ways.
    EXPECT_EQ(result.feedBaseUrl.has_value(), GetParam().fetches);
}

// The limit itself still counts as fresh: 6 * 3600000 = 21600000 ms is answered from the cache,
// and one minute more, 21660000 ms, is fetched. An entry dated an hour ahead is used as well, so a
// clock set back does not cause a request.
INSTANTIATE_TEST_SUITE_P(Ages, UpdateCacheAgeTest,
                         ::testing::Values(CacheAgeCase{"fiveHoursFiftyNine", (5 * 60 + 59) * 60000LL, false},
                                           CacheAgeCase{"exactlySixHours", 6 * 3600000LL, false},
                                           CacheAgeCase{"sixHoursOne", (6 * 60 + 1) * 60000LL, true},
                                           CacheAgeCase{"storedInTheFuture", -3600000LL, false}),
                         [](const auto& caseInfo) { return std::string(caseInfo.param.name); });

TEST_F(UpdateCheckTest, AForcedCheckAlwaysFetchesAndACachedAnswerWithoutInstallerIsNeverGiven) {
    serveFeed(R"({"version": "2.0.1"})");
    EXPECT_TRUE(check().hasUpdate);
    EXPECT_TRUE(check().hasUpdate);  // no installer in the cache: fetched again
    EXPECT_EQ(feedRequests(), 2);
    serveFeed(R"({"version": "2.0.1", "assets": [{"name": "idealoom-windows-setup.exe", "url": "s.exe"}]})");
    // This third request happens because the cache still holds the entry without an installer. It
    // stores one with an installer, so the fourth request below is due to the force flag alone.
    check();
    check(true);
    EXPECT_EQ(feedRequests(), 4);
}

TEST_F(UpdateCheckTest, ASkippedVersionIsNotOfferedUntilTheSkipIsCleared) {
    serveFeed(R"({"version": "2.0.1", "assets": [{"name": "idealoom-windows-setup.exe", "url": "s.exe"}]})");
    // The skip is set before the first check, so the offer is already suppressed when the cache is
    // written.
    ASSERT_FALSE(waitForOutcome(service().skipVersion("2.0.1")).error);
    UpdateCheckResult result = check();
    EXPECT_FALSE(result.hasUpdate);
    EXPECT_EQ(result.latestVersion, "2.0.1");
    // The key has to be present with a JSON null. For a missing key QJsonObject gives an undefined
    // value, for which isNull() is false.
    EXPECT_TRUE(stored().value("update_cached_asset_url").isNull());

    // One hour is well within the six for which an entry is fresh. A skipped version is answered
    // from the cache although the entry has no installer, which would otherwise lead to a new
    // request.
    now = now.addSecs(3600);
    result = check();
    EXPECT_FALSE(result.hasUpdate);
    EXPECT_EQ(feedRequests(), 1);  // answered from the cache

    // Clearing the skip makes 2.0.1 an offer again, and the cached entry has no installer for it.
    // The next check therefore goes to the feed, within the six hours, and the count rises to 2.
    ASSERT_FALSE(waitForOutcome(service().clearSkippedVersion()).error);
    EXPECT_TRUE(check().hasUpdate);
    EXPECT_EQ(feedRequests(), 2);

    // A newer release than the skipped one is offered at once.
    ASSERT_FALSE(waitForOutcome(service().skipVersion("2.0.1")).error);
    // The check is forced because the cache holds a fresh 2.0.1, which would be answered as
    // skipped without the feed being asked.
    serveFeed(R"({"version": "2.0.2", "assets": [{"name": "idealoom-windows-setup.exe", "url": "s.exe"}]})");
    EXPECT_TRUE(check(true).hasUpdate);
}

// The cached version is compared with the version running at the time of the check. The same entry
// that was an offer to 2.0.0 is no update for 2.0.1, and no second request is needed to find that
// out.
TEST_F(UpdateCheckTest, AfterTheUpdateTheCachedVersionIsNoLongerNewer) {
    serveFeed(R"({"version": "2.0.1", "assets": [{"name": "idealoom-windows-setup.exe", "url": "s.exe"}]})");
    check();
    running = "2.0.1";
    const UpdateCheckResult result = check();
    EXPECT_FALSE(result.hasUpdate);
    EXPECT_EQ(result.latestVersion, "2.0.1");
    EXPECT_EQ(feedRequests(), 1);
}

struct FeedBaseCase {
    const char* name;
    const char* override;  // after the server's address
    const char* requested;
};

class UpdateFeedBaseTest : public UpdateFixture, public ::testing::WithParamInterface<FeedBaseCase> {};

TEST_P(UpdateFeedBaseTest, LatestJsonIsResolvedInsideTheFeedFolder) {
    // The spaces around the address are part of the test: the stored text is trimmed before it is
    // used as an address.
    store({{"update_feed_url", "  " + feed->url(GetParam().override) + " "}});
    serveFeed(R"({"version": "2.0.1"})", GetParam().requested);
    EXPECT_TRUE(check().hasUpdate);
    // Compares the whole list of paths, so an additional request to some other path would fail the
    // test too.
    EXPECT_EQ(feed->requestedPaths(), QList<QByteArray>{GetParam().requested});
}

// Without the added slash, URL resolution would replace the last segment, and /custom/feed would
// lead to /custom/latest.json. Dot segments are resolved first: /custom/../other/./feed becomes
// /other/feed, then /other/feed/latest.json.
INSTANTIATE_TEST_SUITE_P(Bases, UpdateFeedBaseTest,
                         ::testing::Values(FeedBaseCase{"withSlash", "/custom/feed/", "/custom/feed/latest.json"},
                                           FeedBaseCase{"slashAdded", "/custom/feed", "/custom/feed/latest.json"},
                                           FeedBaseCase{"dotSegments", "/custom/../other/./feed", "/other/feed/latest.json"}),
                         [](const auto& caseInfo) { return std::string(caseInfo.param.name); });

TEST_F(UpdateCheckTest, APlainHttpFeedIsRefusedWithoutARequest) {
    testing::FakeHttpServer plain;
    plain.on("GET", "/latest.json", testing::FakeReply::json(R"({"version": "9.0.0"})"));
    // The stored address has no final slash, but the message below shows one: the error names the
    // address after it was made into a folder.
    store({{"update_feed_url", plain.baseUrl()}});
    const auto refused = waitForOutcome(service().checkForUpdate(true));
    ASSERT_TRUE(refused.error);
    EXPECT_EQ(*refused.error, "Updates are fetched over HTTPS only; the address " + plain.baseUrl() +
                                  "/ is not HTTPS.");
    EXPECT_TRUE(plain.requests().isEmpty());
}

TEST_F(UpdateCheckTest, AnOverrideThatIsNoAddressGivesNoUpdate) {
    // The space in the host makes the address invalid. The result is a plain "no update" with the
    // running version filled in, and the fixture's own feed is not asked instead.
    store({{"update_feed_url", "https://exa mple.com/%zz"}});
    const UpdateCheckResult result = check();
    EXPECT_FALSE(result.hasUpdate);
    EXPECT_EQ(result.currentVersion, "2.0.0");
    EXPECT_EQ(feed->requestedPaths().size(), 0);
}

TEST_F(UpdateCheckTest, ASecondCheckAwaitsTheRunningOneAndSharesItsAnswer) {
    // The last argument holds the reply back from byte 0 until release() is called, which keeps
    // the first check running for as long as the test needs.
    feed->on("/updates/latest.json",
             FeedReply{200, "application/json",
                       R"({"version": "2.0.1", "assets": [{"name": "idealoom-windows-setup.exe", "url": "s.exe"}]})",
                       true, 0});
    auto first = testing::settle(service().checkForUpdate());
    // The second check may start only once the request has arrived. This guarantees that the two
    // overlap and that the count at the end is about sharing.
    ASSERT_TRUE(testing::waitUntil([&] { return feedRequests() == 1; }));
    EXPECT_TRUE(service().isChecking());
    // Even a forced check joins the one in progress. The reply is released after this line,
    // because an earlier release could let the first check finish before the second begins.
    auto second = testing::settle(service().checkForUpdate(true));
    feed->release();
    const auto a = QCoro::waitFor(std::move(first));
    const auto b = QCoro::waitFor(std::move(second));
    ASSERT_TRUE(a.value && b.value);
    EXPECT_TRUE(a.value->hasUpdate);
    EXPECT_TRUE(b.value->hasUpdate);
    EXPECT_EQ(b.value->assetUrl, a.value->assetUrl);
    EXPECT_EQ(feedRequests(), 1);
}

TEST_F(UpdateCheckTest, AConcurrentCheckSharesAFailureToo) {
    // A number as the version makes the shared run fail after both callers are waiting, so the
    // error has to reach the one that joined as well as the one that started it.
    feed->on("/updates/latest.json", FeedReply{200, "application/json", R"({"version": 1})", true, 0});
    auto first = testing::settle(service().checkForUpdate());
    ASSERT_TRUE(testing::waitUntil([&] { return feedRequests() == 1; }));
    auto second = testing::settle(service().checkForUpdate());
    feed->release();
    EXPECT_TRUE(QCoro::waitFor(std::move(first)).error);
    EXPECT_TRUE(QCoro::waitFor(std::move(second)).error);
}

TEST_F(UpdateCheckTest, ATestProcessNeverReachesTheProgramsOwnFeed) {
    // Built with its default arguments instead of the fixture's. In a test process such a service
    // must finish its check with no update and no error.
    UpdateService standard;
    const auto result = waitForOutcome(standard.checkForUpdate(true));
    ASSERT_TRUE(result.value) << result.error->toStdString();
    EXPECT_FALSE(result.value->hasUpdate);
    EXPECT_EQ(*waitForOutcome(standard.getEffectiveFeedUrl()).value, "");
}

class UpdateSettingsTest : public UpdateFixture {};

TEST_F(UpdateSettingsTest, AutomaticChecksAreOnUnlessSwitchedOff) {
    EXPECT_TRUE(*waitForOutcome(service().isAutoCheckEnabled()).value);
    // The text "no" is not the boolean false, so checks stay on; a value of the wrong type does
    // not switch them off.
    store({{"update_auto_check", "no"}});
    EXPECT_TRUE(*waitForOutcome(service().isAutoCheckEnabled()).value);
    store({{"ai_model", "m"}});
    ASSERT_FALSE(waitForOutcome(service().setAutoCheckEnabled(false)).error);
    EXPECT_FALSE(*waitForOutcome(service().isAutoCheckEnabled()).value);
    EXPECT_EQ(stored().value("ai_model").toString(), "m");  // other owners' keys stay
}

TEST_F(UpdateSettingsTest, TheFeedOverrideIsTrimmedAndAnEmptyOneRemovesIt) {
    EXPECT_EQ(*waitForOutcome(service().getEffectiveFeedUrl()).value, feedBase());
    ASSERT_FALSE(waitForOutcome(service().setFeedUrlOverride("  https://example.com/f/ ")).error);
    EXPECT_EQ(*waitForOutcome(service().getFeedUrlOverride()).value, "https://example.com/f/");
    EXPECT_EQ(*waitForOutcome(service().getEffectiveFeedUrl()).value, "https://example.com/f/");
    // A text of nothing but spaces removes the key instead of storing a blank address, and the
    // effective address goes back to the fixture's feed.
    ASSERT_FALSE(waitForOutcome(service().setFeedUrlOverride("   ")).error);
    EXPECT_FALSE(stored().contains("update_feed_url"));
    EXPECT_EQ(*waitForOutcome(service().getEffectiveFeedUrl()).value, feedBase());
}

TEST_F(UpdateSettingsTest, TheLastCheckIsReadAsLocalTimeOrNone) {
    // There are two optionals here: the outer one says that the call succeeded, the inner one
    // whether a time is stored. Unreadable text such as "yesterday" also gives an empty inner one,
    // not an error.
    EXPECT_FALSE(waitForOutcome(service().getLastCheckedAt()).value->has_value());
    store({{"update_last_checked_at", "yesterday"}});
    EXPECT_FALSE(waitForOutcome(service().getLastCheckedAt()).value->has_value());
    store({{"update_last_checked_at", " 2026-12-14T15:05:00.250Z "}});
    const auto at = *waitForOutcome(service().getLastCheckedAt()).value;
    ASSERT_TRUE(at);
    EXPECT_EQ(at->timeSpec(), Qt::LocalTime);
    // Compared in UTC, so the result does not depend on the time zone of the machine. The 250
    // milliseconds must survive the conversion.
    EXPECT_EQ(at->toUTC(), QDateTime(QDate(2026, 12, 14), QTime(15, 5, 0, 250), Qt::UTC));
}

struct NotesCase {
    const char* name;
    const char* running;
    // Asset path and file content, written into the test's asset folder before the notes are
    // looked up.
    QList<std::pair<const char*, const char*>> files;
    const char* version;  // nullptr: none
    const char* markdown;
};

class BundledReleaseNotesTest : public UpdateFixture, public ::testing::WithParamInterface<NotesCase> {};

TEST_P(BundledReleaseNotesTest, FindsTheNotesOfTheRunningOrTheNewestOlderVersion) {
    for (const auto& [path, text] : GetParam().files)
        writeAsset(QString::fromLatin1(path), QByteArray(text));
    // The first dereference takes the outcome's value; what remains is an optional that is empty
    // when no suitable notes exist.
    const auto notes = *waitForOutcome(loadBundledReleaseNotes(QString::fromLatin1(GetParam().running))).value;
    if (!GetParam().version) {
        EXPECT_FALSE(notes.has_value());
        return;
    }
    ASSERT_TRUE(notes);
    EXPECT_EQ(notes->version, GetParam().version);
    EXPECT_EQ(notes->markdown, QString::fromUtf8(GetParam().markdown));
}

// The test suffix is left out of the lookup, so 1.4.0-test.2 finds v1.4.0.md, whose UTF-8 byte
// order mark is removed while the blank lines at the end stay. For 1.4.2 the choice is 1.4.0:
// 1.3.9 is older still, and 1.5.0 is newer than the running version. A file of only white space is
// passed over in favour of the next older one.
INSTANTIATE_TEST_SUITE_P(
    Cases, BundledReleaseNotesTest,
    ::testing::Values(
        NotesCase{"exactWithoutItsMark", "1.4.0-test.2", {{"docs/releases/v1.4.0.md", "\xEF\xBB\xBF# 1.4\n\n"}}, "1.4.0",
                  "# 1.4\n\n"},
        NotesCase{"newestOlder",
                  "1.4.2",
                  {{"docs/releases/v1.4.0.md", "old"}, {"docs/releases/v1.3.9.md", "older"}, {"docs/releases/v1.5.0.md", "new"}},
                  "1.4.0",
                  "old"},
        NotesCase{"blankCountsAsMissing",
                  "1.4.0",
                  {{"docs/releases/v1.4.0.md", " \n\t"}, {"docs/releases/v1.2.0.md", "1.2"}},
                  "1.2.0",
                  "1.2"},
        NotesCase{"onlyNewer", "1.0.0", {{"docs/releases/v1.5.0.md", "new"}}, nullptr, ""},
        NotesCase{"noVersion", "dev", {{"docs/releases/v0.0.1.md", "x"}}, nullptr, ""}),
    [](const auto& caseInfo) { return std::string(caseInfo.param.name); });

TEST_F(UpdateFixture, TheProgramBundlesTheNotesOfItsOwnVersion) {
    // Takes away the test's asset folder, so that the lookup reads the notes bundled with the
    // program. The version test below uses startsWith because a running test build carries a
    // suffix that the notes' version lacks.
    ProgramAssets::setFolderForTests({});
    const auto notes = *waitForOutcome(loadBundledReleaseNotes()).value;
    ASSERT_TRUE(notes);
    // Every version carries its own notes.
    EXPECT_TRUE(currentPackageInfo().version.startsWith(notes->version)) << notes->version.toStdString();
    EXPECT_TRUE(notes->markdown.startsWith("# Idealoom "));
}

// Drives downloadAndInstall with a hand-made offer, so no feed check has to run first. A refusal
// arrives as the message of a normal result and not as an error, and install() hands that message
// to the test.
class UpdateInstallTest : public UpdateFixture {
protected:
    UpdateCheckResult offer(const QString& url) {
        UpdateCheckResult result;
        result.hasUpdate = true;
        result.latestVersion = "2.0.1";
        result.assetName = "idealoom-windows-setup.exe";
        result.assetUrl = url;
        return result;
    }
    QString install(const UpdateCheckResult& result) {
        const auto outcome = waitForOutcome(service().downloadAndInstall(result, platform::CancelToken(), {}));
        // EXPECT and not ASSERT, because gtest's ASSERT macros return without a value and cannot
        // be used in a function that returns a QString.
        EXPECT_FALSE(outcome.error);
        return outcome.value ? outcome.value->message : QString();
    }
};

struct InstallCase {
    const char* name;
    const char* stamp;
    const char* url;  // after the feed's address; "http:" for a plain address
    const char* message;
};

class UpdateInstallRefusalTest : public UpdateInstallTest, public ::testing::WithParamInterface<InstallCase> {};

TEST_P(UpdateInstallRefusalTest, SaysWhyNothingWasInstalled) {
    // Dereferenced at once, so every stamp in the table has to be one that the parser accepts.
    source = *parseInstallChannelStamp(QString::fromLatin1(GetParam().stamp));
    const QString url = QString::fromLatin1(GetParam().url);
    const QString address = url == "http:" ? "http://127.0.0.1:9/s.exe" : url.isEmpty() ? "" : feed->url(url);
    EXPECT_EQ(install(offer(address)), GetParam().message);
    // The refusal has to come before the download, so the feed must not have been asked for the
    // installer.
    EXPECT_EQ(feed->requestCount("/s.exe"), 0);
}

// The install source is looked at even when a good HTTPS address is present, as the winget and
// store cases show. Off Windows, a missing or plain HTTP address still gives its own message, so
// both are tested before the platform refusal. That last case is left out on Windows, where such
// an offer would go on to the download.
INSTANTIATE_TEST_SUITE_P(
    Cases, UpdateInstallRefusalTest,
    ::testing::Values(
        InstallCase{"wingetHasACommand", "channel=winget", "/s.exe",
                    "This copy was installed from winget. Update it with: winget upgrade quorvane.Idealoom"},
        InstallCase{"storeHasNone", "channel=msstore", "/s.exe",
                    "This copy was installed from Microsoft Store, which manages updates for it."},
        InstallCase{"noInstaller", "channel=cdn", "", "No installer is available for this platform in the latest release."},
        InstallCase{"plainHttpInstaller", "channel=cdn", "http:",
                    "The installer was not downloaded: its address is not an HTTPS address."}
#ifndef Q_OS_WIN
        ,
        InstallCase{"linuxInstallsNothingItself", "channel=cdn", "/s.exe",
                    "This build does not install updates itself. Get the new version from your package manager or the "
                    "downloads page."}
#endif
        ),
    [](const auto& caseInfo) { return std::string(caseInfo.param.name); });

// The steps the Windows installation runs, tried over loopback HTTPS.
class UpdateInstallerStepsTest : public UpdateFixture {
protected:
    // Sends temporary folders into a directory of this test, so updateFolders() does not see those
    // of other processes. temp is a member and was created before SetUp, hence still in the usual
    // place.
    void SetUp() override {
        UpdateFixture::SetUp();
        previousTemp_ = qgetenv("TMPDIR");
        qputenv("TMPDIR", temp.path().toUtf8());
    }
    // The environment belongs to the whole process, so the earlier value is put back for the tests
    // that run afterwards.
    void TearDown() override {
        qputenv("TMPDIR", previousTemp_);
        UpdateFixture::TearDown();
    }
    QStringList updateFolders() const {
        return QDir(temp.path()).entryList({"idealoom-update-*"}, QDir::Dirs | QDir::NoDotAndDotDot);
    }
    platform::HttpClient client;
    QTemporaryDir temp;

private:
    QByteArray previousTemp_;
};

TEST_F(UpdateInstallerStepsTest, DownloadsIntoAFolderOfItsOwnWithProgress) {
    const QByteArray installer(200000, 'x');
    feed->on("/s.exe", FeedReply{200, "application/octet-stream", installer});
    QList<std::pair<qint64, qint64>> progress;
    // The name asks for the parent folder. It has to be reduced to its last part, or the installer
    // would be written outside the folder made for it.
    auto fetched = *waitForOutcome(update_installer::fetchInstaller(
                         client, feed->url("/s.exe"), "../idealoom-windows-setup.exe", platform::CancelToken(),
                         [&](qint64 received, qint64 expected) { progress.append({received, expected}); }))
                        .value;
    // Points into fetched, so that variable must stay alive and unchanged while file is used.
    const auto* file = std::get_if<update_installer::DownloadedInstaller>(&fetched);
    ASSERT_TRUE(file);
    EXPECT_TRUE(QFileInfo(file->folder).fileName().startsWith("idealoom-update-"));
    EXPECT_EQ(file->path, QDir(file->folder).filePath("idealoom-windows-setup.exe"));  // kept inside its folder
    EXPECT_EQ(QFileInfo(file->path).size(), installer.size());
    ASSERT_FALSE(progress.isEmpty());
    // The last report has to show the full size on both sides, 200000 of 200000, so that a
    // progress bar reaches its end.
    EXPECT_EQ(progress.last(), std::make_pair(qint64(installer.size()), qint64(installer.size())));

    const QString digest = QString::fromLatin1(QCryptographicHash::hash(installer, QCryptographicHash::Sha256).toHex());
    // A feed may write the digest in capitals, as the first test's "ABCDEF" does, so letter case
    // must not matter.
    EXPECT_TRUE(update_installer::digestMatches(file->path, digest.toUpper()));
    EXPECT_FALSE(update_installer::digestMatches(file->path, QString(64, '0')));
#ifndef Q_OS_WIN
    // Off Windows the signature check does not vouch for the file, even though its digest matched
    // just before.
    EXPECT_FALSE(update_installer::verifyPublisherSignature(file->path).trusted);
#endif
}

TEST_F(UpdateInstallerStepsTest, AnUnannouncedSizeReportsNoTotal) {
    feed->on("/s.exe", FeedReply{200, "application/octet-stream", QByteArray(5000, 'y'), false});
    // Starts at 1 so that the test fails if the callback is not called at all. Zero and negative
    // values are both accepted as "size unknown".
    qint64 lastExpected = 1;
    auto fetched = *waitForOutcome(update_installer::fetchInstaller(
                         client, feed->url("/s.exe"), "s.exe", platform::CancelToken(),
                         [&](qint64, qint64 expected) { lastExpected = expected; }))
                        .value;
    EXPECT_TRUE(std::holds_alternative<update_installer::DownloadedInstaller>(fetched));
    EXPECT_LE(lastExpected, 0);
}

TEST_F(UpdateInstallerStepsTest, ACancelledOrFailedTransferLeavesNoFolder) {
    // Announces 100000 bytes but holds the reply after 1000, so the transfer cannot finish before
    // the cancellation takes effect.
    feed->on("/s.exe", FeedReply{200, "application/octet-stream", QByteArray(100000, 'z'), true, 1000});
    platform::CancelToken cancel;
    auto cancelled = testing::settle(update_installer::fetchInstaller(
        client, feed->url("/s.exe"), "s.exe", cancel, [&](qint64 received, qint64) {
            // Data may arrive in pieces of different sizes, so the condition is a threshold and
            // not an exact count.
            if (received >= 1000)
                cancel.cancel("user_cancelled");
        }));
    const auto outcome = QCoro::waitFor(std::move(cancelled));
    // Cancelling gives a normal result with a message, not an error, and the folder created for
    // the download must be gone by the time that result arrives.
    ASSERT_TRUE(outcome.value);
    const auto* message = std::get_if<UpdateInstallResult>(&*outcome.value);
    ASSERT_TRUE(message);
    EXPECT_EQ(message->message, "Update download cancelled.");
    EXPECT_TRUE(updateFolders().isEmpty());
    EXPECT_TRUE(logText().contains("[update] download cancelled by user"));

    // No reply is registered for this path, so the server answers 404. The failed transfer has to
    // clean up after itself just as the cancelled one did.
    auto missing = *waitForOutcome(update_installer::fetchInstaller(client, feed->url("/gone.exe"), "s.exe",
                                                                    platform::CancelToken(), {}))
                        .value;
    ASSERT_TRUE(std::holds_alternative<UpdateInstallResult>(missing));
    EXPECT_TRUE(std::get<UpdateInstallResult>(missing).message.startsWith("Update download failed: HTTP 404"))
        << std::get<UpdateInstallResult>(missing).message.toStdString();
    EXPECT_TRUE(std::get<UpdateInstallResult>(missing).message.endsWith("."));
    EXPECT_TRUE(updateFolders().isEmpty());
}

}  // namespace
}  // namespace idealoom
