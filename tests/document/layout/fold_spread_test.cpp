/*
 * Checks when hasFoldSpread finds that a sibling still stands as far off as a branch's children
 * needed before it was folded. Each case builds a small sheet with a root, a branch, a sibling
 * after it and some children of the branch, with fixed box sizes so that the distances can be
 * worked out by hand.
 */
#include "document/layout/fold_spread.h"

#include <gtest/gtest.h>

#include <vector>

#include "document/layout/layout_fixture.h"

namespace idealoom {
namespace {

using layout_samples::fixedSizes;
using layout_samples::NodeSpec;
using layout_samples::sheet;

struct SpreadCase {
    const char* name;
    bool collapsed;
    int hiddenChildren;
    PositionSide side;
    // Empty for a sibling that has no y yet, which must not count as spread.
    std::optional<double> nextY;
    bool spread;
};

void PrintTo(const SpreadCase& c, std::ostream* os) { *os << c.name; }

class FoldSpreadTest : public ::testing::TestWithParam<SpreadCase> {};

// A folded node above a sibling; boxes 80 × 28, so four hidden children took 4 × 28 + 3 × 18 =
// 166 where the folded box needs 28.
TEST_P(FoldSpreadTest, TellsTheOldSpreadFromPlacesThatFit) {
    const SpreadCase& c = GetParam();
    std::vector<NodeSpec> specs{{.id = "root"},
                                {.id = "folded", .parent = "root", .side = c.side, .x = 160.0, .y = -100.0,
                                 .collapsed = c.collapsed},
                                {.id = "next", .parent = "root", .side = c.side, .x = 160.0, .y = c.nextY}};
    QHash<QString, QSizeF> sizes{{"root", QSizeF(120, 40)}, {"folded", QSizeF(80, 28)}, {"next", QSizeF(80, 28)}};
    // The children run down from the branch's own y in steps of 46, a box of 28 and a gap of 18.
    for (int i = 0; i < c.hiddenChildren; ++i) {
        const QString id = QStringLiteral("h%1").arg(i);
        specs.push_back({.id = id, .parent = "folded", .x = 300.0, .y = -100.0 + 46 * i});
        sizes.insert(id, QSizeF(80, 28));
    }
    EXPECT_EQ(hasFoldSpread(sheet(specs), "root", fixedSizes(sizes)), c.spread);
}

// The branch is at y -100, so a sibling at -54 is 46 further down, just one box and one gap, and
// fits. At 100 it is 200 away, which counts as spread only if the branch is folded and its
// children took more room than its own box: a single child is 28 high, the same as the branch.
INSTANTIATE_TEST_SUITE_P(
    Cases, FoldSpreadTest,
    ::testing::Values(SpreadCase{"OldSpreadBelowAFoldedBranch", true, 4, PositionSide::bottomOrRight, 100.0, true},
                      SpreadCase{"OnTheLeftSideToo", true, 4, PositionSide::topOrLeft, 100.0, true},
                      SpreadCase{"NeighboursThatFit", true, 4, PositionSide::bottomOrRight, -54.0, false},
                      SpreadCase{"AnUnfoldedBranchNeedsItsRoom", false, 4, PositionSide::bottomOrRight, 100.0, false},
                      SpreadCase{"OneHiddenChildHidesNoRoom", true, 1, PositionSide::bottomOrRight, 100.0, false},
                      SpreadCase{"AnUnplacedSiblingSaysNothing", true, 4, PositionSide::bottomOrRight, std::nullopt,
                                 false}),
    [](const auto& caseInfo) { return std::string(caseInfo.param.name); });

}  // namespace
}  // namespace idealoom
