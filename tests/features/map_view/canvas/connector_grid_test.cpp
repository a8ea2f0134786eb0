/*
 * Compares two spatial indexes, one for connectors and one for node centres, with plain loops over
 * the same data. A test fills a Tree, builds the grids from it, asks for areas and demands the
 * same indices in the same ascending order as the loop finds. The cases go from single hand-made
 * connectors through generated trees to grids that are updated in place after nodes moved. The
 * three lists of a Tree have to stay equally long, since one index is used for all of them.
 */
#include <gtest/gtest.h>

#include <QPointF>
#include <QRectF>
#include <algorithm>
#include <cmath>
#include <limits>
#include <string>
#include <vector>

#include "features/map_view/canvas/canvas_samples.h"
#include "features/map_view/canvas/connector_grid.h"
#include "features/map_view/canvas/node_hit_grid.h"

namespace idealoom {
namespace {

using canvas_samples::rowName;

// Margin on all sides of a connector's box. The walk and the grids must be given the same value,
// or they disagree about areas that just touch a line.
constexpr double strokeReach = 1.5;

// A sheet as the grids see it: centres, placed flags and parents by list index.
struct Tree {
    std::vector<QPointF> centres;
    std::vector<char> placed;
    // -1 stands for no parent and so for no connector. A connector is known by the index of its
    // child.
    std::vector<int> parents;
};

// What a walk of every connector finds: those whose grown box of ends meets the area.
std::vector<int> walk(const Tree& t, const QRectF& area) {
    std::vector<int> found;
    for (std::size_t i = 0; i < t.centres.size(); ++i) {
        const int p = t.parents[i];
        // The sign is tested first: -1 turned into std::size_t would index far past the end of the
        // placed list.
        if (p < 0 || !t.placed[i] || !t.placed[std::size_t(p)])
            continue;
        const QPointF a = t.centres[std::size_t(p)];
        const QPointF b = t.centres[i];
        // Touching counts as meeting. A level line at y 0 has a box down to 1.5, so an area
        // starting at 1.5 is found and one starting at 2 is not. QRectF::intersects would not do
        // here, as it is false for an area without size.
        if (std::min(a.x(), b.x()) - strokeReach <= area.right() &&
            std::max(a.x(), b.x()) + strokeReach >= area.left() &&
            std::min(a.y(), b.y()) - strokeReach <= area.bottom() &&
            std::max(a.y(), b.y()) + strokeReach >= area.top())
            found.push_back(int(i));
    }
    return found;
}

// Hand-made connectors, each a parent at the origin's node 0 and one child.
struct ConnectorCase {
    std::string name;
    QPointF child;
    QRectF area;
    bool found;
};

class ConnectorGridCaseTest : public ::testing::TestWithParam<ConnectorCase> {};

TEST_P(ConnectorGridCaseTest, FindsAConnectorExactlyWhenItsBoxMeetsTheArea) {
    const ConnectorCase& row = GetParam();
    const Tree t{{QPointF(0, 0), row.child}, {1, 1}, {-1, 0}};
    const ConnectorGrid grid(t.centres, t.placed, t.parents, strokeReach);
    std::vector<int> got;
    grid.collect(row.area, got);
    EXPECT_EQ(got, row.found ? std::vector<int>{1} : std::vector<int>{});
}

INSTANTIATE_TEST_SUITE_P(
    Cases, ConnectorGridCaseTest,
    ::testing::Values(
        ConnectorCase{"LevelLineCrossingTheArea", {2000, 0}, QRectF(900, -10, 100, 20), true},
        ConnectorCase{"LevelLineJustAboveTheArea", {2000, 0}, QRectF(900, 2, 100, 20), false},
        ConnectorCase{"TouchingTheStrokeReach", {2000, 0}, QRectF(900, 1.5, 100, 20), true},
        ConnectorCase{"AreaInsideALongConnectorsBox", {4000, 90000}, QRectF(1800, 44000, 1280, 720), true},
        ConnectorCase{"AreaBesideALongConnector", {4000, 90000}, QRectF(4100, 44000, 1280, 720), false},
        ConnectorCase{"AreaBeyondTheSheet", {300, 200}, QRectF(-5000, -5000, 100, 100), false},
        ConnectorCase{"AreaHoldingTheWholeSheet", {300, 200}, QRectF(-1e6, -1e6, 2e6, 2e6), true},
        ConnectorCase{"NegativeCoordinates", {-700, -3000}, QRectF(-400, -1600, 50, 50), true}),
    rowName<ConnectorCase>);

TEST(ConnectorGridTest, LeavesOutConnectorsWithAnEndNotPlacedAndAreasThatAreNone) {
    const Tree t{{QPointF(0, 0), QPointF(500, 0), QPointF(500, 300)}, {1, 0, 1}, {-1, 0, 1}};
    const ConnectorGrid grid(t.centres, t.placed, t.parents, strokeReach);
    EXPECT_TRUE(grid.isEmpty()) << "child 1 is not placed, and it is the parent of 2";
    // Starts with an old entry, so the check also shows that collect replaces the list's content
    // instead of adding to it.
    std::vector<int> got{7};
    grid.collect(QRectF(-100, -100, 1000, 1000), got);
    EXPECT_TRUE(got.empty());

    const Tree placed{t.centres, {1, 1, 1}, t.parents};
    const ConnectorGrid full(placed.centres, placed.placed, placed.parents, strokeReach);
    const double nan = std::numeric_limits<double>::quiet_NaN();
    // Comparisons with NaN are false, so an area with such an edge meets no connector.
    full.collect(QRectF(nan, 0, 10, 10), got);
    EXPECT_TRUE(got.empty());
    full.collect(QRectF(-100, -100, 1000, 1000), got);
    EXPECT_EQ(got, (std::vector<int>{1, 2}));
}

// Generated trees: a fan of eight children a node laid out in columns, as an import leaves it,
// so that the connectors near the root are long and those at the leaves short.
struct TreeRow {
    std::string name;
    int count;
    double leafSpacing;
    bool farOutlier;  // one node a million units away: cells grow instead of the grid
};

Tree treeFor(const TreeRow& row) {
    Tree t;
    std::vector<int> depth(std::size_t(row.count), 0);
    for (int i = 0; i < row.count; ++i) {
        // Node n has the children 8n + 1 to 8n + 8: nodes 1 to 8 hang from 0, and node 9 from 1. A
        // parent comes before its children, so its depth is already known on the next line.
        const int parent = i == 0 ? -1 : (i - 1) / 8;
        depth[std::size_t(i)] = parent < 0 ? 0 : depth[std::size_t(parent)] + 1;
        t.parents.push_back(parent);
        // Nodes 5, 16, 27 and so on are not placed. That also takes out the connectors to their
        // children, for node 5 those of 41 to 48.
        t.placed.push_back(i % 11 != 5);
        const double side = i % 2 ? 1 : -1;
        // Depth sets the column, odd indices to the right and even ones to the left. The height is
        // scattered but the same in each run: the unsigned product wraps, and its remainder gives
        // a fraction below 1. With 3000 nodes and a spacing of 36 the heights lie between 0 and
        // 54000.
        t.centres.emplace_back(side * depth[std::size_t(i)] * 260.0,
                               (i * 2654435761u % 1000003u) / 1000003.0 * row.count * row.leafSpacing / 2);
    }
    if (row.farOutlier)
        t.centres.back() = QPointF(1e6, -1e6);
    return t;
}

class ConnectorGridTreeTest : public ::testing::TestWithParam<TreeRow> {};

TEST_P(ConnectorGridTreeTest, FindsWhatAWalkOfEveryConnectorFindsInOrder) {
    const Tree t = treeFor(GetParam());
    const ConnectorGrid grid(t.centres, t.placed, t.parents, strokeReach);
    // Lowest centre among those above 100000, which sets how far down the areas go. It starts at
    // 0, so the outlier's negative height has no effect.
    double bottom = 0;
    for (const QPointF& c : t.centres)
        bottom = std::max(bottom, std::isfinite(c.y()) && c.y() < 1e5 ? c.y() : 0);
    std::vector<int> got;
    int nonEmpty = 0;
    for (double y = -2000; y <= bottom + 2000; y += bottom / 13 + 97) {
        for (double x = -2500; x <= 2500; x += 611) {
            // The last size makes the area a single point, which still meets a connector whose
            // grown box holds it.
            for (const QSizeF size : {QSizeF(4267, 2400), QSizeF(400, 250), QSizeF(0, 0)}) {
                const QRectF area(QPointF(x, y), size);
                grid.collect(area, got);
                ASSERT_EQ(got, walk(t, area)) << "area at " << x << ", " << y << " of " << size.width();
                nonEmpty += !got.empty();
            }
        }
    }
    // Two empty lists are equal too, so the comparisons above prove little unless enough areas
    // found something.
    EXPECT_GT(nonEmpty, 10);
}

TEST_P(ConnectorGridTreeTest, TheNodeGridCollectsTheCentresInARectangleInListOrder) {
    const Tree t = treeFor(GetParam());
    const NodeHitGrid grid(t.centres, t.placed);
    std::vector<int> got;
    for (double y = -1000; y <= GetParam().count * GetParam().leafSpacing / 2; y += 1733) {
        const QRectF area(-1200, y, 2400, 1500);
        grid.collect(area, got);
        std::vector<int> expected;
        for (std::size_t i = 0; i < t.centres.size(); ++i) {
            if (t.placed[i] && area.contains(t.centres[i]))
                expected.push_back(int(i));
        }
        ASSERT_EQ(got, expected) << "area at " << y;
    }
}

// Grids told of moved nodes (a relayout after an edit) answer as grids made from the new
// centres: moved, hidden, shown where they were and shown elsewhere, over two rounds so that
// moved ones move once more.
TEST_P(ConnectorGridTreeTest, GridsThatFollowMovedNodesFindWhatNewOnesFind) {
    Tree t = treeFor(GetParam());
    ConnectorGrid connectors(t.centres, t.placed, t.parents, strokeReach);
    NodeHitGrid nodes(t.centres, t.placed);
    const double height = GetParam().count * GetParam().leafSpacing / 2;
    for (int round = 1; round <= 2; ++round) {
        std::vector<int> moved;
        for (std::size_t i = 0; i < t.centres.size(); ++i) {
            // Round 1 moves the root and nodes 1, 38, 75 and so on, round 2 the root again and
            // nodes 2, 39, 76. Moving the root changes an end of the connectors to its eight
            // children, which are not listed as moved themselves unless they match a condition
            // too.
            if (i % 37 == std::size_t(round) || i == 0) {
                t.centres[i] += QPointF(500.0 * round, -300.0);
                moved.push_back(int(i));
            } else if (i % 53 == std::size_t(round) || (round == 2 && i % 53 == 1) || i % 11 == 5) {
                // Unless the branch above takes them, nodes 5, 16, 27 and so on are shown in round
                // 1 and hidden again in round 2, while nodes 1, 54, 107 and so on go the other
                // way.
                t.placed[i] = !t.placed[i];
                moved.push_back(int(i));
            }
        }
        // The lists already hold the new state, so the grids have to know by themselves where a
        // moved node was before.
        connectors.move(moved, t.centres, t.placed, t.parents);
        nodes.move(moved, t.centres, t.placed);
        std::vector<int> got;
        for (double y = -2000; y <= height + 2000; y += height / 11 + 89) {
            for (double x = -2500; x <= 3500; x += 587) {
                const QRectF area(QPointF(x, y), QSizeF(900, 500));
                connectors.collect(area, got);
                ASSERT_EQ(got, walk(t, area)) << "round " << round << ", area at " << x << ", " << y;
                nodes.collect(area, got);
                std::vector<int> inside;
                for (std::size_t i = 0; i < t.centres.size(); ++i) {
                    if (t.placed[i] && area.contains(t.centres[i]))
                        inside.push_back(int(i));
                }
                ASSERT_EQ(got, inside) << "round " << round << ", area at " << x << ", " << y;
                std::vector<int> near;
                nodes.forEachNear(area.center(), 300, [&](int i) { near.push_back(i); });
                std::sort(near.begin(), near.end());
                std::vector<int> expected;
                for (std::size_t i = 0; i < t.centres.size(); ++i) {
                    // The reach is a square with its edges included, not a circle: a centre 300
                    // right and 300 below is expected although it is about 424 away.
                    if (t.placed[i] && std::abs(t.centres[i].x() - area.center().x()) <= 300 &&
                        std::abs(t.centres[i].y() - area.center().y()) <= 300)
                        expected.push_back(int(i));
                }
                ASSERT_EQ(near, expected) << "round " << round << ", near " << x << ", " << y;
            }
        }
    }
}

INSTANTIATE_TEST_SUITE_P(Trees, ConnectorGridTreeTest,
                         ::testing::Values(TreeRow{"Small", 60, 40, false},
                                           TreeRow{"Imported", 3000, 36, false},
                                           TreeRow{"Sparse", 400, 900, false},
                                           TreeRow{"WithAFarOutlier", 3000, 36, true}),
                         rowName<TreeRow>);

}  // namespace
}  // namespace idealoom
