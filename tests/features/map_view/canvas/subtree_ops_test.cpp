/*
 * Checks the functions that decide what dragging, cutting and pasting do to a node and everything
 * below it. The subtree order comes first, since drags, cuts and reparents build on it. A drag
 * then runs through its steps: startDrag records the members and their centres, the test sets the
 * offset, findDropTarget looks for a nearby node, and planDrop turns the outcome into a move, a
 * reparent or nothing. Sheets are short literal node lists whose listing order matters. Centres
 * are given by hand, and a node left out of them counts as not laid out.
 */
#include <gtest/gtest.h>

#include <QHash>
#include <QPointF>
#include <QSet>
#include <QString>
#include <QStringList>
#include <algorithm>
#include <optional>
#include <random>
#include <string>
#include <vector>

#include "document/layout/layout_fixture.h"
#include "features/map_view/canvas/canvas_samples.h"
#include "features/map_view/canvas/subtree_ops.h"

namespace idealoom {
namespace {

using canvas_samples::centresFor;
using canvas_samples::idsOf;
using canvas_samples::rowName;
using layout_samples::NodeSpec;
using layout_samples::sheet;

// Returns a reference into the list, so the list must outlive it. The id must be present, because
// the search result is dereferenced at once. If an id is listed twice, the first node wins.
const MindMapNode& nodeWithId(const ModelList<MindMapNode>& nodes, const QString& id) {
    return *std::find_if(nodes.begin(), nodes.end(), [&](const MindMapNode& node) { return node.id() == id; });
}

// The expected ids are compared as a list, so their order counts as much as their membership.
// gtest needs the names within a suite to be unique and made of letters, digits or underscores,
// which limits what name may hold here and in the other row types.
struct SubtreeRow {
    std::string name;
    std::vector<NodeSpec> nodes;
    QString start;
    QStringList expected;
};

class CollectSubtreeTest : public ::testing::TestWithParam<SubtreeRow> {};

TEST_P(CollectSubtreeTest, AddsDescendantsInTheOrderOfRepeatedPasses) {
    const SubtreeRow& row = GetParam();
    const SubtreeIds subtree = collectSubtree(row.start, sheet(row.nodes));
    EXPECT_EQ(subtree.ids(), row.expected);
    // Membership is asked for separately from the ordered list, so that the two answers of
    // SubtreeIds cannot drift apart unnoticed.
    for (const QString& id : row.expected)
        EXPECT_TRUE(subtree.contains(id)) << id.toStdString();
}

// The order comes from scanning the sheet again and again. With a2, a, a1, b listed and a as the
// start, the first pass meets a2 while its parent a1 is still outside, then takes a1 and b. The
// second pass takes a2, which gives a, a1, b, a2. The cycle rows make sure the scan ends: from a,
// b joins as a child of a, and a is already a member when it turns up as a child of b.
INSTANTIATE_TEST_SUITE_P(
    Rows, CollectSubtreeTest,
    ::testing::Values(
        SubtreeRow{"ParentsListedFirst",
                   {{.id = "r"}, {.id = "a", .parent = "r"}, {.id = "a1", .parent = "a"}, {.id = "b", .parent = "r"}},
                   "a",
                   {"a", "a1"}},
        SubtreeRow{"ChildListedBeforeItsParentWaitsForTheNextPass",
                   {{.id = "a2", .parent = "a1"}, {.id = "a"}, {.id = "a1", .parent = "a"}, {.id = "b", .parent = "a"}},
                   "a",
                   {"a", "a1", "b", "a2"}},
        SubtreeRow{"CollapsedNodesBelong",
                   {{.id = "a", .collapsed = true}, {.id = "a1", .parent = "a"}, {.id = "a11", .parent = "a1"}},
                   "a",
                   {"a", "a1", "a11"}},
        SubtreeRow{"LeafIsItsOwnSubtree", {{.id = "r"}, {.id = "a", .parent = "r"}}, "a", {"a"}},
        SubtreeRow{"UnknownIdStillStartsTheSet", {{.id = "r"}, {.id = "a", .parent = "r"}}, "zz", {"zz"}},
        SubtreeRow{"CycleAwayFromTheStartIsNotReached",
                   {{.id = "r"}, {.id = "x", .parent = "y"}, {.id = "y", .parent = "x"}},
                   "r",
                   {"r"}},
        SubtreeRow{"CycleThroughTheStartEnds",
                   {{.id = "a", .parent = "b"}, {.id = "b", .parent = "a"}},
                   "a",
                   {"a", "b"}},
        SubtreeRow{"RepeatedIdJoinsOnce",
                   {{.id = "a"}, {.id = "c", .parent = "a"}, {.id = "c", .parent = "a"}, {.id = "d", .parent = "c"}},
                   "a",
                   {"a", "c", "d"}}),
    rowName<SubtreeRow>);

// The passes as they read, quadratic on bad orders: the order every faster form must reproduce.
QStringList repeatedPasses(const QString& start, const ModelList<MindMapNode>& nodes) {
    // The start goes in without being looked up, so an id that is not on the sheet yields a list
    // holding just itself.
    QStringList order{start};
    QSet<QString> members{start};
    // A pass that adds nothing ends the loop. Every other pass adds at least one new id, so the
    // loop finishes even when parents form a cycle.
    for (bool added = true; added;) {
        added = false;
        for (const MindMapNode& node : nodes) {
            // The members grow during the pass, so a child listed after its parent joins in the
            // same pass, and one listed before it waits for the next. The last condition keeps a
            // repeated id from joining twice.
            if (node.parentId() && members.contains(*node.parentId()) && !members.contains(node.id())) {
                members.insert(node.id());
                order << node.id();
                added = true;
            }
        }
    }
    return order;
}

TEST(CollectSubtreeTest, MatchesRepeatedPassesOnShuffledTrees) {
    // The fixed seed makes the engine deliver the same numbers on every run, so a failing round
    // can be repeated. The standard does not fix how std::shuffle uses them, so another standard
    // library may list the nodes in another order.
    std::mt19937 random(20261215);
    for (int round = 0; round < 40; ++round) {
        std::vector<NodeSpec> specs{{.id = "n0"}};
        // Between 2 and 61 nodes. Each parent index is drawn below the node's own index, so the
        // nodes form one tree under n0 without cycles.
        const int count = 2 + int(random() % 60);
        for (int i = 1; i < count; ++i)
            specs.push_back({.id = QStringLiteral("n%1").arg(i), .parent = QStringLiteral("n%1").arg(random() % i)});
        // Without the shuffle every parent would stand before its children and a single adding
        // pass would do. Shuffled, children often come first, and that is where the order of a
        // faster method could differ.
        std::shuffle(specs.begin(), specs.end(), random);
        const auto nodes = sheet(specs);
        const QString start = QStringLiteral("n%1").arg(random() % count);
        EXPECT_EQ(collectSubtree(start, nodes).ids(), repeatedPasses(start, nodes)) << "round " << round;
    }
}

TEST(CutSubtreeTest, HidesTheCutSubtreeAndOtherwiseHandsTheListBack) {
    const auto nodes = sheet({{.id = "r"},
                              {.id = "a", .parent = "r"},
                              {.id = "b", .parent = "r"},
                              {.id = "a1", .parent = "a"},
                              {.id = "c", .parent = "b"}});
    // With no cut, or with a cut id that is not on the sheet, the result must pass isSameList, a
    // stricter demand than equal ids.
    EXPECT_TRUE(withoutCutSubtree(nodes, std::nullopt).isSameList(nodes));
    EXPECT_TRUE(withoutCutSubtree(nodes, QStringLiteral("gone")).isSameList(nodes));
    // a1 goes with its parent a although b stands between them in the list, and the remaining
    // nodes keep their order.
    EXPECT_EQ(idsOf(withoutCutSubtree(nodes, QStringLiteral("a"))), QStringList({"r", "b", "c"}));
}

TEST(RootRuleTest, TheRootPansInsteadOfDraggingAndCannotBeCut) {
    // Both rules take just two ids, the node's and the root's, so the answers do not depend on
    // what the sheet holds.
    EXPECT_FALSE(dragStartsNodeDrag("root", "root"));
    EXPECT_TRUE(dragStartsNodeDrag("a", "root"));
    EXPECT_FALSE(canCutNode("root", "root"));
    EXPECT_TRUE(canCutNode("a", "root"));
}

// t1 and t2 are candidates 100 apart; d is dragged with its child d1; hidden has no centre.
ModelList<MindMapNode> dropSheet() {
    return sheet({{.id = "r"},
                  {.id = "t1", .parent = "r"},
                  {.id = "t2", .parent = "r"},
                  {.id = "hidden", .parent = "r"},
                  {.id = "d", .parent = "r"},
                  {.id = "d1", .parent = "d"}});
}

// A dragged node's place is its own centre plus the offset. From d at (1000, 1300), an offset of
// (200, -300) leads to (1200, 1000), midway between t1 and t2.
const QHash<QString, QPointF> dropCentres{
    {"r", {1000, 1000}}, {"t1", {1200, 950}}, {"t2", {1200, 1050}}, {"d", {1000, 1300}}, {"d1", {1150, 1300}}};

struct DropTargetRow {
    std::string name;
    QString dragged;
    QPointF offset;
    std::optional<QString> expected;
};

class DropTargetTest : public ::testing::TestWithParam<DropTargetRow> {};

TEST_P(DropTargetTest, FindsTheNearestOtherNodeStrictlyWithinEighty) {
    const DropTargetRow& row = GetParam();
    const auto nodes = dropSheet();
    NodeDrag drag = startDrag(nodeWithId(nodes, row.dragged), nodes, centresFor(nodes, dropCentres));
    // The offset is set by hand after startDrag, which begins at zero, so each row controls the
    // place exactly.
    drag.offset = row.offset;
    EXPECT_EQ(findDropTarget(drag, "r"), row.expected);
}

// The distance is measured from the moved centre and must be below 80. An offset of (200, -429.9)
// puts d at (1200, 870.1), 79.9 from t1, while -430 makes it exactly 80 and finds nothing. At
// (200, -270) t1 is 80 away and t2 only 20, so t2 wins. An offset of (150, 0) lands exactly on d1,
// which is skipped as part of the dragged subtree. (-1000, -1300) leads to the origin, where
// hidden would be found if a missing centre were read as (0, 0).
INSTANTIATE_TEST_SUITE_P(
    Rows, DropTargetTest,
    ::testing::Values(
        DropTargetRow{"JustInsideEighty", "d", QPointF(200, -429.9), QStringLiteral("t1")},
        DropTargetRow{"AtExactlyEighty", "d", QPointF(200, -430), std::nullopt},
        DropTargetRow{"NearestOfTwo", "d", QPointF(200, -270), QStringLiteral("t2")},
        DropTargetRow{"EqualDistanceGoesToTheEarlierNode", "d", QPointF(200, -300), QStringLiteral("t1")},
        DropTargetRow{"OwnChildIsSkipped", "d", QPointF(150, 0), std::nullopt},
        DropTargetRow{"ItselfIsSkipped", "d", QPointF(1, 1), std::nullopt},
        DropTargetRow{"NodeWithoutCentreIsNotAtTheOrigin", "d", QPointF(-1000, -1300), std::nullopt},
        DropTargetRow{"RootCanBeATarget", "d", QPointF(0, -300), QStringLiteral("r")},
        DropTargetRow{"DraggedChildMayLandOnAnyOtherNode", "d1", QPointF(50, -200), QStringLiteral("t2")},
        DropTargetRow{"TheRootNeverDrops", "r", QPointF(200, -50), std::nullopt}),
    rowName<DropTargetRow>);

TEST(DropTargetTest, NoDragNoTargetAndADraggedNodeWithoutCentreStartsAtTheOrigin) {
    EXPECT_EQ(findDropTarget(std::nullopt, "r"), std::nullopt);

    const auto nodes = dropSheet();
    NodeDrag drag = startDrag(nodeWithId(nodes, "hidden"), nodes, centresFor(nodes, dropCentres));
    // hidden has no centre, so its place is the offset itself, (1190, 1040). That is about 14 from
    // t2 and about 91 from t1.
    drag.offset = QPointF(1190, 1040);
    EXPECT_EQ(findDropTarget(drag, "r"), QStringLiteral("t2"));
}

struct DragScaleRow {
    std::string name;
    double viewScale;
    QPointF screenDelta;
    QPointF expectedOffset;
};

class DragOffsetTest : public ::testing::TestWithParam<DragScaleRow> {};

TEST_P(DragOffsetTest, ScreenPixelsBecomeSceneUnits) {
    const DragScaleRow& row = GetParam();
    // Starting from (5, 5) rather than zero shows that each step adds to the offset so far. Screen
    // distances are divided by the view scale: 100 pixels at scale 2 are 50 scene units, so the
    // result is (55, 5).
    EXPECT_EQ(dragOffsetAfter(QPointF(5, 5), row.screenDelta, row.viewScale), QPointF(5, 5) + row.expectedOffset);
}

// A scale of 0 has no usable quotient, so that row expects the earlier offset unchanged instead of
// an infinite one.
INSTANTIATE_TEST_SUITE_P(Rows, DragOffsetTest,
                         ::testing::Values(DragScaleRow{"ZoomTwoHalves", 2.0, {100, 0}, {50, 0}},
                                           DragScaleRow{"ZoomHalfDoubles", 0.5, {0, -30}, {0, -60}},
                                           DragScaleRow{"ZoomOneKeeps", 1.0, {7, 9}, {7, 9}},
                                           DragScaleRow{"BrokenScaleMovesNothing", 0.0, {7, 9}, {0, 0}}),
                         rowName<DragScaleRow>);

TEST(DragStartTest, RemembersTheLaidOutMembersOfTheSubtreeInOrder) {
    const auto nodes = sheet({{.id = "r"},
                              {.id = "d", .parent = "r", .collapsed = true},
                              {.id = "d1", .parent = "d"},
                              {.id = "d2", .parent = "d"}});
    // Only r and d get centres. d1 and d2 still belong to the subtree, but they have no start
    // position to move from.
    const NodeDrag drag = startDrag(nodeWithId(nodes, "d"), nodes, centresFor(nodes, {{"r", {0, 0}}, {"d", {50, 60}}}));
    EXPECT_EQ(drag.nodeId, "d");
    EXPECT_EQ(drag.subtree.ids(), QStringList({"d", "d1", "d2"}));
    ASSERT_EQ(drag.startPositions.size(), 1u);
    EXPECT_EQ(drag.startPositions[0].first, "d");
    EXPECT_EQ(drag.offset, QPointF());
}

// gtest builds a new fixture for each test, and the members are const, so the tests share no
// changes.
class DropPlanTest : public ::testing::Test {
protected:
    // d has a stored position, d1 none, d2 is hidden below a collapsed d1.
    const ModelList<MindMapNode> nodes = sheet({{.id = "r"},
                                                {.id = "p", .parent = "r"},
                                                {.id = "d", .parent = "p", .x = 40, .y = -10},
                                                {.id = "d1", .parent = "d", .collapsed = true},
                                                {.id = "d2", .parent = "d1"},
                                                {.id = "other", .parent = "r"}});
    // Initialised from nodes, so it must stay declared after it. d2 is left out and therefore
    // counts as not laid out.
    const NodeCentres centres =
        centresFor(nodes, {{"r", {300, 300}}, {"p", {500, 300}}, {"d", {700, 300}}, {"d1", {900, 300}},
                           {"other", {500, 500}}});

