#include "document/canvas_node_metrics.h"

#include "document/map_state.h"

namespace idealoom {

NodeMetrics canvasNodeMetrics(const QWidget& context, platform::StateScope& state, const QString& mapId,
                              const QString& sheetId) {
    // Reading starts the first load; until it lands (or after a failure) no node has the badge.
    const NodeIdSet* ids = aiBadgedNodeIdsProvider.in(state).get(mapId).value().valueOrNull();
    return NodeMetrics::fromContext(context, ids ? *ids : NodeIdSet(),
                                    paintedNodeSizesProvider.in(state).get(sheetId).value());
}

}  // namespace idealoom
