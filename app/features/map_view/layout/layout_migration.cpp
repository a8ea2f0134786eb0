#include "features/map_view/layout/layout_migration.h"

#include "core/logging/logger.h"
#include "core/storage/app_database.h"
#include "features/map_view/layout/fold_spread.h"
#include "features/map_view/layout/layout_materialiser.h"
#include "features/map_view/load_mind_map.h"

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
        const MindMap loaded = co_await loadMindMap(db, row.id);
        QSet<QString> badged = co_await db.nodeIdsWithAiContributions(row.id);
        const NodeMetrics mapMetrics(metrics.baseFont(), std::move(badged), metrics.measuredSizes());
        // Sheets placed while folded branches kept the room of their hidden subtrees are placed
        // afresh, once: laid out anew they no longer show the spread.
        const MindMap stored = withoutFoldSpread(loaded, mapMetrics);
        if (!stored.isSameObject(loaded))
            log(QStringLiteral("[layout] %1: folded branches laid out afresh").arg(row.id));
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
