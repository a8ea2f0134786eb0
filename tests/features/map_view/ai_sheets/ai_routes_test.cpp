#include <gtest/gtest.h>

#include <QPushButton>

#include "ai/ui/ai_run_status.h"
#include "features/map_view/ai_sheets/ai_sheets_fixture.h"
#include "platform/ui/modal_overlay.h"
#include "routes/routes.h"

namespace idealoom {
namespace {

using testing::AiSheetsTest;
using testing::waitUntil;

// The map screen's AI entries that lead to other screens go through the routes; the test fills
// in pages that record how they were asked for.
class AiRoutesTest : public AiSheetsTest {
protected:
    void SetUp() override {
        AiSheetsTest::SetUp();
        saved = routes();
        routes().settingsScreen = [this](bool runDiagnosticsOnOpen) {
            diagnostics = runDiagnosticsOnOpen;
            return page("settings_page");
        };
        routes().chatScreen = [this](const ChatOpening& opening) {
            chat = opening;
            return page("chat_page");
        };
    }
    void TearDown() override {
        routes() = saved;
        AiSheetsTest::TearDown();
    }
    static QWidget* page(const char* name) {
        auto* widget = new QWidget;
        widget->setObjectName(QLatin1String(name));
        return widget;
    }
    QString current() const { return navigator->current()->objectName(); }

    Routes saved;
    std::optional<bool> diagnostics;
    std::optional<ChatOpening> chat;
};

TEST_F(AiRoutesTest, AiSettingsAndTheMapChatOpenTheirPages) {
    open(mapId);
    click("btn_ai_settings");
    EXPECT_EQ(diagnostics, false);
    EXPECT_EQ(current(), "settings_page");
    ASSERT_TRUE(navigator->pop());
    settle();

    fromButtonMenu(QStringLiteral("btn_map_ai"), QStringLiteral("map_ai_chat"));
    ASSERT_TRUE(chat.has_value());
    EXPECT_EQ(chat->mapId, mapId);
    ASSERT_TRUE(chat->map.has_value());
    EXPECT_EQ(chat->map->title(), "Plans");
    EXPECT_EQ(chat->sheetId, sheetId);
    EXPECT_FALSE(chat->node.has_value());
    EXPECT_EQ(current(), "chat_page");
}

TEST_F(AiRoutesTest, TheNodeChatCarriesTheNodeAndItsSheet) {
    open(mapId);
    fromContextMenu("node-a1", "ai_chat");
    ASSERT_TRUE(chat.has_value());
    ASSERT_TRUE(chat->node.has_value());
    EXPECT_EQ(chat->node->id(), "node-a1");
    EXPECT_EQ(chat->sheetId, sheetId);
    EXPECT_EQ(chat->nodes.size(), 7);
    EXPECT_EQ(current(), "chat_page");
}

// Run diagnostics opens the settings with the connection test over the dialog, which waits
// hidden and is there again, as it was, when the settings page is left.
TEST_F(AiRoutesTest, RunDiagnosticsOpensTheSettingsOverTheDialogAndComesBackToIt) {
    useSettings(settings(QString()));
    open(mapId);
    fromButtonMenu(QStringLiteral("btn_map_ai"), QStringLiteral("map_ai_extend"));
    ASSERT_TRUE(waitUntil([&] { return shown("ai_failure_diagnostics"); }));
    auto* dialog = platform::ModalOverlay::enclosing(find("extend_sheet"));
    ASSERT_NE(dialog, nullptr);
    click("ai_failure_diagnostics");
    EXPECT_EQ(diagnostics, true);
    EXPECT_EQ(current(), "settings_page");
    EXPECT_FALSE(dialog->isVisible());

    ASSERT_TRUE(navigator->pop());
    settle();
    EXPECT_TRUE(dialog->isVisible());
    EXPECT_EQ(textOf("ai_error_message"), "AI not configured — open Settings.");
}

}  // namespace
}  // namespace idealoom
