#pragma once

#include <QPointF>
#include <QString>
#include <optional>
#include <vector>

#include "core/storage/model_companions.h"
#include "core/storage/node_records.h"

namespace idealoom {

class MindMapNode;

// The nodes rows of an import, the very rows nodeToCompanion gives, with the position the
// placement found put in directly (none: the node's own). The JSON texts of values that many
// nodes share (a look, an icon set, the empty lists) are made once per value instead of once per
// node; values are told apart by identity, which is sound since model values never change and the nodes of
// one map outlive the object: make one per map and drop it with the map.
class ImportedNodeRows : private NodeJsonTexts {
public:
    NodesCompanion row(const MindMapNode& node, const std::optional<QPointF>& placed = std::nullopt);

private:
    QString style(const MindMapNode& node) override;
    QString textList(const ModelList<QString>& list) override;
    QString attributes(const MindMapNode& node) override;

    struct Known {
        const void* value;
        QString json;
    };
    template <typename Make>
    const QString& jsonOf(std::vector<Known>& known, const void* value, Make make);

    std::vector<Known> styles_;
    std::vector<Known> lists_;
    std::vector<Known> attributes_;
};

}  // namespace idealoom
