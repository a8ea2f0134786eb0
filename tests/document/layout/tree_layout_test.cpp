/*
 * Checks how a flat list of parent-linked nodes becomes centre points and a canvas size, and how a
 * root's one-sided children are split over two sides. Cases describe nodes as NodeSpec entries,
 * turn them into a list with sheet, and hand that to TreeLayout with a source of box sizes. Tests
 * of exact coordinates use fixedSizes, so the arithmetic can be followed by hand; tests about
 * which nodes appear, or their relative order, use testMetrics. Most coordinates are compared as
 * offsets from the root's centre. Two parameterised tables cover folding and balancing, where one
 * sheet shape serves many rows.
 */
#include <gtest/gtest.h>

#include <QPointF>
#include <QSizeF>
#include <QStringList>
#include <string>
#include <vector>

#include "core/logging/logger.h"
#include "document/layout/layout_fixture.h"
#include "document/layout/tree_layout.h"

namespace idealoom {
namespace {

using layout_samples::fixedSizes;
using layout_samples::NodeSpec;
using layout_samples::sheet;
using layout_samples::testMetrics;

// With these two boxes and the horizontal gap of 60, a child's centre lies 60 + 60 + 40 = 160 from
// the root's. Many expected values below rest on that sum, so changing either box means reworking
// them.
const QSizeF rootBox(120, 40);
// Two leaves of this height with the vertical gap of 18 fill 28 + 18 + 28 = 74, which puts their
// centres 23 above and 23 below the parent's.
const QSizeF childBox(80, 28);

// Positions relative to the root's centre, so cases read in the un-normalised frame's offsets.
QPointF offset(const LayoutResult& result, const QString& id, const QString& rootId = QStringLiteral("root")) {
    // Subtracting the root cancels the shift that moves the whole drawing onto the canvas. In the
    // two-child example, node a at (300, 140) minus the root at (140, 163) gives (160, -23).
    return result.positions.value(id) - result.positions.value(rootId);
}

TEST(TreeLayoutTest, WorkedExampleOfTwoRightChildren) {
    const auto nodes = sheet({{.id = "root"}, {.id = "a", .parent = "root"}, {.id = "b", .parent = "root"}});
    const auto result =
        TreeLayout::compute(nodes, "root", fixedSizes({{"root", rootBox}, {"a", childBox}, {"b", childBox}}));
    // The margin of 140 runs from the outermost centres, not from box edges. The leftmost centre
    // is the root's, so its x is 140; the topmost is a's, 23 higher, so the root's y is 140 + 23 =
    // 163.
    EXPECT_EQ(result.positions.value("root"), QPointF(140, 163));
    EXPECT_EQ(result.positions.value("a"), QPointF(300, 140));
    EXPECT_EQ(result.positions.value("b"), QPointF(300, 186));
    // The far margin is counted from centres as well: 300 + 140 = 440 wide and 186 + 140 = 326
    // high.
    EXPECT_EQ(result.size, QSizeF(440, 326));
}

TEST(TreeLayoutTest, SheetOfOnlyTheRootSitsAtTheMargin) {
    // The metrics can be any here: with a single centre the canvas is 140 on each side of it,
    // whatever size the root's box has.
    const auto result = TreeLayout::compute(sheet({{.id = "root"}}), "root", testMetrics());
    EXPECT_EQ(result.positions.size(), 1);
    EXPECT_EQ(result.positions.value("root"), QPointF(140, 140));
    EXPECT_EQ(result.size, QSizeF(280, 280));
}

TEST(TreeLayoutTest, EmptySheetHasTheDefaultCanvas) {
    // With nothing to place, the size is a fixed fallback and not the 280 by 280 that two margins
    // alone would give.
    const auto result = TreeLayout::compute({}, "root", testMetrics());
    EXPECT_TRUE(result.positions.isEmpty());
    EXPECT_EQ(result.size, QSizeF(800, 600));
}

TEST(TreeLayoutTest, UnknownRootIdLaysOutTheFirstNodeAsRoot) {
    const auto nodes = sheet({{.id = "first"}, {.id = "a", .parent = "first"}});
    const NodeMetrics metrics = testMetrics();
    const auto result = TreeLayout::compute(nodes, "missing", metrics);
    const double rootWidth = metrics.measure(nodes[0], true).width();
    const double childWidth = metrics.measure(nodes[1], false).width();
    // Guards the check after it: if a node measured the same as root and as non-root, the expected
    // x could not show that the first node was really measured as the root.
    EXPECT_NE(rootWidth, metrics.measure(nodes[0], false).width());
    EXPECT_DOUBLE_EQ(offset(result, "a", "first").x(), rootWidth / 2 + 60 + childWidth / 2);
}

TEST(TreeLayoutTest, LeftSideChildrenMirrorTheRightGroup) {
    const auto nodes = sheet({{.id = "root"},
                              {.id = "r", .parent = "root"},
                              {.id = "l", .parent = "root", .side = PositionSide::topOrLeft}});
    // Each side is centred on the root by itself, so the two children both sit at height 0 instead
    // of sharing one stack.
    const auto result =
        TreeLayout::compute(nodes, "root", fixedSizes({{"root", rootBox}, {"r", childBox}, {"l", childBox}}));
    EXPECT_EQ(offset(result, "r"), QPointF(160, 0));
    EXPECT_EQ(offset(result, "l"), QPointF(-160, 0));
}

TEST(TreeLayoutTest, CollapsedNodeTakesOnlyTheRoomOfItsOwnBox) {
    const auto nodes = sheet({{.id = "root"},
                              {.id = "folded", .parent = "root", .collapsed = true},
                              {.id = "h1", .parent = "folded"},
                              {.id = "h2", .parent = "folded"},
                              {.id = "h3", .parent = "folded"},
                              {.id = "next", .parent = "root"}});
    QHash<QString, QSizeF> sizes{{"root", rootBox}};
    for (const char* id : {"folded", "h1", "h2", "h3", "next"})
        sizes.insert(id, childBox);
    const auto result = TreeLayout::compute(nodes, "root", fixedSizes(sizes));
    // Slots 28 and 28, as two leaves: the hidden subtree of 3 × 28 + 2 × 18 leaves no gap.
    EXPECT_EQ(offset(result, "folded"), QPointF(160, -23));
    // This is the line that tells the two outcomes apart. Unfolded, the first slot would be 120
    // high and the group 166, putting this node at -83 + 120 + 18 + 14 = 69, while the first
    // sibling's centre would still be at -23.
    EXPECT_EQ(offset(result, "next"), QPointF(160, 23));
    // Hidden nodes must have no entry at all, as opposed to being stacked on their folded
    // ancestor.
    for (const char* hidden : {"h1", "h2", "h3"})
        EXPECT_FALSE(result.positions.contains(hidden)) << hidden;
}

TEST(TreeLayoutTest, CollapsedGrandchildDoesNotWidenItsParentsSlot) {
    const auto nodes = sheet({{.id = "root"},
                              {.id = "branch", .parent = "root"},
                              {.id = "folded", .parent = "branch", .collapsed = true},
                              {.id = "h1", .parent = "folded"},
                              {.id = "h2", .parent = "folded"},
                              {.id = "next", .parent = "root"}});
    QHash<QString, QSizeF> sizes{{"root", rootBox}};
    for (const char* id : {"branch", "folded", "h1", "h2", "next"})
        sizes.insert(id, childBox);
    const auto result = TreeLayout::compute(nodes, "root", fixedSizes(sizes));
    EXPECT_EQ(offset(result, "branch"), QPointF(160, -23));
    // As in the previous case, the second sibling carries the proof: with the two hidden leaves
    // counted, the branch's slot would be 74 high and this node would sit at 46.
    EXPECT_EQ(offset(result, "next"), QPointF(160, 23));
}

TEST(TreeLayoutTest, UnpinnedSiblingGoesBelowThePinnedSubtree) {
    const auto nodes = sheet({{.id = "root"},
                              {.id = "pinned", .parent = "root", .x = 200.0, .y = 100.0},
                              {.id = "under", .parent = "pinned"},
                              {.id = "free", .parent = "root"}});
    const auto result = TreeLayout::compute(
        nodes, "root",
        fixedSizes({{"root", rootBox}, {"pinned", childBox}, {"under", QSizeF(80, 60)}, {"free", childBox}}));
    EXPECT_EQ(offset(result, "pinned"), QPointF(200, 100));
    // The pinned node's child is centred on it: bottom 100 + 30, so the free sibling starts at 148.
    EXPECT_EQ(offset(result, "under"), QPointF(200 + 40 + 60 + 40, 100));
    // The slot reaches as far as the pinned node's taller child. Measured from the pinned box
    // alone, whose bottom is at 114, the free sibling would be centred at 114 + 18 + 14 = 146
    // instead of 162.
    EXPECT_EQ(offset(result, "free"), QPointF(160, 148 + 14));
}

TEST(TreeLayoutTest, NodePinnedOnTheFarSideSendsItsChildrenThatWay) {
    const auto nodes = sheet({{.id = "root"},
                              {.id = "pinned", .parent = "root", .x = -300.0, .y = 0.0},
                              {.id = "child", .parent = "pinned"}});
    const auto result =
        TreeLayout::compute(nodes, "root", fixedSizes({{"root", rootBox}, {"pinned", childBox}, {"child", childBox}}));
    // Neither node names a side, and an unpinned node without one goes right. The negative stored
    // x alone turns the branch, so the gap and half widths are subtracted.
    EXPECT_EQ(offset(result, "child"), QPointF(-300 - 40 - 60 - 40, 0));
}

TEST(TreeLayoutTest, RootKeepsTheCentreWhateverItsStoredPosition) {
    const auto nodes = sheet({{.id = "root", .x = 500.0, .y = 500.0}, {.id = "a", .parent = "root"}});
    const auto result = TreeLayout::compute(nodes, "root", fixedSizes({{"root", rootBox}, {"a", childBox}}));
    // The stored 500, 500 counts for nothing: the child keeps the ordinary automatic offset from
    // the root.
    EXPECT_EQ(offset(result, "a"), QPointF(160, 0));
}

TEST(TreeLayoutTest, UnpositionedFloatingNodesStackBesideTheRoot) {
    const auto nodes = sheet({{.id = "root"},
                              {.id = "f1", .type = NodeType::floating},
                              {.id = "f2", .type = NodeType::floating},
                              {.id = "placed", .type = NodeType::floating, .x = -500.0, .y = 40.0},
                              {.id = "kid", .parent = "f2", .x = 900.0, .y = 900.0}});
    const auto result = TreeLayout::compute(
        nodes, "root",
        fixedSizes({{"root", rootBox}, {"f1", childBox}, {"f2", childBox}, {"placed", childBox}, {"kid", childBox}}));
    EXPECT_EQ(offset(result, "f1"), QPointF(440, 0));
    // The second floating node lies three steps of 28 + 18 below the first, 138 in all, not the
    // single step used between siblings.
    EXPECT_EQ(offset(result, "f2"), QPointF(440, 3 * (28 + 18)));
    // A floating node with a stored position takes it as its offset from the root and stays out of
    // the column at 440.
    EXPECT_EQ(offset(result, "placed"), QPointF(-500, 40));
    // Stored positions inside a floating subtree are ignored; its children always go right.
    EXPECT_EQ(offset(result, "kid"), QPointF(440 + 40 + 60 + 40, 138));
}

// What a fold hides: every descendant by parent ids, floating ones and their subtrees too, the
// root's as any other node's; a floating node that hangs from nothing stays.
struct FoldedCase {
    // Used as the test name suffix, so it must be unique in the table and hold only letters,
    // digits or underscores.
    std::string name;
    QString folded;
    // The expected ids in the order of the sheet, since the keys are compared as a list and not as
    // a set.
    QStringList placed;
};

class FoldedNodeHidesItsDescendantsTest : public ::testing::TestWithParam<FoldedCase> {};

TEST_P(FoldedNodeHidesItsDescendantsTest, OnlyTheRestIsPlaced) {
    // One sheet mixes the kinds a fold might miss: a pinned node (a1), a floating node inside a
    // branch (fa) with its own child, a pinned branch on the left (b), a floating node hung from
    // the root (froot) and one with no parent (free).
    std::vector<NodeSpec> specs{
        {.id = "root"},
        {.id = "a", .parent = "root"},
        {.id = "a1", .parent = "a", .x = 400.0, .y = 10.0},
        {.id = "a1x", .parent = "a1"},
        {.id = "fa", .parent = "a1", .type = NodeType::floating},
        {.id = "fa1", .parent = "fa"},
        {.id = "b", .parent = "root", .side = PositionSide::topOrLeft, .x = -200.0, .y = 0.0},
        {.id = "b1", .parent = "b"},
        {.id = "froot", .parent = "root", .type = NodeType::floating, .x = 0.0, .y = 300.0},
        {.id = "free", .type = NodeType::floating}};
    // At most one node is folded per row, because the ids are distinct.
    for (NodeSpec& spec : specs) spec.collapsed = spec.id == GetParam().folded;
    const auto result = TreeLayout::compute(sheet(specs), "root", testMetrics());
    EXPECT_EQ(result.positions.keys(), GetParam().placed);
}

INSTANTIATE_TEST_SUITE_P(
    Table, FoldedNodeHidesItsDescendantsTest,
    ::testing::Values(
        FoldedCase{"nothing", "", {"root", "a", "a1", "a1x", "fa", "fa1", "b", "b1", "froot", "free"}},
        FoldedCase{"root", "root", {"root", "free"}},
        FoldedCase{"inner", "a", {"root", "a", "b", "b1", "froot", "free"}},
        FoldedCase{"pinned", "a1", {"root", "a", "a1", "b", "b1", "froot", "free"}},
        FoldedCase{"floating", "fa", {"root", "a", "a1", "a1x", "fa", "b", "b1", "froot", "free"}},
        FoldedCase{"leaf", "b1", {"root", "a", "a1", "a1x", "fa", "fa1", "b", "b1", "froot", "free"}}),
    [](const ::testing::TestParamInfo<FoldedCase>& caseInfo) { return caseInfo.param.name; });

TEST(TreeLayoutTest, NodesWithoutAPlaceInTheTreeAreNotDrawn) {
    // Three ways to drop out: a parent id that is not in the list, no parent without being
    // floating, and a parent that is itself not placed.
    const auto nodes = sheet({{.id = "root"},
                              {.id = "orphan", .parent = "gone"},
                              {.id = "loose"},
                              {.id = "under-orphan", .parent = "orphan"}});
    const auto result = TreeLayout::compute(nodes, "root", testMetrics());
    EXPECT_EQ(result.positions.keys(), QList<QString>{"root"});
}

TEST(TreeLayoutTest, ParentCycleIsLaidOutUnderTheRoot) {
    const auto nodes = sheet({{.id = "root"},
                              {.id = "a", .parent = "b"},
                              {.id = "b", .parent = "a"},
                              {.id = "c", .parent = "root"}});
    const auto result = TreeLayout::compute(nodes, "root", testMetrics());
    EXPECT_EQ(result.positions.size(), 4);
    // "a" comes first in the list, so it is the one hung from the root; "b" stays its child.
    EXPECT_GT(offset(result, "b").x(), offset(result, "a").x());
    EXPECT_DOUBLE_EQ(offset(result, "a").x(), offset(result, "c").x());
    // Only the last logged line is looked at, so a message logged after this warning during the
    // layout would make the check fail.
    EXPECT_TRUE(logging_internal::lastLineForTests().contains("W [layout] parent ids of node a form a cycle"))
        << logging_internal::lastLineForTests().toStdString();
}

TEST(TreeLayoutTest, RootWhoseParentIsItsOwnDescendantStaysTheRoot) {
    // The cycle runs through the root itself. The root's own parent id is disregarded, so the
    // chain still reads root, mid, leaf from left to right.
    const auto nodes = sheet({{.id = "root", .parent = "leaf"}, {.id = "mid", .parent = "root"}, {.id = "leaf", .parent = "mid"}});
    const auto result = TreeLayout::compute(nodes, "root", testMetrics());
    EXPECT_EQ(result.positions.size(), 3);
    EXPECT_GT(offset(result, "leaf").x(), offset(result, "mid").x());
}

TEST(TreeLayoutTest, VeryDeepChainNeedsNoDeepStack) {
    // Recursing once per level would need 100,000 nested calls. The id n99999 below is the last
    // node of this chain and has to follow if the depth changes.
    constexpr int depth = 100'000;
    std::vector<NodeSpec> specs{{.id = "n0"}};
    for (int i = 1; i < depth; ++i)
        specs.push_back({.id = QStringLiteral("n%1").arg(i), .parent = QStringLiteral("n%1").arg(i - 1)});
    const auto result = TreeLayout::compute(sheet(specs), "n0", testMetrics());
    EXPECT_EQ(result.positions.size(), depth);
    // An only child is centred on its parent, so the height must not drift over the whole chain.
    EXPECT_DOUBLE_EQ(result.positions.value("n99999").y(), result.positions.value("n0").y());
}

struct BalanceCase {
    std::string name;
    std::vector<PositionSide> sides;  // of the root's children, in order
    // True when the very same list must come back, which holds for fewer than two children or when
    // both sides are already in use.
    bool unchanged;
    std::vector<PositionSide> expected;
};

class BalanceRootChildrenTest : public ::testing::TestWithParam<BalanceCase> {};

TEST_P(BalanceRootChildrenTest, SplitsOneSidedChildren) {
    const BalanceCase& row = GetParam();
    // The floating child must not count as one to balance. It has the default right side, so
    // counting it would make the all-left rows look two-sided and leave them unsplit.
    std::vector<NodeSpec> specs{{.id = "root"}, {.id = "floater", .parent = "root", .type = NodeType::floating}};
    for (std::size_t i = 0; i < row.sides.size(); ++i)
        specs.push_back({.id = QStringLiteral("c%1").arg(i), .parent = "root", .side = row.sides[i], .x = 1.0 * i, .y = 2.0});
    specs.push_back({.id = "grandchild", .parent = "c0"});
    const auto nodes = sheet(specs);
    const auto balanced = TreeLayout::balanceRootChildren(nodes, "root");
    EXPECT_EQ(balanced.isSameList(nodes), row.unchanged);
    // Stops the test on a mismatch, because the lookups below index by position.
    ASSERT_EQ(balanced.size(), nodes.size());
    for (std::size_t i = 0; i < row.expected.size(); ++i) {
        // The root and the floating node take the first two places, so child i is at i + 2.
        const MindMapNode& child = balanced[i + 2];
        EXPECT_EQ(child.positionSide(), row.expected[i]) << "child " << i;
        // Each child has a different stored x, which shows that switching sides keeps both the
        // stored x and the order.
        EXPECT_EQ(child.positionX(), 1.0 * i);
        // Only nodes whose side changes are replaced. In the fiveRight row, c0 to c2 remain the
        // same objects while c3 and c4 are new ones.
        EXPECT_EQ(child.isSameObject(nodes[i + 2]), child.positionSide() == nodes[i + 2].positionSide());
    }
    EXPECT_TRUE(balanced[0].isSameObject(nodes[0]));
    EXPECT_TRUE(balanced[1].isSameObject(nodes[1]));
    EXPECT_TRUE(balanced.back().isSameObject(nodes.back()));
}

constexpr auto R = PositionSide::bottomOrRight;
constexpr auto L = PositionSide::topOrLeft;

// The first half, rounded up, goes right and the rest left: five children split 3 and 2, three
// split 2 and 1. It makes no difference which side they all started on.
INSTANTIATE_TEST_SUITE_P(
    Table, BalanceRootChildrenTest,
    ::testing::Values(BalanceCase{"fiveRight", {R, R, R, R, R}, false, {R, R, R, L, L}},
                      BalanceCase{"fourLeft", {L, L, L, L}, false, {R, R, L, L}},
                      BalanceCase{"threeLeft", {L, L, L}, false, {R, R, L}},
                      BalanceCase{"oneChild", {R}, true, {R}},
                      BalanceCase{"bothSidesAlready", {R, L, R}, true, {R, L, R}},
                      BalanceCase{"noChildren", {}, true, {}}),
    [](const ::testing::TestParamInfo<BalanceCase>& caseInfo) { return caseInfo.param.name; });

// A plain test that takes no row. The table's tests are registered under the Table/ prefix, so the
// shared name does not put them in one suite.
TEST(BalanceRootChildrenTest, EmptyListComesBackAsIs) {
    const ModelList<MindMapNode> empty;
    EXPECT_TRUE(TreeLayout::balanceRootChildren(empty, "root").isSameList(empty));
}

}  // namespace
}  // namespace idealoom
