/*
 * Checks how the LM Studio WebSocket address is derived from a base URL, the exact text of the
 * frames, and whole load and unload exchanges against a fake server. An exchange test scripts the
 * fake first, then runs the loader or unloader to its end and gets one bool. What was really sent
 * is read back from the fake's recorded frames and connection count. An exchange starts with an
 * authenticate frame, and the load or unload frame follows only if that is accepted.
 */
#include "ai/runtime/lms_socket.h"

#include <gtest/gtest.h>

#include <QElapsedTimer>
#include <QJsonObject>

#include "core/crypto/active_master_key.h"
#include "core/crypto/crypto_fixture.h"
#include "core/crypto/master_key.h"
#include "core/storage/app_settings_file.h"
#include "support/async_helpers.h"
#include "support/fake_lm_studio_fixture.h"

namespace idealoom {
namespace {

using std::chrono::milliseconds;
using testing::FakeLmStudio;

struct UriCase {
    const char* name;
    QString baseUrl;
    std::optional<QString> uri;
};

class LmStudioSocketUri : public ::testing::TestWithParam<UriCase> {};

TEST_P(LmStudioSocketUri, KeepsHostAndExplicitPort) {
    const auto uri = lmStudioLlmSocketUri(GetParam().baseUrl);
    // A mismatch in presence ends the test here, so the expected value is dereferenced below only
    // when it exists.
    ASSERT_EQ(uri.has_value(), GetParam().uri.has_value());
    if (uri) {
        EXPECT_EQ(uri->toString(), *GetParam().uri);
    }
}

INSTANTIATE_TEST_SUITE_P(
    Cases, LmStudioSocketUri,
    ::testing::Values(UriCase{"default", "http://localhost:1234/v1", "ws://localhost:1234/llm"},
                      UriCase{"https", "https://lm.local:8443/v1", "wss://lm.local:8443/llm"},
                      UriCase{"httpOnTheNetwork", "http://lm.local:8443/v1", "ws://lm.local:8443/llm"},
                      UriCase{"noPortStaysWithout", "HTTPS://box.lan/v1/", "wss://box.lan/llm"},
                      UriCase{"userQueryAndFragmentDropped", "http://u:p@h:1/v1?x=1#f", "ws://h:1/llm"},
                      UriCase{"noSchemeNoHost", "localhost:1234", std::nullopt}),
    [](const auto& caseInfo) { return std::string(caseInfo.param.name); });

TEST(LmsFrames, AreCompactWithMembersInProtocolOrder) {
    // Compared as text because QJsonObject sorts its keys, so a comparison of parsed objects would
    // not notice a changed member order.
    EXPECT_EQ(lms_frames::authenticate("idealoom"),
              R"({"type":"authenticate","authVersion":1,"clientIdentifier":"idealoom","clientPasskey":"idealoom"})");
    EXPECT_EQ(lms_frames::loadModel("qwen/qwen2.5-7b", 16384),
              R"({"type":"channelCreate","endpoint":"loadModel","channelId":1,"creationParameter":{"modelKey":"qwen/qwen2.5-7b",)"
              R"("loadConfigStack":{"layers":[{"layerName":"apiOverride","config":{"fields":[{"key":"llm.load.contextLength",)"
              R"("value":16384}]}}]}}})");
    // Unlike the load, which opens a channel, this is a single call, and it names the model as
    // identifier instead of modelKey.
    EXPECT_EQ(lms_frames::unloadModel("qwen/qwen2.5-7b"),
              R"({"type":"rpcCall","endpoint":"unloadModel","callId":1,"parameter":{"identifier":"qwen/qwen2.5-7b"}})");
}

class LmsSocketTest : public testing::CryptoFixture {
protected:
    // The loader takes its budget with each call, the unloader in its constructor.
    bool load(std::int64_t contextLength = 8192, milliseconds budget = std::chrono::seconds(5)) {
        return testing::awaitTask(LmStudioSocketLoader().load(fake.openAiBaseUrl(), "qwen/qwen2.5-7b", contextLength, budget));
    }
    bool unload(milliseconds budget = std::chrono::seconds(5)) {
        return testing::awaitTask(LmStudioSocketUnloader(budget).unload(fake.openAiBaseUrl(), "qwen/qwen2.5-7b"));
    }
    FakeLmStudio fake;
};

TEST_F(LmsSocketTest, ALoadSendsExactlyTheTwoFramesAndWaitsPastProgress) {
    fake.setModels({{"qwen/qwen2.5-7b", false, std::nullopt, 32768}});
    fake.setLoad(FakeLmStudio::Load::success, 3);
    EXPECT_TRUE(load(16384));
    // Equality of the whole list fixes count and order, so one extra frame would fail too.
    EXPECT_EQ(fake.socketFrames(), (QStringList{lms_frames::authenticate("idealoom"), lms_frames::loadModel("qwen/qwen2.5-7b", 16384)}));
}

TEST_F(LmsSocketTest, AnUnloadSendsExactlyTheTwoFramesAndCountsOnlyAnRpcResult) {
    fake.setModels({{"qwen/qwen2.5-7b", true, 8192, 32768}});
    EXPECT_TRUE(unload());
    EXPECT_EQ(fake.socketFrames(), (QStringList{lms_frames::authenticate("idealoom"), lms_frames::unloadModel("qwen/qwen2.5-7b")}));
    fake.setUnload(FakeLmStudio::Unload::error);
    EXPECT_FALSE(unload());
}

struct SocketLoadCase {
    const char* name;
    FakeLmStudio::Load outcome;
};

// WithParamInterface adds the parameter to an existing fixture; TestWithParam would bring in a
// second ::testing::Test base.
class LmsLoadFailures : public LmsSocketTest, public ::testing::WithParamInterface<SocketLoadCase> {};

TEST_P(LmsLoadFailures, AnswerFalse) {
    fake.setLoad(GetParam().outcome);
    EXPECT_FALSE(load());
}

INSTANTIATE_TEST_SUITE_P(Outcomes, LmsLoadFailures,
                         ::testing::Values(SocketLoadCase{"errorMessage", FakeLmStudio::Load::error},
                                           SocketLoadCase{"channelError", FakeLmStudio::Load::channelError},
                                           SocketLoadCase{"channelClose", FakeLmStudio::Load::channelClose},
                                           SocketLoadCase{"closedMidExchange", FakeLmStudio::Load::drop}),
                         [](const auto& caseInfo) { return std::string(caseInfo.param.name); });

TEST_F(LmsSocketTest, ASocketClosedMidExchangeAnswersWellWithinTheBudget) {
    fake.setLoad(FakeLmStudio::Load::drop);
    QElapsedTimer clock;
    clock.start();
    // Waiting out this budget would take 60000 ms and break the 5000 ms limit below, so the close
    // itself has to end the wait.
    EXPECT_FALSE(load(8192, std::chrono::seconds(60)));
    EXPECT_LT(clock.elapsed(), 5000);
}

TEST_F(LmsSocketTest, ASilentRuntimeIsGivenUpAtTheBudget) {
    fake.setLoad(FakeLmStudio::Load::silent);
    EXPECT_FALSE(load(8192, milliseconds(300)));
    fake.setUnload(FakeLmStudio::Unload::silent);
    EXPECT_FALSE(unload(milliseconds(300)));
}

TEST_F(LmsSocketTest, ARejectedHandshakeRunsNoExchange) {
    fake.setAuth(FakeLmStudio::Auth::reject);
    EXPECT_FALSE(unload());
    // One frame is the handshake alone; an exchange that went on would have recorded two.
    EXPECT_EQ(fake.socketFrames().size(), 1);
}

TEST_F(LmsSocketTest, UndecodableFramesAreDroppedAndAKeptMessageAnswersALaterWait) {
    fake.setSocketScript([](const QString& frame) {
        testing::FakeSocketReply reply;
        if (frame.contains("authenticate"))
            reply.frames = {"not json", R"({"type":"rpcResult","callId":1})", R"({"type":"authenticationResult","success":true})"};
        // The unload frame gets an empty reply, so only the rpcResult sent early, during the
        // handshake, can answer it.
        return reply;
    });
    // The result arrives before it is asked for, is kept, and answers the wait after the request.
    EXPECT_TRUE(unload());
}

TEST_F(LmsSocketTest, NothingIsSentForBlankInputsOrRefusedAddresses) {
    EXPECT_FALSE(load(0));
    EXPECT_FALSE(testing::awaitTask(LmStudioSocketLoader().load(fake.openAiBaseUrl(), "  ", 8192, std::chrono::seconds(5))));
    EXPECT_FALSE(testing::awaitTask(LmStudioSocketUnloader().unload(fake.openAiBaseUrl(), " ")));
    // The port is the fake's own, so a connection that slipped through would show in the count
    // below.
    const QString publicBase = QStringLiteral("http://0.0.0.0:%1/v1").arg(fake.port());
    EXPECT_FALSE(testing::awaitTask(LmStudioSocketUnloader().unload(publicBase, "m")));
    EXPECT_FALSE(testing::awaitTask(LmStudioSocketUnloader().unload("localhost:1234", "m")));
    EXPECT_EQ(fake.socketConnections(), 0);
    const QString log = logText();
    EXPECT_TRUE(log.contains("W [lms-ws] " + publicBase + " refused: cleartext to a public host"));
    EXPECT_TRUE(log.contains("W [lms-ws] localhost:1234 names no host to connect to"));
}

TEST_F(LmsSocketTest, ThePasskeyComesFromTheSettings) {
    std::array<unsigned char, 32> bytes;
    bytes.fill(9);
    ActiveMasterKey::set(MasterKey::fromBytes(bytes));
    // Awaited before the unload, so the passkey is stored by the time the authenticate frame is
    // built.
    testing::awaitTask(AppSettingsFile::write({{"lmstudio_client_passkey", "s3cret"}}));
    fake.setModels({{"qwen/qwen2.5-7b", true, 8192, 32768}});
    unload();
    // Without this setting, the frames in the tests above carry idealoom as the passkey.
    EXPECT_EQ(fake.socketFrames().first(), lms_frames::authenticate("s3cret"));
}

}  // namespace
}  // namespace idealoom
