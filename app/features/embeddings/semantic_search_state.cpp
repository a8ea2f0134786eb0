/*
 * Answers which result is selected and derives a new search state from an old one. copyWith
 * changes only its copy, so the source state stays as it was.
 */
#include "features/embeddings/semantic_search_state.h"

namespace idealoom {

std::optional<QString> SemanticSearchState::selectedResultId() const {
    // copyWith does not check the index against the list, so the index can lie past a shorter one;
    // that reads as no selection.
    if (!currentIndex || *currentIndex < 0 || *currentIndex >= resultNodeIds.size())
        return std::nullopt;
    return resultNodeIds.at(*currentIndex);
}

SemanticSearchState SemanticSearchState::copyWith(const Changes& c) const {
    SemanticSearchState next = *this;
    if (c.query)
        next.query = *c.query;
    if (c.resultNodeIds)
        next.resultNodeIds = *c.resultNodeIds;
    // An engaged outer optional with an empty inner one clears the selection here.
    if (c.currentIndex)
        next.currentIndex = *c.currentIndex;
    if (c.isSearching)
        next.isSearching = *c.isSearching;
    if (c.isBackfilling)
        next.isBackfilling = *c.isBackfilling;
    if (c.progress)
        next.progress = *c.progress;
    if (c.processedNodes)
        next.processedNodes = *c.processedNodes;
    if (c.totalNodes)
        next.totalNodes = *c.totalNodes;
    if (c.statusMessage)
        next.statusMessage = *c.statusMessage;
    if (c.errorMessage)
        next.errorMessage = *c.errorMessage;
    return next;
}

}  // namespace idealoom
