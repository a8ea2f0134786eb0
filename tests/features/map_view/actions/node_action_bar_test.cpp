/*
 * Builds the node action bar over the fixture's canvas and checks it from outside: which buttons
 * are enabled, their titles and order, what presses do to the database and the fake host, and how
 * the bar looks in both themes. A test sets the theme and the host's cut first, then calls
 * showBar, which sets the selection and creates the bar. The test that swaps the selection under a
 * shown bar calls refresh itself. Inside this namespace testing:: means idealoom::testing, so
 * GoogleTest's own names are written ::testing::.
 */
#include "features/map_view/actions/node_action_bar.h"

#include <gtest/gtest.h>
#include <QMenu>
#include <QPlainTextEdit>
#include <QScrollArea>
#include <QScrollBar>
#include <QToolButton>
#include <algorithm>
#include <cmath>

#include "features/map_view/actions/node_actions_fixture.h"

namespace idealoom {
namespace {

class ActionBarFixture : public testing::NodeActionsTest {
protected:
    // The selection is set before the bar is made, so its first state already reflects it.
    // fitWithin comes before move because the position is worked out from the fitted size: a bar
    // 600 wide on the 900 wide canvas lands at x = 150, with 16 pixels left below it. A second
    // call creates another bar beside the first, so a test that needs two deletes one in between.
    NodeActionBar* showBar(std::optional<QString> selected) {
        host->selected = std::move(selected);
        bar = new NodeActionBar(host.get(), canvas);
        bar->fitWithin(canvas->width());
        bar->move((canvas->width() - bar->width()) / 2, canvas->height() - bar->height() - 16);
        bar->show();
        settle();
        return bar;
    }
    QToolButton* button(const char* name) const { return bar->findChild<QToolButton*>(name); }
    QAction* item(const char* name) const { return bar->findChild<QAction*>(name); }

