/*
 * Drives the LM Studio client against a fake server and a fake process runner, so that no real
 * command line tool runs. The client reads its inventory from /api/v0/models and falls back to
 * /v1/models; an unload first looks for a loaded entry that matches, then tries the command line
 * if the host is this machine, then the socket. Each test scripts the server and the runner before
 * calling the client, and besides the result it checks the recorded runs, socket connections or
 * log text, which tell the route that was taken.
 */
#include "ai/runtime/lm_studio_client.h"

#include <gtest/gtest.h>

#include <QUrl>

#include "ai/messages/download_messages.h"
#include "ai/runtime/ollama_client.h"
#include "ai/runtime/runtime_fakes_fixture.h"
#include "core/crypto/crypto_fixture.h"
#include "support/async_helpers.h"
#include "support/fake_lm_studio_fixture.h"

namespace idealoom {
namespace {

using testing::FakeLmStudio;
using testing::FakeProcessRunner;
using testing::FakeReply;

// One pair of names put to two rules: the inventory rule decides whether a model is installed, the
// looser one which loaded entry an unload means.
struct MatchCase {
    const char* name;
    QString inventoryId;
    QString model;
    bool inventory;
    bool loadedIdentifier;
};

class LmStudioMatches : public ::testing::TestWithParam<MatchCase> {};

TEST_P(LmStudioMatches, FollowTheirRules) {
    EXPECT_EQ(lmStudioInventoryMatch(GetParam().inventoryId, GetParam().model), GetParam().inventory);
    EXPECT_EQ(lmStudioLoadedIdentifierMatch(GetParam().inventoryId, GetParam().model), GetParam().loadedIdentifier);
}

// Both rules ignore letter case and the publisher before the slash, and both compare the whole
// remaining name, so "-instruct" makes another model. They differ in one row: for "qwen2.5:7b"
// only the loaded identifier rule reads the colon as a dash and finds "qwen/qwen2.5-7b".
INSTANTIATE_TEST_SUITE_P(
    Table, LmStudioMatches,
    ::testing::Values(MatchCase{"equal", "qwen/qwen2.5-7b", "qwen/qwen2.5-7b", true, true},
                      MatchCase{"caseOnly", "Qwen/Qwen2.5-7B", "qwen/qwen2.5-7b", true, true},
                      MatchCase{"otherPublisher", "lmstudio-community/qwen2.5-7b", "qwen/qwen2.5-7b", true, true},
                      MatchCase{"noPublisherInModel", "qwen/qwen2.5-7b", "qwen2.5-7b", true, true},
                      MatchCase{"colonReadAsDash", "qwen/qwen2.5-7b", "qwen2.5:7b", false, true},
                      MatchCase{"somethingAppended", "qwen/qwen2.5-7b-instruct", "qwen/qwen2.5-7b", false, false},
                      MatchCase{"otherModel", "google/gemma-4-e4b", "qwen/qwen2.5-7b", false, false}),
    [](const auto& caseInfo) { return std::string(caseInfo.param.name); });

// The client with a fake LM Studio, a scripted command line and no disk.
class LmStudioClientTest : public testing::CryptoFixture {
protected:
    // The locate lambda holds the fixture and reads toolPath when it is called, not when the
    // client is built, so the client must not outlive the fixture. The empty process environment
    // keeps the variables of the machine running the tests away from the download probe.
    LmStudioClient makeClient() {
        const auto locate = [this]() -> QCoro::Task<std::optional<QString>> { co_return toolPath; };
        return LmStudioClient(localRuntimeHttpClient(),
                              LmStudioDownloader(runner, PlatformInfo::host(), std::chrono::seconds(300),
                                                 std::make_shared<testing::ManualWatchdogClock>(), locate),
                              LmStudioUnloader(runner, PlatformInfo::host(), locate), LmStudioSocketUnloader(),
                              LmStudioSocketLoader(),
                              LmStudioDownloadProbe(std::shared_ptr<FileSystemProbe>(makeIoFileSystemProbe()),
                                                    PlatformInfo::host(), QProcessEnvironment()));
    }
    // "localhost" names this machine for the command line; 127.0.0.1 reaches the fake either way.
    QString local() const { return QStringLiteral("http://localhost:%1/v1").arg(fake.port()); }
    // Not this machine by the text of its address, yet it reaches the fake on 127.0.0.1.
    QString remote() const { return QStringLiteral("http://127.1:%1/v1").arg(fake.port()); }

