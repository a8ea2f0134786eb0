#pragma once

#include <QString>
#include <vector>

#include "core/models/mind_map.h"
#include "core/storage/database_fixture.h"
#include "document/layout/layout_fixture.h"

// Maps stored in a real encrypted database, for the loader, the map state and the migration.
namespace idealoom::testing {

inline const LocalDateTime storedAt = LocalDateTime::fromSecsSinceEpoch(1'700'000'000);

inline MindMapNode storedNode(const QString& mapId, const QString& sheetId, const layout_samples::NodeSpec& spec) {
    MindMapNode::Fields f = layout_samples::node(spec, sheetId).fields();
    f.mapId = mapId;
    return MindMapNode(std::move(f));
}

// One map whose sheets hold the given nodes; each sheet's root is the sheet id followed by "-root".
inline MindMap storedMap(const QString& mapId, const QStringList& sheetIds, std::vector<MindMapNode> nodes) {
    std::vector<Sheet> sheets;
    for (int i = 0; i < sheetIds.size(); ++i)
        sheets.push_back(Sheet({sheetIds[i], mapId, QStringLiteral("Sheet %1").arg(i), sheetIds[i] + "-root", i}));
    return MindMap({
        .id = mapId,
        .title = QStringLiteral("Map ") + mapId,
        .createdAt = storedAt,
        .modifiedAt = storedAt,
        .sheets = ModelList<Sheet>(std::move(sheets)),
        .nodes = ModelList<MindMapNode>(std::move(nodes)),
    });
}

}  // namespace idealoom::testing
