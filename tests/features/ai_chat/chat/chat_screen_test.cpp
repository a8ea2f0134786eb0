/*
 * Drives the chat screen in a window with simulated keys and clicks, while a scripted fake Ollama
 * server plays the model. The usual path is to script a reply, open a screen, type and press
 * Enter, wait on the chat's notifier until it is idle, and then compare three views of the same
 * turn: the bubbles, the notifier's state and the stored rows. The reply has to be scripted before
 * the question goes out. The notifier is looked up by a chat key and not through the screen, so a
 * test can close a screen and go on watching its thread. Two parameterized fixtures build on the
 * common one, for kinds of failure and for restyled replies of different lengths.
 */
#include "features/ai_chat/chat/chat_screen.h"

#include <gtest/gtest.h>

#include <QClipboard>
#include <QFontMetricsF>
#include <QImage>
#include <QLabel>
#include <QPushButton>
#include <QScrollArea>
#include <QScrollBar>
#include <QSignalSpy>
#include <QTextBlock>
#include <QTextBrowser>
#include <QTextCursor>
#include <QTextDocumentFragment>
#include <QTextEdit>
#include <QTextLayout>
#include <QToolButton>
#include <cmath>

#include "ai/ai_test_printers.h"
#include "ai/session/model_activity.h"
#include "ai/ui/ai_run_status.h"
#include "ai/ui/model_activity_overlay.h"
#include "chat_fixture.h"
#include "features/editor/inline_style_editor.h"
#include "support/file_size_limit.h"
#include "support/screenshot.h"
#include "widgets/math_markdown_view.h"
#include "widgets/rich_content_view.h"

namespace idealoom {
namespace {

using testing::FakeReply;

// Adds to the base fixture a recorded settings route, builders for the ways to open a chat, and
// helpers that read or drive the widgets by object name. Renaming an object in the screen breaks
// these lookups at run time, not at compile time.
class ChatScreenFlows : public testing::ChatScreenTest {
protected:
    void SetUp() override {
        // The base is set up before the route is replaced and torn down after the route is
        // cleared, so the replacement lives strictly inside the base fixture's own lifetime.
        ChatScreenTest::SetUp();
        // The settings page the chat opens: a stand-in that records how it was asked for.
        routes().settingsScreen = [this](bool runDiagnosticsOnOpen) -> QWidget* {
            // The route records its argument at the moment the page is built, so the list holds
            // one entry for each opening, in order.
            settingsAsked << runDiagnosticsOnOpen;
            auto* page = new QWidget;
            page->setObjectName(QStringLiteral("settings_page"));
            return page;
        };
    }
    void TearDown() override {
        // The route captures this fixture, so it is emptied before the fixture goes away; a later
        // call through a route left in place would reach a destroyed object.
        routes().settingsScreen = {};
        ChatScreenTest::TearDown();
    }
    // One flag per opened settings page: true if the page was asked to run its diagnostics at
    // once. An empty list means that settings were not opened.
    QList<bool> settingsAsked;

    // Pushes a new screen on each call and lets the event loop settle, so that a stored thread is
    // already in its bubbles when this returns. The member is overwritten by the next call and is
    // not reset when the navigator pops the screen.
    ChatScreen* open(ChatOpening opening) {
        screen = new ChatScreen(std::move(opening));
        navigator->push(screen);
        settle();
        return screen;
    }
    // Opens the chat of the whole map: no node is set, which leads to the thread that mapChat()
    // reads. An opening with nothing set, written as {} in the tests, leads to the thread with the
    // key "global" instead.
    ChatOpening mapOpening() const {
        ChatOpening opening;
        opening.mapId = mapId;
        opening.map = *map;
        opening.sheetId = sheetId;
        return opening;
    }
    // Starts from the map's opening and adds the node with the nodes of its sheet. The map id
    // stays set, yet the thread is the node's own: for "node-a1" the key becomes "node:node-a1".
    ChatOpening nodeOpening(const QString& nodeId) const {
        ChatOpening opening = mapOpening();
        opening.node = node(nodeId);
        const ModelList<MindMapNode> nodes = sheetNodes();
        opening.nodes = QList<MindMapNode>(nodes.begin(), nodes.end());
        return opening;
    }
    // The key must match the one that a screen opened with mapOpening() works out for itself;
    // otherwise the tests would watch a thread that the screen does not show.
    ChatNotifier& mapChat() { return chat("map:map-1"); }

    // Searches the whole window at each call. The tests index the result as the thread's order,
    // oldest message first, so bubbles have to be found in the order in which they are shown.
    QList<QWidget*> bubbles() const { return window->findChildren<QWidget*>("message_bubble"); }
    // Null for an empty thread. bodyText() uses its argument unchecked, so the two may be chained
    // only where at least one bubble is on screen.
    QWidget* lastBubble() const {
        const auto all = bubbles();
        return all.isEmpty() ? nullptr : all.back();
    }
    // A bubble shows its text through one of several widgets, and the first one found decides:
    // Markdown built whole, a reply built as it streamed, restyled HTML, or the waiting label. The
    // Markdown lookup goes by name because a streamed body holds Markdown views too, named
    // "message_markdown_part", and each of those has only a piece of the reply. With none of the
    // widgets present the result is a null string.
    QString bodyText(QWidget* bubble) const {
        if (auto* markdown = bubble->findChild<MathMarkdownView*>("message_markdown_body"))
            return markdown->data();
        if (auto* streaming = bubble->findChild<QWidget*>("message_streaming_body"))
            return streaming->property("markdown").toString();
        if (auto* rich = bubble->findChild<RichContentView*>("message_rich_body"))
            return rich->text();
        if (auto* waiting = bubble->findChild<QLabel*>("message_thinking"))
            return waiting->text();
        return {};
    }
    // Key events have to go to the text edit inside the styled editor, not to the editor widget
    // around it.
    QTextEdit* inputBox() const { return find<InlineStyleEditor>("chat_input")->textEdit(); }
    void type(const QString& text) {
        inputBox()->setFocus();
        QTest::keyClicks(inputBox(), text);
    }
    void pressEnter(Qt::KeyboardModifiers modifiers = Qt::NoModifier) {
        QTest::keyClick(inputBox(), Qt::Key_Return, modifiers);
        settle();
    }
    // Needs a turn that has already begun, since an idle notifier passes at once; pressEnter()
    // settles first, which gives the turn time to start. The last settle lets the widgets catch up
    // with the final state. A failed assertion here leaves only this helper, and the test goes on
    // to its next line.
    void waitUntilIdle(ChatNotifier& notifier) {
        ASSERT_TRUE(QTest::qWaitFor([&] { return !notifier.value().isGenerating; }, 5000));
        settle();
    }

