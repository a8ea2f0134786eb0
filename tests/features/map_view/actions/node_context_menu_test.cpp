/*
 * Checks which entries a node's context menu offers, how they are ordered, titled and keyed, and
 * what follows when one is chosen. The first suites build the menu directly with
 * buildNodeContextMenu and inspect its actions without showing it. The later suite opens the menu
 * over the canvas as a running task, clicks an entry or dismisses it, and calls finish before it
 * reads the database or the undo stack. A pending cut is simulated through host->cut, which is set
 * before the menu is built.
 */
#include "features/map_view/actions/node_context_menu.h"

#include <QAction>
#include <QMenu>
#include <QPlainTextEdit>
#include <gtest/gtest.h>

#include "features/map_view/actions/node_actions_fixture.h"

namespace idealoom {
namespace {

// The full menu in display order. The parameter cases derive their expected lists from it by
// removal, so each of them also checks the order of the entries that remain.
const QStringList allItems{"rename", "add_child",  "add_sibling", "toggle_collapse", "realign_children", "cut", "paste",
                           "style",  "icons",      "properties",      "note",             "link",       "tags",
                           "attributes", "details", "ai_extend",      "ai_note",          "ai_chat",    "delete"};

// Works on a copy, so allItems stays whole for the other cases. A name that is not in the list is
// ignored by removeAll, so a misspelt one leaves the expected list too long and the case fails.
QStringList without(QStringList items, const QStringList& dropped) {
    for (const QString& item : dropped)
        items.removeAll(item);
    return items;
}

struct MenuCase {
    const char* name;
    const char* nodeId;
    // std::nullopt means that no cut is pending, and those cases expect no paste entry.
    std::optional<QString> cut;
    QStringList items;
};

// GoogleTest finds this by argument-dependent lookup and prints the case name in failure messages
// instead of the raw bytes of the struct.
void PrintTo(const MenuCase& c, std::ostream* os) { *os << c.name; }

class ContextMenuItemsTest : public testing::NodeActionsTest, public ::testing::WithParamInterface<MenuCase> {
protected:
    // The item identifiers in order, with "|" for each divider.
    static QStringList layoutOf(QMenu* menu) {
        QStringList out;
        for (QAction* action : menu->actions())
            out.append(action->isSeparator() ? QStringLiteral("|") : action->objectName());
        return out;
    }
};

TEST_P(ContextMenuItemsTest, OffersTheItemsThatApplyInOrder) {
    host->cut = GetParam().cut;
    std::unique_ptr<QMenu> menu(buildNodeContextMenu(host.get(), node(GetParam().nodeId), sheetNodes(), canvas));
    QStringList ids = layoutOf(menu.get());
    // Dividers are left out here so that a case lists entries only; their positions are checked
    // together with the titles further down.
    ids.removeAll("|");
    EXPECT_EQ(ids, GetParam().items);
}

// Each case removes what its node cannot do from the nineteen entries: the leaf node-a1 loses
// realign_children and paste and keeps seventeen, the root loses four and keeps fifteen.
INSTANTIATE_TEST_SUITE_P(
    Nodes, ContextMenuItemsTest,
    ::testing::Values(MenuCase{"BranchWithAPendingCut", "node-a", QString("node-b1"), allItems},
                      MenuCase{"BranchWithoutCut", "node-a", std::nullopt, without(allItems, {"paste"})},
                      MenuCase{"LeafHasNoRealign", "node-a1", std::nullopt, without(allItems, {"realign_children", "paste"})},
                      MenuCase{"RootHasNoSiblingCutOrDelete", "node-root", std::nullopt,
                               without(allItems, {"add_sibling", "cut", "paste", "delete"})}),
    [](const auto& caseInfo) { return std::string(caseInfo.param.name); });

using ContextMenuTest = testing::NodeActionsTest;

TEST_F(ContextMenuTest, DividersTitlesAndTheAiEntries) {
    host->cut = "node-b1";
    std::unique_ptr<QMenu> menu(buildNodeContextMenu(host.get(), node("node-a"), sheetNodes(), canvas));
    QStringList titles;
    for (QAction* action : menu->actions())
        titles.append(action->isSeparator() ? QStringLiteral("|") : action->text());
    EXPECT_EQ(titles.join(","), "Rename,Add child,Add sibling,Collapse,Realign children,|,Cut,Paste,|,Style,Edit icons,"
                                "Properties,|,"
                                "Add note,Edit link,Edit tags,Edit attributes,Edit details,|,Extend with AI,"
                                "Add note with AI,Chat about node with AI,|,Delete");
    for (QAction* action : menu->actions()) {
        if (action->isSeparator())
            continue;
        EXPECT_TRUE(action->isEnabled()) << action->objectName().toStdString();
        EXPECT_FALSE(action->icon().isNull()) << action->objectName().toStdString();
    }
    // An unset dynamic property reads as an invalid QVariant, which converts to false, so this
    // fails unless the menu really sets the mark.
    EXPECT_TRUE(menu->findChild<QAction*>("delete")->property("destructive").toBool());
}

TEST_F(ContextMenuTest, EntriesShowTheCanvasKeys) {
    host->cut = "node-b1";
    std::unique_ptr<QMenu> menu(buildNodeContextMenu(host.get(), node("node-a"), sheetNodes(), canvas));
    QStringList keys;
    for (QAction* action : menu->actions()) {
        // Entries without a key are skipped, so the joined list below also proves that no other
        // entry has gained one.
        if (action->shortcut().isEmpty())
            continue;
        // Qt can hide shortcuts in context menus depending on the platform and style, so having a
        // key does not yet mean that it is displayed.
        EXPECT_TRUE(action->isShortcutVisibleInContextMenu()) << action->objectName().toStdString();
        // PortableText spells the keys the same way on every platform, which keeps the expected
        // string fixed.
        keys.append(action->objectName() + "=" + action->shortcut().toString(QKeySequence::PortableText));
    }
    EXPECT_EQ(keys.join(","), "rename=F2,add_child=Tab,add_sibling=Enter,toggle_collapse=Space,cut=Ctrl+X,"
                              "paste=Ctrl+V,delete=Del");
    // The root's menu has no Delete (and so nothing that would leave an empty sheet).
    std::unique_ptr<QMenu> root(buildNodeContextMenu(host.get(), node("node-root"), sheetNodes(), canvas));
    EXPECT_EQ(root->findChild<QAction*>("delete"), nullptr);
    // Delete sits alone behind the last divider, so leaving it out must take that divider along or
    // the menu would end in a line.
    EXPECT_FALSE(root->actions().last()->isSeparator());
}

TEST_F(ContextMenuTest, TitlesFollowTheNode) {
    // The row is changed behind the loaded sheet's back, so reload has to run before node() is
    // asked for node-a1.
    finishNow(db->customStatement("UPDATE nodes SET collapsed = 1 WHERE id = 'node-a1'"));
    reload();
    std::unique_ptr<QMenu> menu(buildNodeContextMenu(host.get(), node("node-a1"), sheetNodes(), canvas));
    EXPECT_EQ(menu->findChild<QAction*>("toggle_collapse")->text(), "Expand");
    EXPECT_EQ(menu->findChild<QAction*>("note")->text(), "Edit note");
}

class ShownContextMenuTest : public testing::NodeActionsTest {
protected:
    // Uses EXPECT because ASSERT can only return from void functions. After a failure the result
    // may therefore be null, which is why the visibility check tests the pointer first.
    QMenu* open(const QString& nodeId) {
        start(showNodeContextMenu(host.get(), node(nodeId), sheetNodes(), canvas->mapToGlobal(QPoint(200, 150))));
        auto* menu = canvas->findChild<QMenu*>("node_context_menu");
        EXPECT_NE(menu, nullptr);
        EXPECT_TRUE(menu && menu->isVisible());
        return menu;
    }
    // Clicks the middle of the entry's rectangle, so the choice passes through the menu's own
    // mouse handling. A failed ASSERT leaves only this helper, not the calling test.
    void choose(QMenu* menu, const char* id) {
        QAction* action = menu->findChild<QAction*>(id);
        ASSERT_NE(action, nullptr) << id;
        QTest::mouseClick(menu, Qt::LeftButton, Qt::NoModifier, menu->actionGeometry(action).center());
        settle();
    }
};

TEST_F(ShownContextMenuTest, OpensAtThePointerAndRunsTheChosenEntry) {
    QMenu* menu = open("node-a");
    EXPECT_EQ(menu->geometry().topLeft(), canvas->mapToGlobal(QPoint(200, 150)));
    choose(menu, "toggle_collapse");
    finish();
    EXPECT_EQ(column("node-a", "collapsed").toInteger(), 1);
    EXPECT_EQ(canvas->findChild<QMenu*>("node_context_menu"), nullptr);
}

TEST_F(ShownContextMenuTest, AChosenDialogEntryRunsUntilItsDialogAnswers) {
    choose(open("node-b"), "rename");
    // The task must still be waiting at this point: it ends with the dialog's answer, not with the
    // click on the entry.
    ASSERT_FALSE(pending->isReady());
    find<QPlainTextEdit>("edit_node_field")->setPlainText("Renamed");
    click("dialog_save");
    finish();
    EXPECT_EQ(column("node-b", "node_text").toText(), "Renamed");
}

TEST_F(ShownContextMenuTest, ClosingWithoutAChoiceDoesNothing) {
    QMenu* menu = open("node-a");
    EXPECT_TRUE(menu->isVisible());
    QTest::keyClick(menu, Qt::Key_Escape);
    finish();
    EXPECT_FALSE(stack().canUndo());
}

TEST_F(ShownContextMenuTest, TheMenuGoesWithItsCanvasAndNothingRuns) {
    open("node-a");
    // The menu is a child of the canvas and is destroyed with it while the task still waits.
    // finish must return all the same, with nothing added to the undo stack.
    delete canvas;
    finish();
    EXPECT_FALSE(stack().canUndo());
}

TEST_F(ShownContextMenuTest, ScreenshotsLightAndDark) {
    host->cut = "node-b1";
    for (const bool dark : {false, true}) {
        withTheme(dark);
        QMenu* menu = open("node-a");
        testing::saveScreenshot(menu, dark ? "node_context_menu_dark" : "node_context_menu_light");
        EXPECT_FALSE(menu->actions().isEmpty());
        // Requires more than ten pixels per action with dividers counted, so the 19 entries and 5
        // dividers need over 240, which a collapsed or unpainted menu would miss.
        EXPECT_GT(menu->height(), menu->actions().size() * 10);
        EXPECT_EQ(testing::meanLightness(menu) < 0.5, dark);
        // Closing the menu and finishing its task lets the next round open a fresh one under the
        // other theme.
        QTest::keyClick(menu, Qt::Key_Escape);
        finish();
    }
}

}  // namespace
}  // namespace idealoom
