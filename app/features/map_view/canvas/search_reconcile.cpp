/*
 * Fits stored search results to what the canvas can draw, and finds the folds that hide a node.
 * reconcileSearch filters the result ids, lets shownIndex pick the current one among those left,
 * and returns the state to show along with the differences to write back. Stored state is only
 * read here. foldedAncestors works apart from that, on the node list alone.
 */
#include "features/map_view/canvas/search_reconcile.h"

#include <algorithm>

namespace idealoom {

namespace {

std::optional<int> firstDrawn(const QStringList& kept, const NodeCentres& laidOut) {
    for (qsizetype i = 0; i < kept.size(); ++i) {
        if (laidOut.contains(kept.at(i)))
            return int(i);
    }
    return std::nullopt;
}

// The returned index counts in `kept`, not in the stored list: when a is dropped from a, b, c
// while c is selected, the index goes from 2 to 1.
std::optional<int> shownIndex(const SemanticSearchState& state, const QStringList& kept, bool hidesAny,
                              const SearchVisibility& visibility) {
    const std::optional<QString> selected = state.selectedResultId();
    const qsizetype at = selected ? kept.indexOf(*selected) : -1;
    if (at >= 0) {
        const bool drawn = visibility.laidOut.contains(*selected);
        if (drawn || selected == visibility.revealing || !visibility.freshResults)
            return int(at);
        return firstDrawn(kept, visibility.laidOut);
    }
    // The selected result itself was dropped, so the first drawn one replaces it, or none when no
    // result is drawn.
    if (selected)
        return firstDrawn(kept, visibility.laidOut);
    // No selection: as stored, unless results are hidden, when the best drawn one is taken up.
    if (!hidesAny)
        return state.currentIndex;
    return state.hasResults() ? firstDrawn(kept, visibility.laidOut) : std::nullopt;
}

}  // namespace

ReconciledSearch reconcileSearch(const SemanticSearchState& state, const SearchVisibility& visibility) {
    QStringList kept;
    kept.reserve(state.resultNodeIds.size());
    int folded = 0;
    for (const QString& id : state.resultNodeIds) {
        if (visibility.laidOut.contains(id)) {
            kept << id;
        } else if (visibility.folded.contains(id)) {
            // Folded results keep their rank among the drawn ones.
            kept << id;
            ++folded;
        }
    }
    const bool dropped = kept.size() < state.resultNodeIds.size();

    ReconciledSearch result{.shown = state};
    result.foldedHits = folded;
    const std::optional<int> index = shownIndex(state, kept, dropped || folded > 0, visibility);
    if (dropped) {
        result.mustRetainExisting = true;
        result.keptIds = QSet<QString>(kept.cbegin(), kept.cend());
    }
    if (dropped || index != state.currentIndex)
        result.shown = state.copyWith({.resultNodeIds = kept, .currentIndex = index});
    const std::optional<QString> shownSelection = result.shown.selectedResultId();
    // An empty shown selection still sets the outer optional, which then means "store no
    // selection"; an unset outer one means there is nothing to store.
    if (shownSelection != state.selectedResultId())
        result.selectionToStore = shownSelection;
    if (shownSelection) {
        for (const QString& id : kept) {
            if (visibility.laidOut.contains(id))
                result.highlightedHits.insert(id);
        }
        if (visibility.laidOut.contains(*shownSelection))
            result.currentResult = shownSelection;
    }
    return result;
}

std::optional<std::vector<int>> foldedAncestors(const QString& nodeId, const ModelList<MindMapNode>& nodes,
                                                const QHash<QString, int>& indexById, const QString& rootId,
                                                const std::optional<QString>& cutNodeId) {
    auto at = indexById.constFind(nodeId);
    if (at == indexById.cend())
        return std::nullopt;
    std::vector<int> collapsed;
    // Bounded: damaged parent ids may run in a circle.
    for (std::size_t step = 0; step <= nodes.size(); ++step) {
        const MindMapNode& node = nodes[std::size_t(*at)];
        // Tested before the root and from step 0 on, so the cut node itself also gives none.
        if (cutNodeId && node.id() == *cutNodeId)
            return std::nullopt;
        // A node's own fold hides its children, not the node, so step 0 does not count.
        if (step > 0 && node.collapsed())
            collapsed.push_back(*at);
        if (node.id() == rootId) {
            // Collected from the bottom up: with folded nodes at index 5 and, above it, at index
            // 0, the list is 5, 0 and is returned as 0, 5.
            std::reverse(collapsed.begin(), collapsed.end());
            return collapsed;
        }
        if (!node.parentId())
            return std::nullopt;
        at = indexById.constFind(*node.parentId());
        if (at == indexById.cend())
            return std::nullopt;
    }
    return std::nullopt;
}

}  // namespace idealoom
