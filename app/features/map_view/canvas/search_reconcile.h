#pragma once

#include <QSet>
#include <QString>
#include <optional>

#include "features/embeddings/embeddings.h"
#include "document/layout/node_centres.h"

namespace idealoom {

// The search state as the canvas shows it: results hidden by the layout (in a collapsed or cut
// subtree) are dropped, and the current index follows its result.
struct ReconciledSearch {
    SemanticSearchState shown{};
    // The stored state still holds dropped results: after the frame the canvas calls
    // retainOnlyExistingResults with the laid-out ids.
    bool mustRetainExisting = false;
    // Empty while the shown state has no valid current index.
    QSet<QString> highlightedHits{};
    std::optional<QString> currentResult{};
};

ReconciledSearch reconcileSearch(const SemanticSearchState& state, const NodeCentres& laidOut);

}  // namespace idealoom