    NodeActionBar* bar = nullptr;
};

// One selection and cut with the states expected from them; cutEnabled stands for the delete
// button too, since both are off for the root.
struct EnabledCase {
    const char* name;
    const char* selected;
    std::optional<QString> cut;
    bool cutEnabled;
    bool pasteEnabled;
};

void PrintTo(const EnabledCase& c, std::ostream* os) { *os << c.name; }

class ActionBarEnabledTest : public ActionBarFixture, public ::testing::WithParamInterface<EnabledCase> {};

TEST_P(ActionBarEnabledTest, CutPasteAndDeleteFollowTheNodeAndTheCut) {
    host->cut = GetParam().cut;
    showBar(QString(GetParam().selected));
    EXPECT_EQ(button("action_bar_cut")->isEnabled(), GetParam().cutEnabled);
    // Neither cut nor deleted: the root.
    EXPECT_EQ(button("action_bar_delete")->isEnabled(), GetParam().cutEnabled);
    EXPECT_EQ(button("action_bar_paste")->isEnabled(), GetParam().pasteEnabled);
    for (const char* always : {"action_bar_rename", "action_bar_add_child", "action_bar_toggle_collapse",
                               "action_bar_style", "action_bar_ai_menu",
                               "node-action-manual-edits-menu", "action_bar_icons", "action_bar_properties",
                               "action_bar_deselect"})
        EXPECT_TRUE(button(always)->isEnabled()) << always;
}

// The fake host allows a paste when a cut exists and is not the target itself: node-b1 into node-a
// passes, an empty cut fails. The root still takes a paste although it cannot be cut.
INSTANTIATE_TEST_SUITE_P(Selections, ActionBarEnabledTest,
                         ::testing::Values(EnabledCase{"BranchWithoutCut", "node-a", std::nullopt, true, false},
                                           EnabledCase{"BranchWithCut", "node-a", QString("node-b1"), true, true},
                                           EnabledCase{"RootWithCut", "node-root", QString("node-b1"), false, true},
                                           EnabledCase{"RootWithoutCut", "node-root", std::nullopt, false, false}),
                         [](const auto& caseInfo) { return std::string(caseInfo.param.name); });

using ActionBarTest = ActionBarFixture;

TEST_F(ActionBarTest, SlotsInOrderWithTheirTitlesAsTooltips) {
    showBar(QString("node-a"));
    QStringList tips;
    // findChildren walks the tree in child order, so the joined string pins the order of the slots
    // as well as their names, and an extra or missing button fails it too.
    for (QToolButton* b : bar->findChildren<QToolButton*>())
        tips.append(b->objectName() + "=" + b->toolTip());
    EXPECT_EQ(tips.join(","),
              "action_bar_rename=Rename,action_bar_add_child=Add child,action_bar_toggle_collapse=Collapse,"
              "action_bar_style=Style,action_bar_cut=Cut,action_bar_paste=Paste,action_bar_delete=Delete,"
              "action_bar_ai_menu=AI actions,node-action-manual-edits-menu=Manual edits,action_bar_icons=Edit icons,"
              "action_bar_properties=Properties,action_bar_deselect=Deselect");
    QStringList manual;
    for (QAction* a : button("node-action-manual-edits-menu")->menu()->actions())
        manual.append(a->objectName() + "=" + a->text());
    EXPECT_EQ(manual.join(","), "manual-edits-note-item=Add note manually,manual-edits-link-item=Edit link,"
                                "manual-edits-tags-item=Edit tags,manual-edits-attributes-item=Edit attributes,"
                                "manual-edits-details-item=Edit details");
    QStringList ai;
    for (QAction* a : button("action_bar_ai_menu")->menu()->actions()) {
        ai.append(a->objectName() + "=" + a->text());
        EXPECT_TRUE(a->isEnabled()) << a->objectName().toStdString();
    }
    EXPECT_EQ(ai.join(","), "research=Extend with AI,add_note_ai=Add note with AI,chat=Chat about node with AI");
}

TEST_F(ActionBarTest, LabelsFollowTheSelectedNodeOnRefresh) {
    showBar(QString("node-a"));
    // Writes the row directly, past the command stack, so the fixture's map has to be reloaded and
    // the bar refreshed by hand before either shows the change.
    finishNow(db->customStatement("UPDATE nodes SET collapsed = 1 WHERE id = 'node-a1'"));
    reload();
    host->selected = "node-a1";
    bar->refresh();
    EXPECT_EQ(button("action_bar_toggle_collapse")->toolTip(), "Expand");
    // node-a1 has a note in the seeded map, so the item offers to edit it; for node-a, without
    // one, the same item reads "Add note manually".
    EXPECT_EQ(item("manual-edits-note-item")->text(), "Edit note manually");
}

TEST_F(ActionBarTest, ASelectionNoLongerOnTheSheetLeavesOnlyDeselect) {
    showBar(QString("node-gone"));
    for (QToolButton* b : bar->findChildren<QToolButton*>())
        EXPECT_EQ(b->isEnabled(), b->objectName() == "action_bar_deselect") << b->objectName().toStdString();
    clickOn(button("action_bar_deselect"));
    EXPECT_EQ(host->selected, std::nullopt);
}

TEST_F(ActionBarTest, PressesActOnTheSelectedNode) {
    showBar(QString("node-b"));
    clickOn(button("action_bar_toggle_collapse"));
    EXPECT_EQ(column("node-b", "collapsed").toInteger(), 1);
    clickOn(button("action_bar_cut"));
    EXPECT_EQ(host->cut, "node-b");
    item("manual-edits-tags-item")->trigger();
    settle();
    auto* tags = find<QPlainTextEdit>("edit_tags_field");
    ASSERT_NE(tags, nullptr);
    tags->setPlainText("x, y");
    click("dialog_save");
    settle();
    EXPECT_EQ(column("node-b", "tags_json").toText(), R"(["x","y"])");
    clickOn(button("action_bar_deselect"));
    EXPECT_EQ(host->selected, std::nullopt);
}

TEST_F(ActionBarTest, ANarrowViewScrollsTheRowInsideTheWidthLessSixteen) {
    showBar(QString("node-a"));
    const int full = bar->width();
    // full was measured against the 900 wide canvas; now the limit is 300 and the bar takes 300 -
    // 16 = 284.
    bar->fitWithin(300);
    EXPECT_EQ(bar->width(), 284);
    EXPECT_LT(bar->width(), full);
    settle();
    EXPECT_GT(bar->findChild<QScrollArea*>("action_bar_scroll")->horizontalScrollBar()->maximum(), 0);
}

// The strongest lightness step from the image's corner (the button's background) to its ink.
double glyphInkContrast(const QImage& image) {
    // Reads one pixel in from the corner as the background. The absolute difference lets dark ink
    // on light and light ink on dark count alike: ink of 0.2 on a background of 0.95 gives 0.75.
    const float background = image.pixelColor(1, 1).lightnessF();
    double strongest = 0;
    for (int y = 0; y < image.height(); ++y)
        for (int x = 0; x < image.width(); ++x)
            strongest =
                std::max(strongest, double(std::abs(image.pixelColor(x, y).lightnessF() - background)));
    return strongest;
}

// The largest change of lightness along the button's outer two pixels between two pictures.
double ringEdgeChange(const QImage& a, const QImage& b) {
    double largest = 0;
    for (int y = 0; y < a.height(); ++y)
        for (int x = 0; x < a.width(); ++x) {
            // In a picture 40 pixels wide this picks columns 0, 1, 38 and 39, and rows likewise.
            // Both pictures must have the same size, because b is read at a's coordinates.
            const bool edge = x < 2 || y < 2 || x >= a.width() - 2 || y >= a.height() - 2;
            if (edge)
                largest = std::max(largest, double(std::abs(a.pixelColor(x, y).lightnessF() -
                                                            b.pixelColor(x, y).lightnessF())));
        }
    return largest;
}

class ActionBarLookTest : public ActionBarFixture, public ::testing::WithParamInterface<bool> {
protected:
    // The button as the window draws it: a grab of the button alone keeps its transparent
    // background, and a faint glyph there has the lightness of a full one.
    QImage onScreen(QWidget* widget) const {
        QWidget* top = widget->window();
        return top->grab(QRect(widget->mapTo(top, QPoint()), widget->size())).toImage();
    }
};

// What a disabled icon button says must be seen in both themes: a faint glyph, and a ring when
// the keyboard focus is on a button.
TEST_P(ActionBarLookTest, DisabledGlyphsAreFaintAndTheFocusShowsARing) {
    const bool dark = GetParam();
    withTheme(dark);
    // The root with no cut has both Cut and Paste disabled, which gives two faint glyphs to
    // measure against the enabled Rename in the same theme: a contrast of 0.8 there requires less
    // than 0.48 from them.
    showBar(QString("node-root"));
    ASSERT_FALSE(button("action_bar_cut")->isEnabled());
    ASSERT_FALSE(button("action_bar_paste")->isEnabled());
    const double enabled = glyphInkContrast(onScreen(button("action_bar_rename")));
    for (const char* disabled : {"action_bar_cut", "action_bar_paste"})
        EXPECT_LT(glyphInkContrast(onScreen(button(disabled))), 0.6 * enabled)
            << disabled << " looks enabled";

    // A widget gets the focus only in the active window. The first picture is taken after the
    // activation, so whatever activation redraws is not mistaken for the ring.
    QApplication::setActiveWindow(bar->window());
    QToolButton* rename = button("action_bar_rename");
    const QImage unfocused = onScreen(rename);
    rename->setFocus(Qt::TabFocusReason);
    settle();
    ASSERT_TRUE(rename->hasFocus());
    const QImage focused = onScreen(rename);
    EXPECT_GT(ringEdgeChange(focused, unfocused), 0.2) << "no focus ring";
    testing::saveScreenshot(bar, dark ? "node_action_bar_focus_dark" : "node_action_bar_focus_light");
}

INSTANTIATE_TEST_SUITE_P(Themes, ActionBarLookTest, ::testing::Bool(),
                         [](const auto& caseInfo) { return caseInfo.param ? "dark" : "light"; });

TEST_F(ActionBarTest, ScreenshotsLightAndDark) {
    host->cut = "node-b1";
    for (const bool dark : {false, true}) {
        withTheme(dark);
        showBar(QString("node-a"));
        testing::saveScreenshot(bar, dark ? "node_action_bar_dark" : "node_action_bar_light");
        const auto buttons = bar->findChildren<QToolButton*>();
        ASSERT_FALSE(buttons.isEmpty());
        for (QToolButton* b : buttons)
            EXPECT_GT(b->width(), 0) << b->objectName().toStdString();
        EXPECT_EQ(testing::meanLightness(bar) < 0.5, dark);
        // The bar belongs to the canvas and would otherwise stay there under the next theme's bar.
        delete bar;
    }
}

}  // namespace
}  // namespace idealoom
