#include "features/library/import_rows.h"

#include "core/models/mind_map_node.h"

namespace idealoom {

namespace {

// Enough for the handful of values a large import repeats; others are made anew each time.
constexpr std::size_t importRowsKept = 32;

}  // namespace

template <typename Make>
const QString& ImportedNodeRows::jsonOf(std::vector<Known>& known, const void* value, Make make) {
    for (const Known& entry : known) {
        if (entry.value == value)
            return entry.json;
    }
    if (known.size() == importRowsKept)
        known.erase(known.begin());
    known.push_back(Known{value, make()});
    return known.back().json;
}

QString ImportedNodeRows::style(const MindMapNode& node) {
    return jsonOf(styles_, &node.style().fields(), [&] { return NodeJsonTexts::style(node); });
}

QString ImportedNodeRows::textList(const ModelList<QString>& list) {
    return jsonOf(lists_, &list.items(), [&] { return NodeJsonTexts::textList(list); });
}

QString ImportedNodeRows::attributes(const MindMapNode& node) {
    return jsonOf(attributes_, &node.attributes().items(), [&] { return NodeJsonTexts::attributes(node); });
}

NodesCompanion ImportedNodeRows::row(const MindMapNode& node, const std::optional<QPointF>& placed) {
    NodesCompanion record = nodeToCompanion(node, *this);
    if (placed) {
        record.positionX = placed->x();
        record.positionY = placed->y();
    }
    return record;
}

}  // namespace idealoom
