#pragma once

#include <QApplication>
#include <QPointF>
#include <QString>
#include <optional>
#include <vector>

#include "core/models/mind_map_node.h"
#include "document/layout/node_metrics.h"
#include "document/layout/tree_layout.h"

namespace idealoom::bench_sheet {

inline QString nodeId(int i) {
    return QStringLiteral("n%1").arg(i);
}

// Node i of a generated sheet: eight children a node, texts of varied length, icons, tags and
// notes here and there. Each benchmark adds what its figures need.
inline MindMapNode::Fields nodeFields(int i, const LocalDateTime& created) {
    MindMapNode::Fields f{
        .id = nodeId(i),
        .mapId = "map-1",
        .sheetId = "sheet-1",
        .parentId = i == 0 ? std::nullopt : std::optional<QString>(nodeId((i - 1) / 8)),
        .text = QStringLiteral("Topic %1 %2").arg(i).arg(QString(QStringLiteral(" word")).repeated(i % 6)),
        .positionSide = i % 2 ? PositionSide::bottomOrRight : PositionSide::topOrLeft,
        .createdAt = created,
        .modifiedAt = created,
    };
    if (i % 9 == 0)
        f.icons = {"star", "priority_2"};
    if (i % 7 == 0)
        f.tags = {"alpha", "beta"};
    if (i % 13 == 0)
        f.noteHtml = QStringLiteral("<p>Note</p>");
    return f;
}

// The nodes with the positions the import's placement stores: relative to the root, node 0.
inline ModelList<MindMapNode> withPlacedPositions(const ModelList<MindMapNode>& list) {
    const LayoutResult placed = TreeLayout::compute(list, nodeId(0), NodeMetrics(QApplication::font()));
    const QPointF root = placed.positions.value(nodeId(0));
    std::vector<MindMapNode> positioned;
    positioned.reserve(list.size());
    for (const MindMapNode& node : list) {
        const QPointF c = placed.positions.value(node.id()) - root;
        positioned.push_back(node.copyWith({.positionX = c.x(), .positionY = c.y()}));
    }
    return ModelList<MindMapNode>(std::move(positioned));
}

}  // namespace idealoom::bench_sheet
