/*
 * Plays a user's edits on the canvas, by keys, mouse, menus and dialogs, and checks what each one
 * leaves in the stored columns and often on the screen as well. Most of the edits are rows of one
 * table: a row pairs a function that performs the gesture with one that checks its outcome, and a
 * single parameterized test runs every row. A separate fixture covers a property that takes
 * several edits in a row to show, the vertical order of siblings through a drag, a restyle, its
 * undo and its redo.
 */
#include <gtest/gtest.h>

#include <algorithm>

#include "features/map_view/canvas/canvas_flow_fixture.h"

namespace idealoom {
namespace {

using testing::CanvasFlowStepTest;
using testing::CanvasFlowTest;
using testing::FlowStep;

// The table is built while the tests are registered, when no fixture object exists yet. So the
// lambdas capture nothing and get the running fixture as their argument.
std::vector<FlowStep> flowSteps() {
    return {
        {"AddChildWithTab",
         [](CanvasFlowTest& t) {
             t.clickNode("node-b");
             t.key(Qt::Key_Tab);
             t.type("edit_node_field", "Fresh idea");
             t.save();
         },
         [](CanvasFlowTest& t) {
             // A failed ASSERT leaves only this lambda, which is enough to keep the empty id from
             // being dereferenced below.
             const auto id = t.newNodeId();
             ASSERT_TRUE(id.has_value());
             EXPECT_EQ(t.column(*id, "parent_id").toText(), "node-b");
             EXPECT_TRUE(t.canvas->nodeRectOnScreen(*id).has_value());
             EXPECT_EQ(t.canvas->selectedNodeId(), std::optional<QString>("node-b")) << "adding keeps the selection";
         },
         {},
         "Add child node"},
        {"RenameWithF2",
         [](CanvasFlowTest& t) {
             t.clickNode("node-a");
             t.key(Qt::Key_F2);
             t.type("edit_node_field", "Renamed branch");
             t.save();
         },
         [](CanvasFlowTest& t) { EXPECT_EQ(t.text("node-a"), "Renamed branch"); },
         {"node-a"},
         "Rename node"},
        {"RenameByDoubleClick",
         [](CanvasFlowTest& t) {
             t.doubleClickNode("node-b1");
             t.type("edit_node_field", "Twice clicked");
             t.save();
         },
         [](CanvasFlowTest& t) { EXPECT_EQ(t.text("node-b1"), "Twice clicked"); },
         {"node-b1"},
         "Rename node"},
        {"NoteFromTheContextMenu",
         [](CanvasFlowTest& t) {
             t.rightClick("node-a2");
             EXPECT_EQ(t.canvas->selectedNodeId(), std::optional<QString>("node-a2")) << "the menu selects first";
             t.chooseFromMenu("note");
             t.type("edit_note_field", "Remember this");
             t.save();
         },
         [](CanvasFlowTest& t) { EXPECT_EQ(t.column("node-a2", "note_html").toText(), "<p>Remember this</p>"); },
         {"node-a2"},
         "Update note"},
        {"LinkFromTheActionBar",
         [](CanvasFlowTest& t) {
             t.clickNode("node-a1");
             t.chooseManualEdit("manual-edits-link-item");
             // Typed with two spaces on either side: the check wants the link stored without them.
             t.type("edit_link_field", "  https://example.org/plan  ");
             t.save();
         },
         [](CanvasFlowTest& t) { EXPECT_EQ(t.column("node-a1", "link").toText(), "https://example.org/plan"); },
         {},
         "Set link"},
        {"TagsFromTheContextMenu",
         [](CanvasFlowTest& t) {
             t.rightClick("node-b");
             t.chooseFromMenu("tags");
             // A comma and a line break both separate tags. The three entries typed here, alpha,
             // beta and alpha, are stored as two, in the order of their first appearance.
             t.type("edit_tags_field", "alpha, beta\nalpha");
             t.save();
         },
         [](CanvasFlowTest& t) { EXPECT_EQ(t.column("node-b", "tags_json").toText(), R"(["alpha","beta"])"); },
         {},
         "Update tags"},
        {"AttributesFromTheActionBar",
         [](CanvasFlowTest& t) {
             t.clickNode("node-b1");
             t.chooseManualEdit("manual-edits-attributes-item");
             // One attribute per line, split at the colon. "status" has no colon and is kept as a
             // key with an empty value rather than dropped.
             t.type("edit_attributes_field", "owner: Ann\nstatus");
             t.save();
         },
         [](CanvasFlowTest& t) {
             EXPECT_EQ(t.column("node-b1", "attributes_json").toText(),
                       R"([{"key":"owner","value":"Ann"},{"key":"status","value":""}])");
         },
         {},
         "Update attributes"},
        {"CollapseFromTheActionBar",
         [](CanvasFlowTest& t) {
             t.clickNode("node-a");
             t.clickWidget("action_bar_toggle_collapse");
         },
         [](CanvasFlowTest& t) {
             EXPECT_EQ(t.column("node-a", "collapsed").toInteger(), 1);
             // A node hidden under a collapsed ancestor has no rectangle at all, not an empty one.
             EXPECT_FALSE(t.canvas->nodeRectOnScreen("node-a1").has_value());
         },
         {},
         nullptr},
        {"DeleteWithItsChildrenByTheDeleteKey",
         [](CanvasFlowTest& t) {
             t.clickNode("node-b");
             t.key(Qt::Key_Delete);
             t.clickWidget("dialog_confirm");
         },
         [](CanvasFlowTest& t) {
             EXPECT_TRUE(t.column("node-b", "id").isNull());
             // The child was never selected itself; its row has to go along with its parent's.
             EXPECT_TRUE(t.column("node-b1", "id").isNull());
             EXPECT_EQ(t.canvas->selectedNodeId(), std::nullopt);
         },
         {},
         "Delete node"},
        {"RealignChildrenFromTheContextMenu",
         [](CanvasFlowTest& t) {
             t.rightClick("node-root");
             t.chooseFromMenu("realign_children");
         },
         [](CanvasFlowTest& t) {
             // The root keeps its place; every descendant is placed anew.
             EXPECT_DOUBLE_EQ(t.column("node-root", "position_x").toReal(), 0);
             EXPECT_NE(t.column("node-a1", "position_y").toReal(), -60);
         },
         {},
         "Realign children"},
        {"DragToANewPlace",
         [](CanvasFlowTest& t) { t.drag(t.centreOf("node-b1"), QPoint(40, 90)); },
         [](CanvasFlowTest& t) { EXPECT_NE(t.column("node-b1", "position_y").toReal(), 40); },
         {},
         "Move node"},
        {"DragOntoAnotherParent",
         [](CanvasFlowTest& t) {
             const QPoint from = t.centreOf("node-b1");
             // The second argument is an offset from the start, not a target, hence the
             // subtraction: the drop lands on the centre of node-a1.
             t.drag(from, t.centreOf("node-a1") - from);
         },
         [](CanvasFlowTest& t) { EXPECT_EQ(t.column("node-b1", "parent_id").toText(), "node-a1"); },
         {},
         "Reparent node"},
        {"CutAndPasteWithTheKeys",
         [](CanvasFlowTest& t) {
             t.clickNode("node-b");
             t.key(Qt::Key_X, Qt::ControlModifier);
             t.clickNode("node-a2");
             // The paste goes under the node selected at that moment, so node-a2 has to be clicked
             // between the two keys.
             t.key(Qt::Key_V, Qt::ControlModifier);
         },
         [](CanvasFlowTest& t) {
             EXPECT_EQ(t.column("node-b", "parent_id").toText(), "node-a2");
             // The cut branch moves whole: node-b keeps its id, and its child still hangs from it.
             EXPECT_EQ(t.column("node-b1", "parent_id").toText(), "node-b");
         },
         {},
         "Reparent node"},
    };
}

TEST_P(CanvasFlowStepTest, TheDatabaseHoldsWhatTheScreenShowsAfterTheStepItsUndoAndItsRedo) { runStep(); }

// The row's name becomes the last part of the test's name, so it must be unique in the table and
// hold only letters, digits and underscores.
INSTANTIATE_TEST_SUITE_P(AsAUser, CanvasFlowStepTest, ::testing::ValuesIn(flowSteps()),
                         [](const auto& caseInfo) { return std::string(caseInfo.param.name); });

class RestyleOrderTest : public CanvasFlowTest {
protected:
    // Sorts a copy of the ids by the height of their centres on screen, so a result equal to the
    // argument means the order given is the one shown. Boxes at equal heights keep the order
    // given. Every id must be visible, as the rectangles are dereferenced unchecked.
    QStringList topToBottom(QStringList ids) {
        std::stable_sort(ids.begin(), ids.end(), [this](const QString& x, const QString& y) {
            return canvas->nodeRectOnScreen(x)->center().y() < canvas->nodeRectOnScreen(y)->center().y();
        });
        return ids;
    }
};

// Restyling "Budget" as an oval once moved its child "Hotels" from last to first, and undo and
// redo toggled it: a style change re-places the sibling group but never changes the order of
// any nodes. A drag above its sibling moves a child on screen, not in the sheet's list, which
// the placement of a re-placed group follows.
TEST_F(RestyleOrderTest, RestylingTheParentKeepsTheOrderOfItsChildren) {
    // Well clear of every other node, so that the drop is a move.
    drag(centreOf("node-a2"), QPoint(0, int(-140 * canvas->scale())));
    // The order the drag has to produce. It is asserted before going on, since the later checks
    // would prove nothing about a dragged child if the drag had not put node-a2 on top.
    const QStringList children{"node-a2", "node-a1"};
    ASSERT_EQ(topToBottom(children), children) << "after the drag";
    const QStringList branches{"node-a", "node-b"};
    ASSERT_EQ(topToBottom(branches), branches);

    clickNode("node-a");
    clickWidget("action_bar_style");
    clickWidget("style_shape_oval");
    clickWidget("style_apply");
    // Without this, a restyle that never took effect would pass the order checks below.
    ASSERT_TRUE(column("node-a", "style_json").toText().contains("oval"));
    EXPECT_EQ(topToBottom(children), children) << "after the restyle";
    EXPECT_EQ(topToBottom(branches), branches);
    // Takes back the restyle alone: had the drag been undone too, node-a2 would no longer be above
    // node-a1.
    key(Qt::Key_Z, Qt::ControlModifier);
    EXPECT_EQ(topToBottom(children), children) << "after its undo";
    key(Qt::Key_Y, Qt::ControlModifier);
    EXPECT_EQ(topToBottom(children), children) << "after its redo";
    EXPECT_EQ(topToBottom(branches), branches);
    expectScreenMatchesDatabase();
}

}  // namespace
}  // namespace idealoom
