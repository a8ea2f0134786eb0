/*
 * Checks how missing node positions are filled in at three levels: the gaps of one sheet, one new
 * node among its siblings, and a whole map sheet by sheet. Stored positions are node centres
 * relative to the root's centre, so the expected coordinates can be worked out by hand from half
 * sizes and gaps over fixed boxes. Where nothing needs filling in, the same object has to come
 * back, which the tests check by identity and not just by equal fields.
 */
#include <gtest/gtest.h>

#include <QHash>

#include "document/layout/layout_fixture.h"
#include "document/layout/layout_materialiser.h"

namespace idealoom {
namespace {

using layout_samples::fixedSizes;
using layout_samples::NodeSpec;
using layout_samples::sheet;
using layout_samples::testMetrics;

// Half the root is 60 wide and half a child 40. With the gap of 60 between levels, a child on the
// right has its centre at x = 60 + 60 + 40 = 160.
const QHash<QString, QSizeF> exampleSizes{{"root", QSizeF(120, 40)}, {"a", QSizeF(80, 28)}, {"b", QSizeF(80, 28)},
                                          {"c", QSizeF(80, 28)}};

// Both coordinates must be set on each node passed in, because value() throws on an empty
// optional. If an id repeats, the later node replaces the earlier one.
QHash<QString, QPointF> positionsOf(const ModelList<MindMapNode>& nodes) {
    QHash<QString, QPointF> positions;
    for (const MindMapNode& node : nodes)
        positions.insert(node.id(), QPointF(node.positionX().value(), node.positionY().value()));
    return positions;
}

TEST(PlaceUnpositionedNodesTest, StoresCentresRelativeToTheRoot) {
    const auto nodes = sheet({{.id = "root"}, {.id = "a", .parent = "root"}, {.id = "b", .parent = "root"}});
    const auto placed = placeUnpositionedNodes(nodes, "root", fixedSizes(exampleSizes));
    ASSERT_EQ(placed.size(), 2u);
    EXPECT_EQ(placed[0].id(), "a");
    // Two slots of 28 with a gap of 18 are 74 high and centred on the root, from -37 to 37. The
    // centres are therefore -37 + 14 = -23 and 37 - 14 = 23.
    EXPECT_EQ(positionsOf(placed), (QHash<QString, QPointF>{{"a", {160, -23}}, {"b", {160, 23}}}));
    EXPECT_EQ(placed[0].text(), nodes[1].text());
    // The input list still holds the node without a position, so the result is made of changed
    // copies.
    EXPECT_FALSE(nodes[1].positionX().has_value());
}

TEST(PlaceUnpositionedNodesTest, NothingToPlaceComputesNoLayout) {
    const auto nodes = sheet({{.id = "root"}, {.id = "a", .parent = "root", .x = 10.0, .y = 0.0}});
    // Held in a variable because its cache is read afterwards: a size of zero shows that no box
    // was measured. The root has no position here, and that alone must not start a layout.
    const NodeMetrics metrics = testMetrics();
    EXPECT_TRUE(placeUnpositionedNodes(nodes, "root", metrics).empty());
    EXPECT_EQ(metrics.cacheSize(), 0u);
}

TEST(PlaceUnpositionedNodesTest, RootIdNamingNoNodeGivesNothing) {
    const auto nodes = sheet({{.id = "root"}, {.id = "a", .parent = "root"}});
    EXPECT_TRUE(placeUnpositionedNodes(nodes, "elsewhere", testMetrics()).empty());
}

TEST(PlaceUnpositionedNodesTest, HalfAPositionCountsAsNone) {
    // The lone x = 5 is discarded, not combined with a computed y: an only child lands at 160,
    // level with the root.
    const auto nodes = sheet({{.id = "root"}, {.id = "a", .parent = "root", .x = 5.0}});
    const auto placed = placeUnpositionedNodes(nodes, "root", fixedSizes(exampleSizes));
    ASSERT_EQ(placed.size(), 1u);
    EXPECT_EQ(positionsOf(placed).value("a"), QPointF(160, 0));
}

TEST(PlaceUnpositionedNodesTest, LeavesOutWhatTheLayoutCannotPlace) {
    // Apart from the root, each node but "float" has its own reason to be left out: "folded"
    // already has a position, "hidden" lies below a collapsed node, "under-float" hangs from a
    // floating node and "orphan" names a parent that is not on the sheet.
    const auto nodes = sheet({{.id = "root"},
                              {.id = "folded", .parent = "root", .x = 160.0, .y = 0.0, .collapsed = true},
                              {.id = "hidden", .parent = "folded"},
                              {.id = "float", .type = NodeType::floating},
                              {.id = "under-float", .parent = "float"},
                              {.id = "orphan", .parent = "gone"}});
    const auto placed = placeUnpositionedNodes(nodes, "root", testMetrics());
    ASSERT_EQ(placed.size(), 1u);
    EXPECT_EQ(placed[0].id(), "float");
    EXPECT_EQ(placed[0].positionX(), 440.0);
    EXPECT_EQ(placed[0].positionY(), 0.0);
}

TEST(PlaceUnpositionedNodesTest, NodesOnAParentCycleStillGetPositions) {
    // The parents run a to c to b and back to a, so following them never reaches the root. The
    // placement must still end and return all three.
    const auto nodes = sheet({{.id = "root"}, {.id = "a", .parent = "c"}, {.id = "b", .parent = "a"}, {.id = "c", .parent = "b"}});
    const auto placed = placeUnpositionedNodes(nodes, "root", testMetrics());
    EXPECT_EQ(placed.size(), 3u);
}

TEST(NodePlacedAmongTest, NewChildStartsBelowItsPositionedSiblings) {
    const auto siblings = sheet({{.id = "root"},
                                 {.id = "a", .parent = "root", .x = 160.0, .y = -23.0},
                                 {.id = "b", .parent = "root", .x = 160.0, .y = 23.0}});
    const auto fresh = layout_samples::node({.id = "c", .parent = "root"});
    const MindMapNode placed = nodePlacedAmong(fresh, siblings, fixedSizes(exampleSizes), "root");
    // Lowest bottom 23 + 14 = 37, then 18 of gap and half of the new slot.
    EXPECT_EQ(placed.positionX(), 160.0);
    EXPECT_EQ(placed.positionY(), 37.0 + 18 + 14);
}

TEST(NodePlacedAmongTest, LeftSideParentSendsTheNewChildLeft) {
    const auto siblings = sheet({{.id = "root"}, {.id = "a", .parent = "root", .side = PositionSide::topOrLeft, .x = -160.0, .y = 0.0}});
    // The new node has the default side, bottomOrRight, so its direction comes from the parent.
    // From -160 it goes left by half of the parent (40), the gap (60) and half of itself (40), to
    // -300. Without siblings it takes the parent's y.
    const auto fresh = layout_samples::node({.id = "c", .parent = "a"});
    const MindMapNode placed = nodePlacedAmong(fresh, siblings, fixedSizes(exampleSizes), "root");
    EXPECT_EQ(placed.positionX(), -160.0 - 40 - 60 - 40);
    EXPECT_EQ(placed.positionY(), 0.0);
}

TEST(NodePlacedAmongTest, PositionedOrUnplaceableNodeComesBackUnchanged) {
    const auto siblings = sheet({{.id = "root"}});
    const auto positioned = layout_samples::node({.id = "p", .parent = "root", .x = 1.0, .y = 2.0});
    EXPECT_TRUE(nodePlacedAmong(positioned, siblings, testMetrics(), "root").isSameObject(positioned));
    const auto orphan = layout_samples::node({.id = "o", .parent = "missing"});
    EXPECT_TRUE(nodePlacedAmong(orphan, siblings, testMetrics(), "root").isSameObject(orphan));
}

// Both sheets exist whatever nodes are passed, so a test may leave a sheet without its root node.
// A node belongs to a sheet through its own sheetId.
MindMap twoSheetMap(std::vector<MindMapNode> nodes) {
    const LocalDateTime created = LocalDateTime::fromSecsSinceEpoch(1'700'000'000);
    return MindMap({
        .id = "map-1",
        .title = "Two sheets",
        .createdAt = created,
        .modifiedAt = created,
        .sheets = {Sheet({.id = "sheet-1", .mapId = "map-1", .title = "One", .rootNodeId = "r1"}),
                   Sheet({.id = "sheet-2", .mapId = "map-1", .title = "Two", .rootNodeId = "r2", .displayOrder = 1})},
        .nodes = ModelList<MindMapNode>(std::move(nodes)),
    });
}

TEST(WithMaterialisedPositionsTest, FullyPositionedMapIsTheSameObject) {
    // Neither the unpositioned root "r1" nor the second sheet, whose root "r2" is not among the
    // nodes, counts as a gap to fill.
    const MindMap map = twoSheetMap({layout_samples::node({.id = "r1"}),
                                     layout_samples::node({.id = "a", .parent = "r1", .x = 3.0, .y = 4.0})});
    EXPECT_TRUE(withMaterialisedPositions(map, testMetrics()).isSameObject(map));
}

TEST(WithMaterialisedPositionsTest, EachSheetIsPlacedAroundItsOwnRoot) {
    const MindMap map = twoSheetMap({
        layout_samples::node({.id = "r1"}, "sheet-1"),
        layout_samples::node({.id = "r2"}, "sheet-2"),
        layout_samples::node({.id = "a", .parent = "r1"}, "sheet-1"),
        layout_samples::node({.id = "kept", .parent = "r1", .x = 500.0, .y = 500.0}, "sheet-1"),
        layout_samples::node({.id = "b", .parent = "r2"}, "sheet-2"),
    });
    // The roots differ in width so that a mix-up would show: around "r1" a child lands at 160,
    // around the wider "r2" at 200.
    const QHash<QString, QSizeF> sizes{{"r1", QSizeF(120, 40)}, {"r2", QSizeF(200, 40)}, {"a", QSizeF(80, 28)},
                                       {"kept", QSizeF(80, 28)}, {"b", QSizeF(80, 28)}};
    const MindMap placed = withMaterialisedPositions(map, fixedSizes(sizes));
    ASSERT_FALSE(placed.isSameObject(map));
    ASSERT_EQ(placed.nodes().size(), map.nodes().size());
    // Nodes keep their order in the list, which the checks by index below rely on.
    for (std::size_t i = 0; i < map.nodes().size(); ++i)
        EXPECT_EQ(placed.nodes()[i].id(), map.nodes()[i].id());
    EXPECT_EQ(placed.nodes()[2].positionX(), 160.0);
    EXPECT_EQ(placed.nodes()[4].positionX(), 100.0 + 60 + 40);
    EXPECT_TRUE(placed.nodes()[3].isSameObject(map.nodes()[3]));
    EXPECT_TRUE(placed.sheets().isSameList(map.sheets()));
}

}  // namespace
}  // namespace idealoom
