/*
 * Runs the map screen inside a test window: a test stores a map, opens it by id, finds widgets by
 * object name, then checks visibility, geometry, texts or selection. Input arrives as clicks and
 * as keys sent to the window, and the results of edits are read back from the database as well as
 * from the widgets. The fixture supplies the database, window, navigator and screen that the tests
 * share as members. Loading and editing finish asynchronously, so a test calls waitForMap,
 * reloadMap or settle before it reads a result that depends on them.
 */
#include <gtest/gtest.h>

#include <QLabel>
#include <QMenu>
#include <QPushButton>
#include <QToolButton>

#include "core/storage/map_store.h"
#include "document/commands/command_stack_provider.h"
#include "document/map_state.h"
#include "features/map_view/canvas/mindmap_canvas.h"
#include "features/map_view/map_view_screen.h"
#include "features/map_view/screen/map_info_dialog.h"
#include "features/map_view/screen/map_screen_fixture.h"
#include "features/map_view/screen/sheet_tab_bar.h"
#include "platform/ui/notice.h"

namespace idealoom {
namespace {

using testing::MapScreenTest;

// Labels are read through text(), other widgets through their "text" property, so a caller need
// not know the class. A null widget fails the cast and ends up as "<missing>", which makes a
// comparison fail with a readable text instead of a crash.
QString textOf(const QWidget* widget) {
    if (const auto* label = qobject_cast<const QLabel*>(widget))
        return label->text();
    return widget ? widget->property("text").toString() : QStringLiteral("<missing>");
}

// --- sheets and tabs ---

struct SheetCase {
    const char* name;
    // One entry per sheet, holding that sheet's node count: {3, 2} is a map of two sheets with
    // three and two nodes.
    std::vector<int> nodeCounts;
    // Expected visibility only; the bar widget must exist even for a single sheet.
    bool tabBar;
};

class MapScreenSheetsTest : public MapScreenTest, public ::testing::WithParamInterface<SheetCase> {};

TEST_P(MapScreenSheetsTest, TabBarOnlyForSeveralSheetsWithTheFirstSelected) {
    const SheetCase& c = GetParam();
    saveMapWithSheets("tabs", c.nodeCounts);
    open("tabs");
    auto* bar = find<SheetTabBar>("sheet_tab_bar");
    ASSERT_NE(bar, nullptr);
    EXPECT_EQ(bar->isVisible(), c.tabBar);
    if (c.tabBar) {
        EXPECT_EQ(bar->height(), SheetTabBar::barHeight);
        // Object names count from 0 and tooltips from 1, so sheet_tab_0 carries "Sheet 1".
        for (int i = 0; i < int(c.nodeCounts.size()); ++i) {
            auto* tab = find(QStringLiteral("sheet_tab_%1").arg(i));
            ASSERT_NE(tab, nullptr) << i;
            EXPECT_EQ(tab->toolTip(), QStringLiteral("Sheet %1").arg(i + 1));
        }
        // The name one past the last index must be absent: three sheets give sheet_tab_0 to
        // sheet_tab_2 and no sheet_tab_3.
        EXPECT_EQ(find(QStringLiteral("sheet_tab_%1").arg(c.nodeCounts.size())), nullptr);
        EXPECT_EQ(bar->selectedIndex(), 0);
    }
    auto* canvas = find<MindMapCanvas>("mindmap_canvas");
    ASSERT_NE(canvas, nullptr);
    EXPECT_EQ(canvas->sheetIndex(), 0);
    EXPECT_EQ(textOf(find("map_view_title")), "Map with sheets");
}

INSTANTIATE_TEST_SUITE_P(Sheets, MapScreenSheetsTest,
                         ::testing::Values(SheetCase{"one_sheet", {3}, false}, SheetCase{"two_sheets", {3, 2}, true},
                                           SheetCase{"three_sheets", {1, 1, 1}, true}),
                         [](const auto& caseInfo) { return std::string(caseInfo.param.name); });

TEST_F(MapScreenTest, ChosenTabShowsItsSheetAndSurvivesAReloadClampedToTheSheetsLeft) {
    saveMapWithSheets("tabs", {2, 2, 2});
    open("tabs");
    click("sheet_tab_2");
    auto* canvas = find<MindMapCanvas>("mindmap_canvas");
    ASSERT_NE(canvas, nullptr);
    EXPECT_EQ(canvas->sheetIndex(), 2);
    EXPECT_EQ(find<SheetTabBar>("sheet_tab_bar")->selectedIndex(), 2);

    // The rows are deleted directly, without the command stack, and reloadMap then makes the
    // screen take in the change. Nodes go before their sheet, so no node row is left pointing at a
    // sheet that is gone.
    finishNow(db->customStatement(QStringLiteral("DELETE FROM nodes WHERE sheet_id = 'tabs-sheet-2'")));
    finishNow(db->customStatement(QStringLiteral("DELETE FROM sheets WHERE id = 'tabs-sheet-2'")));
    reloadMap("tabs");

    // Looked up afresh, because moving to another sheet replaces the canvas and the earlier
    // pointer may dangle.
    canvas = find<MindMapCanvas>("mindmap_canvas");
    ASSERT_NE(canvas, nullptr);
    // Index 2 was chosen but only indices 0 and 1 are left, so the shown sheet is clamped to 1.
    EXPECT_EQ(canvas->sheetIndex(), 1);
    EXPECT_EQ(find<SheetTabBar>("sheet_tab_bar")->selectedIndex(), 1);
    EXPECT_EQ(find(QStringLiteral("sheet_tab_2")), nullptr);
    // The choice itself is kept: the third sheet comes back if the map regains it.
    EXPECT_EQ(screen->selectedSheetIndex(), 2);
}

TEST_F(MapScreenTest, AReloadHandsTheSameCanvasTheNewMapAndAnotherSheetGetsANewCanvas) {
    saveMapWithSheets("tabs", {2, 3});
    open("tabs");
    // A QPointer turns null when its object is destroyed. That lets the test tell a kept canvas
    // from a replaced one without reading a dangling pointer.
    QPointer<MindMapCanvas> first = find<MindMapCanvas>("mindmap_canvas");
    ASSERT_TRUE(first);
    // Kept for the identity check after the reload. The stored data does not change in between, so
    // comparing contents could not show that the canvas received a new map.
    const MindMap before = first->map();

    reloadMap("tabs");
    ASSERT_TRUE(first);
    EXPECT_EQ(find<MindMapCanvas>("mindmap_canvas"), first.data());
    EXPECT_FALSE(first->map().isSameObject(before));

    click("sheet_tab_1");
    // The first sheet's canvas must be destroyed by now, not merely hidden; the count at the end
    // confirms that one canvas is left in the window.
    EXPECT_FALSE(first);
    auto* second = find<MindMapCanvas>("mindmap_canvas");
    ASSERT_NE(second, nullptr);
    EXPECT_EQ(second->sheetIndex(), 1);
    EXPECT_EQ(window->findChildren<MindMapCanvas*>().size(), 1);
}

// --- history and auto-align ---

TEST_F(MapScreenTest, EmptyHistoryDisablesBothButtons) {
    // Nothing has been edited since the map opened, so both tooltips show their fixed texts
    // instead of naming a command.
    open(mapId);
    auto* undo = find<QToolButton>("btn_undo");
    auto* redo = find<QToolButton>("btn_redo");
    ASSERT_NE(undo, nullptr);
    ASSERT_NE(redo, nullptr);
    EXPECT_FALSE(undo->isEnabled());
    EXPECT_FALSE(redo->isEnabled());
    EXPECT_EQ(undo->toolTip(), "Nothing to undo");
    EXPECT_EQ(redo->toolTip(), "Nothing to redo");
}

TEST_F(MapScreenTest, AutoAlignIsOneUndoableStepThatTheButtonsFollow) {
    open(mapId);
    // A dump taken before the edit. Undo has to bring the tables back to exactly this, not just
    // the one coordinate followed below.
    const auto handPlaced = testing::dumpTables(*db);
    // The x position of one node serves as the sign that the layout moved: it must differ after
    // the alignment and again after the redo.
    const SqlValue floatingX = column("node-f", "position_x");

    click("btn_auto_align");
    // The step is expected on the stack as soon as the click returns, while the stored positions
    // are read only after waitForMap.
    CommandStack& history = commandStackProvider(mapId);
    EXPECT_EQ(history.undoCount(), 1);
    EXPECT_EQ(history.undoDescription(), "Auto-align layout");
    waitForMap(mapId);
    EXPECT_NE(column("node-f", "position_x").debugText(), floatingX.debugText());
    auto* undo = find<QToolButton>("btn_undo");
    EXPECT_TRUE(undo->isEnabled());
    EXPECT_EQ(undo->toolTip(), "Undo: Auto-align layout");
    auto* notice = find<platform::Notice>("notice");
    ASSERT_NE(notice, nullptr);
    EXPECT_EQ(notice->text(), "Layout reset");
    EXPECT_EQ(notice->duration(), std::chrono::milliseconds(2000));

    click("btn_undo");
    waitForMap(mapId);
    // Comparing whole dumps also catches an undo that restores the positions but leaves some other
    // dumped value changed.
    EXPECT_EQ(testing::dumpTables(*db), handPlaced);
    auto* redo = find<QToolButton>("btn_redo");
    // The undo button found before this step is read again here and after the redo, so the screen
    // has to keep the same button across the map's updates.
    EXPECT_FALSE(undo->isEnabled());
    EXPECT_TRUE(redo->isEnabled());
    EXPECT_EQ(redo->toolTip(), "Redo: Auto-align layout");

    click("btn_redo");
    waitForMap(mapId);
    EXPECT_NE(column("node-f", "position_x").debugText(), floatingX.debugText());
    EXPECT_EQ(undo->toolTip(), "Undo: Auto-align layout");
    EXPECT_EQ(redo->toolTip(), "Nothing to redo");
}

// --- actions, info, pages ---

// A sheet taller than the window: with a node selected the whole of it fits above the action
// bar, which would otherwise stand over the bottom nodes.
class MapScreenFitTest : public MapScreenTest, public ::testing::WithParamInterface<bool> {};

TEST_P(MapScreenFitTest, FitButtonShowsTheWholeSheetWhereNothingCoversIt) {
    const bool selected = GetParam();
    saveMapWithSheets("tall", {30});
    open("tall");
    auto* canvas = find<MindMapCanvas>("mindmap_canvas");
    ASSERT_NE(canvas, nullptr);
    if (selected)
        canvas->setSelectedNodeId(canvas->rootNodeId());
    settle();
    // Zoomed in and moved far off first, so the fit has real work to do and the checks cannot pass
    // on the view the map opened with.
    canvas->setViewTransform(3.5, QPointF(-4000, -4000));
    click("btn_fit_map");
    EXPECT_LE(canvas->scale(), 1.0);
    // The free area starts as the whole canvas. With a node selected it ends at the action bar's
    // top edge, so a node box reaching under the bar fails the test.
    QRectF free(canvas->rect());
    if (selected) {
        auto* bar = find("node_action_bar");
        ASSERT_TRUE(bar && bar->isVisible());
        free.setBottom(bar->geometry().top());
    }
    for (const MindMapNode& node : canvas->sheetNodes()) {
        // The box is optional, and a node without one fails the test by its id rather than being
        // skipped.
        const auto rect = canvas->nodeRectOnScreen(node.id());
        ASSERT_TRUE(rect.has_value()) << node.id().toStdString();
        EXPECT_TRUE(free.contains(*rect)) << node.id().toStdString() << " ends at " << rect->bottom()
                                          << ", the free area at " << free.bottom();
    }
    testing::saveScreenshot(window.get(), selected ? "map_view_fit_node_selected" : "map_view_fit");
}

// Bool() runs the test with false and then true; the generator puts readable names in place of the
// default 0 and 1.
INSTANTIATE_TEST_SUITE_P(Selection, MapScreenFitTest, ::testing::Bool(), [](const auto& caseInfo) {
    return caseInfo.param ? "nodeSelected" : "nothingSelected";
});

// The node action bar stands 16 above the view's bottom and the keep-or-undo banner of an AI
// batch above it, whatever the bar's height; the banner is at the bottom when no node is selected.
class MapScreenAiBannerTest : public MapScreenTest, public ::testing::WithParamInterface<bool> {};

TEST_P(MapScreenAiBannerTest, TheBannerLeavesTheActionBarFree) {
    const bool selected = GetParam();
    saveMapWithSheets("banner", {6});
    open("banner");
    auto* canvas = find<MindMapCanvas>("mindmap_canvas");
    ASSERT_NE(canvas, nullptr);
    // Marking the root as a pending node of this sheet brings up the banner without running an AI
    // batch.
    pendingNodesProvider.in(platform::StateScope::global())
        .get(canvas->currentSheetId())
        .set({canvas->rootNodeId()});
    // The selection is cleared explicitly in the other case, because a map can open with its root
    // already selected.
    canvas->setSelectedNodeId(selected ? std::optional<QString>(canvas->rootNodeId()) : std::nullopt);
    // Growing the canvas by one pixel delivers a resize event, so the positions checked below are
    // the ones that hold after a change of size.
    canvas->resize(canvas->size() + QSize(0, 1));
    settle();
    QWidget* banner = find("ai_changes_banner");
    ASSERT_TRUE(banner && banner->isVisible());
    if (selected) {
        QWidget* bar = find("node_action_bar");
        ASSERT_TRUE(bar && bar->isVisible());
        // QRect::bottom() is the last pixel row inside the rectangle, one less than top plus
        // height, hence the + 1. In a canvas 600 high the bar's bottom() must be 583, as 583 + 1 =
        // 600 - 16.
        EXPECT_EQ(bar->geometry().bottom() + 1, canvas->height() - 16);
        // Only a limit is checked here, whatever the bar's height: with the bar's top at 500, the
        // banner's last pixel row may be 484 or higher up.
        EXPECT_LE(banner->geometry().bottom(), bar->geometry().top() - 16)
            << "the bar's top at " << bar->geometry().top();
    } else {
        // Without the action bar the banner takes over the same distance of 16 from the canvas's
        // bottom.
        EXPECT_EQ(banner->geometry().bottom() + 1, canvas->height() - 16);
    }
    testing::saveScreenshot(window.get(), selected ? "map_view_ai_banner_selected" : "map_view_ai_banner");
}

INSTANTIATE_TEST_SUITE_P(Selection, MapScreenAiBannerTest, ::testing::Bool(), [](const auto& caseInfo) {
    return caseInfo.param ? "nodeSelected" : "nothingSelected";
});

TEST_F(MapScreenTest, ActionsInOrderWithTheAiEntries) {
    open(mapId);
    auto* actions = find("map_view_actions");
    ASSERT_NE(actions, nullptr);
    QStringList order;
    // findChildren follows the order of the child objects, not their place on screen, so the
    // expected list pins the order among the children.
    for (QToolButton* button : actions->findChildren<QToolButton*>())
        order.append(button->objectName());
    EXPECT_EQ(order, QStringList({"btn_auto_align", "btn_fit_map", "btn_undo", "btn_redo", "btn_map_ai",
                                  "btn_ai_settings", "btn_map_info"}));
    EXPECT_EQ(find("btn_auto_align")->toolTip(), "Auto-align layout");
    EXPECT_EQ(find("btn_fit_map")->toolTip(), "Fit map to window (Ctrl+Shift+0)");
    EXPECT_EQ(find("btn_map_ai")->toolTip(), "Map AI actions");
    EXPECT_EQ(find("btn_ai_settings")->toolTip(), "AI Settings");
    EXPECT_EQ(find("btn_map_info")->toolTip(), "Map info");
    EXPECT_TRUE(find("btn_map_ai")->isEnabled());
    EXPECT_TRUE(find("btn_ai_settings")->isEnabled());
    auto* menu = find<QMenu>("map_ai_menu");
    ASSERT_NE(menu, nullptr);
    QStringList entries;
    // Flattening an entry to "text=data", with " (off)" added when it is disabled, lets one list
    // comparison cover wording, data, enabled state and order. The expected entries have no
    // suffix, so both must be enabled.
    for (QAction* action : menu->actions())
        entries.append(action->text() + u'=' + action->data().toString() + (action->isEnabled() ? "" : " (off)"));
    EXPECT_EQ(entries, QStringList({"Extend map with AI=extend", "Chat about map with AI=chat"}));
}

TEST_F(MapScreenTest, InfoDialogCountsTheSheetsAndTheNodesOfAllSheets) {
    // False is the light theme, set before the window's content is built so that the screenshot
    // has a known look.
    withTheme(false);
    saveMapWithSheets("info", {5, 7});
    open("info");
    click("btn_map_info");
    ASSERT_NE(find("map_info_dialog"), nullptr);
    EXPECT_EQ(textOf(find("map_info_title")), "Map with sheets");
    EXPECT_EQ(textOf(find("map_info_format")), "Format: native");
    EXPECT_EQ(textOf(find("map_info_sheets")), "Sheets: 2");
    // 5 + 7 = 12: the nodes of both sheets count, although the canvas shows only the first one.
    EXPECT_EQ(textOf(find("map_info_nodes")), "Nodes: 12");
    testing::saveScreenshot(window.get(), "map_view_info_dialog");
    click("map_info_close");
    // find returns hidden widgets too, as the page tests rely on, so null means the dialog is gone
    // and not just hidden.
    EXPECT_EQ(find("map_info_dialog"), nullptr);
}

struct PageCase {
    const char* name;
    // The id to open: "missing" is not saved by the test, while "empty" is saved without sheets.
    const char* mapId;
    const char* message;
};

class MapScreenPageTest : public MapScreenTest, public ::testing::WithParamInterface<PageCase> {};

TEST_P(MapScreenPageTest, PagesWithoutASheetKeepTheOpenersTitleAndShowNoActions) {
    const PageCase& c = GetParam();
    withTheme(false);
    // Saved in both cases, though only "no_sheets" opens it. Its stored title differs from the
    // opener's, so the title check shows which of the two the screen uses even when the load
    // succeeds.
    finishNow(db->maps().save(MindMap({.id = "empty",
                                       .title = "Stored title",
                                       .createdAt = testing::seedTime(),
                                       .modifiedAt = testing::seedTime()})));
    open(c.mapId);
    EXPECT_EQ(textOf(find("map_view_title")), "Opened title");
    auto* message = find("map_view_message");
    ASSERT_NE(message, nullptr);
    EXPECT_TRUE(message->isVisible());
    EXPECT_EQ(textOf(message), c.message);
    // The actions and the tab bar exist but are hidden, whereas no canvas is created at all, hence
    // the different checks below.
    EXPECT_FALSE(find("map_view_actions")->isVisible());
    EXPECT_FALSE(find("sheet_tab_bar")->isVisible());
    EXPECT_EQ(find("mindmap_canvas"), nullptr);
    testing::saveScreenshot(window.get(), QStringLiteral("map_view_page_") + c.name);
}

INSTANTIATE_TEST_SUITE_P(Pages, MapScreenPageTest,
                         ::testing::Values(PageCase{"failed", "missing", "Error loading map:\nMap missing not found"},
                                           PageCase{"no_sheets", "empty", "No sheets in this map"}),
                         [](const auto& caseInfo) { return std::string(caseInfo.param.name); });

TEST_F(MapScreenTest, OpenersTitleWhileLoadingThenTheMapsTitle) {
    // Held in its loading state until the test lets it load.
    mapDataProvider().get(mapId).set(platform::AsyncValue<MindMap>::loading());
    // Built and pushed by hand instead of through open, so the title and the loading indicator can
    // be read before the map arrives.
    screen = new MapViewScreen(mapId, "Opened title");
    navigator->push(screen);
    EXPECT_EQ(textOf(find("map_view_title")), "Opened title");
    EXPECT_TRUE(find("map_view_loading")->isVisible());
    EXPECT_FALSE(find("map_view_actions")->isVisible());
    // Ends the held loading state. From here the title comes from the map itself.
    reloadMap(mapId);
    EXPECT_EQ(textOf(find("map_view_title")), "Plans");
    EXPECT_TRUE(find("mindmap_canvas")->isVisible());
}

struct BackCase {
    const char* name;
    // True sends the Escape key, false clicks the back button.
    bool escape;
    bool selected;
    // Whether the map screen is expected to be gone after that one action; only Escape with a node
    // selected stays.
    bool leaves;
};

class MapScreenBackTest : public MapScreenTest, public ::testing::WithParamInterface<BackCase> {};

// The back button leaves at once, whatever is selected; Escape first ends the selection.
TEST_P(MapScreenBackTest, BackButtonLeavesAtOnceAndEscapeFirstEndsTheSelection) {
    open(mapId);
    // Depth 2 is the home screen with the map screen on top, so leaving the map shows as depth 1.
    ASSERT_EQ(navigator->depth(), 2);
    auto* canvas = find<MindMapCanvas>("mindmap_canvas");
    ASSERT_NE(canvas, nullptr);
    // The selection is set in both cases, since opening a map may have selected its root and
    // Escape would then only clear that.
    canvas->setSelectedNodeId(GetParam().selected ? std::optional<QString>("node-b1") : std::nullopt);
    if (GetParam().escape)
        QTest::keyClick(window->windowHandle(), Qt::Key_Escape);
    else
        click("map_view_back");
    settle();
    EXPECT_EQ(navigator->depth(), GetParam().leaves ? 1 : 2);
    if (GetParam().leaves) {
        EXPECT_EQ(navigator->current()->objectName(), "home_screen");
        // Once the screen has left the navigator its canvas may be destroyed, so the selection is
        // checked only when the screen stays.
        return;
    }
    EXPECT_EQ(canvas->selectedNodeId(), std::nullopt);
}

INSTANTIATE_TEST_SUITE_P(Back, MapScreenBackTest,
                         ::testing::Values(BackCase{"button", false, false, true},
                                           BackCase{"buttonWithASelection", false, true, true},
                                           BackCase{"escape", true, false, true},
                                           BackCase{"escapeWithASelection", true, true, false}),
                         [](const auto& caseInfo) { return std::string(caseInfo.param.name); });

class MapScreenFocusTest : public MapScreenTest, public ::testing::WithParamInterface<bool> {};

// Opened from a screen whose button had the keyboard (the library), the map takes the keys at
// once: the root is selected and Space folds it, where the back button would have taken it.
TEST_P(MapScreenFocusTest, OpenedMapHasTheKeyboardWithItsRootSelected) {
    // A focused button on the screen below, so the map screen has to take the keyboard over
    // actively.
    auto* opener = new QPushButton(QStringLiteral("Open"), navigator->current());
    opener->show();
    opener->setFocus();
    // Without real focus here, the later focus check would not show that the keyboard moved from
    // one screen to the other.
    ASSERT_TRUE(opener->hasFocus());
    if (GetParam())
        waitForMap(mapId);  // cached already: the canvas is made before the screen shows
    open(mapId);
    settle();
    auto* canvas = find<MindMapCanvas>("mindmap_canvas");
    ASSERT_NE(canvas, nullptr);
    EXPECT_EQ(QApplication::focusWidget(), canvas);
    EXPECT_EQ(canvas->selectedNodeId(), std::optional<QString>(rootId));

    // Sent to the window rather than to the canvas, so Qt delivers the key to whichever widget has
    // the focus, as it does for a user. A key sent straight to the canvas would hide a wrong
    // focus.
    QTest::keyClick(window->windowHandle(), Qt::Key_Space);
    waitForMap(mapId);
    // An unchanged depth shows that Space did not press the back button.
    EXPECT_EQ(navigator->depth(), 2);
    // The fold is read from the database: 1 after the first Space and 0 after the second, so the
    // key toggles a stored value.
    EXPECT_EQ(column(rootId, "collapsed").toInteger(), 1);
    QTest::keyClick(window->windowHandle(), Qt::Key_Space);
    waitForMap(mapId);
    EXPECT_EQ(column(rootId, "collapsed").toInteger(), 0);
    QTest::keyClick(window->windowHandle(), Qt::Key_Right);
    settle();
    EXPECT_NE(canvas->selectedNodeId(), std::optional<QString>(rootId));
    // An empty selection also differs from the root, so the check above alone would accept an
    // arrow key that merely cleared the selection.
    EXPECT_TRUE(canvas->selectedNodeId().has_value());
}

INSTANTIATE_TEST_SUITE_P(Opening, MapScreenFocusTest, ::testing::Bool(),
                         [](const auto& caseInfo) { return caseInfo.param ? "cached" : "loading"; });

// Each key works as the very first one after the map opens, from a library button that had the
// keyboard: Enter and typing open the root's new-child and rename dialogs at once.
struct FirstKeyCase {
    const char* name;
    int key;
    const char* fieldText;  // what the dialog that opens starts with
};

// GoogleTest finds this by argument-dependent lookup, so it must stay in the namespace of
// FirstKeyCase. It prints the case's name instead of the raw bytes of the struct.
void PrintTo(const FirstKeyCase& c, std::ostream* os) {
    *os << c.name;
}

class MapScreenFirstKeyTest : public MapScreenTest, public ::testing::WithParamInterface<FirstKeyCase> {};

TEST_P(MapScreenFirstKeyTest, OpensItsDialogOnTheRoot) {
    const FirstKeyCase& c = GetParam();
    auto* opener = new QPushButton(QStringLiteral("Open"), navigator->current());
    opener->show();
    opener->setFocus();
    open(mapId);
    settle();
    QTest::keyClick(window->windowHandle(), Qt::Key(c.key), Qt::NoModifier);
    settle();
    QWidget* field = window->findChild<QWidget*>(QStringLiteral("edit_node_field"));
    ASSERT_NE(field, nullptr) << "no dialog opened";
    EXPECT_TRUE(field->isVisible());
    // Enter starts with an empty field, while Q starts with "q": the keystroke that opens the
    // dialog must not be lost.
    EXPECT_EQ(field->property("plainText").toString(), QString::fromUtf8(c.fieldText));
    EXPECT_EQ(navigator->depth(), 2);
}

INSTANTIATE_TEST_SUITE_P(Keys, MapScreenFirstKeyTest,
                         ::testing::Values(FirstKeyCase{"enter", Qt::Key_Return, ""},
                                           FirstKeyCase{"typing", Qt::Key_Q, "q"}),
                         [](const auto& caseInfo) { return std::string(caseInfo.param.name); });

// The search bar has a strip of its own above the map: no part of the canvas lies under it.
TEST_F(MapScreenTest, SearchBarCoversNoPartOfTheMap) {
    open(mapId);
    auto* canvas = find<MindMapCanvas>("mindmap_canvas");
    auto* bar = find("semantic_search_bar");
    ASSERT_NE(canvas, nullptr);
    ASSERT_NE(bar, nullptr);
    ASSERT_TRUE(bar->isVisible());
    // Widget positions are relative to the parent, so both rectangles are mapped to the window
    // before they are compared.
    const QRect barRect(bar->mapTo(window.get(), QPoint(0, 0)), bar->size());
    const QRect canvasRect(canvas->mapTo(window.get(), QPoint(0, 0)), canvas->size());
    EXPECT_FALSE(barRect.intersects(canvasRect));
    EXPECT_LE(bar->width(), 680);
    // The tolerance absorbs integer rounding. In a canvas 1001 wide starting at 0 the centre is
    // 500, while a bar 680 wide placed at 160 has its centre at 499.
    EXPECT_NEAR(barRect.center().x(), canvasRect.center().x(), 1);
    // Ctrl+F still reaches the field from the canvas.
    canvas->setFocus();
    QTest::keyClick(window->windowHandle(), Qt::Key_F, Qt::ControlModifier);
    EXPECT_TRUE(find("search_query_field")->hasFocus());
    testing::saveScreenshot(window.get(), "map_view_search_strip");
}

TEST(MapInfoLinesTest, NamesTheSourceFormat) {
    // A map without sheets or nodes is enough here: the counts must read 0 and the format line
    // must carry the source format's name. No screen is needed.
    const MindMap map({.id = "m", .title = "T", .sourceFormat = SourceFormat::freeplane,
                       .createdAt = testing::seedTime(), .modifiedAt = testing::seedTime()});
    EXPECT_EQ(mapInfoLines(map), QStringList({"Format: freeplane", "Sheets: 0", "Nodes: 0"}));
}

// --- the look ---

class MapScreenLookTest : public MapScreenTest, public ::testing::WithParamInterface<bool> {};

TEST_P(MapScreenLookTest, LoadedWithTabs) {
    withTheme(GetParam());
    saveMapWithSheets("look", {4, 2, 3});
    open("look");
    // Choosing a tab other than the initial one means the heavier font has to move: tab 1 must
    // gain it and tab 0 must lose it.
    click("sheet_tab_1");
    auto* selected = find("sheet_tab_1");
    auto* other = find("sheet_tab_0");
    ASSERT_NE(selected, nullptr);
    EXPECT_EQ(selected->font().weight(), QFont::DemiBold);
    EXPECT_EQ(other->font().weight(), QFont::Normal);
    // An exact comparison works because 12.0 has an exact floating-point form.
    EXPECT_EQ(selected->font().pointSizeF(), 12.0);
    testing::saveScreenshot(window.get(), GetParam() ? "map_view_tabs_dark" : "map_view_tabs_light");
}

INSTANTIATE_TEST_SUITE_P(Themes, MapScreenLookTest, ::testing::Bool(),
                         [](const auto& caseInfo) { return caseInfo.param ? "dark" : "light"; });

}  // namespace
}  // namespace idealoom
