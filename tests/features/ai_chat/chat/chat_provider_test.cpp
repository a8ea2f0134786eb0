/*
 * Follows chat turns from the question to the stored reply, including turns that fail, are
 * refused, are stopped or run past a bound. A test usually scripts the fake Ollama, takes a
 * ChatNotifier by its thread key, sends a question and checks up to three places: the notifier's
 * state, the stored rows and the requests the fake received. These differ on purpose, since
 * reasoning lives only in memory and a stopped question stays on screen without being stored.
 * Replies that stall never end by themselves, so those tests must cancel or clear before they wait
 * for the turn.
 */
#include "features/ai_chat/chat/chat_provider.h"

#include <gtest/gtest.h>

#include <QJsonArray>
#include <QJsonDocument>
#include <QJsonObject>

#include "ai/ai_test_printers.h"
#include "ai/messages/ai_error_text.h"
#include "ai/models/ai_failures.h"
#include "chat_fixture.h"
#include "core/storage/chat_store.h"
#include "platform/async/clock_timer.h"
#include "platform/async/detached.h"

namespace idealoom {
namespace {

using testing::FakeReply;

class ChatNotifierTest : public testing::ChatTest {
protected:
    // The answer text of the thread's last message after every change of the state.
    QStringList recordStream(ChatNotifier& notifier, std::function<void()> run) {
        QStringList seen;
        // Watching starts before run, so the empty placeholder is recorded too. The watch ends
        // when this function returns, so run has to finish the turn itself.
        auto watch = notifier.watch(nullptr, [&seen](const ChatState& state) {
            if (!state.messages.empty())
                seen << state.messages.back().content();
        });
        run();
        return seen;
    }
    // The messages (role and content) the model was sent in the last chat request.
    QStringList sentMessages() {
        // Only the latest request is read, and without one the list is empty. The first entry is
        // the system prompt, which most tests skip with mid(1).
        const auto requests = fake.requestsTo("/api/chat");
        if (requests.isEmpty())
            return {};
        QStringList sent;
        for (const QJsonValue& message : QJsonDocument::fromJson(requests.back().body).object().value("messages").toArray())
            sent << message.toObject().value("role").toString() + u':' + message.toObject().value("content").toString();
        return sent;
    }
    // Without this call the notifier starts empty: the stored "Hello" is then neither shown nor
    // sent along with a question.
    void loadMap(ChatNotifier& notifier) { testing::awaitTask(notifier.loadMapThread(mapId)); }
};

TEST_F(ChatNotifierTest, AMapTurnStreamsChunkByChunkAndStoresQuestionThenReply) {
    replyWith({"The ", "sun ", "is ", "a star."});
    ChatNotifier& notifier = chat("map:map-1");
    loadMap(notifier);
    ASSERT_EQ(shown(notifier.value()), QStringList{"user:Hello"});

    // The list counts changes and not different texts: one placeholder, four chunks and two
    // closing changes that repeat the full text make seven entries.
    const QStringList seen = recordStream(notifier, [&] {
        testing::awaitTask(notifier.send("What is the sun?", mapSubject()));
    });
    // The placeholder, then one change per chunk, then the finished reply.
    EXPECT_EQ(seen, (QStringList{"", "The ", "The sun ", "The sun is ", "The sun is a star.", "The sun is a star.",
                                 "The sun is a star."}));
    const ChatState& state = notifier.value();
    EXPECT_FALSE(state.isGenerating);
    EXPECT_FALSE(state.error);
    // The stored "Hello", the question and the reply. The ASSERT guards the indexing below.
    ASSERT_EQ(state.messages.size(), 3u);
    const ChatMessage& question = state.messages[1];
    const ChatMessage& reply = state.messages[2];
    EXPECT_EQ(reply.content(), "The sun is a star.");
    EXPECT_FALSE(reply.isStreaming());
    EXPECT_EQ(reply.rawResponse(), "The sun is a star.");
    EXPECT_EQ(reply.modelName(), "qwen2.5:7b");
    // The reply is dated exactly one millisecond after its question, so sorting the two by time
    // has no tie to break.
    EXPECT_EQ(reply.createdAt(), question.createdAt().addMSecs(1));
    EXPECT_EQ(mapRows(), (QStringList{"user:Hello", "user:What is the sun?", "assistant:The sun is a star."}));

    // The whole thread goes with the question, after the system prompt, and the readable prompt
    // holds exactly what was sent.
    const QStringList sent = sentMessages();
    // An ASSERT, because the lines below index into the list.
    ASSERT_EQ(sent.size(), 3);
    EXPECT_TRUE(sent[0].startsWith("system:"));
    EXPECT_EQ(sent.mid(1), (QStringList{"user:Hello", "user:What is the sun?"}));
    // The readable prompt has one block per message, a "### role" heading and then the text, with
    // an empty line between blocks.
    EXPECT_TRUE(question.rawPrompt()->startsWith("### system\n"));
    EXPECT_TRUE(question.rawPrompt()->endsWith("\n\n### user\nHello\n\n### user\nWhat is the sun?"));

    // Read back in a new run, question and reply of the same second come back question first.
    const auto rows = finishNow(db->chats().mapThread(mapId));
    EXPECT_EQ(rows[2].modelName, "qwen2.5:7b");
    // Only a reply names a model; the question's row leaves the column empty.
    EXPECT_EQ(rows[1].modelName, std::nullopt);
    EXPECT_EQ(rows[1].rawPrompt, question.rawPrompt());
}

// After a reply longer than the model's whole context, the next question is not sent at many times
// that context: the chat says the conversation is too long for the model, before anything goes to
// the runtime, and the thread stays as it is.
TEST_F(ChatNotifierTest, AConversationLongerThanTheModelTakesIsRefusedBeforeSending) {
    fake.setModelInfo("qwen2.5:7b", R"({"general.architecture":"qwen2","qwen2.context_length":32768})");
    // The fake sends the long reply without regard to the context length set above, so the first
    // turn succeeds and only the next question meets the limit.
    replyWith({QString(200'000, QLatin1Char('w'))});
    ChatNotifier& notifier = chat("global");
    testing::awaitTask(notifier.send("Tell me everything", {}));
    // The error in the message is read only when the assertion fails, which is just when there is
    // one.
    ASSERT_FALSE(notifier.value().error) << notifier.value().error->toStdString();
    // The first turn has already made a chat request, so the check below compares with this count
    // and not with zero.
    const int chatsBefore = int(fake.requestsTo("/api/chat").size());
    testing::awaitTask(notifier.send("And then?", {}));
    EXPECT_EQ(fake.requestsTo("/api/chat").size(), chatsBefore) << "nothing sent";
    ASSERT_TRUE(notifier.value().error);
    EXPECT_TRUE(notifier.value().error->startsWith("This chat is too long for the model's context"))
        << notifier.value().error->toStdString();
    EXPECT_TRUE(notifier.value().error->contains("32768 available"));
    EXPECT_EQ(shown(notifier.value()).size(), 3) << "the question stays, the reply before it too";
    EXPECT_EQ(notifier.value().messages[1].content().size(), 200'000);
    // The question's readable copy of the prompt holds the long reply cut, not whole again.
    const QString rawPrompt = notifier.value().messages[2].rawPrompt().value_or(QString());
    // Twice the cut length leaves room for the headings and the short messages beside the one long
    // reply that was cut.
    EXPECT_LT(rawPrompt.size(), 2 * chat_internal::rawPromptMessageChars);
    // The cut text names what was left out: 200000 less the characters that were kept.
    EXPECT_TRUE(rawPrompt.contains(
        QStringLiteral("(%1 more characters)").arg(200'000 - chat_internal::rawPromptMessageChars)));
}

TEST_F(ChatNotifierTest, ReasoningIsKeptInMemoryButNeitherStoredNorSentBack) {
    // The first list is the answer and the second the reasoning, whose two tokens must come back
    // joined as "Two plus two."
    replyWith({"Four."}, {"Two ", "plus two."});
    ChatNotifier& notifier = chat("map:map-1");
    testing::awaitTask(notifier.send("2+2?", mapSubject()));
    const ChatMessage reply = notifier.value().messages.back();
    EXPECT_EQ(reply.reasoning(), "Two plus two.");
    EXPECT_EQ(reply.rawResponse(), "Four.");
    replyWith({"Yes."});
    testing::awaitTask(notifier.send("Sure?", mapSubject()));
    // The second request repeats the first answer as plain "Four.", without the reasoning that led
    // to it. "Hello" is absent because this test did not load the stored thread.
    EXPECT_EQ(sentMessages().mid(1), (QStringList{"user:2+2?", "assistant:Four.", "user:Sure?"}));
    EXPECT_EQ(finishNow(db->customSelect("SELECT COUNT(*) FROM map_chat_messages WHERE content LIKE '%plus two%'"))
                  .front()
                  .at(0)
                  .toInteger(),
              0);
}

// How a turn ends, and what it leaves in memory and in the database.
struct OutcomeCase {
    const char* name;
    QList<QByteArray> lines;
    // With complete the reply ends normally, with drop the connection breaks after the last line,
    // and with cancel the fake goes quiet after it and the test stops the turn.
    enum class End { complete, drop, cancel } end;
    QStringList memory;  // after the thread's stored "user:Hello"
    QStringList rows;
    bool error;
};

class ChatOutcomes : public ChatNotifierTest, public ::testing::WithParamInterface<OutcomeCase> {};

TEST_P(ChatOutcomes, LeaveTheThreadAsTheOutcomeSays) {
    const OutcomeCase& c = GetParam();
    // Both break points are set to the number of lines, so every scripted line is sent before the
    // connection breaks or goes quiet.
    FakeReply reply = FakeReply::ndjson(c.lines);
    if (c.end == OutcomeCase::End::drop)
        reply.droppedAfter(int(c.lines.size()));
    if (c.end == OutcomeCase::End::cancel)
        reply.stalledAfter(int(c.lines.size()));
    fake.on("POST", "/api/chat", reply);
    ChatNotifier& notifier = chat("map:map-1");
    loadMap(notifier);
    // The task is kept and not awaited yet, so the cancel case can act while the turn is running.
    auto turn = notifier.send("Q", mapSubject());
    if (c.end == OutcomeCase::End::cancel) {
        ASSERT_TRUE(QTest::qWaitFor([&] { return fake.requestsTo("/api/chat").size() == 1; }, 3000));
        // Waiting for the text makes sure the cancel meets a reply that is already partly shown;
        // otherwise the case could pass without any text to drop.
        ASSERT_TRUE(QTest::qWaitFor([&] { return notifier.value().messages.back().content() == "Half an"; }, 3000));
        notifier.cancelGeneration();
    }
    testing::awaitTask(std::move(turn));
    const ChatState& state = notifier.value();
    EXPECT_FALSE(state.isGenerating);
    EXPECT_EQ(shown(state), QStringList{"user:Hello"} + c.memory);
    EXPECT_EQ(mapRows(), QStringList{"user:Hello"} + c.rows);
    EXPECT_EQ(state.error.has_value(), c.error) << state.error.value_or("").toStdString();
    // When the turn leaves no reply, the last message is the question, which these checks do not
    // fit.
    if (state.messages.back().role() == MessageRole::assistant) {
        EXPECT_FALSE(state.messages.back().isStreaming());
        EXPECT_EQ(state.messages.back().rawResponse(), state.messages.back().content());
    }
}

// One reasoning line and two answer lines with no closing line, so the reply stays unfinished. Cut
// after one line it has reasoning only, after two it reads "Half ", after three "Half an".
const QList<QByteArray> kHalfAnswer{testing::FakeOllama::chatLine("", "hmm"), testing::FakeOllama::chatLine("Half "),
                                    testing::FakeOllama::chatLine("an")};

// A failed turn keeps its question and any answer text, both on screen and in the database. A
// reply that had only reasoning when it failed leaves no message. A cancelled turn keeps the
// question on screen but stores nothing, and it is not an error.
INSTANTIATE_TEST_SUITE_P(
    Turns, ChatOutcomes,
    ::testing::Values(
        OutcomeCase{"Completed", testing::chatLines({"Whole ", "answer"}), OutcomeCase::End::complete,
                    {"user:Q", "assistant:Whole answer"}, {"user:Q", "assistant:Whole answer"}, false},
        OutcomeCase{"FailedAfterSomeText", kHalfAnswer, OutcomeCase::End::drop, {"user:Q", "assistant:Half an"},
                    {"user:Q", "assistant:Half an"}, true},
        OutcomeCase{"FailedBeforeAnyText", {testing::FakeOllama::chatLine("", "thinking only")}, OutcomeCase::End::drop,
                    {"user:Q"}, {"user:Q"}, true},
        OutcomeCase{"Cancelled", kHalfAnswer, OutcomeCase::End::cancel, {"user:Q"}, {}, false}),
    [](const auto& caseInfo) { return std::string(caseInfo.param.name); });

TEST_F(ChatNotifierTest, APartialReplyKeepsItsReasoning) {
    // All three lines arrive before the break, so the reasoning "hmm" belongs to a reply that then
    // fails.
    fake.on("POST", "/api/chat", FakeReply::ndjson(kHalfAnswer).droppedAfter(3));
    ChatNotifier& notifier = chat("global");
    testing::awaitTask(notifier.send("Q", {}));
    EXPECT_EQ(notifier.value().messages.back().reasoning(), "hmm");
}

TEST_F(ChatNotifierTest, AModelMissingFromTheListFailsBeforeAskingAndStoresOnlyTheQuestion) {
    // One name differs from the wanted model only in its capitals, which must not count as a
    // match. The error text lists it before mistral although it was set after it, in line with a
    // sort by character code.
    fake.setModels({{"mistral:7b", 1}, {"Qwen2.5:7B", 1}});
    ChatNotifier& notifier = chat("map:map-1");
    testing::awaitTask(notifier.send("Q", mapSubject()));
    EXPECT_EQ(notifier.value().error,
              "Model \"qwen2.5:7b\" not found on provider. Available models: Qwen2.5:7B, mistral:7b. Update Settings -> "
              "Model and try again.");
    EXPECT_TRUE(fake.requestsTo("/api/chat").isEmpty());
    // The question is stored even though the model was never asked, so it is still there in the
    // next run.
    EXPECT_EQ(mapRows(), (QStringList{"user:Hello", "user:Q"}));
}

TEST_F(ChatNotifierTest, AFailedListingLetsTheTurnGoOnAndIsNamedWhenTheTurnFails) {
    // Only the listing fails here; the chat path still answers, so the turn must reach it and
    // complete.
    fake.on("GET", "/v1/models", FakeReply::json(R"({"error":"nope"})", 500));
    replyWith({"Fine."});
    ChatNotifier& notifier = chat("global");
    testing::awaitTask(notifier.send("Q", {}));
    EXPECT_EQ(shown(notifier.value()), (QStringList{"user:Q", "assistant:Fine."}));

    // Now the chat request fails as well, and the earlier listing failure is added in brackets at
    // the end of the error.
    fake.on("POST", "/api/chat", FakeReply::json(R"({"error":"model crashed"})", 500));
    testing::awaitTask(notifier.send("Again", {}));
    const QString error = notifier.value().error.value_or("");
    EXPECT_TRUE(error.contains(" (the model list at " + settings().baseUrl + " also failed: ")) << error.toStdString();
    EXPECT_TRUE(error.endsWith(")"));
}

TEST_F(ChatNotifierTest, NothingHappensForABlankQuestionOrDuringAReply) {
    // Only the reasoning line is sent before the stall, so the reply stays at its empty
    // placeholder, shown below as "assistant:".
    fake.on("POST", "/api/chat", FakeReply::ndjson(kHalfAnswer).stalledAfter(1));
    ChatNotifier& notifier = chat("global");
    testing::awaitTask(notifier.send("   ", {}));
    EXPECT_TRUE(notifier.value().messages.empty());
    auto turn = notifier.send("First", {});
    // This holds without running any events: send has marked the turn as running before it first
    // waits.
    ASSERT_TRUE(notifier.value().isGenerating);
    // This wait can only return because the second question is turned away at once; the fake would
    // never finish a reply for it.
    testing::awaitTask(notifier.send("Second", {}));
    EXPECT_EQ(shown(notifier.value()), (QStringList{"user:First", "assistant:"}));
    // The fake stays stalled, so without the cancel the wait for the first turn would not end.
    notifier.cancelGeneration();
    testing::awaitTask(std::move(turn));
}

struct SettingsCase {
    const char* name;
    // Receives the working settings of the fixture and returns them with one thing made unusable,
    // so the error can only come from that change.
    std::function<AiSettings(AiSettings)> change;
    QString error;
};

class ChatUnusableSettings : public ChatNotifierTest, public ::testing::WithParamInterface<SettingsCase> {};

TEST_P(ChatUnusableSettings, ShowTheirErrorAndAddNothing) {
    aiSettingsProvider().set(GetParam().change(settings()));
    ChatNotifier& notifier = chat("map:map-1");
    testing::awaitTask(notifier.send("Q", mapSubject()));
    EXPECT_EQ(notifier.value().error, GetParam().error);
    // The question is not added, and the stored "Hello" is not shown because this test did not
    // load the thread.
    EXPECT_TRUE(notifier.value().messages.empty());
    EXPECT_EQ(mapRows(), QStringList{"user:Hello"});
    // The refusal comes before any traffic; not even the model list is asked for.
    EXPECT_TRUE(fake.requests().isEmpty());
}

// A model name made only of spaces counts as no model.
INSTANTIATE_TEST_SUITE_P(
    Settings, ChatUnusableSettings,
    ::testing::Values(SettingsCase{"NotLoaded",
                                   [](AiSettings s) { return s.copyWith({.loaded = false}); },
                                   "Loading settings, please wait..."},
                      SettingsCase{"NoModel", [](AiSettings s) { return s.copyWith({.model = QString("  ")}); },
                                   "AI not configured — open Settings."}),
    [](const auto& caseInfo) { return std::string(caseInfo.param.name); });

TEST_F(ChatNotifierTest, ANodeThreadIsStoredPerNodeAndLoadedOnce) {
    replyWith({"About a1."});
    ChatNotifier& notifier = chat("node:node-a1");
    testing::awaitTask(notifier.loadNodeThread(mapId, "node-a1"));
    EXPECT_EQ(shown(notifier.value()), QStringList{"assistant:About node-a1"});
    testing::awaitTask(notifier.send("Tell me", nodeSubject("node-a1")));
    // The stored thread keeps its first message, then takes the question and the reply. The map's
    // own thread must stay as it was, which the next check shows.
    EXPECT_EQ(nodeRows("node-a1"), (QStringList{"assistant:About node-a1", "user:Tell me", "assistant:About a1."}));
    EXPECT_EQ(mapRows(), QStringList{"user:Hello"});
    // The node's system prompt is the node form.
    EXPECT_TRUE(sentMessages().value(0).contains("Text of node-a1"));

    // Given a node id, clear removes that node's rows only; the thread of node-b1 in the same map
    // stays.
    testing::awaitTask(notifier.clear(mapId, QString("node-a1")));
    EXPECT_TRUE(nodeRows("node-a1").isEmpty());
    EXPECT_EQ(nodeRows("node-b1"), QStringList{"assistant:About node-b1"});
    // Loaded once per run: a second opening reads nothing, even after the clear.
    testing::awaitTask(notifier.loadNodeThread(mapId, "node-a1"));
    EXPECT_TRUE(notifier.value().messages.empty());
}

TEST_F(ChatNotifierTest, StoredRolesReadBackAndSystemMessagesAreNeverSent) {
    // The role "narrator" is unknown to the program and reads back as user. The update has no
    // condition, so it has to run before the system row is inserted, or it would change that row
    // as well.
    finishNow(db->customStatement("UPDATE map_chat_messages SET role = 'narrator'"));
    MapChatMessagesCompanion system;
    system.id = QStringLiteral("sys-row");
    system.mapId = mapId;
    system.role = QStringLiteral("system");
    system.content = QStringLiteral("Old system text");
    system.contentHtml = std::optional<QString>();
    system.modelName = std::optional<QString>();
    system.rawPrompt = std::optional<QString>();
    system.rawResponse = std::optional<QString>();
    // Dated five seconds after the seed time, and read back after "Hello".
    system.createdAt = testing::seedTime().addMSecs(5000);
    finishNow(db->chats().insertMapMessage(system));
    replyWith({"Ok."});
    ChatNotifier& notifier = chat("map:map-1");
    loadMap(notifier);
    EXPECT_EQ(shown(notifier.value()), (QStringList{"user:Hello", "system:Old system text"}));
    testing::awaitTask(notifier.send("Q", mapSubject()));
    const QStringList sent = sentMessages();
    // The stored system message is shown in the thread but left out of the request. The prompt at
    // index 0, which mid(1) skips, is the only system text sent.
    EXPECT_EQ(sent.mid(1), (QStringList{"user:Hello", "user:Q"}));
}

TEST_F(ChatNotifierTest, TheGeneralChatNeverTouchesTheDatabase) {
    // The whole content of the tables is compared, so a write to any table it dumps would show,
    // not only one to the chat rows.
    const auto before = testing::dumpTables(*db);
    replyWith({"Hi."});
    ChatNotifier& notifier = chat("global");
    testing::awaitTask(notifier.send("Hello", {}));
    const QString replyId = notifier.value().messages.back().id();
    // Passing neither a map nor a node marks the general chat, so the edit, the deletion and the
    // clearing below change memory only.
    testing::awaitTask(notifier.editMessageHtml(replyId, QString("<p><b>Hi.</b></p>"), std::nullopt, std::nullopt));
    testing::awaitTask(notifier.deleteMessage(notifier.value().messages.front().id(), std::nullopt, std::nullopt));
    EXPECT_EQ(shown(notifier.value()), QStringList{"assistant:Hi."});
    testing::awaitTask(notifier.clear(std::nullopt, std::nullopt));
    EXPECT_TRUE(notifier.value().messages.empty());
    EXPECT_EQ(testing::dumpTables(*db), before);
}

TEST_F(ChatNotifierTest, AStyleEditSetsAndRemovesTheHtmlAndDropsTheReasoning) {
    replyWith({"Plain."}, {"why"});
    ChatNotifier& notifier = chat("map:map-1");
    testing::awaitTask(notifier.send("Q", mapSubject()));
    const QString id = notifier.value().messages.back().id();
    // Queries the database on every call, so each check sees the row as the latest edit left it.
    const auto html = [&] {
        return finishNow(db->customSelect("SELECT content_html FROM map_chat_messages WHERE id = ?", {id})).front().at(0);
    };
    testing::awaitTask(notifier.editMessageHtml(id, QString("<p><b>Plain.</b></p>"), mapId, std::nullopt));
    EXPECT_EQ(notifier.value().messages.back().contentHtml(), "<p><b>Plain.</b></p>");
    // The edit keeps the reply but drops its reasoning from memory, where it had been since the
    // turn.
    EXPECT_EQ(notifier.value().messages.back().reasoning(), std::nullopt);
    EXPECT_EQ(html().toText(), "<p><b>Plain.</b></p>");
    testing::awaitTask(notifier.editMessageHtml(id, std::nullopt, mapId, std::nullopt));
    EXPECT_EQ(notifier.value().messages.back().contentHtml(), std::nullopt);
    // Removing the style leaves NULL in the column and not an empty text.
    EXPECT_TRUE(html().isNull());

    // Only the reply goes; its question stays behind in the thread and in the table.
    testing::awaitTask(notifier.deleteMessage(id, mapId, std::nullopt));
    EXPECT_EQ(mapRows(), (QStringList{"user:Hello", "user:Q"}));
}

TEST_F(ChatNotifierTest, ClearingDuringATurnCutsTheTurnOff) {
    fake.on("POST", "/api/chat", FakeReply::ndjson(kHalfAnswer).stalledAfter(2));
    ChatNotifier& notifier = chat("map:map-1");
    loadMap(notifier);
    auto turn = notifier.send("Q", mapSubject());
    // The wait makes sure clear meets a reply that is already streaming, not one that has yet to
    // begin.
    ASSERT_TRUE(QTest::qWaitFor([&] { return notifier.value().messages.back().content() == "Half "; }, 3000));
    testing::awaitTask(notifier.clear(mapId, std::nullopt));
    // The fake never finishes this reply, so the wait returns only because clear ended the turn.
    testing::awaitTask(std::move(turn));
    EXPECT_EQ(notifier.value().messages.size(), 0u);
    EXPECT_FALSE(notifier.value().isGenerating);
    // Everything is gone, the older "Hello" included, and the turn that was cut off has written
    // nothing after the clear.
    EXPECT_TRUE(mapRows().isEmpty());
    // The next turn is the thread's own again.
    fake.on("POST", "/api/chat", FakeReply::ndjson(chatLines({"New."})));
    testing::awaitTask(notifier.send("Next", mapSubject()));
    EXPECT_EQ(mapRows(), (QStringList{"user:Next", "assistant:New."}));
}

// A fitter that holds the request until the test opens its gate, as a model load does for minutes.
class GatedFitter : public ContextWindowFitter {
public:
    QCoro::Task<ContextFit> ensureRoomFor(int, AiSettings) override {
        // Counted before the wait, so a test can see that the turn has arrived here while the gate
        // is still closed.
        ++asked;
        co_await testing::passThrough(&gate);
        co_return ContextFit{};
    }
    testing::Gate gate;
    int asked = 0;
};

// Where a turn may be when the user stops it: whatever it waits for, the turn ends at once, its
// request is aborted, and nothing of it is kept or stored.
struct StopCase {
    const char* name;
    std::function<void(testing::FakeOllama&)> script;
    bool fits;  // the request waits in the context fitter
    // Polled until it is true, which tells the test that the turn stands at the point where it
    // should be stopped.
    std::function<bool(testing::FakeOllama&, const ChatState&, const GatedFitter&)> reached;
    bool connectionOpen;  // an exchange is running when Stop comes
};

// gtest uses this to print a parameter; without it the case would appear as raw bytes.
void PrintTo(const StopCase& c, std::ostream* os) {
    *os << c.name;
}

class ChatStops : public ChatNotifierTest, public ::testing::WithParamInterface<StopCase> {};

TEST_P(ChatStops, EndTheTurnAtOnce) {
    const StopCase& c = GetParam();
    c.script(fake);
    auto fitter = std::make_shared<GatedFitter>();
    // Only the fitter case replaces the service. The others keep the default one, so their turns
    // do not stop at the gate.
    if (c.fits)
        aiServiceProvider().set(std::make_shared<const AiService>(nullptr, fitter, nullptr));
    ChatNotifier& notifier = chat("map:map-1");
    loadMap(notifier);
    // The turn's end is written through a share of its own, not through the lambda's captures:
    // the temporary lambda is gone once the turn first waits, and the test may end before it.
    auto ended = std::make_shared<bool>(false);
    // The lambda is a coroutine without captures: the subject and the flag are passed as values
    // into its own frame, while the notifier is a reference and has to outlive the turn.
    platform::spawnDetached(
        [](ChatNotifier& chatNotifier, ChatSubject subject, std::shared_ptr<bool> done) -> QCoro::Task<void> {
            co_await chatNotifier.send("Q", std::move(subject));
            *done = true;
        }(notifier, mapSubject(), ended));
    ASSERT_TRUE(QTest::qWaitFor([&] { return c.reached(fake, notifier.value(), *fitter); }, 5000));
    settle();
    // Taken just before the stop, so connections closed earlier in the turn are not mistaken for
    // the one that the stop has to abort.
    const int closedBefore = fake.closedByClient();

    notifier.cancelGeneration();
    // Nothing was waited for: the thread shows the turn ended before any event is handled.
    EXPECT_FALSE(notifier.value().isGenerating);
    // A reply that was partly shown is removed and the question stays, whichever point the turn
    // had reached.
    EXPECT_EQ(shown(notifier.value()), (QStringList{"user:Hello", "user:Q"}));
    EXPECT_FALSE(notifier.value().error);
    // The runtime never answers: the turn can only have ended through the stop.
    ASSERT_TRUE(QTest::qWaitFor([&] { return *ended; }, 5000));
    if (c.connectionOpen) {
        EXPECT_TRUE(fake.waitForClosedByClient(closedBefore + 1));
    }
    // The held fitter now returns to a turn that has already ended. This late answer must neither
    // bring the reply back nor store or send anything.
    fitter->gate.open();
    settle();
    EXPECT_EQ(shown(notifier.value()), (QStringList{"user:Hello", "user:Q"}));
    // Not even the question is stored, unlike after a turn that failed.
    EXPECT_EQ(mapRows(), QStringList{"user:Hello"});
    if (c.fits) {
        EXPECT_TRUE(fake.requestsTo("/api/chat").isEmpty());
    }
}

bool asked(testing::FakeOllama& fake, const QByteArray& path) {
    return !fake.requestsTo(path).isEmpty();
}

// Each case holds the turn at a later point: the model list, the context fitting, the wait for the
// first byte, a reply partly shown, and a line that is still open. Only the fitting case has no
// exchange running, so it alone expects no connection to be closed by the stop.
INSTANTIATE_TEST_SUITE_P(
    States, ChatStops,
    ::testing::Values(
        StopCase{"WhileTheModelListIsAskedFor",
                 [](testing::FakeOllama& f) { f.on("GET", "/v1/models", FakeReply::silent()); }, false,
                 [](testing::FakeOllama& f, const ChatState&, const GatedFitter&) {
                     return asked(f, "/v1/models");
                 },
                 true},
        StopCase{"WhileTheContextIsFitted", [](testing::FakeOllama&) {}, true,
                 [](testing::FakeOllama&, const ChatState&, const GatedFitter& fitter) {
                     return fitter.asked > 0;
                 },
                 false},
        StopCase{"WhileWaitingForTheReply",
                 [](testing::FakeOllama& f) { f.on("POST", "/api/chat", FakeReply::silent()); }, false,
                 [](testing::FakeOllama& f, const ChatState&, const GatedFitter&) {
                     return asked(f, "/api/chat");
                 },
                 true},
        StopCase{"WhileTheReplyStreams",
                 [](testing::FakeOllama& f) {
                     // One chunk is shown and then the fake goes quiet, so the stop has a visible
                     // partial reply to remove.
                     f.on("POST", "/api/chat",
                          FakeReply::ndjson({testing::FakeOllama::chatLine("Partial")}).stalledAfter(1));
                 },
                 false,
                 [](testing::FakeOllama&, const ChatState& state, const GatedFitter&) {
                     return state.messages.back().content() == "Partial";
                 },
                 true},
        StopCase{"InsideALineThatNeverEnds",
                 [](testing::FakeOllama& f) {
                     // The text opens a JSON message and has no line end, so there is nothing
                     // complete to show. That is why the case waits for the request and not for a
                     // change in the thread.
                     f.on("POST", "/api/chat",
                          FakeReply::stream({R"({"message":{"content":")" + QByteArray(50000, 'x')})
                              .stalledAfter(1));
                 },
                 false,
                 [](testing::FakeOllama& f, const ChatState&, const GatedFitter&) {
                     return asked(f, "/api/chat");
                 },
                 true}),
    [](const auto& caseInfo) { return std::string(caseInfo.param.name); });

// Past its bounds a reply ends with a text that says so, and what arrived is kept and stored.
struct BoundCase {
    const char* name;
    // Replace the normal bounds of the service for this case, small enough for a few short lines
    // to pass them.
    AiReplyLimits limits;
    QList<QByteArray> lines;
    QString kept;
    QString error;
};

void PrintTo(const BoundCase& c, std::ostream* os) {
    *os << c.name;
}

class ChatBounds : public ChatNotifierTest, public ::testing::WithParamInterface<BoundCase> {};

TEST_P(ChatBounds, EndTheReplyAndKeepWhatArrived) {
    const BoundCase& c = GetParam();
    // Set before the question is sent, so that the turn runs with the limits of the case. The
    // other parts are left null or at their defaults.
    aiServiceProvider().set(
        std::make_shared<const AiService>(nullptr, nullptr, nullptr, AiServiceTiming{}, c.limits));
    fake.on("POST", "/api/chat", FakeReply::ndjson(c.lines));
    ChatNotifier& notifier = chat("map:map-1");
    loadMap(notifier);
    testing::awaitTask(notifier.send("Q", mapSubject()));
    EXPECT_EQ(shown(notifier.value()), (QStringList{"user:Hello", "user:Q", "assistant:" + c.kept}));
    EXPECT_EQ(notifier.value().error, c.error);
    // The cut text is stored as well, although the turn ended with an error.
    EXPECT_EQ(mapRows(), (QStringList{"user:Hello", "user:Q", "assistant:" + c.kept}));
    EXPECT_FALSE(notifier.value().messages.back().isStreaming());
}

// In the first case "Ten chars " fills 10 of 12 characters, so only "an" of the next chunk fits
// and the reply ends as "Ten chars an". In the second, the line with 300 letters is over 200 bytes
// and is dropped whole, which leaves "Kept. " with its space. The third line would show up in the
// kept text if reading went on.
INSTANTIATE_TEST_SUITE_P(
    Bounds, ChatBounds,
    ::testing::Values(
        BoundCase{"TheReply",
                  AiReplyLimits{.replyChars = 12, .lineBytes = 1000},
                  {testing::FakeOllama::chatLine("Ten chars "), testing::FakeOllama::chatLine("and more"),
                   testing::FakeOllama::chatLine("never read")},
                  "Ten chars an",
                  "The reply grew past 12 characters, so the app stopped reading it; the text that arrived "
                  "is kept. "
                  "Ask for a shorter answer."},
        BoundCase{"OneLine",
                  AiReplyLimits{.replyChars = 1000, .lineBytes = 200},
                  {testing::FakeOllama::chatLine("Kept. "), testing::FakeOllama::chatLine(QString(300, 'x')),
                   testing::FakeOllama::chatLine("never read")},
                  "Kept. ",
                  "One line of the reply stream was longer than 200 bytes, which no model's stream needs, so "
                  "the app "
                  "stopped reading; the text that arrived is kept. Check the base URL in Settings."}),
    [](const auto& caseInfo) { return std::string(caseInfo.param.name); });

// A short reply is shown chunk by chunk; a long one at most once a frame, however fast it comes,
// since each showing copies the whole reply. Time stands still here until the test moves it.
TEST_F(ChatNotifierTest, ALongReplyIsShownAtMostOnceAFrame) {
    // Has to exist before the turn starts and until it ends, because the frames of the display are
    // measured by it.
    platform::ManualClock clock;
    QList<QByteArray> lines;
    // Forty chunks of 1024 characters, of which the fake sends only thirty before it stalls, so
    // the reply stops growing at 30720 characters.
    for (int i = 0; i < 40; ++i) lines << testing::FakeOllama::chatLine(QString(1024, QChar(u'a' + i % 26)));
    fake.on("POST", "/api/chat", FakeReply::ndjson(lines).stalledAfter(30));
    ChatNotifier& notifier = chat("global");
    QList<qsizetype> shownLengths;
    auto watch = notifier.watch(nullptr, [&](const ChatState& state) {
        // Skips the change that adds the question, so the first recorded length is the empty
        // placeholder.
        if (!state.messages.empty() && state.messages.back().role() == MessageRole::assistant)
            shownLengths << state.messages.back().content().size();
    });
    auto turn = notifier.send("Q", {});
    // The model list is the first request and the chat the second.
    ASSERT_TRUE(fake.waitForRequests(2));
    // The first 15 chunks each while the reply is short; then nothing while the frame lasts.
    ASSERT_TRUE(
        QTest::qWaitFor([&] { return !shownLengths.isEmpty() && shownLengths.back() == 15 * 1024; }, 5000));
    QTest::qWait(200);                   // the rest of the burst arrives meanwhile
    // The sixteenth chunk would bring the reply to 16384 characters. From there on showing waits
    // for a frame, and none passes while the clock stands still.
    EXPECT_EQ(shownLengths.size(), 16);  // the placeholder, then 15 chunks
    EXPECT_EQ(shownLengths.back(), 15 * 1024);
    // Each frame shows, in one change, all that arrived since the last.
    int frames = 0;
    ASSERT_TRUE(QTest::qWaitFor(
        [&] {
            // Each poll moves the time on by one frame, so the rest may appear in several steps if
            // part of the burst is still arriving.
            clock.advance(std::chrono::milliseconds(16));
            ++frames;
            return shownLengths.back() == 30 * 1024;
        },
        5000));
    // Fewer changes than frames are fine, since a frame with nothing new shows nothing; more would
    // mean that one frame was shown twice.
    EXPECT_LE(shownLengths.size(), 16 + frames);
    // Ten chunks were never sent and the fake is stalled, so the turn has to be stopped before it
    // can be waited for.
    notifier.cancelGeneration();
    testing::awaitTask(std::move(turn));
}

TEST(ChatKeys, NameTheThread) {
    // A node id decides the key even when a map is given, and the map's id does not appear in it.
    EXPECT_EQ(chatKeyFor(QString("m"), QString("n")), "node:n");
    EXPECT_EQ(chatKeyFor(QString("m"), std::nullopt), "map:m");
    EXPECT_EQ(chatKeyFor(std::nullopt, std::nullopt), "global");
    EXPECT_EQ(chat_internal::messageRoleFromName("assistant"), MessageRole::assistant);
    // Role names are matched with their exact case, and anything unknown becomes a user message,
    // like "narrator" in the test above.
    EXPECT_EQ(chat_internal::messageRoleFromName("Assistant"), MessageRole::user);
}

TEST(ChatStateCopy, EveryChangeWithoutAnErrorRemovesIt) {
    ChatState state{.messages = {}, .isGenerating = true, .error = QString("boom")};
    // Fields that are not given keep their value, as isGenerating does here. The error is the
    // exception: it is dropped unless the change names one, so an old error does not stay beside
    // newer messages.
    const ChatState next = state.copyWith({.messages = std::vector<ChatMessage>{ChatMessage::user("x")}});
    EXPECT_TRUE(next.isGenerating);
    EXPECT_EQ(next.messages.size(), 1u);
    EXPECT_FALSE(next.error);
}

}  // namespace
}  // namespace idealoom
