/*
 * Gives the chat tests a running chat without a real model: the global state scope, a seeded
 * database and a fake server that plays Ollama. A test scripts the reply with replyWith, sends
 * through the notifier from chat(key), and compares the shown state or the stored rows as
 * "role:content" texts. The AI settings point to the fake server's address, so requests go there.
 * ChatScreenTest adds a shown window that can be clicked. The scope is global, so it is emptied
 * before and after each test.
 */
#pragma once

#include <QApplication>
#include <QStackedWidget>
#include <QTest>
#include <QVBoxLayout>
#include <QWidget>
#include <memory>

#include "ai/requests/ai_service_provider.h"
#include "ai/session/ai_settings_provider.h"
#include "core/storage/chat_store.h"
#include "core/storage/database_holder.h"
#include "document/commands/editor_database_fixture.h"
#include "features/ai_chat/chat/chat_provider.h"
#include "platform/state/state_scope.h"
#include "platform/ui/navigator.h"
#include "platform/ui/overlay_host.h"
#include "support/async_helpers.h"
#include "support/fake_ollama_fixture.h"
#include "support/program_theme.h"

#include "support/screen_window.h"

namespace idealoom::testing {

// The lines of one streamed /api/chat reply: reasoning tokens, answer tokens, then "done".
inline QList<QByteArray> chatLines(const QStringList& content, const QStringList& reasoning = {}) {
    // One reasoning token and two answer tokens give four lines, because the closing line carries
    // no text and only marks the end.
    QList<QByteArray> lines;
    for (const QString& token : reasoning)
        lines << FakeOllama::chatLine(QString(), token);
    for (const QString& token : content)
        lines << FakeOllama::chatLine(token);
    lines << FakeOllama::chatLine(QString(), QString(), true);
    return lines;
}

// The program's chat state over a real encrypted database (map-1 with its nodes and stored
// threads) and the fake Ollama at 127.0.0.1, which lists qwen2.5:7b and answers every chat.
class ChatTest : public EditorDatabaseTest {
protected:
    void SetUp() override {
        auto& scope = platform::StateScope::global();
        // State left in the global scope by an earlier test could still refer to that test's
        // database, so it is dropped before a new one is set up.
        scope.reset();
        EditorDatabaseTest::SetUp();
        scope.overrideWith(databaseProvider, std::make_unique<DatabaseHolder>([this] { return db; }));
        fake.setModels({{QStringLiteral("qwen2.5:7b"), 1000}});
        scope.overrideWith(aiSettingsProvider, std::make_unique<AiSettingsNotifier>(scope, settings()));
    }

    void TearDown() override {
        // The first settle lets waiting work finish while the state still exists. The second
        // handles what the reset itself put off, before the base takes the database away.
        settle();
        platform::StateScope::global().reset();
        settle();
        EditorDatabaseTest::TearDown();
    }

    AiSettings settings() const {
        AiSettings value;
        value.providerId = QStringLiteral("ollama");
        value.baseUrl = fake.openAiBaseUrl();
        value.model = QStringLiteral("qwen2.5:7b");
        // Without this flag a question is refused with the text that the settings are still
        // loading.
        value.loaded = true;
        return value;
    }

    // The reply of /api/chat: one line per answer token after the reasoning tokens.
    void replyWith(const QStringList& content, const QStringList& reasoning = {}, std::chrono::milliseconds gap = {}) {
        // setChat takes the reasoning first, the reverse of this method's own order.
        fake.setChat({reasoning, content, gap});
    }
    static QList<QByteArray> chatLines(const QStringList& content, const QStringList& reasoning = {}) {
        return testing::chatLines(content, reasoning);
    }

    ChatNotifier& chat(const QString& key) { return chatProvider().get(key); }
    ChatSubject mapSubject() const { return {.mapId = mapId, .map = *map}; }
    ChatSubject nodeSubject(const QString& nodeId) const {
        return {.mapId = mapId, .map = *map, .node = node(nodeId), .nodes = sheetNodes()};
    }

    // Rows of a thread as "role:content", in the order the program reads them back.
    QStringList mapRows() {
        // Reads the database and not the notifier, so a test can tell what was stored from what is
        // only shown.
        QStringList rows;
        for (const auto& row : finishNow(db->chats().mapThread(mapId))) rows << row.role + u':' + row.content;
        return rows;
    }
    QStringList nodeRows(const QString& nodeId) {
        QStringList rows;
        for (const auto& row : finishNow(db->chats().nodeThread(mapId, nodeId)))
            rows << row.role + u':' + row.content;
        return rows;
    }
    // Uses the same "role:content" form as the stored rows, so one expected list can serve for
    // both.
    static QStringList shown(const ChatState& state) {
        QStringList list;
        for (const ChatMessage& message : state.messages)
            list << enumName(message.role()) + u':' + message.content();
        return list;
    }

    static void settle() {
        // Handling one event may post another, so a single pass could leave work behind.
        for (int round = 0; round < 3; ++round) {
            QCoreApplication::processEvents();
            drainEvents();
        }
    }

    FakeOllama fake;
};

// The chat screen pushed on a navigator in a shown window.
class ChatScreenTest : public ChatTest, protected ScreenWindow {
protected:
    void SetUp() override {
        ChatTest::SetUp();
        // This switch is static and outlives the test, so TearDown turns the animations on again.
        platform::OverlayHost::setAnimationsEnabled(false);
        showWindow(QSize(720, 760));
    }

    void TearDown() override {
        // The window goes before the base resets the state its widgets may be watching.
        window.reset();
        theme.restore();
        platform::OverlayHost::setAnimationsEnabled(true);
        ChatTest::TearDown();
    }

    // A failed ASSERT leaves only this method; the calling test goes on. Without within, the whole
    // window is searched for the name.
    void click(const QString& name, QWidget* within = nullptr) {
        QWidget* widget = (within ? within : window.get())->findChild<QWidget*>(name);
        ASSERT_NE(widget, nullptr) << name.toStdString();
        ASSERT_TRUE(widget->isVisible()) << name.toStdString();
        // The click is sent to the window at the widget's centre, so it lands on whatever lies on
        // top there, as a user's click would.
        QTest::mouseClick(window->windowHandle(), Qt::LeftButton, Qt::NoModifier,
                          widget->mapTo(window.get(), widget->rect().center()));
        settle();
    }

    ProgramTheme theme;
};

}  // namespace idealoom::testing
