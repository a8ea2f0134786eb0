/*
 * Walks the AI extend and research dialogs through their states against a scripted chat server,
 * checks what each state shows and saves a picture of it. A test sets the theme, opens the map,
 * scripts the reply and clicks its way on; shoot() then settles the window, checks the widgets
 * named and saves the image. A reply has to be scripted before the step that sends its request.
 * The states of one test build on each other, so its steps cannot be reordered. The suite runs
 * once per theme.
 */
#include <gtest/gtest.h>

#include <QImage>
#include <QPushButton>

#include "document/map_state.h"
#include "features/map_view/ai_sheets/ai_sheets_fixture.h"
#include "features/map_view/ai_sheets/map_edit_sheet.h"
#include "features/map_view/ai_sheets/node_research_sheet.h"
#include "platform/theme/color_scheme.h"
#include "widgets/dialog_chrome_style.h"

namespace idealoom {
namespace {

using testing::AiSheetsTest;
using testing::dumpTables;
using testing::ModifiedTimes;
using testing::TableDump;
using testing::waitUntil;

// One edit adds a node and the other annotates an existing one, which is where the 2 in the banner
// text comes from. The tests find the added node again by its text.
const QString kTwoEdits = QStringLiteral(
    "```json\n{\"mapEdits\":[{\"action\":\"addChild\",\"parentId\":\"node-a\",\"text\":\"Fresh idea\"},"
    "{\"action\":\"appendDetail\",\"nodeId\":\"node-b\",\"text\":\"A detail\"}]}\n```");

// Every state of the three dialogs over the map, in light and dark, each checked for what it
// must show before it is saved for looking at.
class AiSheetsScreenshotTest : public AiSheetsTest, public ::testing::WithParamInterface<bool> {
protected:
    QString mode() const { return GetParam() ? QStringLiteral("dark") : QStringLiteral("light"); }
    // Looked up afresh on each call and null once the dialog has closed, so the waits below use it
    // to see the closing.
    QWidget* dialog() const { return find(QStringLiteral("modal_dialog")); }
    // A missing key is only an EXPECT, so one run reports all of them. The ASSERT leaves shoot()
    // without saving but does not end the calling test. It needs an open dialog.
    void shoot(const QString& name, const QStringList& keys) {
        settle();
        for (const QString& key : keys)
            EXPECT_TRUE(shown(key)) << name.toStdString() << ": " << key.toStdString();
        ASSERT_NE(dialog(), nullptr) << name.toStdString();
        testing::saveScreenshot(window.get(), name + "_" + mode());
    }
    // The dialog's panel lies on the theme's dialog surface, not the map.
    void expectPanelColour(const QString& name) {
        const QImage shot = window->grab().toImage();
        // geometry() is relative to the dialog's parent, so the sample point fits the grabbed
        // window as long as that parent starts at the window's origin.
        const QRect panel = dialog()->geometry();
        const QColor seen = shot.pixelColor(panel.left() + 6, panel.center().y());
        EXPECT_NE(seen, QColor(Qt::transparent)) << name.toStdString();
        const QColor surface = window->palette().color(QPalette::Window);
        // Lightness runs from 0 to 255, so a surface of 250 accepts a panel of 210 or more. The
        // tolerance lets the two shades differ but not a dark panel in a light theme.
        EXPECT_LE(std::abs(seen.lightness() - surface.lightness()), 40) << name.toStdString();
    }
};

TEST_P(AiSheetsScreenshotTest, MapExtendInEachState) {
    withTheme(GetParam());
    // The false marks the settings as still loading, which holds the dialog in its waiting state
    // with no request sent.
    useSettings(settings(QStringLiteral("test-model"), false));
    open(mapId);
    fromButtonMenu(QStringLiteral("btn_map_ai"), QStringLiteral("map_ai_extend"));
    shoot("map_extend_waiting", {"extend_sheet", "extend_waiting_text", "extend_apply", "extend_cancel"});
    expectPanelColour("waiting");
    EXPECT_GE(dialog()->width(), 320);
    EXPECT_LE(dialog()->width(), 680);

    // The silent reply must be in place before the settings arrive, because their arrival starts
    // the run without a click.
    replyNever();
    settingsHolder().set(settings());
    // The clock may only move once the run is under way, or the 14 seconds would not count towards
    // its elapsed time.
    ASSERT_TRUE(waitUntil([&] { return shown("ai_waiting_row") && chatRequests() == 1; }));
    clock.advance(std::chrono::seconds(14));
    shoot("map_extend_generating", {"ai_waiting_row", "ai_waiting_slow_hint", "ai_waiting_diagnostics"});
    EXPECT_EQ(textOf("ai_waiting_elapsed"), "0:14");

    click("ai_waiting_stop");
    shoot("map_extend_stopped", {"ai_failure_card", "ai_failure_retry", "ai_failure_diagnostics"});
    EXPECT_EQ(textOf("ai_error_message"), "Stopped.");

    // The card's message joins the HTTP status and the error field of the body: 500 and "model
    // crashed" give "API error 500 — model crashed".
    fake.once("POST", "/api/chat", testing::FakeReply::json(R"({"error":"model crashed"})", 500));
    click("ai_failure_retry");
    ASSERT_TRUE(waitUntil([&] { return shown("ai_failure_card") && !shown("ai_waiting_row"); }));
    // Prints the message on a failure, since without the toggle the next click has nothing to
    // open.
    ASSERT_TRUE(shown("ai_failure_details_toggle")) << textOf("ai_error_message").toStdString();
    click("ai_failure_details_toggle");
    shoot("map_extend_failed", {"ai_failure_card", "ai_error_details"});
    EXPECT_EQ(textOf("ai_error_message"), "API error 500 — model crashed");

    replyWith(kTwoEdits);
    click("ai_failure_retry");
    ASSERT_TRUE(waitUntil([&] { return shown("extend_ready_text"); }));
    shoot("map_extend_ready", {"extend_ready_text", "extend_status_strip"});
    auto* apply = find<QPushButton>("extend_apply");
    EXPECT_TRUE(apply->isEnabled());
    // The enabled Apply is filled with the primary colour.
    const QImage shot = window->grab().toImage();
    // Six pixels in from the left edge at half height, to hit the fill and not the label. mapTo()
    // turns the point into window coordinates, which the grabbed image uses.
    const QPoint inApply = apply->mapTo(window.get(), QPoint(6, apply->height() / 2));
    // name() gives the colour as #rrggbb without alpha, and as strings the two are readable when
    // the check fails.
    EXPECT_EQ(shot.pixelColor(inApply).name().toStdString(), chromeScheme(dialog()).primary.name().toStdString());

    // Applied: the dialog gone, the banner over the map that holds the new node.
    click("extend_apply");
    ASSERT_TRUE(waitUntil([&] { return !dialog() && shown("ai_changes_banner"); }));
    settle();
    EXPECT_TRUE(shown("ai_changes_undo"));
    EXPECT_EQ(textOf("ai_changes_text"), "2 AI changes — keep or undo?");
    bool added = false;
    // Reads the nodes from the provider that holds the open map, so the check covers the document
    // and not just the stored rows.
    for (const MindMapNode& node : mapDataProvider().get(mapId).peek().value().nodes())
        added = added || node.text() == QStringLiteral("Fresh idea");
    EXPECT_TRUE(added);
    // Saved directly, because shoot() asserts an open dialog and this one has closed.
    testing::saveScreenshot(window.get(), "map_extend_applied_" + mode());
}

// A reply that proposes more changes than one reply may bring fails on the card and applies
// nothing.
TEST_P(AiSheetsScreenshotTest, MapExtendWithTooManyEdits) {
    withTheme(GetParam());
    open(mapId);
    QStringList edits;
    // The loop runs from 0 to 2000, which makes 2001 edits, one over the limit of 2000. Each is
    // well formed and names the same node, so the number alone is what fails.
    for (int i = 0; i < 2001; ++i)
        edits.append(QStringLiteral(R"({"action":"appendNote","nodeId":"node-a1","text":"Note %1"})").arg(i));
    replyWith(QStringLiteral("```json\n{\"mapEdits\":[%1]}\n```").arg(edits.join(u',')));
    fromButtonMenu(QStringLiteral("btn_map_ai"), QStringLiteral("map_ai_extend"));
    ASSERT_TRUE(waitUntil([&] { return shown("ai_failure_card") && !shown("ai_waiting_row"); }));
    EXPECT_EQ(textOf("ai_error_message"),
              "The model proposed 2001 changes in one reply; at most 2000 can be applied at once, so none "
              "were. Try "
              "again, or pick another model in Settings.");
    EXPECT_FALSE(find<QPushButton>("extend_apply")->isEnabled());
    click("ai_failure_details_toggle");
    shoot("map_extend_too_many_edits", {"ai_failure_card", "ai_error_details", "ai_failure_retry"});
    // Still one request: this failure is not retried unless the user asks.
    EXPECT_EQ(chatRequests(), 1);
    EXPECT_FALSE(commandStackProvider(mapId).canUndo());
}

TEST_P(AiSheetsScreenshotTest, NodeExtendReadyWithALongTitle) {
    withTheme(GetParam());
    // Written before the map opens, so that the map loads with the long text.
    finishNow(db->customStatement(QStringLiteral(
        "UPDATE nodes SET node_text = 'A very long node text that goes on and on about the many moons of the outer "
        "planets and their orbits' WHERE id = 'node-a'")));
    open(mapId);
    replyWith(kTwoEdits);
    fromContextMenu("node-a", "ai_extend");
    ASSERT_TRUE(waitUntil([&] { return shown("extend_ready_text"); }));
    shoot("node_extend_ready", {"extend_header_title", "extend_ready_text", "extend_status_strip"});
    EXPECT_EQ(textOf("extend_header_label"), "Extend with AI");
    // One line, cut with an ellipsis within the width it has.
    auto* title = find<QLabel>("extend_header_title");
    // The label's own text is already cut, so the width measured next is that of the cut string.
    // The full text is kept in the tooltip.
    EXPECT_TRUE(title->text().endsWith(QChar(0x2026)));
    EXPECT_LE(title->fontMetrics().horizontalAdvance(title->text()), title->width());
    EXPECT_TRUE(title->toolTip().endsWith("their orbits"));
    EXPECT_LE(find("extend_header_title")->height(), 2 * find("extend_header_title")->fontMetrics().height());
}

// Two visits in one test: node-b has no note and starts empty, while node-a1 has one and so
// reaches the question about replacing it.
TEST_P(AiSheetsScreenshotTest, ResearchInEachState) {
    withTheme(GetParam());
    open(mapId);
    fromContextMenu("node-b", "ai_note");
    shoot("research_empty", {"research_sheet", "research_question", "research_ask", "research_empty"});
    EXPECT_LE(dialog()->width(), 620);

    replyNever();
    click("research_ask");
    ASSERT_TRUE(waitUntil([&] { return shown("ai_waiting_row"); }));
    shoot("research_generating", {"ai_waiting_row", "research_ask_spinner", "research_model_badge"});

    click("ai_waiting_stop");
    shoot("research_stopped", {"ai_failure_card", "ai_failure_retry"});

    // Holds inline and display math, so that the picture shows both kinds within an answer.
    replyWith("Mercury is the closest planet to the Sun.\n\nIts orbit takes $T \\approx 88$ days, and\n$$e = 0.2056$$");
    click("ai_failure_retry");
    // With no earlier note on the node the answer is saved without a question, so the wait is for
    // saved() and no confirm click follows.
    ASSERT_TRUE(waitUntil([&] { return find<NodeResearchSheet>("research_sheet")->saved(); }));
    shoot("research_saved", {"research_answer", "research_bottom_bar", "research_model_badge"});
    EXPECT_EQ(textOf("research_bottom_text"), "Saved as note");

    click("research_close");
    ASSERT_TRUE(waitUntil([&] { return !dialog(); }));
    fromContextMenu("node-a1", "ai_note");
    ASSERT_TRUE(waitUntil([&] { return shown("research_model_badge"); }));
    shoot("research_existing", {"research_existing_note", "research_bottom_bar", "research_model_badge"});

    replyWith("A newer note.");
    click("research_ask");
    ASSERT_TRUE(waitUntil([&] { return shown("confirm_replace_bar"); }));
    shoot("research_confirm_replace", {"confirm_replace_bar", "confirm_keep", "confirm_replace", "research_answer"});
    // At this width the question and the two buttons stand in one row.
    EXPECT_EQ(find("confirm_keep")->geometry().center().y(), find("confirm_replace_text")->geometry().center().y());
}

// The parameter is the dark flag, so false runs as "light" and true as "dark", matching the suffix
// of the pictures.
INSTANTIATE_TEST_SUITE_P(Themes, AiSheetsScreenshotTest, ::testing::Values(false, true),
                         [](const auto& caseInfo) { return std::string(caseInfo.param ? "dark" : "light"); });

}  // namespace
}  // namespace idealoom
