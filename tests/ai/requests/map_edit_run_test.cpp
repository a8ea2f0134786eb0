/*
 * Runs map edit generation against a fake Ollama server and checks the model listing, the repeated
 * attempts within a time budget, the reading of the reply, and the three ways a run ends: success,
 * failure or stop. A test queues replies, run() drives the coroutine to its end, and the callbacks
 * record attempts and text in the fixture. The clock is a value that the fixture moves while a
 * reply streams, so the budget cases need no waiting. Replies, the strategy and the cancel flag
 * have to be set before run() is called.
 */
#include "ai/requests/map_edit_run.h"

#include <gtest/gtest.h>

#include <QThread>
#include <atomic>

#include "ai/models/ai_prompts_fixture.h"
#include "ai/strategies/default_strategy.h"
#include "ai/strategy_choice/model_strategy_provider.h"
#include "core/crypto/crypto_fixture.h"
#include "support/async_helpers.h"
#include "support/fake_ollama_fixture.h"

namespace idealoom {
namespace {

using std::chrono::seconds;
using testing::FakeOllama;
using testing::FakeReply;

const QString kTwoEdits = QStringLiteral(
    "```json\n{\"mapEdits\":[{\"action\":\"addChild\",\"parentId\":\"abc\",\"text\":\"One\"},"
    "{\"action\":\"addChild\",\"parentId\":\"abc\",\"text\":\"Two\"}]}\n```");
// Has 31 characters, with a run of spaces and a blank line. The log line expected below counts
// them as they are, but shows the text with each run of whitespace reduced to one space.
const QString kUnusable = QStringLiteral("I would   add\n\nsome nodes here.");

class MapEditRun : public testing::CryptoFixture {
protected:
    AiSettings settings() const {
        return AiSettings::initial().copyWith({.baseUrl = fake.openAiBaseUrl(),
                                               .model = QStringLiteral("test-model"),
                                               .loaded = true,
                                               .providerId = QStringLiteral("ollama")});
    }
    // One attempt's reply, streamed in two pieces; `advance` moves the clock while it streams.
    void reply(const QString& text, seconds advance = seconds(0)) {
        // The halves join to the whole text for odd lengths too: 31 characters split into 15 and
        // 16.
        const QString head = text.left(text.size() / 2);
        const QString tail = text.mid(text.size() / 2);
        replies.push_back(advance);
        fake.once("POST", "/api/chat",
                  FakeReply::ndjson({FakeOllama::chatLine(head), FakeOllama::chatLine(tail, {}, true)}));
    }
    MapEditRunResult run() {
        MapEditRunCallbacks callbacks;
        callbacks.onAttempt = [this](int attempt, int limit) {
            attempts.emplace_back(attempt, limit);
            // Attempts count from 1, the list from 0. The bound check covers tests that set up the
            // fake directly and leave the list empty; the clock then stands still.
            if (std::size_t(attempt) <= replies.size())
                pendingAdvance = replies[std::size_t(attempt - 1)];
        };
        callbacks.onAttemptStart = [this] { ++attemptStarts; };
        callbacks.onText = [this](const QString& fragment) {
            texts.append(fragment);
            *now += pendingAdvance;
            // Cleared after the first fragment, so a reply that arrives in two pieces moves the
            // clock once, not twice.
            pendingAdvance = seconds(0);
            if (cancelOnText)
                token.cancel("closed");
        };
        AiService service([](const AiSettings&) {}, nullptr, nullptr);
        // waitFor runs an event loop until the coroutine has ended, so the local callbacks and
        // service outlive the run, and the records are complete on return. A null strategy means
        // the one that belongs to the settings.
        return QCoro::waitFor(
            runMapEditGeneration(token, AiFeature::nodeExtend, callbacks, service, settings(),
                                 strategy ? *strategy : strategyForSettings(settings()), "system prompt",
                                 "user prompt", [moment = now] { return *moment; }));
    }
    // For another outcome this records a test failure and returns an empty value, so the checks
    // that follow can still run. Otherwise the reference points into result, which has to outlive
    // it.
    const MapEditRunFailure& failure(const MapEditRunResult& result) {
        static const MapEditRunFailure none;
        const auto* f = std::get_if<MapEditRunFailure>(&result);
        EXPECT_NE(f, nullptr);
        return f ? *f : none;
    }

