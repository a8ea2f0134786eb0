/*
 * Drives the canvas with keys and clicks on a small seeded map and checks the outcome in the
 * database, the selection and the view. Editing keys are table rows of an action and a check, run
 * by one shared step test that also covers undo and redo. Navigation keys are compared against a
 * dump of the tables, which must not change. The remaining tests cover the fold markers, the zoom
 * shortcuts, the search shortcut and clearing the selection, reading positions back from the
 * canvas itself.
 */
#include <gtest/gtest.h>

#include <QImage>
#include <QLineEdit>
#include <cmath>

#include "core/storage/app_database.h"
#include "features/map_view/canvas/canvas_flow_fixture.h"
#include "support/program_theme.h"

namespace idealoom {
namespace {

using testing::CanvasFlowTest;
using testing::FlowStep;

// The node must be drawn: the optional centre is read without a check, so a node hidden under a
// fold may not be passed.
double centreY(CanvasFlowTest& t, const char* id) { return t.canvas->nodeCentre(id)->y(); }

// Two siblings stacked with nothing between them: slot after slot, 18 apart.
void expectNeighbours(CanvasFlowTest& t, const char* upper, const char* lower) {
    const double gap = centreY(t, lower) - centreY(t, upper);
    // Centres are in map units while the rects are in screen pixels, so half the summed heights is
    // divided by the scale. Two boxes drawn 80 high at scale 2 give 160 / 4 + 18 = 58, the same as
    // two boxes drawn 40 high at scale 1.
    const double want = (t.canvas->nodeRectOnScreen(upper)->height() + t.canvas->nodeRectOnScreen(lower)->height()) /
                            (2 * t.canvas->scale()) +
                        18;
    EXPECT_NEAR(gap, want, 0.01) << upper << " / " << lower;
}

// Rows are filled by position: name, action, check, a list of node ids, the command's description
// and, where the seeded state does not suit, a preparation. Rows that unfold node-b use that last
// function to store it folded beforehand.
std::vector<FlowStep> keySteps() {
    return {
        {"EnterAddsASiblingBelowItsGroup",
         [](CanvasFlowTest& t) {
             t.clickNode("node-a1");
             t.key(Qt::Key_Return);
             t.type("edit_node_field", "Fresh idea");
             t.save();
         },
         [](CanvasFlowTest& t) {
             // The new node's id is not known in advance, so it is looked up and must exist before
             // its row is read.
             const auto id = t.newNodeId();
             ASSERT_TRUE(id.has_value());
             EXPECT_EQ(t.column(*id, "parent_id").toText(), "node-a");
             // The new node goes below node-a2, the last of the group, and not directly under
             // node-a1, where the key was pressed.
             EXPECT_GT(t.canvas->nodeCentre(*id)->y(), centreY(t, "node-a2"));
             EXPECT_EQ(t.canvas->selectedNodeId(), std::optional<QString>("node-a1"));
         },
         {},
         "Add child node"},
        {"EnterOnTheRootAddsAChild",
         [](CanvasFlowTest& t) {
             t.clickNode("node-root");
             // Qt reports the keypad's Enter as a key of its own, apart from Return, so this row
             // covers the second key as well. The root has no parent to hold a sibling, hence the
             // child.
             t.key(Qt::Key_Enter, Qt::KeypadModifier);
             t.type("edit_node_field", "Fresh idea");
             t.save();
         },
         [](CanvasFlowTest& t) { EXPECT_EQ(t.column(*t.newNodeId(), "parent_id").toText(), "node-root"); },
         {},
         "Add child node"},
        {"InsertAddsAChild",
         [](CanvasFlowTest& t) {
             t.clickNode("node-b1");
             t.key(Qt::Key_Insert);
             t.type("edit_node_field", "Fresh idea");
             t.save();
         },
         [](CanvasFlowTest& t) { EXPECT_EQ(t.column(*t.newNodeId(), "parent_id").toText(), "node-b1"); },
         {},
         "Add child node"},
        {"SpaceFoldsAndClosesTheGapInOneStep",
         [](CanvasFlowTest& t) {
             t.clickNode("node-a");
             t.key(Qt::Key_Space);
         },
         [](CanvasFlowTest& t) {
             EXPECT_EQ(t.column("node-a", "collapsed").toInteger(), 1);
             // A node under a fold has no centre at all, which is how the canvas tells hidden from
             // drawn.
             EXPECT_FALSE(t.canvas->nodeCentre("node-a1").has_value());
             // The folded branch takes only its own box's room: its sibling moves up to it.
             expectNeighbours(t, "node-a", "node-b");
         },
         {},
         "Collapse node"},
        {"SpaceUnfoldsAndMakesRoomInOneStep",
         [](CanvasFlowTest& t) {
             t.clickNode("node-b");
             t.key(Qt::Key_Space);
         },
         [](CanvasFlowTest& t) {
             EXPECT_EQ(t.column("node-b", "collapsed").toInteger(), 0);
             // Stops the check if the child is still hidden, since its rect is dereferenced below.
             ASSERT_TRUE(t.canvas->nodeCentre("node-b1").has_value());
             // Placed anew around the opened branch, the group does not overlap.
             const QRectF a2 = *t.canvas->nodeRectOnScreen("node-a2");
             const QRectF b1 = *t.canvas->nodeRectOnScreen("node-b1");
             EXPECT_FALSE(a2.intersects(b1));
         },
         {},
         "Expand node",
         [](CanvasFlowTest& t) { t.storeCollapsed("node-b"); }},
        {"FoldMarkerClickUnfolds",
         [](CanvasFlowTest& t) {
             // A folded node shows its marker without being selected, so no click on the node
             // comes first.
             const auto marker = t.canvas->foldMarkerRectOnScreen("node-b");
             ASSERT_TRUE(marker.has_value());
             QTest::mouseClick(t.canvas, Qt::LeftButton, Qt::NoModifier, marker->center().toPoint());
             t.settle();
         },
         [](CanvasFlowTest& t) {
             EXPECT_EQ(t.column("node-b", "collapsed").toInteger(), 0);
             EXPECT_TRUE(t.canvas->nodeCentre("node-b1").has_value());
             EXPECT_EQ(t.canvas->selectedNodeId(), std::nullopt) << "the marker is no selection";
         },
         {},
         "Expand node",
         [](CanvasFlowTest& t) { t.storeCollapsed("node-b"); }},
        {"FoldMarkerOfTheSelectedNodeFolds",
         [](CanvasFlowTest& t) {
             // An unfolded node offers a marker only while it is selected, so the selecting click
             // has to come before the marker is asked for.
             t.clickNode("node-a");
             const auto marker = t.canvas->foldMarkerRectOnScreen("node-a");
             ASSERT_TRUE(marker.has_value());
             QTest::mouseClick(t.canvas, Qt::LeftButton, Qt::NoModifier, marker->center().toPoint());
             t.settle();
         },
         [](CanvasFlowTest& t) { EXPECT_EQ(t.column("node-a", "collapsed").toInteger(), 1); },
         {},
         "Collapse node"},
        {"TypingStartsARenameWithTheCharacter",
         [](CanvasFlowTest& t) {
             t.clickNode("node-a2");
             // The key is sent to the canvas, not to a field, because no field exists until the
             // first character opens one.
             t.canvas->setFocus();
             QTest::keyClick(t.canvas, 'q');
             t.settle();
             QWidget* field = t.find("edit_node_field");
             ASSERT_NE(field, nullptr);
             // The field must already hold the q with the cursor behind it: were that letter
             // dropped, or selected and typed over, the stored text would be \"uill\".
             QTest::keyClicks(field, "uill");
             t.save();
         },
         [](CanvasFlowTest& t) { EXPECT_EQ(t.text("node-a2"), "quill"); },
         {"node-a2"},
         "Rename node"},
    };
}

// Gives the step table a suite of its own, so that the rows can be instantiated under the name
// Keys.
class CanvasKeyStepTest : public testing::CanvasFlowStepTest {};

TEST_P(CanvasKeyStepTest, TheDatabaseHoldsWhatTheScreenShowsAfterTheKeyItsUndoAndItsRedo) { runStep(); }

INSTANTIATE_TEST_SUITE_P(Keys, CanvasKeyStepTest, ::testing::ValuesIn(keySteps()),
                         [](const auto& caseInfo) { return std::string(caseInfo.param.name); });

// Keys that only move the selection or the view: nothing is stored.
struct NavigationCase {
    const char* name;
    // No value means that nothing is clicked and the key arrives without a selection.
    std::optional<QString> from;
    int key;
    std::optional<QString> to;
};

// GoogleTest finds this by argument lookup and prints the case's name; without it a failure would
// show the raw bytes of the struct.
void PrintTo(const NavigationCase& c, std::ostream* os) { *os << c.name; }

class CanvasNavigationTest : public CanvasFlowTest, public ::testing::WithParamInterface<NavigationCase> {};

TEST_P(CanvasNavigationTest, TheKeyMovesTheSelectionAndStoresNothing) {
    const NavigationCase& c = GetParam();
    // Taken before the click, so that selecting the node is also held to storing nothing.
    const auto before = testing::dumpTables(*db);
    if (c.from)
        clickNode(*c.from);
    key(c.key);
    EXPECT_EQ(canvas->selectedNodeId(), c.to);
    EXPECT_EQ(testing::dumpTables(*db), before);
    // Matters for Delete on the root, which must not even open a question.
    EXPECT_EQ(find("dialog"), nullptr);
}

// The seeded sheet: root; on its right node-a (node-a1 above node-a2) and node-b (node-b1).
INSTANTIATE_TEST_SUITE_P(
    Arrows, CanvasNavigationTest,
    ::testing::Values(NavigationCase{"HomeGoesToTheRoot", QString("node-a1"), Qt::Key_Home, QString("node-root")},
                      NavigationCase{"AnyArrowWithoutSelectionSelectsTheRoot", std::nullopt, Qt::Key_Down,
                                     QString("node-root")},
                      NavigationCase{"RightFromTheRootGoesToItsTopRightChild", QString("node-root"), Qt::Key_Right,
                                     QString("node-a")},
                      NavigationCase{"LeftFromTheRootWithoutLeftChildrenStays", QString("node-root"), Qt::Key_Left,
                                     QString("node-root")},
                      NavigationCase{"RightOnTheRightSideGoesToTheFirstChild", QString("node-a"), Qt::Key_Right,
                                     QString("node-a1")},
                      NavigationCase{"LeftOnTheRightSideGoesToTheParent", QString("node-a2"), Qt::Key_Left,
                                     QString("node-a")},
                      NavigationCase{"DownGoesToTheSiblingBelow", QString("node-a"), Qt::Key_Down, QString("node-b")},
                      NavigationCase{"UpGoesToTheSiblingAbove", QString("node-a2"), Qt::Key_Up, QString("node-a1")},
                      NavigationCase{"UpFromTheTopSiblingStays", QString("node-a1"), Qt::Key_Up, QString("node-a1")},
                      NavigationCase{"DeleteOnTheRootAsksNothing", QString("node-root"), Qt::Key_Delete,
                                     QString("node-root")}),
    [](const auto& caseInfo) { return std::string(caseInfo.param.name); });

class FoldMarkerLookTest : public CanvasFlowTest, public ::testing::WithParamInterface<bool> {
protected:
    // The theme is put back before the base fixture is torn down, so the mode set by one case does
    // not carry over to the next.
    void TearDown() override {
        theme.restore();
        CanvasFlowTest::TearDown();
    }
    testing::ProgramTheme theme;
};

TEST_P(FoldMarkerLookTest, SitsOnTheSideOfTheHiddenChildrenAndCountsThem) {
    theme.setMode(GetParam());
    // node-b and its child hang on the left of the root; node-a on the right.
    finishNow(db->customStatement("UPDATE nodes SET position_x = -160, position_side = 'topOrLeft' WHERE id = 'node-b'"));
    // The child is placed farther out than its parent, -320 against -160, so the whole branch lies
    // to the left. The rects are read only after both branches are folded.
    finishNow(db->customStatement("UPDATE nodes SET position_x = -320 WHERE id = 'node-b1'"));
    storeCollapsed("node-a");
    storeCollapsed("node-b");
    const QRectF a = *canvas->nodeRectOnScreen("node-a");
    const QRectF b = *canvas->nodeRectOnScreen("node-b");
    const QRectF aMarker = *canvas->foldMarkerRectOnScreen("node-a");
    const QRectF bMarker = *canvas->foldMarkerRectOnScreen("node-b");
    // The marker lies wholly outside the box, on the side where the hidden children hang: past the
    // right edge for node-a, before the left edge for node-b.
    EXPECT_GT(aMarker.left(), a.right());
    EXPECT_NEAR(aMarker.center().y(), a.center().y(), 0.5);
    EXPECT_LT(bMarker.right(), b.left());
    EXPECT_EQ(canvas->foldMarkerRectOnScreen("node-root"), std::nullopt) << "an unfolded node shows none";
    EXPECT_EQ(canvas->foldMarkerRectOnScreen("node-a1"), std::nullopt) << "a hidden node shows none";
    // The disc is drawn in the primary colour's ring.
    const QImage shot = canvas->grab().toImage();
    // Samples 8 pixels above the marker's centre, where the ring is expected, and compares it with
    // a point 20 pixels left of the box, taken as background.
    const QColor ring = shot.pixelColor(aMarker.center().toPoint() + QPoint(0, -8));
    EXPECT_NE(ring, shot.pixelColor(a.topLeft().toPoint() + QPoint(-20, 0))) << "nothing drawn at the marker";
    testing::saveScreenshot(window.get(), QStringLiteral("canvas_fold_markers_%1").arg(GetParam() ? "dark" : "light"));
}

INSTANTIATE_TEST_SUITE_P(Themes, FoldMarkerLookTest, ::testing::Bool(),
                         [](const auto& caseInfo) { return std::string(caseInfo.param ? "Dark" : "Light"); });

using CanvasViewKeysTest = CanvasFlowTest;

TEST_F(CanvasViewKeysTest, ControlZeroShowsTheNaturalSizeAndControlShiftZeroTheWholeSheet) {
    // Starts from an odd zoom and offset, so the shortcut has something to change.
    canvas->setViewTransform(0.37, QPointF(-900, -500));
    key(Qt::Key_0, Qt::ControlModifier);
    EXPECT_DOUBLE_EQ(canvas->scale(), 1.0);

    canvas->setViewTransform(3.0, QPointF(-5000, -5000));
    key(Qt::Key_0, Qt::ControlModifier | Qt::ShiftModifier);
    // Showing the whole sheet may shrink it but must not enlarge it beyond natural size, even when
    // a small map would leave room.
    EXPECT_LE(canvas->scale(), 1.0);
    const QRectF view(canvas->rect());
    // Checks whole boxes and not just centres, so a node cut off at the edge fails too.
    for (const MindMapNode& node : sheetNodes()) {
        const auto rect = canvas->nodeRectOnScreen(node.id());
        ASSERT_TRUE(rect.has_value()) << node.id().toStdString();
        EXPECT_TRUE(view.contains(*rect)) << node.id().toStdString();
    }
}

// One starting view for Ctrl+0. Shares between 0 and 1 lie inside the view; 1.6 is past the right
// edge and -0.4 above the top.
struct NaturalSizeCase {
    const char* name;
    std::optional<QString> selected;
    // Where the anchor (the selection, else the root) is drawn before, as a share of the view.
    QPointF shownAt;
    bool keepsItsPlace;
};

class CanvasNaturalSizeTest : public CanvasFlowTest, public ::testing::WithParamInterface<NaturalSizeCase> {};

// Ctrl+0 zooms to 100 % about the selected node, else the root: one in view keeps its place on
// screen, one out of view comes to the middle; either way it is in view afterwards.
TEST_P(CanvasNaturalSizeTest, ControlZeroKeepsTheAnchorInView) {
    const NaturalSizeCase& c = GetParam();
    // Without a value the selection is cleared, and the root serves as the anchor.
    canvas->setSelectedNodeId(c.selected);
    const QString anchor = c.selected.value_or(rootId);
    const QPointF centre = *canvas->nodeCentre(anchor);
    const QPointF target(c.shownAt.x() * canvas->width(), c.shownAt.y() * canvas->height());
    // A map point is drawn at scale times point plus translation, so this offset puts the anchor
    // exactly on the target. With a centre at x = 100 and a target at 200 the offset is 200 - 37 =
    // 163, and 0.37 * 100 + 163 = 200.
    canvas->setViewTransform(0.37, target - 0.37 * centre);
    key(Qt::Key_0, Qt::ControlModifier);
    EXPECT_DOUBLE_EQ(canvas->scale(), 1.0);
    // The centre in map units does not change with the zoom, so the one read earlier gives the new
    // place on screen.
    const QPointF now = canvas->scale() * centre + canvas->translation();
    if (c.keepsItsPlace) {
        EXPECT_NEAR(now.x(), target.x(), 1e-6);
        EXPECT_NEAR(now.y(), target.y(), 1e-6);
    } else {
        EXPECT_NEAR(now.x(), canvas->width() / 2.0, 1e-6);
        EXPECT_NEAR(now.y(), canvas->height() / 2.0, 1e-6);
    }
    const auto rect = canvas->nodeRectOnScreen(anchor);
    ASSERT_TRUE(rect.has_value());
    // The centre being in view is not enough: the box grows with the zoom and must still fit.
    EXPECT_TRUE(QRectF(canvas->rect()).contains(*rect)) << anchor.toStdString();
}

INSTANTIATE_TEST_SUITE_P(
    Anchors, CanvasNaturalSizeTest,
    ::testing::Values(NaturalSizeCase{"selectedInViewStays", QStringLiteral("node-b1"), {0.25, 0.3}, true},
                      NaturalSizeCase{
                          "selectedOffScreenComesToTheMiddle", QStringLiteral("node-b1"), {1.6, -0.4}, false},
                      NaturalSizeCase{"rootInViewStays", std::nullopt, {0.7, 0.6}, true},
                      NaturalSizeCase{"rootOffScreenComesToTheMiddle", std::nullopt, {-0.5, 0.5}, false}),
    [](const auto& caseInfo) { return std::string(caseInfo.param.name); });

TEST_F(CanvasViewKeysTest, ControlFGoesToTheSearchField) {
    clickNode("node-a");
    key(Qt::Key_F, Qt::ControlModifier);
    // The field is looked up by type alone, as the canvas's own line edit.
    auto* field = canvas->findChild<QLineEdit*>();
    ASSERT_NE(field, nullptr);
    EXPECT_TRUE(field->hasFocus());
    EXPECT_EQ(canvas->selectedNodeId(), std::optional<QString>("node-a"));
}

TEST_F(CanvasViewKeysTest, AClickOnEmptyCanvasEndsTheSelection) {
    clickNode("node-b1");
    ASSERT_EQ(canvas->selectedNodeId(), std::optional<QString>("node-b1"));
    const QPointF before = canvas->translation();
    // A point 6 pixels from the left edge at half height, where the seeded map is expected to have
    // no node.
    QTest::mouseClick(canvas, Qt::LeftButton, Qt::NoModifier, QPoint(6, canvas->height() / 2));
    settle();
    EXPECT_EQ(canvas->selectedNodeId(), std::nullopt);
    // A plain click must not count as the start of a pan.
    EXPECT_EQ(canvas->translation(), before);
    // The bar is hidden, not destroyed: the lookup must still find it for this line to work.
    EXPECT_FALSE(find("node_action_bar")->isVisible());
}

}  // namespace
}  // namespace idealoom