    NodeDrag dragOfD(QPointF offset) const {
        NodeDrag drag = startDrag(nodeWithId(nodes, "d"), nodes, centres);
        drag.offset = offset;
        return drag;
    }
};

TEST_F(DropPlanTest, DropOnNothingPinsEveryLaidOutMemberRelativeToTheRoot) {
    // Positions are stored relative to the root's centre, (300, 300). d goes from (700, 300) by
    // (10, 20) to (710, 320), which is stored as (410, 20), and d1 from (900, 300) ends as (610,
    // 20). d2 has no centre and gets no entry.
    const DropPlan plan = planDrop(dragOfD({10, 20}), std::nullopt, nodeWithId(nodes, "d"), nodes, centres, "r");
    EXPECT_EQ(plan.kind, DropKind::move);
    ASSERT_EQ(plan.entries.size(), 2u);
    EXPECT_EQ(plan.entries[0].node.id(), "d");
    EXPECT_EQ(QPointF(plan.entries[0].newX, plan.entries[0].newY), QPointF(410, 20));
    EXPECT_EQ(plan.entries[0].oldX, 40);
    EXPECT_EQ(plan.entries[0].oldY, -10);
    EXPECT_EQ(plan.entries[1].node.id(), "d1");
    EXPECT_EQ(QPointF(plan.entries[1].newX, plan.entries[1].newY), QPointF(610, 20));
    // The old values stay empty for a node that had no stored position, which keeps it apart from
    // one stored at 0.
    EXPECT_EQ(plan.entries[1].oldX, std::nullopt);
    EXPECT_EQ(plan.entries[1].oldY, std::nullopt);
}

TEST_F(DropPlanTest, DropOntoTheCurrentParentIsAMoveNotAReparent) {
    // The offset brings d to (505, 305), close to p. As p is already its parent, there is nothing
    // to reparent, and d and d1 get new positions as in a drop on nothing.
    const DropPlan plan = planDrop(dragOfD({-195, 5}), QStringLiteral("p"), nodeWithId(nodes, "d"), nodes, centres, "r");
    EXPECT_EQ(plan.kind, DropKind::move);
    EXPECT_EQ(plan.entries.size(), 2u);
}

TEST_F(DropPlanTest, DropOntoAnotherNodeReparentsTheWholeSubtreeDraggedNodeFirst) {
    const DropPlan plan =
        planDrop(dragOfD({-200, 200}), QStringLiteral("other"), nodeWithId(nodes, "d"), nodes, centres, "r");
    EXPECT_EQ(plan.kind, DropKind::reparent);
    EXPECT_EQ(plan.newParentId, "other");
    // Unlike the entries of a move, the moved nodes include d2, because reparenting takes the
    // subtree with or without centres.
    EXPECT_EQ(idsOf(plan.movedNodes), QStringList({"d", "d1", "d2"}));
    EXPECT_TRUE(plan.entries.empty());
}

TEST_F(DropPlanTest, WithoutARootCentreThePositionsAreTakenFromTheLayoutFrame) {
    // With no root centre, a fixed frame origin is subtracted instead. The expected values put it
    // at (3000, 3000): d at (3100, 2900) with no offset becomes (100, -100).
    const NodeCentres noRoot = centresFor(nodes, {{"d", {3100, 2900}}});
    const NodeDrag drag = startDrag(nodeWithId(nodes, "d"), nodes, noRoot);
    const auto entries = dropEntries(drag, nodes, noRoot, "r");
    ASSERT_EQ(entries.size(), 1u);
    EXPECT_EQ(QPointF(entries[0].newX, entries[0].newY), QPointF(100, -100));
}

TEST_F(DropPlanTest, ANodeThatVanishedDuringTheDragWritesNothing) {
    const NodeDrag drag = dragOfD({10, 10});
    // The drag and the centres still know d, but the reloaded sheet does not. planDrop must go by
    // the list it is given, or it would write entries for deleted nodes.
    const auto reloaded = sheet({{.id = "r"}, {.id = "p", .parent = "r"}, {.id = "other", .parent = "r"}});
    const DropPlan plan = planDrop(drag, std::nullopt, nodeWithId(nodes, "d"), reloaded, centres, "r");
    EXPECT_EQ(plan.kind, DropKind::none);
    EXPECT_TRUE(plan.entries.empty());
}

TEST_F(DropPlanTest, ATargetThatIsGoneOrNowBelowTheDraggedNodeIsRefused) {
    const NodeDrag drag = dragOfD({-200, 200});
    const MindMapNode& d = nodeWithId(nodes, "d");

    const auto targetDeleted = sheet({{.id = "r"},
                                      {.id = "p", .parent = "r"},
                                      {.id = "d", .parent = "p"},
                                      {.id = "d1", .parent = "d"}});
    EXPECT_EQ(planDrop(drag, QStringLiteral("other"), d, targetDeleted, centres, "r").kind, DropKind::none);

    // other was free when the drag began and now hangs below d1. Accepting it would make d a child
    // of its own descendant and close a cycle. The subtree remembered by the drag does not contain
    // other, so the check has to use the current list.
    const auto targetMovedBelow = sheet({{.id = "r"},
                                         {.id = "p", .parent = "r"},
                                         {.id = "d", .parent = "p"},
                                         {.id = "d1", .parent = "d"},
                                         {.id = "other", .parent = "d1"}});
    EXPECT_EQ(planDrop(drag, QStringLiteral("other"), d, targetMovedBelow, centres, "r").kind, DropKind::none);

    // Here the target still exists and the dragged node is gone, so checking the target alone
    // would not be enough.
    const auto draggedDeleted = sheet({{.id = "r"}, {.id = "p", .parent = "r"}, {.id = "other", .parent = "r"}});
    EXPECT_EQ(planDrop(drag, QStringLiteral("other"), d, draggedDeleted, centres, "r").kind, DropKind::none);
}

TEST_F(DropPlanTest, ARootDragThatReachesTheDropWritesNothing) {
    // dragStartsNodeDrag already refuses such a drag. planDrop must refuse the root as well, for a
    // drag that was built without asking it.
    const NodeDrag drag = startDrag(nodeWithId(nodes, "r"), nodes, centres);
    const DropPlan plan = planDrop(drag, std::nullopt, nodeWithId(nodes, "r"), nodes, centres, "r");
    EXPECT_EQ(plan.kind, DropKind::none);
    EXPECT_TRUE(plan.entries.empty());
}

TEST(MovedNodesTest, KeepsSubtreeOrderAndOnlyNodesStillOnTheSheet) {
    const auto before = sheet({{.id = "c"}, {.id = "c1", .parent = "c"}, {.id = "c2", .parent = "c"}});
    const SubtreeIds subtree = collectSubtree("c", before);
    // The later sheet lists c2 before c and has lost c1. The result follows the remembered order
    // c, c1, c2 without the lost node, so the top of the subtree still comes first.
    const auto after = sheet({{.id = "c2", .parent = "c"}, {.id = "c"}});
    EXPECT_EQ(idsOf(movedNodesForReparent(subtree, after)), QStringList({"c", "c2"}));
}

struct PasteRow {
    std::string name;
    std::optional<QString> cut;
    QString target;
    bool offered;
};

class PasteTest : public ::testing::TestWithParam<PasteRow> {};

// Pasting into the present parent would change nothing, and pasting into the cut subtree would
// make a cycle. A cut id that is no longer on the sheet counts as nothing to paste.
TEST_P(PasteTest, OffersPasteOnlyOutsideTheCutSubtreeAndItsParent) {
    const PasteRow& row = GetParam();
    const auto nodes = sheet({{.id = "r"},
                              {.id = "a", .parent = "r"},
                              {.id = "a1", .parent = "a"},
                              {.id = "a11", .parent = "a1"},
                              {.id = "b", .parent = "r"},
                              {.id = "b1", .parent = "b"}});
    EXPECT_EQ(canPasteInto(row.cut, nodeWithId(nodes, row.target), nodes), row.offered);
}

// Only the direct parent is excluded, not every ancestor: with a1 cut, a is refused but r, one
// level higher, is offered. With a cut, r is the parent and is refused.
INSTANTIATE_TEST_SUITE_P(Rows, PasteTest,
                         ::testing::Values(PasteRow{"NothingCut", std::nullopt, "b", false},
                                           PasteRow{"CutNodeNoLongerOnTheSheet", QStringLiteral("gone"), "b", false},
                                           PasteRow{"IntoTheCutNodesParent", QStringLiteral("a1"), "a", false},
                                           PasteRow{"IntoTheCutNodeItself", QStringLiteral("a1"), "a1", false},
                                           PasteRow{"IntoADescendant", QStringLiteral("a"), "a11", false},
                                           PasteRow{"IntoTheRootWhenNotTheParent", QStringLiteral("a1"), "r", true},
                                           PasteRow{"IntoTheRootWhenTheParent", QStringLiteral("a"), "r", false},
                                           PasteRow{"IntoAnotherBranch", QStringLiteral("a"), "b1", true}),
                         rowName<PasteRow>);

}  // namespace
}  // namespace idealoom