    FakeOllama fake;
    platform::CancelToken token;
    // The clock starts at 5 seconds rather than zero. A run that took the reading itself for the
    // elapsed time would see 94 in the 89-second case and give up too early.
    std::shared_ptr<std::chrono::steady_clock::time_point> now =
        std::make_shared<std::chrono::steady_clock::time_point>(std::chrono::steady_clock::time_point{} + seconds(5));
    std::vector<seconds> replies;
    seconds pendingAdvance{0};
    std::vector<std::pair<int, int>> attempts;
    int attemptStarts = 0;
    QStringList texts;
    bool cancelOnText = false;
    const ModelStrategy* strategy = nullptr;  // the settings' strategy when none
    prompts_fixture::EditsLogCapture edits;
};

TEST_F(MapEditRun, AMissingModelEndsTheRunAfterTheListing) {
    fake.setModels({{"a"}, {"b"}, {"c"}});
    const MapEditRunResult result = run();
    EXPECT_EQ(failure(result).message,
              "Model \"test-model\" not found on provider. Available models: a, b, c. Update Settings -> Model and try "
              "again.");
    EXPECT_EQ(failure(result).details, "");
    // The listing alone ends the run: no attempt is announced and no chat request is sent.
    EXPECT_TRUE(attempts.empty());
    EXPECT_TRUE(fake.requestsTo("/api/chat").isEmpty());
}

TEST_F(MapEditRun, AnUnusableReplyIsAskedAgainAndTheEditsOfTheNextAreTheResult) {
    fake.setModels({{"test-model"}});
    reply(kUnusable);
    reply(kTwoEdits);
    const MapEditRunResult result = run();
    const auto* success = std::get_if<MapEditRunSuccess>(&result);
    ASSERT_NE(success, nullptr);
    ASSERT_EQ(success->edits.size(), 2);
    EXPECT_EQ(success->edits[1].text, QString("Two"));
    EXPECT_EQ(attempts, (std::vector<std::pair<int, int>>{{1, 3}, {2, 3}}));
    EXPECT_EQ(attemptStarts, 2);
    // The pieces of the unusable reply are passed on as they stream, before it can be judged, so
    // the text of both attempts is here.
    EXPECT_EQ(texts.join(QString()), kUnusable + kTwoEdits);
    // Both attempts sent the same two messages.
    const auto requests = fake.requestsTo("/api/chat");
    ASSERT_EQ(requests.size(), 2);
    EXPECT_EQ(requests[0].body, requests[1].body);
    EXPECT_TRUE(requests[0].body.contains(R"({"role":"system","content":"system prompt"},{"role":"user","content":"user prompt"})"));
    const std::vector<QString>& lines = edits.lines();
    EXPECT_NE(std::find(lines.begin(), lines.end(), "D [edits] attempt 1/3 nodeExtend test-model budget-left=90s"), lines.end());
    EXPECT_NE(std::find(lines.begin(), lines.end(),
                        "D [edits] attempt 1 unusable reply chars=31 head=\"I would add some nodes here.\""),
              lines.end());
}

// No models are set up here, and the run still makes its attempts instead of reporting a missing
// model. The clock does not move, hence the 0 seconds in both texts: the limit of three attempts
// ends the run, not the budget.
TEST_F(MapEditRun, AnEmptyListLetsTheRunGoOnAndThreeUnusableRepliesFail) {
    reply(kUnusable);
    reply(kUnusable);
    reply(kUnusable);
    const MapEditRunResult result = run();
    EXPECT_EQ(failure(result).message, "The model replied, but nothing in it was a map change the app could read. Tried "
                                       "3 times over 0 s. Try again, or pick another model in Settings.");
    EXPECT_EQ(attempts.size(), 3u);
    EXPECT_EQ(edits.lines().back(), "W [edits] giving up after 3 attempts in 0s (unusable reply)");
}

struct BudgetCase {
    const char* name;
    int firstAttemptSeconds;
    int attemptsMade;
};

class MapEditRunBudget : public MapEditRun, public ::testing::WithParamInterface<BudgetCase> {};

// The clock moves during the first reply. After 89 seconds one second is left and the second
// attempt starts; after exactly 90 nothing is left, so reaching the limit is already enough to
// stop. The second reply then stays unused.
TEST_P(MapEditRunBudget, StartsNoAttemptOnceNinetySecondsHavePassed) {
    reply(kUnusable, seconds(GetParam().firstAttemptSeconds));
    reply(kTwoEdits);
    const MapEditRunResult result = run();
    if (GetParam().attemptsMade == 2) {
        EXPECT_TRUE(std::holds_alternative<MapEditRunSuccess>(result));
        return;
    }
    EXPECT_TRUE(failure(result).message.contains("Tried 1 time over")) << failure(result).message.toStdString();
    EXPECT_EQ(attempts.size(), 1u);
    EXPECT_EQ(edits.lines().back(), QStringLiteral("W [edits] giving up after 1 attempts in %1s (budget exhausted)")
                                        .arg(GetParam().firstAttemptSeconds));
}

INSTANTIATE_TEST_SUITE_P(Table, MapEditRunBudget,
                         ::testing::Values(BudgetCase{"justUnder", 89, 2}, BudgetCase{"exactlyNinety", 90, 1},
                                           BudgetCase{"ninetyFive", 95, 1}),
                         [](const auto& caseInfo) { return std::string(caseInfo.param.name); });

// The failed listing does not stop the run; it only adds a note to the message of the failed chat
// request. That failure ends the run at the first attempt, unlike a reply that arrives but cannot
// be read.
TEST_F(MapEditRun, AFailedRequestIsNotRetriedAndNotesTheFailedListing) {
    fake.on("GET", "/v1/models", FakeReply::json(R"({"error":"down"})", 500));
    fake.on("POST", "/api/chat", FakeReply::json(R"({"error":"out of memory"})", 500));
    const MapEditRunResult result = run();
    EXPECT_TRUE(failure(result).message.endsWith(" (the model list at " + settings().baseUrl + " also failed)"))
        << failure(result).message.toStdString();
    EXPECT_EQ(attempts.size(), 1u);
    EXPECT_EQ(fake.requestsTo("/api/chat").size(), 1);
}

// The only line carries reasoning and the end mark but no text. The run ends after one request
// instead of asking again, as it does for text it cannot read.
TEST_F(MapEditRun, AReasoningOnlyReplyFailsWithoutRetryingAndPassesNoText) {
    fake.once("POST", "/api/chat", FakeReply::ndjson({FakeOllama::chatLine({}, "thinking", true)}));
    const MapEditRunResult result = run();
    EXPECT_TRUE(std::holds_alternative<MapEditRunFailure>(result));
    EXPECT_TRUE(texts.isEmpty());
    EXPECT_EQ(fake.requestsTo("/api/chat").size(), 1);
}

TEST_F(MapEditRun, CancellingWhileTheReplyStreamsStops) {
    cancelOnText = true;
    // The fake stalls after the first line, so the second piece does not arrive and the run can
    // end only through the cancel made inside onText.
    fake.once("POST", "/api/chat",
              FakeReply::ndjson({FakeOllama::chatLine("```json"), FakeOllama::chatLine("never")}).stalledAfter(1));
    EXPECT_TRUE(std::holds_alternative<MapEditRunStopped>(run()));
    EXPECT_EQ(texts.size(), 1);
}

TEST_F(MapEditRun, ACancelledTokenStopsBeforeAnyAttempt) {
    token.cancel("closed");
    EXPECT_TRUE(std::holds_alternative<MapEditRunStopped>(run()));
    EXPECT_TRUE(attempts.empty());
}

// The baseline reading, noting the thread it runs on.
class ThreadNotingStrategy final : public DefaultStrategy {
public:
    std::optional<MapEditList> parseMapEdits(const QString& reply) const override {
        readOn = QThread::currentThread();
        return DefaultStrategy::parseMapEdits(reply);
    }
    // Mutable because parseMapEdits is const, and atomic because the worker writes it while the
    // test's thread reads it. Only the pointer value is compared.
    mutable std::atomic<QThread*> readOn{nullptr};
};

// A long reply is read off the interface thread, which keeps drawing meanwhile.
TEST_F(MapEditRun, TheReplyIsReadOnAWorkerThread) {
    const ThreadNotingStrategy noting;
    strategy = &noting;
    reply(kTwoEdits);
    const MapEditRunResult result = run();
    EXPECT_TRUE(std::holds_alternative<MapEditRunSuccess>(result));
    // The null check has to come first: if the reading never took place, null would also differ
    // from the current thread and the next check would pass.
    ASSERT_NE(noting.readOn.load(), nullptr);
    EXPECT_NE(noting.readOn.load(), QThread::currentThread());
}

// The ids run from n0 to n followed by count - 1, so no edit repeats another and the count stays
// exact.
QString deletesReply(int count) {
    QStringList edits;
    for (int i = 0; i < count; ++i)
        edits.append(QStringLiteral(R"({"action":"deleteNode","nodeId":"n%1"})").arg(i));
    return QStringLiteral("```json\n{\"mapEdits\":[%1]}\n```").arg(edits.join(u','));
}

struct EditCountCase {
    const char* name;
    int edits;
    bool accepted;
};

void PrintTo(const EditCountCase& c, std::ostream* os) {
    *os << c.name;
}

class MapEditRunEditCount : public MapEditRun, public ::testing::WithParamInterface<EditCountCase> {};

// One reply brings at most a bounded number of edits; above it the run fails with a text that
// says so, no edit reaches the dialog, and the model is not asked again.
TEST_P(MapEditRunEditCount, AReplyAboveTheBoundFailsAndBringsNothing) {
    reply(deletesReply(GetParam().edits));
    const MapEditRunResult result = run();
    // Holds for both outcomes: too many edits is a failure of its own, not an unusable reply that
    // leads to another attempt.
    EXPECT_EQ(attempts.size(), 1u);
    if (GetParam().accepted) {
        const auto* success = std::get_if<MapEditRunSuccess>(&result);
        ASSERT_NE(success, nullptr);
        EXPECT_EQ(success->edits.size(), GetParam().edits);
        return;
    }
    EXPECT_EQ(failure(result).message,
              QStringLiteral(
                  "The model proposed %1 changes in one reply; at most 2000 can be applied at once, so none "
                  "were. Try again, or pick another model in Settings.")
                  .arg(GetParam().edits));
    EXPECT_TRUE(failure(result).details.contains(QStringLiteral("held %1 map edits").arg(GetParam().edits)))
        << failure(result).details.toStdString();
    EXPECT_EQ(edits.lines().back(),
              QStringLiteral("W [edits] attempt 1 proposed %1 edits, more than the 2000 one reply may bring")
                  .arg(GetParam().edits));
}

// 2000 is the last count that passes and 2001 the first that fails, so the bound itself is
// allowed. With 5000 the message must still give the full number, not one capped near the bound.
INSTANTIATE_TEST_SUITE_P(Table, MapEditRunEditCount,
                         ::testing::Values(EditCountCase{"atTheBound", 2000, true},
                                           EditCountCase{"oneAbove", 2001, false},
                                           EditCountCase{"farAbove", 5000, false}),
                         [](const auto& caseInfo) { return std::string(caseInfo.param.name); });

}  // namespace
}  // namespace idealoom
