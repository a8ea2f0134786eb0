/*
 * Checks which node an arrow key or Home leads to, by calling one function on a small fixed map
 * and comparing its answer. Nodes and centres are handed in as plain data, so no canvas or window
 * is needed. The map is the same for all rows of the table; a row changes just the starting node,
 * the key and the expected target.
 */
#include "features/map_view/canvas/keyboard_navigation.h"

#include <gtest/gtest.h>

#include "features/map_view/canvas/canvas_samples.h"

namespace idealoom {
namespace {

using layout_samples::sheet;

struct NavigationRow {
    const char* name;
    const char* from;  // empty: nothing selected
    NavigationKey key;
    const char* to;    // empty: nowhere to go
};

void PrintTo(const NavigationRow& row, std::ostream* os) { *os << row.name; }

class KeyboardNavigationTest : public ::testing::TestWithParam<NavigationRow> {};

// The root at (0, 0); "r" right of it with children "r1" (upper) and "r2"; "l" left of it with
// child "l1"; "folded" on the right with a child that is not laid out.
TEST_P(KeyboardNavigationTest, MovesAlongTheSideOfTheMap) {
    // "r2" is listed before "r1" although it lies lower. A choice by list order would take "r2",
    // so the row that goes right from "r" passes only when height decides.
    const auto nodes = sheet({{.id = "root"},
                              {.id = "r", .parent = "root"},
                              {.id = "r2", .parent = "r"},
                              {.id = "r1", .parent = "r"},
                              {.id = "l", .parent = "root", .side = PositionSide::topOrLeft},
                              {.id = "l1", .parent = "l"},
                              {.id = "folded", .parent = "root", .collapsed = true},
                              {.id = "hidden", .parent = "folded"},
                              {.id = "float", .parent = "root", .type = NodeType::floating}});
    // "hidden" gets no centre, which is how the function can tell that it is not laid out.
    const NodeCentres centres = canvas_samples::centresFor(nodes, {{"root", {0, 0}},
                                                                   {"r", {160, -40}},
                                                                   {"r1", {300, -60}},
                                                                   {"r2", {300, -20}},
                                                                   {"l", {-160, 0}},
                                                                   {"l1", {-300, 0}},
                                                                   {"folded", {160, 40}},
                                                                   {"float", {400, 300}}});
    const NavigationRow& row = GetParam();
    // Looks at the first character: an empty string begins with its terminator, so it becomes
    // nullopt and not an empty id.
    const std::optional<QString> from = *row.from ? std::optional<QString>(row.from) : std::nullopt;
    const std::optional<QString> want = *row.to ? std::optional<QString>(row.to) : std::nullopt;
    EXPECT_EQ(navigationTarget(row.key, from, nodes, centres, "root"), want);
}

// Down from "r" at y -40 shows the rules together: "l" at y 0 is the closest in height but lies on
// the other side, "float" at y 300 is a floating node, so the answer is "folded" at y 40. Going
// right from the root takes "r" before "folded", because -40 is above 40.
INSTANTIATE_TEST_SUITE_P(
    Rows, KeyboardNavigationTest,
    ::testing::Values(NavigationRow{"NothingSelectedGoesToTheRoot", "", NavigationKey::up, "root"},
                      NavigationRow{"HomeGoesToTheRoot", "l1", NavigationKey::home, "root"},
                      NavigationRow{"RootRightTakesTheTopRightChild", "root", NavigationKey::right, "r"},
                      NavigationRow{"RootLeftTakesTheLeftChild", "root", NavigationKey::left, "l"},
                      NavigationRow{"RootUpGoesNowhere", "root", NavigationKey::up, ""},
                      NavigationRow{"RightSideRightTakesTheTopmostChild", "r", NavigationKey::right, "r1"},
                      NavigationRow{"RightSideLeftGoesToTheParent", "r2", NavigationKey::left, "r"},
                      NavigationRow{"LeftSideLeftTakesTheChild", "l", NavigationKey::left, "l1"},
                      NavigationRow{"LeftSideRightGoesToTheParent", "l1", NavigationKey::right, "l"},
                      NavigationRow{"DownTakesTheNearestSiblingBelow", "r1", NavigationKey::down, "r2"},
                      NavigationRow{"SiblingsOfTheOtherSideAreNotNeighbours", "r", NavigationKey::up, ""},
                      NavigationRow{"DownFromRightBranchSkipsTheFloatingNode", "r", NavigationKey::down, "folded"},
                      NavigationRow{"AFoldedNodeHasNoChildToGoTo", "folded", NavigationKey::right, ""}),
    [](const auto& caseInfo) { return std::string(caseInfo.param.name); });

}  // namespace
}  // namespace idealoom