    // The screen opened last, handed over to the navigator; the fixture does not delete it.
    ChatScreen* screen = nullptr;
};

// The pause of 15 ms between the chunks makes each of them arrive as a change of its own, which
// the exact list of painted texts below depends on.
TEST_F(ChatScreenFlows, AReplyStreamsIntoItsBubbleChunkByChunkAndIsStored) {
    replyWith({"Orbits ", "take ", "a year."}, {}, std::chrono::milliseconds(15));
    open(mapOpening());
    EXPECT_EQ(find<QLabel>("chat_title")->text(), "Chat — Plans");
    ASSERT_EQ(bubbles().size(), 1);  // the stored thread, loaded after the first frame
    EXPECT_EQ(bodyText(bubbles()[0]), "Hello");

    // What the last bubble shows after each change of the thread.
    QStringList painted;
    // The returned subscription has to stay in a variable, and it is declared after the list so
    // that it ends before the list is destroyed. The callback reads the bubble and not the
    // notifier, so it also checks that the screen has already drawn a change by the time this
    // later watcher hears of it.
    auto watch = mapChat().watch(nullptr, [&] { painted << bodyText(lastBubble()); });
    type("How long is a year?");
    pressEnter();
    EXPECT_TRUE(inputBox()->toPlainText().isEmpty());
    EXPECT_TRUE(find("chat-stop-button")->isVisible());
    waitUntilIdle(mapChat());
    // The waiting mark comes first, then the text grows with each of the three chunks, and two
    // further changes leave the full text as it is. The comparison is exact, so a merged chunk or
    // an extra notification fails it.
    EXPECT_EQ(painted, (QStringList{"…", "Orbits ", "Orbits take ", "Orbits take a year.", "Orbits take a year.",
                                    "Orbits take a year."}));
    ASSERT_EQ(bubbles().size(), 3);
    EXPECT_EQ(bodyText(bubbles()[1]), "How long is a year?");
    // The rows are read from the store as "role:text", which shows that the question was written
    // along with the finished reply.
    EXPECT_EQ(mapRows(), (QStringList{"user:Hello", "user:How long is a year?", "assistant:Orbits take a year."}));
    EXPECT_TRUE(find("chat_send_button")->isVisible());
    // The user's bubble sits on the right, the reply's on the left.
    QWidget* question = bubbles()[1]->findChild<QWidget*>("message_bubble_box");
    QWidget* reply = bubbles()[2]->findChild<QWidget*>("message_bubble_box");
    // Both corners are mapped into the window first, because positions relative to two different
    // parents could not be compared.
    EXPECT_GT(question->mapTo(window.get(), QPoint()).x(), reply->mapTo(window.get(), QPoint()).x());
    // A bubble may take 78 percent of the window, cut down to whole pixels: in a window 1001 wide
    // that is 780, from 780.78.
    EXPECT_LE(reply->width(), int(window->width() * 0.78));
    // The user's bubble has a model badge too, only hidden, so the lookup finds a widget in both
    // bubbles.
    EXPECT_FALSE(bubbles()[1]->findChild<QWidget*>("message_model_badge")->isVisible());
    EXPECT_EQ(bubbles()[2]->findChild<QLabel*>("message_model_badge")->text(), "qwen2.5:7b");
}

TEST_F(ChatScreenFlows, ATurnGoesOnAfterTheScreenClosesAndShowsWhenItOpensAgain) {
    replyWith({"One ", "two ", "three ", "four."}, {}, std::chrono::milliseconds(40));
    open(mapOpening());
    type("Count");
    pressEnter();
    // The match is exact, so the wait must catch the thread between the first chunk and the
    // second. The pause of 40 ms keeps that state long enough to be seen, and leaves three chunks
    // to come when the screen is popped.
    ASSERT_TRUE(QTest::qWaitFor([&] { return mapChat().value().messages.back().content() == "One "; }, 3000));
    navigator->pop();
    settle();
    // Without this check the test could pass on a turn that had ended before the screen closed.
    EXPECT_TRUE(mapChat().value().isGenerating);
    waitUntilIdle(mapChat());
    EXPECT_EQ(mapRows(), (QStringList{"user:Hello", "user:Count", "assistant:One two three four."}));
    // A new screen on the same key finds the finished thread: the stored greeting, the question
    // and the full reply.
    open(mapOpening());
    ASSERT_EQ(bubbles().size(), 3);
    EXPECT_EQ(bodyText(bubbles()[2]), "One two three four.");
}

TEST_F(ChatScreenFlows, StopDropsTheReplyAndStoresNothing) {
    // The server sends one line and then holds the connection open, so the turn cannot end by
    // itself and the Stop button is what ends it.
    fake.on("POST", "/api/chat",
            FakeReply::ndjson({testing::FakeOllama::chatLine("Partial")}).stalledAfter(1));
    open(mapOpening());
    type("Q");
    pressEnter();
    ASSERT_TRUE(QTest::qWaitFor([&] { return mapChat().value().messages.back().content() == "Partial"; }, 3000));
    settle();
    click("chat-stop-button");
    waitUntilIdle(mapChat());
    // The question stays in the thread on screen while the partial reply is removed. Neither is in
    // the rows, so a stopped question lasts only as long as the thread in memory.
    EXPECT_EQ(shown(mapChat().value()), (QStringList{"user:Hello", "user:Q"}));
    EXPECT_EQ(mapRows(), QStringList{"user:Hello"});
    // Stopping is not a failure, so the banner is not even created.
    EXPECT_EQ(find("chat_error_banner"), nullptr);
    EXPECT_EQ(bubbles().size(), 2);
}

// Before a word of the reply has come, Stop ends the turn as well: the runtime here never answers.
TEST_F(ChatScreenFlows, StopEndsATurnThatIsStillWaitingForTheReply) {
    fake.on("POST", "/api/chat", FakeReply::silent());
    open(mapOpening());
    type("Q");
    pressEnter();
    // Waiting for the second request to reach the server makes sure that Stop meets a request
    // under way and not one still being prepared.
    ASSERT_TRUE(fake.waitForRequests(2));
    settle();
    EXPECT_EQ(bodyText(lastBubble()), "…");
    // Taken before the click as a baseline, so that connections closed earlier do not count. If 1
    // had been closed by now, the wait below is for 2.
    const int closed = fake.closedByClient();
    click("chat-stop-button");
    // Checked without a wait of its own: the turn must be over once the click helper returns,
    // although the server never answers. The closing of the connection is waited for separately
    // further down.
    EXPECT_FALSE(mapChat().value().isGenerating);
    EXPECT_TRUE(find("chat_send_button")->isVisible());
    EXPECT_EQ(bubbles().size(), 2);
    EXPECT_TRUE(fake.waitForClosedByClient(closed + 1));
    EXPECT_EQ(mapRows(), QStringList{"user:Hello"});
}

// Both lines arrive and the connection then drops before the stream is finished. Unlike a stopped
// turn, a failed one stores its question together with the text received so far.
TEST_F(ChatScreenFlows, AFailureKeepsThePartialAnswerAndOffersDiagnostics) {
    fake.on("POST", "/api/chat",
            FakeReply::ndjson({testing::FakeOllama::chatLine("Forty "), testing::FakeOllama::chatLine("chars")})
                .droppedAfter(2));
    open(mapOpening());
    type("Q");
    pressEnter();
    waitUntilIdle(mapChat());
    EXPECT_EQ(bodyText(lastBubble()), "Forty chars");
    EXPECT_EQ(mapRows(), (QStringList{"user:Hello", "user:Q", "assistant:Forty chars"}));
    QWidget* banner = find("chat_error_banner");
    ASSERT_NE(banner, nullptr);
    EXPECT_TRUE(banner->isVisible());
    // The optional error is dereferenced, so the thread has to carry one; the banner must show
    // that text unchanged.
    EXPECT_EQ(banner->findChild<QLabel*>("ai_error_message")->text(), *mapChat().value().error);
    // The banner goes with the next change of the thread.
    fake.on("POST", "/api/chat", FakeReply::ndjson(testing::chatLines({"Fine."})));
    type("Again");
    pressEnter();
    waitUntilIdle(mapChat());
    // The slot around the banner is checked, because it is still there to be asked once the error
    // has gone.
    EXPECT_FALSE(find("chat_error_slot")->isVisible());
    // A failure offers the way to settings but does not open them on its own.
    EXPECT_EQ(settingsAsked.size(), 0);
}

// Every kind of failure reaches the banner with its own text and the way to the connection test.
struct FailureKind {
    // Becomes the last part of the test's name, so it must be unique in the suite and made of
    // letters and digits, without spaces or dashes.
    const char* name;
    // Runs before the screen opens. It may script the server, change the settings it gets by
    // reference, or both; the changed settings are applied afterwards.
    std::function<void(testing::FakeOllama&, AiSettings&)> script;
    QString message;  // "{url}" stands for the base URL
    // When unset, the AI service stays as the fixture made it. When set, the test swaps in a
    // service with this time limit for a reply.
    std::optional<std::chrono::milliseconds> replyBudget = std::nullopt;
};

// GoogleTest finds this by argument-dependent lookup, so it has to stay in the namespace of the
// struct. Without it, a failure would print the parameter as raw bytes.
void PrintTo(const FailureKind& kind, std::ostream* os) { *os << kind.name; }

// Joins the chat fixture with a parameter, so that each kind of failure runs against a fresh
// window, server and store.
class ChatFailureKinds : public ChatScreenFlows, public ::testing::WithParamInterface<FailureKind> {};

// The script, the settings and the service must be in place before the screen opens and the
// question is sent, as the turn runs against whatever is set by then.
TEST_P(ChatFailureKinds, ReachTheBannerWithRunDiagnostics) {
    AiSettings tested = settings();
    GetParam().script(fake, tested);
    aiSettingsProvider().set(tested);
    if (GetParam().replyBudget) {
        AiServiceTiming timing;
        timing.replyBudget = GetParam().replyBudget;
        // The limit has to run out well inside the 5 seconds that waitUntilIdle() grants; the
        // silent server's case uses 300 ms.
        aiServiceProvider().set(std::make_shared<const AiService>(nullptr, nullptr, nullptr, timing));
    }
    open({});
    QList<QWidget*> diagnosticsOpenedFrom;
    // Takes the place of the real way to the connection test and notes only the widget that the
    // request came from.
    AiFailureCard::setDiagnosticsOpener([&](QWidget* context) { diagnosticsOpenedFrom << context; });
    type("Q");
    pressEnter();
    waitUntilIdle(chat("global"));
    QWidget* banner = find("chat_error_banner");
    ASSERT_NE(banner, nullptr);
    // The parameter is const and replace() changes a string in place, hence the copy. The address
    // is read after the script has run, so it is the one in use; a message without "{url}" passes
    // through unchanged.
    EXPECT_EQ(banner->findChild<QLabel*>("ai_error_message")->text(),
              QString(GetParam().message).replace("{url}", tested.baseUrl));
    // The chat's card carries the message alone: no details to show and no retry of its own.
    EXPECT_FALSE(banner->findChild<QWidget*>("ai_failure_details_toggle")->isVisible());
    EXPECT_FALSE(banner->findChild<QWidget*>("ai_failure_retry")->isVisible());
    click("ai_failure_diagnostics", banner);
    // The opener is static, shared by the cards, and refers to a list local to this test, so it is
    // reset as soon as the click is done.
    AiFailureCard::setDiagnosticsOpener({});
    ASSERT_EQ(diagnosticsOpenedFrom.size(), 1);
    EXPECT_TRUE(screen->isAncestorOf(diagnosticsOpenedFrom[0]));
}

// Each entry yields one test, named for example
// Kinds/ChatFailureKinds.ReachTheBannerWithRunDiagnostics/CutOff. The expected texts are complete,
// so a change of wording in the app has to be repeated here.
INSTANTIATE_TEST_SUITE_P(
    Kinds, ChatFailureKinds,
    ::testing::Values(
        FailureKind{
            "Unreachable",
            [](testing::FakeOllama&, AiSettings& s) {
                quint16 port = 0;
                {
                    // The server lives only for this inner block: it is given a port, and its end
                    // leaves a port on which nobody listens. The connection is then refused at
                    // once, with no need to wait for a timeout.
                    testing::FakeHttpServer gone;
                    port = gone.port();
                }
                s.baseUrl = QStringLiteral("http://127.0.0.1:%1/v1").arg(port);
            },
            // Said once, although the model list failed the same way.
            "Cannot reach AI service — check the base URL in Settings. Ollama does not seem to be running on "
            "this computer: start the Ollama app, or run \"ollama serve\" in a terminal."},
        FailureKind{
            "CutOff",
            [](testing::FakeOllama& f, AiSettings&) {
                // The same cut as in the test of the partial answer, here for the banner's
                // wording.
                f.on("POST", "/api/chat",
                     FakeReply::ndjson(
                         {testing::FakeOllama::chatLine("Half "), testing::FakeOllama::chatLine("an")})
                         .droppedAfter(2));
            },
            "The reply was cut off: Ollama closed the connection before the reply ended. Try again; if it "
            "keeps happening, check that Ollama is still running."},
        FailureKind{"ServerError",
                    [](testing::FakeOllama& f, AiSettings&) {
                        // The status fails the request, and the text after the dash is taken from
                        // the "error" field of the JSON body.
                        f.on("POST", "/api/chat", FakeReply::json(R"({"error":"boom"})", 500));
                    },
                    "API error 500 — boom"},
        FailureKind{"StreamError",
                    [](testing::FakeOllama& f, AiSettings&) {
                        // Here the error comes as a line of the stream itself, so it has to be
                        // noticed while the lines are read and not from the status of the
                        // response.
                        f.on("POST", "/api/chat", FakeReply::ndjson({R"({"error":"out of memory"})"}));
                    },
                    "The server stopped generating: out of memory"},
        FailureKind{"EmptyReply",
                    [](testing::FakeOllama& f, AiSettings&) {
                        // One line with neither text nor reasoning: the request succeeds, but
                        // there is nothing to put in a bubble.
                        f.on("POST", "/api/chat", FakeReply::ndjson({testing::FakeOllama::chatLine("", "", true)}));
                    },
                    "The model returned an empty reply. Ask again, or choose another model in Settings."},
        FailureKind{"OnlyReasoning",
                    [](testing::FakeOllama& f, AiSettings&) {
                        // No text chunks and one of reasoning, which must be told apart from a
                        // reply that is empty altogether.
                        f.on("POST", "/api/chat",
                             FakeReply::ndjson(testing::chatLines({}, {"thinking"})));
                    },
                    "The model spent the whole reply thinking and never answered. Ask something more "
                    "specific, or choose "
                    "another model in Settings."},
        FailureKind{"WebPage",
                    [](testing::FakeOllama& f, AiSettings&) {
                        // A status of 200 makes this look like a success; only the content type
                        // and the body show that no model answered. This is the case whose message
                        // contains the base URL.
                        f.on("POST", "/api/chat",
                             FakeReply::text("<!DOCTYPE html>\n<html><body>Sign in</body></html>\n", 200,
                                             "text/html; charset=utf-8"));
                    },
                    "The server at {url} answered with a web page, not a model reply. Check the base URL in "
                    "Settings: it should point at Ollama or LM Studio."},
        FailureKind{
            "NoReplyInTime",
            [](testing::FakeOllama& f, AiSettings&) { f.on("POST", "/api/chat", FakeReply::silent()); },
            "Connection timed out — check your network and AI settings.", std::chrono::milliseconds(300)},
        FailureKind{"ModelMissing",
                    [](testing::FakeOllama& f, AiSettings&) {
                        // The chat route is left alone. The server lists only "llama3:8b" while
                        // the settings ask for "qwen2.5:7b", and the message names both.
                        f.setModels({{"llama3:8b", 1}});
                    },
                    "Model \"qwen2.5:7b\" not found on provider. Available models: llama3:8b. Update "
                    "Settings -> Model "
                    "and try again."}),
    [](const auto& caseInfo) { return std::string(caseInfo.param.name); });

TEST_F(ChatScreenFlows, EnterSendsAndShiftEnterBreaksTheLine) {
    replyWith({"Ok."});
    open({});
    type("first");
    pressEnter(Qt::ShiftModifier);
    type("second");
    EXPECT_EQ(inputBox()->toPlainText(), "first\nsecond");
    // Shift and Enter must not have sent the first line, so no chat request may have arrived yet.
    EXPECT_TRUE(fake.requestsTo("/api/chat").isEmpty());
    pressEnter();
    waitUntilIdle(chat("global"));
    // The line break travels inside a single message. The global thread starts empty, so there is
    // no greeting ahead of the question as there is in the map's chat.
    EXPECT_EQ(shown(chat("global").value()), (QStringList{"user:first\nsecond", "assistant:Ok."}));
    // A blank input sends nothing.
    pressEnter();
    // Still the question and the reply of the first turn; the input was emptied when that was
    // sent.
    EXPECT_EQ(chat("global").value().messages.size(), 2u);
}

TEST_F(ChatScreenFlows, WithoutAModelTheInputIsTheWayToSettings) {
    // An empty model name is what counts as not configured here; the rest of the settings stay as
    // they were.
    aiSettingsProvider().set(settings().copyWith({.model = QString()}));
    open({});
    EXPECT_EQ(find<QLabel>("chat_title")->text(), "AI Chat");
    EXPECT_EQ(find<QLabel>("chat_empty_title")->text(), "No AI configured");
    EXPECT_EQ(find<QLabel>("chat_empty_subtitle")->text(), "AI not configured — open Settings.");
    EXPECT_FALSE(find("chat_input")->isVisible());
    EXPECT_FALSE(find("chat_clear")->isVisible());
    click("chat_configure_button");
    // The flag is false for the button in the page and for the one reached below as
    // "chat_settings": both open settings without starting the diagnostics.
    ASSERT_EQ(settingsAsked, QList<bool>{false});
    EXPECT_TRUE(find("settings_page")->isVisible());
    navigator->pop();
    settle();
    click("chat_settings");
    EXPECT_EQ(settingsAsked, (QList<bool>{false, false}));
    navigator->pop();
    settle();
    // The settings change while the screen is open, and the same screen must bring its input back
    // without being opened again.
    aiSettingsProvider().set(settings());
    settle();
    EXPECT_TRUE(find("chat_input")->isVisible());
    EXPECT_EQ(find<QLabel>("chat_empty_title")->text(), "Ask anything about this map");
}

TEST_F(ChatScreenFlows, ReasoningShowsOpenWhileThinkingAndFoldsOnceTheAnswerArrives) {
    fake.on("POST", "/api/chat",
            FakeReply::ndjson({testing::FakeOllama::chatLine("", "Let me think"), testing::FakeOllama::chatLine("Yes")})
                .stalledAfter(1));
    open({});
    type("Q");
    pressEnter();
    // The server stalls after the reasoning line, so the answer "Yes" never comes and the thinking
    // state stays put for the checks that follow.
    ASSERT_TRUE(QTest::qWaitFor([&] { return chat("global").value().messages.back().reasoning().has_value(); }, 3000));
    settle();
    QWidget* bubble = lastBubble();
    EXPECT_EQ(bodyText(bubble), "Thinking…");
    EXPECT_TRUE(bubble->findChild<QWidget*>("reasoning-text")->isVisible());
    EXPECT_TRUE(bubble->findChild<QWidget*>("message_progress")->isVisible());
    // Ends the stalled turn through the notifier, as it would not finish by itself, and so frees
    // the chat for the next question.
    chat("global").cancelGeneration();
    waitUntilIdle(chat("global"));

    fake.on("POST", "/api/chat",
            FakeReply::ndjson(testing::chatLines({"Yes."}, {"Let me think"})));
    type("Again");
    pressEnter();
    waitUntilIdle(chat("global"));
    // Looked up anew: the cancelled reply is gone from the thread, and this bubble belongs to the
    // second turn.
    bubble = lastBubble();
    EXPECT_EQ(bodyText(bubble), "Yes.");
    auto* reasoning = bubble->findChild<QTextBrowser*>("reasoning-text");
    EXPECT_FALSE(reasoning->isVisible());
    click("reasoning-toggle", bubble);
    EXPECT_TRUE(reasoning->isVisible());
    EXPECT_EQ(reasoning->toPlainText(), "Let me think");
    // Once the turn is done the progress widget no longer exists, whereas the folded reasoning is
    // only hidden and can be opened again.
    EXPECT_EQ(bubble->findChild<QWidget*>("message_progress"), nullptr);
}

// A restyled reply is drawn from its HTML at the body's line height of 1.45, and reasoning at 1.35,
// each as a multiple of its font's own line height.
TEST_F(ChatScreenFlows, BodyAndReasoningKeepTheirLineHeights) {
    // Eight short lines rather than one, so that the spacing between the lines decides the ratio
    // and rounding matters little.
    QStringList thoughts;
    for (int i = 1; i <= 8; ++i) thoughts << QStringLiteral("thought %1").arg(i);
    fake.on("POST", "/api/chat", FakeReply::ndjson(testing::chatLines({"Plain."}, {thoughts.join('\n')})));
    open({});
    type("Q");
    pressEnter();
    waitUntilIdle(chat("global"));
    QWidget* bubble = lastBubble();
    click("reasoning-toggle", bubble);
    auto* reasoning = bubble->findChild<QTextBrowser*>("reasoning-text");
    ASSERT_NE(reasoning, nullptr);
    ASSERT_TRUE(reasoning->isVisible());
    // A plain label with the same font, text and width gives the natural height. If it needs 160
    // pixels, reasoning at 1.35 needs 216; the tolerance lets ratios from 1.29 to 1.41 pass.
    QLabel plain;
    plain.setFont(reasoning->font());
    plain.setWordWrap(true);
    plain.setText(thoughts.join('\n'));
    const int width = int(reasoning->document()->textWidth());
    EXPECT_NEAR(reasoning->document()->size().height() / plain.heightForWidth(width), 1.35, 0.06);
    // The view is as tall as its document, rounded up to a whole pixel, so its last line is not
    // cut and it does not scroll by itself.
    EXPECT_EQ(reasoning->height(), int(std::ceil(reasoning->document()->size().height())));
    testing::saveScreenshot(window.get(), "chat_reasoning_line_height");

    QString paragraphs;
    for (int i = 1; i <= 8; ++i) paragraphs += QStringLiteral("<p><b>line</b> %1</p>").arg(i);
    const QString replyId = chat("global").value().messages.back().id();
    // Restyles the reply through the notifier and not the editor, so that the HTML is exactly the
    // one built here.
    testing::awaitTask(chat("global").editMessageHtml(replyId, paragraphs, std::nullopt, std::nullopt));
    settle();
    auto* body = lastBubble()->findChild<RichContentView*>("message_rich_body");
    ASSERT_NE(body, nullptr);
    const auto parts = body->parts();
    ASSERT_EQ(parts.size(), 1u);
    // Each paragraph must fit on one line. If one wrapped, the heights compared below would no
    // longer stand for eight lines.
    ASSERT_EQ(parts[0].lineCount, 8);
    RichContentView::Options natural;
    // The reference keeps the body's font but asks for no line height, and it is laid out at the
    // body's width, so the quotient of the two heights is the line height itself.
    natural.style = RichTextStyle{body->font(), Qt::black, QColor()};
    RichContentView reference(paragraphs, natural);
    reference.resize(body->width(), 200);
    EXPECT_NEAR(parts[0].rect.height() / reference.parts()[0].rect.height(), 1.45, 0.02);
    testing::saveScreenshot(window.get(), "chat_body_line_height");
}

TEST_F(ChatScreenFlows, AStyleEditIsSavedAndShownFromItsHtml) {
    replyWith({"**Bold** claim"});
    open(mapOpening());
    type("Q");
    pressEnter();
    waitUntilIdle(mapChat());
    QWidget* bubble = lastBubble();
    click("message_style_button", bubble);
    auto* editor = bubble->findChild<InlineStyleEditor*>();
    ASSERT_NE(editor, nullptr);
    // Started from the Markdown, the marks become styles.
    EXPECT_EQ(editor->controller()->plainText(), "Bold claim");
    EXPECT_FALSE(bubble->findChild<QWidget*>("message_footer")->isVisible());
    // Enter in the style editor is a line break, never a question.
    QTest::keyClick(editor->textEdit(), Qt::Key_Return);
    // The greeting, the question and the reply: a fourth message would mean that Enter had been
    // taken as sending.
    EXPECT_EQ(mapChat().value().messages.size(), 3u);
    click("message_edit_done", bubble);
    settle();
    const std::optional<QString> html = mapChat().value().messages.back().contentHtml();
    ASSERT_TRUE(html.has_value());
    // Looks for a fragment and not the whole HTML, because the Return key pressed above has put a
    // line break into the text as well.
    EXPECT_TRUE(html->contains("<b>Bold</b>"));
    // The bubble found before the edit is used again, so saving has to change the body inside it
    // and not replace the bubble.
    EXPECT_NE(bubble->findChild<RichContentView*>("message_rich_body"), nullptr);
    // Reads the row directly, to show that the HTML held in memory is also what was stored.
    EXPECT_EQ(finishNow(db->customSelect("SELECT content_html FROM map_chat_messages WHERE id = ?",
                                         {mapChat().value().messages.back().id()}))
                  .front()
                  .at(0)
                  .toText(),
              *html);

    // Copy takes the Markdown, not the HTML.
    click("message_copy_button", bubble);
    EXPECT_EQ(QApplication::clipboard()->text(), "**Bold** claim");
}

// A restyled reply keeps the end of the list in view: the bubble is as tall as what it shows, so
// the list ends at the last message, also when the chat opens again from the stored HTML.
class ChatRestyle : public ChatScreenFlows, public ::testing::WithParamInterface<int> {
protected:
    // The room below the last bubble when the list is scrolled to its end.
    int blankBelowLastBubble() {
        auto* scroll = find<QScrollArea>("chat_messages");
        QScrollBar* bar = scroll->verticalScrollBar();
        // Scrolls to the end first and lets the layout settle, as the measurement means nothing at
        // another scroll position.
        bar->setValue(bar->maximum());
        settle();
        QWidget* last = lastBubble();
        // The bubble's lower edge in the viewport's coordinates. With a viewport 400 high and that
        // edge at 388, the blank is 12; an edge below the viewport gives a negative number, which
        // also passes the upper limit used here.
        const int bottom = last->mapTo(scroll->viewport(), QPoint(0, last->height())).y();
        return scroll->viewport()->height() - bottom;
    }
    void expectFitted(QWidget* bubble) {
        auto* body = bubble->findChild<RichContentView*>("message_rich_body");
        ASSERT_NE(body, nullptr);
        // The body must have exactly the height its text needs at its present width. A height left
        // over from the editor or from an earlier width would show as blank space or cut text.
        EXPECT_EQ(body->height(), body->heightForWidth(body->width()));
        // A thread shorter than the window leaves room below it; a longer one ends at its last bubble.
        if (find<QScrollArea>("chat_messages")->verticalScrollBar()->maximum() > 0) {
            EXPECT_LE(blankBelowLastBubble(), 24);
        }
    }
};

TEST_P(ChatRestyle, TheListEndsAtTheRestyledReply) {
    // Runs with 3 lines and with 8, so that both a short and a tall editor are covered. Both
    // questions get the same scripted reply.
    const int lines = GetParam();
    QStringList reply;
    for (int i = 1; i <= lines; ++i)
        reply << QStringLiteral("Line %1 of the answer.%2").arg(i).arg(i < lines ? "\n\n" : "");
    replyWith(reply);
    window->resize(720, 460);
    open(mapOpening());
    // An earlier exchange, so that the thread is longer than the window.
    type("Start");
    pressEnter();
    waitUntilIdle(mapChat());
    type("Explain");
    pressEnter();
    waitUntilIdle(mapChat());
    QScrollBar* bar = find<QScrollArea>("chat_messages")->verticalScrollBar();
    // The list has to have come to rest at its end before the editor opens, so that what is
    // measured later comes from the restyling.
    ASSERT_TRUE(QTest::qWaitFor([&] { return bar->maximum() > 0 && bar->value() == bar->maximum(); }, 2000));
    QWidget* bubble = lastBubble();
    click("message_style_button", bubble);
    auto* editor = bubble->findChild<InlineStyleEditor*>();
    ASSERT_NE(editor, nullptr);
    // The editor grows with its text between 60 and 360 pixels instead of scrolling at 60.
    auto* box = editor->findChild<QWidget*>("inlineStyleBox");
    ASSERT_NE(box, nullptr);
    // The document's height is fractional and is rounded up, since a box one pixel short would
    // already have to scroll.
    const int content = int(std::ceil(editor->textEdit()->document()->size().height()));
    // The box must hold the text until it nears its limit of 360, with 20 pixels allowed for.
    // Content of 200 asks for at least 200, content of 500 for at least 340.
    EXPECT_GE(box->height(), std::min(content, 360 - 20)) << "content " << content;
    EXPECT_LE(box->height(), 360);
    if (lines >= 8) {
        // A box that had stayed at its smallest height, 60, would fail here.
        EXPECT_GT(box->height(), 120);
    }
    testing::saveScreenshot(window.get(), QStringLiteral("chat_restyle_editor_%1_lines").arg(lines));
    // Bold the first word, then Done.
    QTextCursor cursor = editor->textEdit()->textCursor();
    cursor.setPosition(0);
    // From position 0 this selects "Line", the first word of the reply, and the bold button then
    // works on that selection.
    cursor.movePosition(QTextCursor::EndOfWord, QTextCursor::KeepAnchor);
    editor->textEdit()->setTextCursor(cursor);
    click("inlineStyleBold", editor);
    click("message_edit_done", bubble);
    settle();
    ASSERT_TRUE(mapChat().value().messages.back().contentHtml().has_value());
    expectFitted(lastBubble());
    testing::saveScreenshot(window.get(), QStringLiteral("chat_restyled_reply_%1_lines").arg(lines));

    // Opened again, its bubble is built from the HTML, as after a restart from the stored row.
    navigator->pop();
    settle();
    open(mapOpening());
    // The greeting, then two questions with a reply each.
    ASSERT_EQ(bubbles().size(), 5);
    expectFitted(lastBubble());
}

// The length goes into the test's name, as in "3_lines", and the screenshots carry it too, so the
// two runs do not overwrite each other's pictures.
INSTANTIATE_TEST_SUITE_P(Replies, ChatRestyle, ::testing::Values(3, 8),
                         [](const auto& caseInfo) { return std::to_string(caseInfo.param) + "_lines"; });

// While a model loads, the activity banner stands below the app bar, clear of a long chat title.
TEST_F(ChatScreenFlows, TheActivityBannerLeavesALongTitleInView) {
    ChatOpening opening = mapOpening();
    // All fields but the title are taken from the fixture's map, so the chat still opens on the
    // same stored thread.
    MindMap::Fields fields{
        .id = map->id(),
        .title = QStringLiteral("Notes on the migration of the northern herds across the plateau"),
        .createdAt = map->createdAt(),
        .modifiedAt = map->modifiedAt(),
        .sheets = map->sheets(),
        .nodes = map->nodes()};
    opening.map = MindMap(std::move(fields));
    open(opening);
    ModelActivityNotifier activity;
    AppShutdownNotifier shutdown;
    // The overlay is given both notifiers and is declared last, so it is destroyed before them.
    // The loading is announced by hand; no request to the server is needed to bring up the banner.
    ModelActivityOverlay overlay(host, activity, shutdown);
    activity.begin({ModelActivityKind::loading, QStringLiteral("qwen2.5:7b"), QDateTime::currentDateTime()});
    settle();
    QWidget* banner = find("model_activity_banner");
    ASSERT_NE(banner, nullptr);
    ASSERT_TRUE(banner->isVisible());
    auto* title = find<QLabel>("chat_title");
    // Both rectangles are in window coordinates, because the title and the banner have different
    // parents.
    const QRect titleRect(title->mapTo(window.get(), QPoint()), title->size());
    const QRect bannerRect(banner->mapTo(window.get(), QPoint()), banner->size());
    EXPECT_FALSE(bannerRect.intersects(titleRect));
    // Clear of the title is not enough: the banner must start at least 56 pixels below the top of
    // the app bar.
    EXPECT_GE(bannerRect.top(), find("chat_app_bar")->mapTo(window.get(), QPoint()).y() + 56);
    testing::saveScreenshot(window.get(), "chat_banner_beside_a_long_title");
}

// A turn whose rows cannot be written (a full disk) stays in the thread marked as not saved, and the
// chat says why.
TEST_F(ChatScreenFlows, MessagesThatCouldNotBeSavedAreMarked) {
    replyWith({"Ferns ", "and moss."});
    open(mapOpening());
    type("What grows in shade?");
    {
        // The limit is tied to this block. The turn and the wait for the unsaved marks stay inside
        // it, so the writes are tried while the limit holds, and it is lifted before the
        // screenshot has to be written.
        testing::FileSizeLimit fullDisk(1);
        pressEnter();
        waitUntilIdle(mapChat());
        // Idle alone is not enough to go on: the failed write is waited for separately, as the
        // marks may come after the reply has ended.
        ASSERT_TRUE(QTest::qWaitFor([&] { return !mapChat().value().unsaved.empty(); }, 3000));
    }
    settle();
    EXPECT_EQ(mapChat().value().unsaved.size(), 2u);
    const auto all = bubbles();
    ASSERT_EQ(all.size(), 3);
    // A stored message has the marker as well, only hidden.
    EXPECT_FALSE(all[0]->findChild<QWidget*>("message_unsaved")->isVisible()) << "the stored greeting";
    for (QWidget* bubble : {all[1], all[2]}) {
        auto* marker = bubble->findChild<QLabel*>("message_unsaved");
        ASSERT_NE(marker, nullptr);
        EXPECT_TRUE(marker->isVisible());
        EXPECT_EQ(marker->text(), "Not saved");
        EXPECT_TRUE(marker->toolTip().contains("the disk is full"));
    }
    ASSERT_NE(find("chat_error_banner"), nullptr);
    EXPECT_TRUE(find("chat_error_banner")->isVisible());
    EXPECT_EQ(mapChat().value().error, "Could not save the chat message: the disk is full");
    // Neither half of the turn reached the store, although both are still shown in the thread.
    EXPECT_EQ(mapRows(), (QStringList{"user:Hello"}));
    testing::saveScreenshot(window.get(), "chat_unsaved_messages");
}

TEST_F(ChatScreenFlows, DeleteAndClearAskFirst) {
    open(mapOpening());
    ASSERT_EQ(bubbles().size(), 1);
    click("message_delete_button", bubbles()[0]);
    ASSERT_NE(find("dialog_confirmation"), nullptr);
    EXPECT_EQ(find<QLabel>("dialog_title")->text(), "Delete message?");
    EXPECT_EQ(find<QLabel>("dialog_message")->text(), "This deletes only this message from the conversation.");
    // Cancelling must leave the row in place. The same button is then pressed again to follow the
    // confirmed path.
    click("dialog_cancel");
    EXPECT_EQ(mapRows(), QStringList{"user:Hello"});
    click("message_delete_button", bubbles()[0]);
    click("dialog_confirm");
    settle();
    // The message is gone from the store as well as from the screen, which falls back to its empty
    // state.
    EXPECT_TRUE(mapRows().isEmpty());
    EXPECT_TRUE(find("chat_empty_state")->isVisible());

    // The thread was emptied above, so a new turn is needed to have something to clear.
    replyWith({"Hi."});
    type("Hey");
    pressEnter();
    waitUntilIdle(mapChat());
    click("chat_clear");
    EXPECT_EQ(find<QLabel>("dialog_title")->text(), "Clear conversation?");
    EXPECT_EQ(find<QPushButton>("dialog_confirm")->text(), "Clear");
    click("dialog_confirm");
    settle();
    EXPECT_TRUE(mapChat().value().messages.empty());
    EXPECT_TRUE(mapRows().isEmpty());
    EXPECT_FALSE(find("chat_clear")->isVisible());
}

TEST_F(ChatScreenFlows, ANodeChatIsTitledByItsNodeAndKeyedByIt) {
    open(nodeOpening("node-a1"));
    EXPECT_EQ(screen->chatKey(), "node:node-a1");
    EXPECT_EQ(find<QLabel>("chat_title")->text(), "AI Chat: Text of node-a1");
    ASSERT_EQ(bubbles().size(), 1);
    EXPECT_EQ(bodyText(bubbles()[0]), "About node-a1");
}

// Where each character of a line is drawn, left to right, in the order of the text.
bool drawnInTextOrder(const QTextBlock& block) {
    const QTextLayout* layout = block.layout();
    // Positions across are comparable only within one line, so a wrapped block counts as not in
    // order, and so does one without a layout. The texts used here have to fit on a single line.
    if (!layout || layout->lineCount() != 1)
        return false;
    const QTextLine line = layout->lineAt(0);
    // A block's length counts its closing separator, so "abc" has length 4 and i runs from 1 to 3,
    // the last being the position after "c". Equal positions are accepted, because a control
    // character may take up no width.
    for (int i = 1; i <= block.length() - 1; ++i) {
        if (line.cursorToX(i) < line.cursorToX(i - 1))
            return false;
    }
    return true;
}

// The blocks of every text view in the widget that hold the given text.
QList<QTextBlock> blocksHolding(QWidget* within, const QString& needle) {
    QList<QTextBlock> found;
    // Hidden views are searched too, so a text held by two views is found twice; the callers check
    // for exactly one.
    for (QTextEdit* view : within->findChildren<QTextEdit*>()) {
        for (QTextBlock block = view->document()->begin(); block.isValid(); block = block.next())
            if (block.text().contains(needle))
                found << block;
    }
    return found;
}

// A right-to-left override in a reply would show "file" and "gpj.exe" as "fileexe.jpg".
TEST_F(ChatScreenFlows, BidiControlsInAReplyReorderNothingButThemselves) {
    // U+202E turns the drawing order around for what follows it. Without isolation the x positions
    // in "gpj.exe" would run backwards, which drawnInTextOrder() detects.
    const QString reply = QStringLiteral("Open file\u202Egpj.exe now");
    fake.on("POST", "/api/chat", FakeReply::ndjson(chatLines({reply}, {"think \u202Eabc def"})));
    open(mapOpening());
    type("Q");
    pressEnter();
    waitUntilIdle(mapChat());
    QWidget* bubble = lastBubble();
    click("reasoning-toggle", bubble);
    // What the model sent is kept as it was; only the drawing isolates the control.
    EXPECT_EQ(mapChat().value().messages.back().content(), reply);
    // One needle comes from the answer and the other from the reasoning, as the two are drawn by
    // different views and each has to isolate the control.
    for (const QString& needle : {QStringLiteral("gpj.exe"), QStringLiteral("abc def")}) {
        const QList<QTextBlock> blocks = blocksHolding(bubble, needle);
        ASSERT_EQ(blocks.size(), 1) << needle.toStdString();
        EXPECT_TRUE(drawnInTextOrder(blocks[0])) << needle.toStdString();
    }
    // Opened again, the reply is built whole, and isolated the same way.
    navigator->pop();
    settle();
    open(mapOpening());
    const QList<QTextBlock> reopened = blocksHolding(lastBubble(), QStringLiteral("gpj.exe"));
    ASSERT_EQ(reopened.size(), 1);
    EXPECT_TRUE(drawnInTextOrder(reopened[0]));
}

// A long reply in small chunks: it is built as it grows, into a few documents and the block still
// growing, and the whole shows the same words as the reply built at once.
TEST_F(ChatScreenFlows, ALongReplyStreamsIntoOneDocumentThatShowsItWhole) {
    QString reply;
    for (int i = 0; i < 40; ++i)
        reply += QStringLiteral("Paragraph %1 has **bold** words and `code`.\n\n").arg(i);
    reply += QStringLiteral("```\n");
    for (int i = 0; i < 1500; ++i) reply += QStringLiteral("code line %1\n").arg(i);
    reply += QStringLiteral("```\n\n| a | b |\n|---|---|\n| 1 | 2 |\n\nThe end.");
    QStringList chunks;
    // The cuts fall every 700 characters without regard to the Markdown, so a chunk may end inside
    // a word, a mark or a line of code. The last chunk is simply shorter.
    for (qsizetype at = 0; at < reply.size(); at += 700) chunks << reply.mid(at, 700);
    fake.on("POST", "/api/chat", FakeReply::ndjson(chatLines(chunks)));
    open(mapOpening());
    type("Q");
    pressEnter();
    waitUntilIdle(mapChat());
    QWidget* bubble = lastBubble();
    EXPECT_EQ(bodyText(bubble), reply);
    // The screen may trail a fast reply by a few turns of the loop.
    QWidget* body = bubble->findChild<QWidget*>("message_streaming_body");
    ASSERT_NE(body, nullptr);
    // An idle notifier means that the text is complete, not that it has all been drawn; this
    // property tells when the drawing has caught up.
    ASSERT_TRUE(QTest::qWaitFor([&] { return body->property("caughtUp").toBool(); }, 5000));
    QString shown;
    // Joins the pieces that are in view. simplified() then folds runs of white space into one
    // blank on both sides, so the comparison is about the words and their order and not about
    // breaks between documents.
    for (MathMarkdownView* view : bubble->findChildren<MathMarkdownView*>())
        if (view->isVisible())
            shown += view->document()->toPlainText() + u'\n';
    const MathMarkdownView whole(reply);
    EXPECT_EQ(shown.simplified(), whole.document()->toPlainText().simplified());
    // A few documents, not one for each of its 45 blocks.
    EXPECT_LT(bubble->findChildren<MathMarkdownView*>().size(), 5);
    QScrollBar* scrollBar = find<QScrollArea>("chat_messages")->verticalScrollBar();
    EXPECT_TRUE(QTest::qWaitFor([&] { return scrollBar->value() == scrollBar->maximum(); }, 2000));
    testing::saveScreenshot(window.get(), "chat_long_streamed_reply");
    // Where one document ends and the next begins, inside the long code block.
    auto* list = find<QScrollArea>("chat_messages");
    QList<int> tops;
    for (MathMarkdownView* document : bubble->findChildren<MathMarkdownView*>("message_markdown_part"))
        if (document->isVisible())
            tops << document->mapTo(list->widget(), QPoint()).y();
    // Sorted by position, since the order in which child widgets are found need not be their order
    // down the page.
    std::sort(tops.begin(), tops.end());
    ASSERT_GE(tops.size(), 2);
    // The tops are measured in the scrolled content, so they serve directly as scroll values.
    // Taking 300 off puts the seam 300 pixels below the top of the view, with both documents in
    // the picture.
    list->verticalScrollBar()->setValue(tops[1] - 300);
    settle();
    testing::saveScreenshot(window.get(), "chat_long_streamed_reply_seam");
}

// A long Markdown reply with a table, code and a display formula, in both themes.
TEST_F(ChatScreenFlows, ScreenshotOfALongMarkdownReply) {
    const QString reply = QStringLiteral(
        "## Planet facts\n\nThe **inner planets** are rocky; the *outer* ones are giants.\n\n"
        "| Planet | Moons | Day (h) |\n|---|---|---|\n| Mercury | 0 | 4222 |\n| Earth | 1 | 24 |\n| Mars | 2 | 24.6 |\n\n"
        "Kepler's third law:\n\n$$T^2 = \\frac{4\\pi^2}{G M} a^3$$\n\n"
        "```python\ndef period(a, m):\n    return 2 * pi * sqrt(a**3 / (G * m))\n```\n\n"
        "Use `period(1.0, M_sun)` for the Earth.\n\n"
        "- Mercury is the closest.\n- Venus is the hottest.\n- Earth holds life.\n- Mars is red.");
    fake.on("POST", "/api/chat", FakeReply::ndjson(chatLines({reply}, {"Recall the planets."})));
    // The light pass has to come first: it asks the question, and the dark pass opens the thread
    // stored by it.
    for (const bool dark : {false, true}) {
        theme.setMode(dark);
        settle();
        open(mapOpening());
        if (!dark) {
            type("Tell me about the planets");
            pressEnter();
            waitUntilIdle(mapChat());
        }
        settle();
        ASSERT_EQ(bubbles().size(), 3);
        QWidget* answer = bubbles()[2];
        // Streamed in, the reply is shown in pieces; opened again, whole.
        EXPECT_EQ(answer->findChild<MathMarkdownView*>("message_markdown_body") != nullptr, dark);
        // Collected from all the views of the answer, because a streamed reply is spread over
        // several; either way the single formula must be found once.
        std::vector<MathMarkdownView::Formula> formulas;
        for (MathMarkdownView* view : answer->findChildren<MathMarkdownView*>())
            formulas.insert(formulas.end(), view->formulas().begin(), view->formulas().end());
        ASSERT_EQ(formulas.size(), 1u);
        EXPECT_TRUE(formulas[0].typeset);
        EXPECT_EQ(bodyText(answer), reply);
        EXPECT_NE(answer->findChild<QWidget*>("reasoning_disclosure"), nullptr);
        // Opened or grown, the thread shows its end.
        QScrollBar* scrollBar = find<QScrollArea>("chat_messages")->verticalScrollBar();
        // Makes sure that the thread is longer than the view; otherwise standing at the end would
        // prove nothing.
        EXPECT_GT(scrollBar->maximum(), 0);
        EXPECT_TRUE(QTest::qWaitFor([&] { return scrollBar->value() == scrollBar->maximum(); }, 2000));
        const QString path = testing::saveScreenshot(window.get(), dark ? "chat_screen_dark" : "chat_screen_light");
        const QImage shot(path);
        ASSERT_FALSE(shot.isNull());
        // The reply's bubble is drawn in the raised surface colour of the theme.
        QWidget* box = answer->findChild<QWidget*>("message_bubble_box");
        // A point 6 pixels in from the right edge at half height, chosen to land on the bubble's
        // fill. The picture is in device pixels, so at a ratio of 2 the window point (100, 50) is
        // read at (200, 100).
        const QPoint inside = box->mapTo(window.get(), QPoint(box->width() - 6, box->height() / 2));
        const QColor fill = shot.pixelColor(inside * shot.devicePixelRatio());
        EXPECT_EQ(fill.lightness() < 128, dark) << fill.name().toStdString();
        navigator->pop();
        settle();
    }
}

// A failed turn with its banner above the input, and the page without a model, in both themes.
TEST_F(ChatScreenFlows, ScreenshotOfAFailureAndOfThePageWithoutAModel) {
    fake.on("POST", "/api/chat", FakeReply::json(R"({"error":"model crashed"})", 500));
    for (const bool dark : {false, true}) {
        theme.setMode(dark);
        settle();
        // The previous pass ended with the model removed, so the settings are put back before each
        // failure.
        aiSettingsProvider().set(settings());
        open(mapOpening());
        type(dark ? "Once more?" : "What next?");
        pressEnter();
        waitUntilIdle(mapChat());
        QWidget* banner = find("chat_error_banner");
        ASSERT_NE(banner, nullptr);
        // The banner stands between the messages and the input.
        EXPECT_GT(banner->mapTo(window.get(), QPoint()).y(), find("chat_messages")->mapTo(window.get(), QPoint()).y());
        // With the check above, this pins the vertical order: messages, banner, input.
        EXPECT_LT(banner->mapTo(window.get(), QPoint()).y(), find("chat_input_row")->mapTo(window.get(), QPoint()).y());
        testing::saveScreenshot(window.get(), dark ? "chat_failure_dark" : "chat_failure_light");
        navigator->pop();
        settle();

        // The screen is opened anew and without a map, so the page shows an empty thread with the
        // way to settings and no banner left from the failed turn.
        aiSettingsProvider().set(settings().copyWith({.model = QString()}));
        open({});
        EXPECT_TRUE(find("chat_configure_button")->isVisible());
        EXPECT_TRUE(find("chat_empty_state")->isVisible());
        testing::saveScreenshot(window.get(), dark ? "chat_unconfigured_dark" : "chat_unconfigured_light");
        navigator->pop();
        settle();
    }
}

}  // namespace
}  // namespace idealoom
