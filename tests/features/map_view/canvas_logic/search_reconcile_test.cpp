/*
 * Checks how a list of search hits is reduced to the nodes that the layout placed. The rows share
 * one six-node sheet: TreeLayout computes its positions, then reconcileSearch gets the row's
 * search state with those positions. The test compares the shown state, the retain flag, the
 * highlights and the current node. The rows vary which hits are dropped and where the current
 * index points, as these two together decide the outcome.
 */
#include <gtest/gtest.h>

#include <QSet>
#include <QString>
#include <QStringList>
#include <optional>
#include <string>

#include "features/map_view/canvas/search_reconcile.h"
#include "features/map_view/canvas_logic/canvas_logic_samples.h"
#include "document/layout/layout_fixture.h"
#include "document/layout/tree_layout.h"

namespace idealoom {
namespace {

using canvas_samples::rowName;
using layout_samples::sheet;
using layout_samples::testMetrics;

struct ReconcileRow {
    std::string name;
    QStringList results;
    // Index into the unfiltered results. It may be unset or past the end, and both are covered by
    // rows.
    std::optional<int> currentIndex;
    QStringList shownResults;
    std::optional<int> shownIndex;
    // True in just those rows where at least one result has no position.
    bool mustRetain;
    // Empty whenever there is no current result, even if results are still shown.
    QStringList highlighted;
    std::optional<QString> current;
};

class SearchReconcileTest : public ::testing::TestWithParam<ReconcileRow> {};

// "hidden" and "deeper" lie below the collapsed "folded", so the real layout gives them no centre.
TEST_P(SearchReconcileTest, ShowsOnlyLaidOutResultsAndFollowsTheCurrentOne) {
    const ReconcileRow& row = GetParam();
    const auto nodes = sheet({{.id = "root"},
                              {.id = "a", .parent = "root"},
                              {.id = "folded", .parent = "root", .collapsed = true},
                              {.id = "hidden", .parent = "folded"},
                              {.id = "deeper", .parent = "hidden"},
                              {.id = "c", .parent = "root"}});
    const LayoutResult layout = TreeLayout::compute(nodes, "root", testMetrics());
    // Guards the premise: if the layout placed "hidden", the rows that expect it to be dropped
    // would fail for a misleading reason.
    ASSERT_FALSE(layout.positions.contains("hidden"));
    SemanticSearchState state;
    state.query = "idea";
    state.resultNodeIds = row.results;
    state.currentIndex = row.currentIndex;
    state.totalNodes = 6;

    const ReconciledSearch reconciled = reconcileSearch(state, layout.positions);

    EXPECT_EQ(reconciled.shown.resultNodeIds, row.shownResults);
    EXPECT_EQ(reconciled.shown.currentIndex, row.shownIndex);
    EXPECT_EQ(reconciled.shown.query, "idea");
    EXPECT_EQ(reconciled.shown.totalNodes, 6);
    EXPECT_EQ(reconciled.mustRetainExisting, row.mustRetain);
    // Compared as sets, so the order of the highlights doesn't matter, unlike that of the shown
    // results.
    EXPECT_EQ(reconciled.highlightedHits, QSet<QString>(row.highlighted.cbegin(), row.highlighted.cend()));
    EXPECT_EQ(reconciled.currentResult, row.current);
}

// In "CurrentIndexFollowsItsResult", index 3 is "c"; dropping "hidden" and "deeper" leaves "c" at
// index 1. An index of 7 becomes 0 once something is dropped, but passes through unchanged when
// nothing is.
INSTANTIATE_TEST_SUITE_P(
    Rows, SearchReconcileTest,
    ::testing::Values(
        ReconcileRow{"NothingHidden", {"a", "c"}, 1, {"a", "c"}, 1, false, {"a", "c"}, QStringLiteral("c")},
        ReconcileRow{"CollapsedResultNeitherCountedNorHighlighted",
                     {"a", "hidden", "c"}, 0, {"a", "c"}, 0, true, {"a", "c"}, QStringLiteral("a")},
        ReconcileRow{"CurrentIndexFollowsItsResult",
                     {"hidden", "a", "deeper", "c"}, 3, {"a", "c"}, 1, true, {"a", "c"}, QStringLiteral("c")},
        ReconcileRow{"HiddenCurrentFallsBackToTheFirst",
                     {"a", "hidden", "c"}, 1, {"a", "c"}, 0, true, {"a", "c"}, QStringLiteral("a")},
        ReconcileRow{"NoSelectionStartsTheCounterWhenSomethingWasDropped",
                     {"hidden", "c"}, std::nullopt, {"c"}, 0, true, {"c"}, QStringLiteral("c")},
        ReconcileRow{"NoSelectionAndNothingDroppedHighlightsNothing",
                     {"a", "c"}, std::nullopt, {"a", "c"}, std::nullopt, false, {}, std::nullopt},
        ReconcileRow{"IndexOutsideTheListAfterDropping",
                     {"a", "hidden"}, 7, {"a"}, 0, true, {"a"}, QStringLiteral("a")},
        ReconcileRow{"IndexOutsideTheListWithNothingDropped",
                     {"a", "c"}, 7, {"a", "c"}, 7, false, {}, std::nullopt},
        ReconcileRow{"EveryResultHidden", {"hidden", "deeper"}, 0, {}, std::nullopt, true, {}, std::nullopt},
        ReconcileRow{"NoResults", {}, std::nullopt, {}, std::nullopt, false, {}, std::nullopt}),
    rowName<ReconcileRow>);

}  // namespace
}  // namespace idealoom
