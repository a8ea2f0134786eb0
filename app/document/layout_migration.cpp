#include "document/layout_migration.h"

#include "core/storage/app_database.h"
#include "document/layout/layout_materialiser.h"
#include "document/load_mind_map.h"

namespace idealoom {

namespace {

bool positioned(const MindMapNode& node) {
    return node.positionX() && node.positionY();
}

}  // namespace

QCoro::Task<int> migrateMissingNodePositions(AppDatabase& db, NodeMetrics metrics) {
    int count = 0;
    const std::vector<DbMap> maps = co_await db.allMaps();
    for (const DbMap& row : maps) {
        const MindMap stored = co_await loadMindMap(db, row.id);
        QSet<QString> badged = co_await db.nodeIdsWithAiContributions(row.id);
        const NodeMetrics mapMetrics(metrics.baseFont(), std::move(badged), metrics.measuredSizes());
        const MindMap placed = withMaterialisedPositions(stored, mapMetrics);
        if (placed.isSameObject(stored))
            continue;
        // withMaterialisedPositions keeps the node order, so stored and placed pair up by index.
        NodePositions positions;
        for (std::size_t i = 0; i < placed.nodes().size(); ++i) {
            const MindMapNode& before = stored.nodes()[i];
            const MindMapNode& after = placed.nodes()[i];
            if (!positioned(before) && positioned(after))
                positions.emplace_back(after.id(), NodePosition{after.positionX(), after.positionY()});
        }
        if (positions.empty())
            continue;
        co_await db.storeComputedPositions(positions);
        count += static_cast<int>(positions.size());
    }
    co_return count;
}

}  // namespace idealoom
