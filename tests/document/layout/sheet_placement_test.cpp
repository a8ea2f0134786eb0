/*
 * Checks that placing a group of nodes through a SheetPlacement gives the same points as clearing
 * those nodes on a copy of the list and placing that copy whole. Each test asks the shared sheet
 * for the group under some parents, turns its indices into ids, and runs both ways over that same
 * set. The two results are keyed by node id and meet in samePlaces. Random sheets, with and
 * without ready-made links, give breadth, while a table of small sheets covers folds, loops,
 * repeated ids and a missing parent.
 */
#include <gtest/gtest.h>

#include <QHash>
#include <QPointF>
#include <QSet>
#include <cmath>
#include <random>
#include <string>
#include <tuple>
#include <utility>

#include "document/commands/reflow_group_command.h"
#include "document/layout/layout_fixture.h"
#include "document/layout/layout_materialiser.h"
#include "document/layout/sheet_links.h"
#include "document/layout/sheet_placement.h"

namespace idealoom {
namespace {

using namespace layout_samples;

// Positions compared bit for bit (QPointF compares fuzzily).
using Exact = std::pair<double, double>;

// What a reflow did before the sheet was shared: clear the group on a copy of the list and
// place that copy whole.
QHash<QString, Exact> placedOnTheBareList(const ModelList<MindMapNode>& nodes, const QString& rootId,
                                          const NodeMetrics& metrics, const QSet<QString>& cleared) {
    // Nodes outside the cleared set keep their stored positions, so only the group and the nodes
    // that never had a position are open to placement. Clearing goes by id: if two nodes carry an
    // id from the set, both lose their position.
    std::vector<MindMapNode> copy;
    for (const MindMapNode& node : nodes)
        copy.push_back(cleared.contains(node.id()) ? node.copyWith({.clearPosition = true}) : node);
    QHash<QString, Exact> positions;
    for (const MindMapNode& node :
         placeUnpositionedNodes(ModelList<MindMapNode>(std::move(copy)), rootId, metrics)) {
        // Nodes outside the group may come back placed too, because they had no position to begin
        // with. They are left out, as the shared sheet answers for the group alone. A cleared node
        // that does come back must carry both coordinates, since the optionals are read directly.
        if (cleared.contains(node.id()))
            positions.insert(node.id(), Exact(*node.positionX(), *node.positionY()));
    }
    return positions;
}

// Gives the shared sheet's answer in the same form as placedOnTheBareList, so that the two can be
// compared by id. If an id occurs twice in the group, the later insert replaces the earlier one.
QHash<QString, Exact> placedOnTheSharedSheet(const SheetPlacement& sheet, const QStringList& parents) {
    const std::vector<int> group = sheet.subtreesOf(parents);
    // The result runs parallel to the group, not to the sheet: placed[at] belongs to the node at
    // index group[at]. An empty entry means the node got no place, and its id then stays out of
    // the hash.
    const auto placed = sheet.placedWithoutPositions(group);
    QHash<QString, Exact> positions;
    for (std::size_t at = 0; at < group.size(); ++at) {
        if (placed[at])
            positions.insert(sheet.nodes()[static_cast<std::size_t>(group[at])].id(),
                             Exact(placed[at]->x(), placed[at]->y()));
    }
    return positions;
}

// The same nodes placed, each within a millionth of a unit: a group placed around its stored
// parent alone is computed in the layout's frame before the shift to the margin.
::testing::AssertionResult samePlaces(const QHash<QString, Exact>& shared,
                                      const QHash<QString, Exact>& bare) {
    // The key sets are compared first because the loop below looks up ids with value(), which
    // answers 0,0 for an unknown key. Without this check a missing node could pass for one placed
    // at the origin.
    if (shared.keys().size() != bare.keys().size() ||
        QSet<QString>(shared.keyBegin(), shared.keyEnd()) != QSet<QString>(bare.keyBegin(), bare.keyEnd()))
        return ::testing::AssertionFailure()
               << "other nodes placed: " << shared.size() << " and " << bare.size();
    for (auto it = bare.cbegin(); it != bare.cend(); ++it) {
        const Exact got = shared.value(it.key());
        // Each axis has its own tolerance. A difference of 0.0000005 passes, one of 0.00001 fails
        // and reports the first such node with both points.
        if (std::abs(got.first - it->first) > 1e-6 || std::abs(got.second - it->second) > 1e-6)
            return ::testing::AssertionFailure()
                   << it.key().toStdString() << " at " << got.first << "," << got.second << " instead of "
                   << it->first << "," << it->second;
    }
    return ::testing::AssertionSuccess();
}

// Turns sheet indices into ids, the form that the bare list needs for clearing. Nodes that share
// an id fall together into one entry, so the set can be smaller than the group.
QSet<QString> idsOf(const SheetPlacement& sheet, const std::vector<int>& indices) {
    QSet<QString> ids;
    for (int i : indices) ids.insert(sheet.nodes()[static_cast<std::size_t>(i)].id());
    return ids;
}

// A random sheet: stored positions on some nodes, folded and floating nodes, texts of varied
// length (so that boxes differ), both sides of the root.
ModelList<MindMapNode> randomSheet(std::mt19937& random, int count, int positionedPercent) {
    // The root n0 stands first and has no stored position. Every later node takes its parent from
    // the nodes before it, so these sheets have neither loops nor missing parents; the edge cases
    // below supply those.
    std::vector<NodeSpec> specs{{.id = "n0", .text = "Root"}};
    for (int i = 1; i < count; ++i) {
        NodeSpec spec{
            .id = QStringLiteral("n%1").arg(i),
            .parent = QStringLiteral("n%1").arg(std::uniform_int_distribution<int>(0, i - 1)(random))};
        // One roll from 0 to 99 decides position, fold, type and side together. With 30 percent
        // positioned, roll 26 gives a folded node with a stored position, roll 34 a floating node
        // without one, and roll 0 a node that is positioned, folded and floating at once.
        const int roll = std::uniform_int_distribution<int>(0, 99)(random);
        if (roll < positionedPercent) {
            spec.x = std::uniform_real_distribution<double>(-900, 900)(random);
            spec.y = std::uniform_real_distribution<double>(-900, 900)(random);
        }
        spec.collapsed = roll % 13 == 0;
        if (roll % 17 == 0)
            spec.type = NodeType::floating;
        spec.side = roll % 2 ? PositionSide::topOrLeft : PositionSide::bottomOrRight;
        spec.text = QString(std::uniform_int_distribution<int>(1, 40)(random), QLatin1Char('w'));
        specs.push_back(spec);
    }
    return sheet(specs);
}

// The parameters are the percentage of nodes with a stored position and whether the sheet is built
// with links.
class SheetPlacementRandomTest : public ::testing::TestWithParam<std::tuple<int, bool>> {};

// With few nodes placed by hand the sheet is measured whole; with most, only the boxes that the
// placement reads. Either way the group is the one the walk by parent ids finds, also when the
// sheet's links (as the canvas hands them) are given.
TEST_P(SheetPlacementRandomTest, EveryGroupOfRandomSheetsPlacesAsTheBareList) {
    const auto& [positionedPercent, linked] = GetParam();
    // The fixed seed makes a failing round repeat on the next run. Every draw feeds the ones after
    // it, so adding or removing a draw changes all later sheets.
    std::mt19937 random(20261216);
    const NodeMetrics metrics = testMetrics();
    for (int round = 0; round < 40; ++round) {
        const auto nodes =
            randomSheet(random, std::uniform_int_distribution<int>(2, 60)(random), positionedPercent);
        const std::shared_ptr<const SheetLinks> links = linked ? SheetLinks::of(nodes) : nullptr;
        // Makes sure that the linked variant really runs with links. Were they null there, both
        // variants would test the same thing without a sign of it.
        ASSERT_EQ(links != nullptr, linked);
        // One sheet serves all four picks of a round, so an answer that depended on an earlier
        // question to the same sheet would show up as a difference.
        const SheetPlacement sheet(nodes, "n0", metrics, links);
        for (int pick = 0; pick < 4; ++pick) {
            QStringList parents;
            // One parent, as an edit's reflow has, half the time.
            const int groups = pick % 2 ? 1 : std::uniform_int_distribution<int>(1, 3)(random);
            // The parents are drawn independently. The same one can come twice, or one can lie
            // below another, so the group has to cope with subtrees that overlap.
            for (int g = 0; g < groups; ++g)
                parents
                    << nodes[std::uniform_int_distribution<std::size_t>(0, nodes.size() - 1)(random)].id();
            const std::vector<int> group = sheet.subtreesOf(parents);
            QStringList walked;
            for (int i : group) walked << nodes[static_cast<std::size_t>(i)].id();
            // The ids are compared as lists, so the order of the walk and any repeats must agree
            // as well, not just the set of nodes found.
            QStringList byIds;
            for (const MindMapNode& node : collectSubtrees(nodes, parents, true)) byIds << node.id();
            EXPECT_EQ(walked, byIds) << "round " << round << ", parents " << parents.join(',').toStdString();
            // Both ways clear the ids of the shared sheet's own group. That is why the group
            // itself is checked against the walk by ids just above: a wrong group would otherwise
            // be wrong on both sides alike.
            const QSet<QString> cleared = idsOf(sheet, group);
            EXPECT_TRUE(samePlaces(placedOnTheSharedSheet(sheet, parents),
                                   placedOnTheBareList(nodes, "n0", metrics, cleared)))
                << "round " << round << ", parents " << parents.join(',').toStdString();
        }
    }
}

INSTANTIATE_TEST_SUITE_P(PositionedShare, SheetPlacementRandomTest,
                         ::testing::Combine(::testing::Values(30, 90), ::testing::Bool()),
                         [](const auto& caseInfo) {
                             // Yields names such as positioned30 and positioned90_linked.
                             // GoogleTest needs the names to be unique and made of letters, digits
                             // and underscores.
                             return "positioned" + std::to_string(std::get<0>(caseInfo.param)) +
                                    (std::get<1>(caseInfo.param) ? "_linked" : "");
                         });

// A small sheet written out by hand, with the parents whose subtrees are placed anew. The test
// names "root" as the root, so each case needs a node of that id.
struct EdgeCase {
    std::string name;
    std::vector<NodeSpec> nodes;
    QStringList parents;
};

class SheetPlacementEdgeTest : public ::testing::TestWithParam<EdgeCase> {};

TEST_P(SheetPlacementEdgeTest, PlacesAsTheBareList) {
    const EdgeCase& edge = GetParam();
    const auto nodes = sheet(edge.nodes);
    const NodeMetrics metrics = testMetrics();
    // No links are handed over here, unlike in the linked random runs.
    const SheetPlacement sheetPlacement(nodes, "root", metrics);
    const QSet<QString> cleared = idsOf(sheetPlacement, sheetPlacement.subtreesOf(edge.parents));
    EXPECT_TRUE(samePlaces(placedOnTheSharedSheet(sheetPlacement, edge.parents),
                           placedOnTheBareList(nodes, "root", metrics, cleared)));
}

// Since samePlaces compares the sets of ids, a case also checks which nodes get no place at all.
// In RootHangingBelowTheGroup the parents form a loop, root under a, a under p and p under root,
// so both ways must come to an end as well as agree. In ParentMissingFromTheSheet the group hangs
// under an id that no node has.
INSTANTIATE_TEST_SUITE_P(
    Cases, SheetPlacementEdgeTest,
    ::testing::Values(
        EdgeCase{"WholeTreeBelowTheRoot",
                 {{.id = "root"},
                  {.id = "a", .parent = "root", .x = 200.0, .y = 40.0},
                  {.id = "b", .parent = "a"},
                  {.id = "c", .parent = "root", .side = PositionSide::topOrLeft, .x = -300.0, .y = 0.0}},
                 {"root"}},
        EdgeCase{"FloatingSubtreeLeftOut",
                 {{.id = "root"},
                  {.id = "f", .parent = "root", .type = NodeType::floating, .x = 10.0, .y = 500.0},
                  {.id = "g", .parent = "f", .x = 50.0, .y = 50.0},
                  {.id = "a", .parent = "root"}},
                 {"root"}},
        EdgeCase{"GroupInsideAFloatingNode",
                 {{.id = "root"},
                  {.id = "f", .parent = "root", .type = NodeType::floating},
                  {.id = "g", .parent = "f", .x = 50.0, .y = 50.0}},
                 {"f"}},
        EdgeCase{"PinnedSiblingsStay",
                 {{.id = "root"},
                  {.id = "p", .parent = "root", .x = 200.0, .y = 0.0},
                  {.id = "a", .parent = "p", .x = 400.0, .y = -80.0},
                  {.id = "b", .parent = "p", .x = 400.0, .y = 90.0},
                  {.id = "q", .parent = "root", .x = 200.0, .y = 300.0},
                  {.id = "c", .parent = "q", .x = 410.0, .y = 300.0}},
                 {"p"}},
        EdgeCase{"FoldedSubtreeGetsNoPositions",
                 {{.id = "root"},
                  {.id = "p", .parent = "root", .collapsed = true},
                  {.id = "a", .parent = "p", .x = 5.0, .y = 5.0},
                  {.id = "b", .parent = "a"}},
                 {"root"}},
        EdgeCase{
            "ParentMissingFromTheSheet",
            {{.id = "root"}, {.id = "a", .parent = "gone", .x = 5.0, .y = 5.0}, {.id = "b", .parent = "a"}},
            {"gone"}},
        EdgeCase{"StoredParentLeftOfTheRootWithDeeperLevels",
                 {{.id = "root"},
                  {.id = "p", .parent = "root", .side = PositionSide::topOrLeft, .x = -300.0, .y = 40.0},
                  {.id = "a", .parent = "p", .x = -500.0, .y = 0.0, .text = "A longer text that wraps"},
                  {.id = "a1", .parent = "a", .x = 900.0, .y = 900.0},
                  {.id = "a2", .parent = "a"},
                  {.id = "b", .parent = "p", .collapsed = true},
                  {.id = "b1", .parent = "b", .x = 3.0, .y = 3.0},
                  {.id = "f", .parent = "p", .type = NodeType::floating, .x = 70.0, .y = 70.0},
                  {.id = "g", .parent = "f"},
                  {.id = "c", .parent = "p"}},
                 {"p"}},
        EdgeCase{"StoredParentUnderAFoldedNode",
                 {{.id = "root"},
                  {.id = "q", .parent = "root", .x = 200.0, .y = 0.0, .collapsed = true},
                  {.id = "p", .parent = "q", .x = 400.0, .y = 0.0},
                  {.id = "a", .parent = "p", .x = 600.0, .y = 0.0}},
                 {"p"}},
        EdgeCase{"StoredParentUnderAFloatingNode",
                 {{.id = "root"},
                  {.id = "f", .parent = "root", .type = NodeType::floating, .x = 20.0, .y = 400.0},
                  {.id = "p", .parent = "f", .x = 200.0, .y = 400.0},
                  {.id = "a", .parent = "p"}},
                 {"p"}},
        EdgeCase{"GroupIdCarriedTwice",
                 {{.id = "root"},
                  {.id = "p", .parent = "root", .x = 200.0, .y = 0.0},
                  {.id = "a", .parent = "p", .x = 400.0, .y = 0.0},
                  {.id = "q", .parent = "root", .x = 200.0, .y = 200.0},
                  {.id = "a", .parent = "q", .x = 400.0, .y = 200.0},
                  {.id = "b", .parent = "a"}},
                 {"p"}},
        EdgeCase{"RootHangingBelowTheGroup",
                 {{.id = "root", .parent = "a"},
                  {.id = "p", .parent = "root", .x = 200.0, .y = 0.0},
                  {.id = "a", .parent = "p", .x = 400.0, .y = 0.0}},
                 {"p"}},
        EdgeCase{"DuplicateIdsPlaceById",
                 {{.id = "root"},
                  {.id = "a", .parent = "root", .x = 5.0, .y = 5.0},
                  {.id = "a", .parent = "root"},
                  {.id = "b", .parent = "a", .x = 1.0, .y = 2.0}},
                 {"root"}}),
    [](const ::testing::TestParamInfo<EdgeCase>& caseInfo) { return caseInfo.param.name; });

}  // namespace
}  // namespace idealoom
