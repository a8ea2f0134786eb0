#pragma once

#include <QApplication>
#include <QHash>
#include <QSizeF>
#include <QString>
#include <optional>
#include <vector>

#include "core/models/mind_map_node.h"
#include "core/models/model_list.h"
#include "document/layout/node_metrics.h"

// Small builders for sheets: a node is an id, a parent and only what a case changes.
namespace idealoom::layout_samples {

struct NodeSpec {
    QString id;
    std::optional<QString> parent{};
    PositionSide side = PositionSide::bottomOrRight;
    NodeType type = NodeType::normal;
    std::optional<double> x{};
    std::optional<double> y{};
    bool collapsed = false;
    QString text = QStringLiteral("Idea");
};

inline MindMapNode node(const NodeSpec& spec, const QString& sheetId = QStringLiteral("sheet-1")) {
    const LocalDateTime created = LocalDateTime::fromSecsSinceEpoch(1'700'000'000);
    return MindMapNode({
        .id = spec.id,
        .mapId = QStringLiteral("map-1"),
        .sheetId = sheetId,
        .parentId = spec.parent,
        .text = spec.text,
        .positionX = spec.x,
        .positionY = spec.y,
        .collapsed = spec.collapsed,
        .positionSide = spec.side,
        .nodeType = spec.type,
        .createdAt = created,
        .modifiedAt = created,
    });
}

inline ModelList<MindMapNode> sheet(const std::vector<NodeSpec>& specs) {
    std::vector<MindMapNode> nodes;
    for (const NodeSpec& spec : specs)
        nodes.push_back(node(spec));
    return ModelList<MindMapNode>(std::move(nodes));
}

// Metrics whose every listed node has a fixed size, so layouts can be checked by hand.
inline NodeMetrics fixedSizes(const QHash<QString, QSizeF>& sizes) {
    return NodeMetrics(QApplication::font(), {}, sizes);
}

inline NodeMetrics testMetrics() {
    return NodeMetrics(QApplication::font());
}

}  // namespace idealoom::layout_samples
