#include "features/map_view/canvas/search_reconcile.h"

namespace idealoom {

namespace {

std::optional<int> remappedIndex(const SemanticSearchState& state, const QStringList& filtered) {
    const std::optional<int> fallback = filtered.isEmpty() ? std::nullopt : std::optional<int>(0);
    const std::optional<int>& index = state.currentIndex;
    if (!index || *index < 0 || *index >= state.resultNodeIds.size())
        return state.hasResults() ? fallback : std::nullopt;
    const qsizetype at = filtered.indexOf(state.resultNodeIds.at(*index));
    if (at < 0)
        return fallback;
    return int(at);
}

}  // namespace

ReconciledSearch reconcileSearch(const SemanticSearchState& state, const NodeCentres& laidOut) {
    QStringList filtered;
    filtered.reserve(state.resultNodeIds.size());
    for (const QString& id : state.resultNodeIds) {
        if (laidOut.contains(id))
            filtered << id;
    }

    ReconciledSearch result{.shown = state};
    if (filtered.size() < state.resultNodeIds.size()) {
        result.shown = state.copyWith({.resultNodeIds = filtered, .currentIndex = remappedIndex(state, filtered)});
        result.mustRetainExisting = true;
    }
    result.currentResult = result.shown.selectedResultId();
    if (result.currentResult)
        result.highlightedHits = QSet<QString>(filtered.cbegin(), filtered.cend());
    return result;
}

}  // namespace idealoom
