#pragma once

#include <QHash>
#include <QSet>
#include <QString>
#include <optional>
#include <vector>

#include "core/models/mind_map_node.h"
#include "core/models/model_list.h"
#include "document/layout/node_centres.h"
#include "features/embeddings/embeddings.h"

namespace idealoom {

// What the canvas knows about the results beyond the search state.
struct SearchVisibility {
    const NodeCentres& laidOut;
    // Results that are not drawn because a collapsed ancestor hides them: they stay results,
    // counted apart, and expanding their ancestors shows them.
    QSet<QString> folded{};
    // The result whose ancestors are being expanded: it stays the current result meanwhile.
    std::optional<QString> revealing{};
    // Results the canvas has not shown before (a new run): a folded best match then gives way
    // to the best drawn one. Otherwise a current result that a fold hid stays current.
    bool freshResults = false;
};

// The search state as the canvas shows it: results that are gone from the drawn sheet (deleted,
// cut, hanging from nothing) are dropped; results in folded branches are kept but not
// highlighted; the current index follows its result.
struct ReconciledSearch {
    SemanticSearchState shown{};
    // The stored state still holds dropped results: after the frame the canvas calls
    // retainOnlyExistingResults with keptIds.
    bool mustRetainExisting = false;
    QSet<QString> keptIds{};
    // Set when the shown selection differs from the stored one: after the frame the canvas
    // hands it to selectResult, so that stepping goes on from what the user sees.
    std::optional<std::optional<QString>> selectionToStore{};
    // Drawn results, while the shown state has a valid current index.
    QSet<QString> highlightedHits{};
    // The current result while it is drawn.
    std::optional<QString> currentResult{};
    int foldedHits = 0;
};

ReconciledSearch reconcileSearch(const SemanticSearchState& state, const SearchVisibility& visibility);

// The collapsed nodes that hide `nodeId`, as indices into `nodes` from the top down, found by
// walking up the parent ids to the root: empty when nothing above it is collapsed; none when the
// node is not on the sheet, does not hang from the root or lies in the subtree of `cutNodeId`.
std::optional<std::vector<int>> foldedAncestors(const QString& nodeId, const ModelList<MindMapNode>& nodes,
                                                const QHash<QString, int>& indexById, const QString& rootId,
                                                const std::optional<QString>& cutNodeId);

}  // namespace idealoom
