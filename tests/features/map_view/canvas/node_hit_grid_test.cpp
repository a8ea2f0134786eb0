/*
 * Checks a grid lookup over node centres against a plain walk of the same nodes. The grid gets
 * only centres and placed flags; the box test reaches it as a callback. At a lattice of points
 * over each pseudo-random field, its topmost and lowest answers must equal the last and first
 * index the walk finds. A separate test covers empty, unplaced, NaN and out-of-reach queries.
 */
#include <gtest/gtest.h>

#include <QPointF>
#include <QRectF>
#include <cmath>
#include <limits>
#include <optional>
#include <string>
#include <vector>

#include "features/map_view/canvas/canvas_samples.h"
#include "features/map_view/canvas/node_hit_grid.h"

namespace idealoom {
namespace {

using canvas_samples::rowName;

// Measured per axis, not as a radius. The largest generated box extends 160 by 60 from its centre,
// so no box that holds a point is lost to this limit.
constexpr double reach = 400;

// A sheet of boxes as the hit test sees them: centres, sizes and which are placed.
struct Field {
    std::vector<QPointF> centres;
    std::vector<QSizeF> sizes;
    std::vector<char> placed;

    QRectF box(std::size_t i) const {
        return QRectF(centres[i] - QPointF(sizes[i].width() / 2, sizes[i].height() / 2), sizes[i]);
    }
    bool holds(std::size_t i, QPointF p) const { return placed[i] && box(i).contains(p); }
};

struct FieldRow {
    std::string name;
    int count;
    double spreadX;
    double spreadY;
    bool farOutlier;  // one node a million units away: the grid's cells must grow, not its size
};

// A fixed pseudo-random field: boxes of 40 to 320 by 28 to 120 units packed so tightly that many
// overlap, every ninth node not placed.
Field fieldFor(const FieldRow& row) {
    Field f;
    unsigned state = 12345;
    // Unsigned wrap-around is the modulus here; bits 8 to 23 divided by 65535 give a value from 0
    // to 1, both ends included.
    const auto next = [&state] {
        state = state * 1103515245u + 12345u;
        return double((state >> 8) & 0xFFFF) / 65535.0;
    };
    for (int i = 0; i < row.count; ++i) {
        f.centres.emplace_back(next() * row.spreadX, next() * row.spreadY);
        f.sizes.emplace_back(40 + next() * 280, 28 + next() * 92);
        f.placed.push_back(i % 9 != 4);
    }
    // The last node keeps its index and size and is forced placed, since an unplaced one would not
    // put the far centre to the test.
    if (row.farOutlier) {
        f.centres.back() = QPointF(1e6, -1e6);
        f.placed.back() = 1;
    }
    return f;
}

// What a walk of the whole sheet finds: the last (or first) placed box holding the point whose
// centre is within reach.
std::optional<int> scan(const Field& f, QPointF p, bool last) {
    std::optional<int> found;
    for (std::size_t i = 0; i < f.centres.size(); ++i) {
        if (std::abs(f.centres[i].x() - p.x()) > reach || std::abs(f.centres[i].y() - p.y()) > reach)
            continue;
        if (!f.holds(i, p))
            continue;
        found = int(i);
        if (!last)
            return found;
    }
    return found;
}

class NodeHitGridFieldTest : public ::testing::TestWithParam<FieldRow> {};

TEST_P(NodeHitGridFieldTest, FindsWhatAWalkOfTheSheetFinds) {
    const Field f = fieldFor(GetParam());
    const NodeHitGrid grid(f.centres, f.placed);
    int overlapping = 0;
    int hits = 0;
    // Steps of 37 by 23 are smaller than the smallest box, 40 by 28, so no placed box on the sheet
    // slips between samples; only the outlier is never sampled.
    for (double x = -300; x <= GetParam().spreadX + 300; x += 37) {
        for (double y = -300; y <= GetParam().spreadY + 300; y += 23) {
            const QPointF p(x, y);
            const auto holds = [&](int i) { return f.holds(std::size_t(i), p); };
            const std::optional<int> top = grid.topmost(p, reach, holds);
            ASSERT_EQ(top, scan(f, p, true)) << "topmost at " << x << ", " << y;
            ASSERT_EQ(grid.lowest(p, reach, holds), scan(f, p, false)) << "lowest at " << x << ", " << y;
            hits += top.has_value();
            int holding = 0;
            // Without points held by two boxes, topmost and lowest would agree everywhere and a
            // mix-up of the two would pass.
            for (std::size_t i = 0; i < f.centres.size(); ++i) holding += f.holds(i, p);
            overlapping += holding > 1;
        }
    }
    EXPECT_GT(hits, 0);
    EXPECT_GT(overlapping, 0) << "the field must put boxes over each other";
}

INSTANTIATE_TEST_SUITE_P(Fields, NodeHitGridFieldTest,
                         ::testing::Values(FieldRow{"Dense", 400, 1500, 1200, false},
                                           FieldRow{"OneColumn", 300, 200, 8000, false},
                                           FieldRow{"WithAFarOutlier", 400, 1500, 1200, true}),
                         rowName<FieldRow>);

TEST(NodeHitGridTest, FindsNothingWithoutPlacedNodesOrForAPointThatIsNone) {
    const auto any = [](int) { return true; };
    EXPECT_EQ(NodeHitGrid().topmost(QPointF(0, 0), reach, any), std::nullopt);
    const NodeHitGrid unplaced({QPointF(10, 10), QPointF(20, 20)}, {0, 0});
    EXPECT_TRUE(unplaced.isEmpty());
    EXPECT_EQ(unplaced.topmost(QPointF(10, 10), reach, any), std::nullopt);

    const NodeHitGrid one({QPointF(10, 10), QPointF(20, 20)}, {0, 1});
    // The point is the centre of node 0, but that one is unplaced. Node 1 lies 10 away on each
    // axis and is reported by its index in the input, not by its rank among placed nodes.
    EXPECT_EQ(one.topmost(QPointF(10, 10), reach, any), std::optional<int>(1));
    const double nan = std::numeric_limits<double>::quiet_NaN();
    // NaN makes every ordered comparison false, so a check such as distance > reach does not
    // reject it.
    EXPECT_EQ(one.topmost(QPointF(nan, 10), reach, any), std::nullopt);
    EXPECT_EQ(one.topmost(QPointF(1000, 10), reach, any), std::nullopt) << "beyond reach";
}

}  // namespace
}  // namespace idealoom