    FakeLmStudio fake;
    // Shared with the downloader and the unloader inside the client, which lets a test script
    // answers and read the recorded runs after the client is built.
    std::shared_ptr<FakeProcessRunner> runner = std::make_shared<FakeProcessRunner>();
    std::optional<QString> toolPath = QStringLiteral("/opt/lms/bin/lms");
    // Must stay below runner: members are initialised in order of declaration, and makeClient
    // copies that pointer.
    LmStudioClient client = makeClient();
};

TEST_F(LmStudioClientTest, ReadsTheNativeInventory) {
    // Each entry is the identifier, whether it is loaded, the context length it is loaded with and
    // the longest one it allows. A model that is not loaded has no current length, hence the null.
    fake.setModels({{"qwen/qwen2.5-7b", true, 8192, 32768}, {"google/gemma-4-e4b", false, std::nullopt, 131072}});
    EXPECT_TRUE(testing::awaitTask(client.isReachable(fake.openAiBaseUrl())));
    // Publisher and letter case both differ from the listed "qwen/qwen2.5-7b", and it still counts
    // as installed.
    EXPECT_TRUE(testing::awaitTask(client.hasModel(fake.openAiBaseUrl(), "lmstudio-community/Qwen2.5-7B")));
    EXPECT_FALSE(testing::awaitTask(client.hasModel(fake.openAiBaseUrl(), "mistral")));
    EXPECT_EQ(testing::awaitTask(client.loadedModels(fake.openAiBaseUrl())), QStringList{"qwen/qwen2.5-7b"});
    EXPECT_EQ(testing::awaitTask(client.contextWindow(fake.openAiBaseUrl(), "qwen/qwen2.5-7b")),
              (LmStudioClient::ContextWindow{8192, 32768}));
    EXPECT_EQ(testing::awaitTask(client.contextWindow(fake.openAiBaseUrl(), "google/gemma-4-e4b")),
              (LmStudioClient::ContextWindow{std::nullopt, 131072}));
    // Sizes are empty even with two models listed, so callers can't take an empty result to mean
    // that nothing is installed.
    EXPECT_TRUE(testing::awaitTask(client.installedSizes(fake.openAiBaseUrl())).empty());
}

TEST_F(LmStudioClientTest, FallsBackToTheOpenAiListWithoutStates) {
    fake.setModels({{"qwen/qwen2.5-7b", true, 8192, 32768}});
    // Refusing the native list makes the client read /v1/models, which names the models but says
    // nothing about their state.
    fake.on("GET", "/api/v0/models", FakeReply::json("{}", 404));
    EXPECT_TRUE(testing::awaitTask(client.isReachable(fake.openAiBaseUrl())));
    EXPECT_TRUE(testing::awaitTask(client.hasModel(fake.openAiBaseUrl(), "qwen/qwen2.5-7b")));
    EXPECT_TRUE(testing::awaitTask(client.loadedModels(fake.openAiBaseUrl())).isEmpty());
    // No lengths, and no state: the model may be in memory.
    EXPECT_EQ(testing::awaitTask(client.contextWindow(fake.openAiBaseUrl(), "qwen/qwen2.5-7b")),
              (LmStudioClient::ContextWindow{.stateUnknown = true}));
    // Without states every listed entry counts as loaded for the unload.
    runner->answer = [](const QString&, const QStringList&) { return ProcessResult{0, {}, {}}; };
    // The request says "qwen2.5:7b", but the command line must be given the identifier the server
    // lists, "qwen/qwen2.5-7b".
    EXPECT_TRUE(testing::awaitTask(client.unloadModel(local(), "qwen2.5:7b")));
    // An ASSERT, because the next line indexes the first run and must not be reached when there is
    // none.
    ASSERT_EQ(runner->runs.size(), 1u);
    EXPECT_EQ(runner->runs[0].second, (QStringList{"unload", "qwen/qwen2.5-7b"}));
}

TEST_F(LmStudioClientTest, WithNeitherListThereIsNoInventory) {
    // This reply is valid JSON but not the expected list, and it is treated like a failed request:
    // the client moves on to /v1/models, which answers 500.
    fake.on("GET", "/api/v0/models", FakeReply::json(R"({"models":[]})"));
    fake.on("GET", "/v1/models", FakeReply::json("{}", 500));
    EXPECT_FALSE(testing::awaitTask(client.isReachable(fake.openAiBaseUrl())));
    EXPECT_FALSE(testing::awaitTask(client.hasModel(fake.openAiBaseUrl(), "m")));
    // One request for each of the two calls above: a failed inventory is not remembered, so a
    // server started later is noticed.
    EXPECT_EQ(fake.requestsTo("/api/v0/models").size(), 2);
}

// No answer is scripted for the runner, whose default counts as success. That ends the unload, so
// the socket must see no connection.
TEST_F(LmStudioClientTest, TheCommandLineUnloadsTheLoadedIdentifierAndTheSocketIsNotTried) {
    fake.setModels({{"lmstudio-community/qwen2.5-7b", true, 8192, 32768}});
    EXPECT_TRUE(testing::awaitTask(client.unloadModel(local(), "qwen2.5:7b")));
    ASSERT_EQ(runner->runs.size(), 1u);
    EXPECT_EQ(runner->runs[0], (std::pair<QString, QStringList>{"/opt/lms/bin/lms", {"unload", "lmstudio-community/qwen2.5-7b"}}));
    EXPECT_EQ(fake.socketConnections(), 0);
    EXPECT_TRUE(logText().contains("[lmstudio] evicted lmstudio-community/qwen2.5-7b via the CLI"));
}

TEST_F(LmStudioClientTest, WhenTheCommandLineRefusesTheSocketUnloads) {
    fake.setModels({{"qwen/qwen2.5-7b", true, 8192, 32768}});
    // An exit code of 1 counts as a refusal and not as the final answer, so the client goes on to
    // the socket, where the fake accepts the unload.
    runner->answer = [](const QString&, const QStringList&) { return ProcessResult{1, {}, "no model"}; };
    EXPECT_TRUE(testing::awaitTask(client.unloadModel(local(), "qwen/qwen2.5-7b")));
    EXPECT_EQ(fake.socketConnections(), 1);
    EXPECT_TRUE(logText().contains("[lmstudio] evicted qwen/qwen2.5-7b over the socket API"));
}

TEST_F(LmStudioClientTest, ARemoteHostSkipsTheCommandLineAndTheDisk) {
    fake.setModels({{"qwen/qwen2.5-7b", true, 8192, 32768}});
    // With the command line ruled out for a remote host, the socket is the only route left; making
    // it fail shows that the client then reports false.
    fake.setUnload(FakeLmStudio::Unload::error);
    EXPECT_FALSE(testing::awaitTask(client.unloadModel(remote(), "qwen/qwen2.5-7b")));
    EXPECT_TRUE(runner->runs.empty());
    EXPECT_EQ(fake.socketConnections(), 1);
    EXPECT_TRUE(logText().contains("[lmstudio] qwen/qwen2.5-7b was not evicted by any route"));

    // The download probe looks at this machine's disk, so it has nothing to offer for a remote
    // address and answers with an empty list.
    EXPECT_EQ(client.probeSupportFor(remote()), DownloadProbeSupport::none);
    EXPECT_EQ(client.probeSupportFor(local()), DownloadProbeSupport::enumerable);
    EXPECT_TRUE(testing::awaitTask(client.probeActiveDownloads(remote())).empty());

    const auto pulled = QCoro::waitFor(testing::drainStream(client.pullModel(remote(), "qwen/qwen2.5-7b", {})));
    // The refusal arrives as a single ordinary item with an empty status and the error text, so a
    // reader of the stream has to look at the item's error.
    ASSERT_EQ(pulled.items.size(), 1u);
    EXPECT_EQ(pulled.items[0].status, "");
    EXPECT_EQ(pulled.items[0].error, DownloadMessages::remoteLmStudio(QUrl(remote()).host(), "qwen/qwen2.5-7b"));
    EXPECT_FALSE(runner->command->started);
}

// LM Studio is asked to unload only what it lists as loaded: the other runtime's model at a switch
// (Ollama's "qwen2.5:7b", at Ollama's own endpoint) is declined without running `lms unload` or
// opening the socket.
enum class HeldElsewhere { anotherModelLoaded, listedButNotLoaded, noInventoryHere };

// Uses WithParamInterface because the client fixture already derives from ::testing::Test;
// TestWithParam would bring in a second copy of that base.
class LmStudioUnloadsOnlyWhatItHolds : public LmStudioClientTest,
                                       public ::testing::WithParamInterface<HeldElsewhere> {};

TEST_P(LmStudioUnloadsOnlyWhatItHolds, AndDeclinesEverythingElse) {
    // The command would succeed if it were run, so an unload attempted by mistake shows up as a
    // true result and a recorded run.
    runner->answer = [](const QString&, const QStringList&) { return ProcessResult{0, {}, {}}; };
    switch (GetParam()) {
        case HeldElsewhere::anotherModelLoaded:
            fake.setModels({{"google/gemma-4-e4b", true, 8192, 32768}});
            break;
        case HeldElsewhere::listedButNotLoaded:
            // The name matches here; only the loaded flag rules the model out.
            fake.setModels({{"qwen/qwen2.5-7b", false, std::nullopt, 32768}});
            break;
        case HeldElsewhere::noInventoryHere:
            // With both lists refused nothing counts as loaded, unlike a list without states,
            // where each listed entry does.
            fake.on("GET", "/api/v0/models", FakeReply::json(R"({"error":"404 page not found"})", 404));
            fake.on("GET", "/v1/models", FakeReply::json(R"({"error":"404 page not found"})", 404));
            break;
    }
    EXPECT_FALSE(testing::awaitTask(client.unloadModel(local(), "qwen2.5:7b")));
    EXPECT_TRUE(runner->runs.empty());
    EXPECT_EQ(fake.socketConnections(), 0);
    EXPECT_TRUE(logText().contains("[lmstudio] holds nothing loaded that matches qwen2.5:7b"));
}

INSTANTIATE_TEST_SUITE_P(Inventories, LmStudioUnloadsOnlyWhatItHolds,
                         ::testing::Values(HeldElsewhere::anotherModelLoaded,
                                           HeldElsewhere::listedButNotLoaded, HeldElsewhere::noInventoryHere),
                         [](const auto& caseInfo) {
                             // There is no default label, so a compiler that checks enum switches
                             // can point out a new value without a name.
                             switch (caseInfo.param) {
                                 case HeldElsewhere::anotherModelLoaded:
                                     return "anotherModelLoaded";
                                 case HeldElsewhere::listedButNotLoaded:
                                     return "listedButNotLoaded";
                                 case HeldElsewhere::noInventoryHere:
                                     return "noInventoryHere";
                             }
                             return "";
                         });

TEST_F(LmStudioClientTest, ALocalPullRunsTheDownloaderWithTheDownloadKey) {
    auto stream = client.pullModel(local(), "qwen/qwen2.5-7b", {});
    std::vector<PullProgress> items;
    // The coroutine refers to the captures through this temporary lambda, which lives until the
    // end of the full expression; waitFor blocks inside it, so the captures stay valid throughout.
    QCoro::waitFor([&]() -> QCoro::Task<void> {
        auto it = co_await stream.begin();
        items.push_back(*it);
        // The first item arrives while the process is still running. The exit has to come before
        // the next step, because the stream waits for it to produce the final item, and code 0
        // turns that item into done.
        runner->command->exit(0);
        co_await ++it;
        items.push_back(*it);
    }());
    ASSERT_EQ(items.size(), 2u);
    EXPECT_EQ(items[0].status, "starting download of qwen/qwen2.5-7b");
    EXPECT_TRUE(items[1].done);
    EXPECT_EQ(runner->command->arguments, (QStringList{"get", "qwen/qwen2.5-7b", "-y"}));
}

TEST_F(LmStudioClientTest, LoadingGoesOverTheSocketAtTheContextLength) {
    fake.setModels({{"qwen/qwen2.5-7b", false, std::nullopt, 32768}});
    EXPECT_TRUE(testing::awaitTask(client.loadModelWithContext(fake.openAiBaseUrl(), "qwen/qwen2.5-7b", 16384)));
    // Compares the raw text of the last frame, so the order of the keys and the lack of blanks
    // matter as well as the value 16384.
    EXPECT_TRUE(fake.socketFrames().last().contains(R"({"key":"llm.load.contextLength","value":16384})"));
    EXPECT_TRUE(logText().contains("[lmstudio] loading qwen/qwen2.5-7b at ctx=16384"));
}

}  // namespace
}  // namespace idealoom
