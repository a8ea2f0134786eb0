#pragma once

#include <QAction>
#include <QLabel>
#include <QMenu>
#include <QPushButton>
#include <QTest>
#include <QToolButton>
#include <functional>

#include "ai/session/ai_settings_provider.h"
#include "document/commands/command_stack_provider.h"
#include "features/map_view/canvas/mindmap_canvas.h"
#include "features/map_view/screen/map_screen_fixture.h"
#include "platform/async/clock_timer.h"
#include "support/async_helpers.h"
#include "support/fake_ollama_fixture.h"

namespace idealoom::testing {

// The map screen over a real encrypted database with the AI settings pointing at a loopback fake
// of Ollama that knows the model "test-model". Waiting rows tick on a manual clock.
class AiSheetsTest : public MapScreenTest {
protected:
    void SetUp() override {
        MapScreenTest::SetUp();
        fake.setModels({{"test-model"}});
        useSettings(settings());
    }

    AiSettings settings(const QString& model = QStringLiteral("test-model"), bool loaded = true) const {
        return AiSettings::initial().copyWith(
            {.baseUrl = fake.openAiBaseUrl(), .model = model, .loaded = loaded, .providerId = QStringLiteral("ollama")});
    }
    void useSettings(const AiSettings& value) {
        auto& scope = platform::StateScope::global();
        scope.overrideWith(aiSettingsProvider, std::make_unique<AiSettingsNotifier>(scope, value));
    }
    AiSettingsNotifier& settingsHolder() { return aiSettingsProvider.in(platform::StateScope::global()); }

    // The next chat reply, streamed in two pieces.
    void replyWith(const QString& text) {
        const QString head = text.left(text.size() / 2);
        fake.once("POST", "/api/chat",
                  FakeReply::ndjson({FakeOllama::chatLine(head), FakeOllama::chatLine(text.mid(head.size()), {}, true)}));
    }
    // The next chat request is accepted and never answered.
    void replyNever() { fake.once("POST", "/api/chat", FakeReply::silent()); }
    int chatRequests() const { return int(fake.requestsTo("/api/chat").size()); }

    bool shown(const QString& name) const {
        QWidget* widget = find(name);
        return widget && widget->isVisible();
    }
    QString textOf(const QString& name) const {
        QWidget* widget = find(name);
        if (const auto* label = qobject_cast<const QLabel*>(widget))
            return label->text();
        return widget ? widget->property("text").toString() : QStringLiteral("<missing>");
    }

    MindMapCanvas* canvas() const { return find<MindMapCanvas>(QStringLiteral("mindmap_canvas")); }
    // Right-clicks the node and picks the context menu entry, as a user does.
    void fromContextMenu(const QString& nodeId, const char* entry) {
        MindMapCanvas* view = canvas();
        ASSERT_NE(view, nullptr);
        const auto rect = view->nodeRectOnScreen(nodeId);
        ASSERT_TRUE(rect.has_value()) << nodeId.toStdString();
        QTest::mouseClick(view, Qt::RightButton, Qt::NoModifier, rect->center().toPoint());
        settle();
        auto* menu = view->findChild<QMenu*>(QStringLiteral("node_context_menu"));
        ASSERT_TRUE(menu && menu->isVisible());
        QAction* action = menu->findChild<QAction*>(QLatin1String(entry));
        ASSERT_NE(action, nullptr) << entry;
        ASSERT_TRUE(action->isEnabled()) << entry;
        QTest::mouseClick(menu, Qt::LeftButton, Qt::NoModifier, menu->actionGeometry(action).center());
        settle();
    }
    // Picks an entry of the menu of an app bar button (its popup would block the test).
    void fromButtonMenu(const QString& button, const QString& entry) {
        auto* tool = find<QToolButton>(button);
        ASSERT_TRUE(tool && tool->isVisible() && tool->isEnabled()) << button.toStdString();
        ASSERT_NE(tool->menu(), nullptr);
        QAction* action = nullptr;
        for (QAction* candidate : tool->menu()->actions()) {
            if (candidate->objectName() == entry)
                action = candidate;
        }
        ASSERT_TRUE(action && action->isEnabled()) << entry.toStdString();
        action->trigger();
        settle();
    }

    FakeOllama fake;
    platform::ManualClock clock;
};

}  // namespace idealoom::testing
