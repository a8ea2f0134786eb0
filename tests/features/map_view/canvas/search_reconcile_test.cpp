/*
 * Checks two functions that work together when search results sit on a map with collapsed nodes.
 * foldedAncestors finds the collapsed nodes above an id, or gives no value if expanding cannot
 * bring it into view; the first test uses it with a real layout to tell folded results from gone
 * ones. reconcileSearch then gets the positions and the folded ids and returns the list to show,
 * the hits to highlight and any selection to write back. The second test covers foldedAncestors
 * alone, including broken parent links and a cut subtree.
 */
#include <gtest/gtest.h>

#include <QHash>
#include <QSet>
#include <QString>
#include <QStringList>
#include <optional>
#include <string>

#include "document/layout/layout_fixture.h"
#include "document/layout/tree_layout.h"
#include "features/map_view/canvas/canvas_samples.h"
#include "features/map_view/canvas/search_reconcile.h"

namespace idealoom {
namespace {

using canvas_samples::rowName;
using layout_samples::sheet;
using layout_samples::testMetrics;

// The values are positions in nodes, so an index is valid only for the list it was built from, in
// that order. Of two equal ids the later would win.
QHash<QString, int> indexById(const ModelList<MindMapNode>& nodes) {
    QHash<QString, int> index;
    for (std::size_t i = 0; i < nodes.size(); ++i) index.insert(nodes[i].id(), int(i));
    return index;
}

// No selection to hand back (nullptr), hand back "none" (""), or an id.
std::optional<std::optional<QString>> storing(const char* selection) {
    if (!selection)
        return std::nullopt;
    // The outer optional is set and the inner one empty: an order to store "none", which must not
    // compare equal to the nullopt above, where nothing is stored.
    if (!*selection)
        return std::optional<QString>();
    return std::optional<QString>(QString::fromUtf8(selection));
}

struct ReconcileRow {
    std::string name;
    QStringList results;
    std::optional<int> currentIndex;
    // With true and the current result folded, the selection moves to the first drawn result
    // unless revealing names the folded one; with false it stays put.
    bool fresh;
    std::optional<QString> revealing;
    QStringList shownResults;
    // Position in shownResults, so it shifts when a result is dropped: with a, ghost, c and index
    // 2, c moves to 1. The current result is still c, so nothing is stored.
    std::optional<int> shownIndex;
    // In these rows true exactly when a result was dropped; a folded one stays in the list and
    // does not set it.
    bool mustRetain;
    QStringList highlighted;
    // Set only when the current result is drawn: a folded one can keep its shownIndex but leaves
    // this empty.
    std::optional<QString> current;
    int folded;
    const char* stored;
};

class SearchReconcileTest : public ::testing::TestWithParam<ReconcileRow> {};

// "hidden" and "deeper" lie below the collapsed "folded", so the real layout gives them no centre;
// "ghost" is no node of the sheet (deleted since the search ran).
TEST_P(SearchReconcileTest, CountsFoldedResultsDropsGoneOnesAndFollowsTheCurrentOne) {
    const ReconcileRow& row = GetParam();
    const auto nodes = sheet({{.id = "root"},
                              {.id = "a", .parent = "root"},
                              {.id = "folded", .parent = "root", .collapsed = true},
                              {.id = "hidden", .parent = "folded"},
                              {.id = "deeper", .parent = "hidden"},
                              {.id = "c", .parent = "root"}});
    const LayoutResult layout = TreeLayout::compute(nodes, "root", testMetrics());
    // The rows rest on this: if the layout gave "hidden" a centre, it would not count as folded
    // and they would prove nothing.
    ASSERT_FALSE(layout.positions.contains("hidden"));
    SemanticSearchState state;
    state.query = "idea";
    state.resultNodeIds = row.results;
    state.currentIndex = row.currentIndex;
    state.totalNodes = 6;
    QSet<QString> folded;
    for (const QString& id : row.results) {
        const auto above = foldedAncestors(id, nodes, indexById(nodes), "root", std::nullopt);
        // An id must lack a position and also lie below a collapsed node. "ghost" fails the second
        // part, since foldedAncestors gives no value for it, so it is in neither set and gets
        // dropped. "deeper" passes because of "folded", two levels up. The test of above must come
        // before its dereference.
        if (!layout.positions.contains(id) && above && !above->empty())
            folded.insert(id);
    }

    const ReconciledSearch reconciled = reconcileSearch(state, {.laidOut = layout.positions,
                                                                .folded = folded,
                                                                .revealing = row.revealing,
                                                                .freshResults = row.fresh});

    EXPECT_EQ(reconciled.shown.resultNodeIds, row.shownResults);
    EXPECT_EQ(reconciled.shown.currentIndex, row.shownIndex);
    EXPECT_EQ(reconciled.shown.query, "idea");
    EXPECT_EQ(reconciled.shown.totalNodes, 6);
    EXPECT_EQ(reconciled.mustRetainExisting, row.mustRetain);
    if (row.mustRetain) {
        // Rows that drop nothing leave keptIds unchecked; here it must hold the folded results as
        // well as the drawn ones.
        EXPECT_EQ(reconciled.keptIds, QSet<QString>(row.shownResults.cbegin(), row.shownResults.cend()));
    }
    EXPECT_EQ(reconciled.highlightedHits, QSet<QString>(row.highlighted.cbegin(), row.highlighted.cend()));
    EXPECT_EQ(reconciled.currentResult, row.current);
    EXPECT_EQ(reconciled.foldedHits, row.folded);
    EXPECT_EQ(reconciled.selectionToStore, storing(row.stored));
}

// Best means first in the list. With hidden, a, deeper, c, index 0 and fresh results, the
// selection moves to a at index 1, a is stored and two hits count as folded. With hidden, ghost, c
// and index 1, ghost goes and c becomes current; its index is 1 again, yet c must be stored
// because the node changed. If nothing is folded or gone, the index passes through untouched, even
// when it is unset or 7 for a list of two, and in those two cases nothing is highlighted.
INSTANTIATE_TEST_SUITE_P(
    Rows, SearchReconcileTest,
    ::testing::Values(
        ReconcileRow{
            "NothingHidden", {"a", "c"}, 1, true, {}, {"a", "c"}, 1, false, {"a", "c"}, "c", 0, nullptr},
        ReconcileRow{"FoldedResultCountedAndKeptButNotHighlighted",
                     {"a", "hidden", "c"},
                     0,
                     true,
                     {},
                     {"a", "hidden", "c"},
                     0,
                     false,
                     {"a", "c"},
                     "a",
                     1,
                     nullptr},
        ReconcileRow{"NewResultsWhoseBestIsFoldedSelectTheBestDrawn",
                     {"hidden", "a", "deeper", "c"},
                     0,
                     true,
                     {},
                     {"hidden", "a", "deeper", "c"},
                     1,
                     false,
                     {"a", "c"},
                     "a",
                     2,
                     "a"},
        ReconcileRow{"ACurrentResultThatAFoldHidStaysCurrent",
                     {"a", "hidden", "c"},
                     1,
                     false,
                     {},
                     {"a", "hidden", "c"},
                     1,
                     false,
                     {"a", "c"},
                     std::nullopt,
                     1,
                     nullptr},
        ReconcileRow{"TheResultBeingRevealedStaysCurrent",
                     {"hidden", "a"},
                     0,
                     true,
                     "hidden",
                     {"hidden", "a"},
                     0,
                     false,
                     {"a"},
                     std::nullopt,
                     1,
                     nullptr},
        ReconcileRow{"EveryResultFoldedSelectsNoneButCountsThemAll",
                     {"hidden", "deeper"},
                     0,
                     true,
                     {},
                     {"hidden", "deeper"},
                     std::nullopt,
                     false,
                     {},
                     std::nullopt,
                     2,
                     ""},
        ReconcileRow{"EveryResultFoldedAndNoneSelectedStaysSo",
                     {"hidden", "deeper"},
                     std::nullopt,
                     false,
                     {},
                     {"hidden", "deeper"},
                     std::nullopt,
                     false,
                     {},
                     std::nullopt,
                     2,
                     nullptr},
        ReconcileRow{"AGoneResultIsDroppedAndTheCurrentFollowsItsResult",
                     {"a", "ghost", "c"},
                     2,
                     true,
                     {},
                     {"a", "c"},
                     1,
                     true,
                     {"a", "c"},
                     "c",
                     0,
                     nullptr},
        ReconcileRow{"AGoneCurrentGivesWayToTheBestDrawn",
                     {"hidden", "ghost", "c"},
                     1,
                     false,
                     {},
                     {"hidden", "c"},
                     1,
                     true,
                     {"c"},
                     "c",
                     1,
                     "c"},
        ReconcileRow{"NoSelectionWithAFoldedResultTakesTheBestDrawn",
                     {"hidden", "c"},
                     std::nullopt,
                     false,
                     {},
                     {"hidden", "c"},
                     1,
                     false,
                     {"c"},
                     "c",
                     1,
                     "c"},
        ReconcileRow{"NoSelectionAndNothingHiddenHighlightsNothing",
                     {"a", "c"},
                     std::nullopt,
                     true,
                     {},
                     {"a", "c"},
                     std::nullopt,
                     false,
                     {},
                     std::nullopt,
                     0,
                     nullptr},
        ReconcileRow{"IndexOutsideTheListAfterDropping",
                     {"a", "ghost"},
                     7,
                     true,
                     {},
                     {"a"},
                     0,
                     true,
                     {"a"},
                     "a",
                     0,
                     "a"},
        ReconcileRow{"IndexOutsideTheListWithNothingHidden",
                     {"a", "c"},
                     7,
                     true,
                     {},
                     {"a", "c"},
                     7,
                     false,
                     {},
                     std::nullopt,
                     0,
                     nullptr},
        ReconcileRow{
            "NoResults", {}, std::nullopt, true, {}, {}, std::nullopt, false, {}, std::nullopt, 0, nullptr}),
    rowName<ReconcileRow>);

struct AncestorRow {
    std::string name;
    QString node;
    // Id at the top of a subtree to leave out; the cut node itself counts as inside it.
    std::optional<QString> cut;
    // None: the node cannot be shown by expanding anything.
    std::optional<QStringList> expected;
};

class FoldedAncestorsTest : public ::testing::TestWithParam<AncestorRow> {};

// The root and "b" are folded, "b1" too; "x" hangs below "a"; "o" has a parent that is not on the
// sheet; "p" and "q" are each other's parents.
TEST_P(FoldedAncestorsTest, TheCollapsedNodesAboveFromTheTopDown) {
    const AncestorRow& row = GetParam();
    const auto nodes = sheet({{.id = "root", .collapsed = true},
                              {.id = "a", .parent = "root"},
                              {.id = "b", .parent = "root", .collapsed = true},
                              {.id = "b1", .parent = "b", .collapsed = true},
                              {.id = "b2", .parent = "b1"},
                              {.id = "x", .parent = "a"},
                              {.id = "x1", .parent = "x"},
                              {.id = "o", .parent = "missing"},
                              {.id = "p", .parent = "q"},
                              {.id = "q", .parent = "p"}});
    const auto found = foldedAncestors(row.node, nodes, indexById(nodes), "root", row.cut);
    // Compared first because both optionals are dereferenced below: a mismatch ends the test here,
    // so once found has a value, expected has one too.
    ASSERT_EQ(found.has_value(), row.expected.has_value());
    if (!found)
        return;
    QStringList ids;
    // found holds positions in nodes. They are turned back into ids in the order given, so the
    // comparison also checks that the order runs from the root down.
    for (const int i : *found) ids << nodes[std::size_t(i)].id();
    EXPECT_EQ(ids, *row.expected);
}

// "b2" has b1, b and root above it, all collapsed, and the answer starts at the root. A node's own
// fold does not count, so "b" gives only root, and the root itself gives an empty list rather than
// no value. The parent of "o" has no node, and "p" and "q" lead to each other without reaching the
// root, so the climb has to end there instead of looping for ever. A cut at "x" leaves the path of
// "b2" as it was.
INSTANTIATE_TEST_SUITE_P(
    Rows, FoldedAncestorsTest,
    ::testing::Values(AncestorRow{"TheRootItself", "root", {}, QStringList{}},
                      AncestorRow{"BelowTheFoldedRoot", "a", {}, QStringList{"root"}},
                      AncestorRow{"TwoFoldsDeep", "b1", {}, QStringList{"root", "b"}},
                      AncestorRow{"ThreeFoldsDeep", "b2", {}, QStringList{"root", "b", "b1"}},
                      AncestorRow{"AFoldedNodeIsNotItsOwnAncestor", "b", {}, QStringList{"root"}},
                      AncestorRow{"NotOnTheSheet", "zz", {}, std::nullopt},
                      AncestorRow{"HangingFromNothing", "o", {}, std::nullopt},
                      AncestorRow{"ACircleOfParents", "p", {}, std::nullopt},
                      AncestorRow{"InTheCutSubtree", "x1", QStringLiteral("x"), std::nullopt},
                      AncestorRow{"TheCutNodeItself", "x", QStringLiteral("x"), std::nullopt},
                      AncestorRow{"BesideTheCutSubtree", "b2", QStringLiteral("x"),
                                  QStringList{"root", "b", "b1"}}),
    rowName<AncestorRow>);

}  // namespace
}  // namespace idealoom
