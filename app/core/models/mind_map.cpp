#include "core/models/mind_map.h"

namespace idealoom {

namespace {

template <typename T>
ModelList<T> ofSheet(const ModelList<T>& items, const QString& sheetId) {
    std::vector<T> matching;
    for (const T& item : items) {
        if (item.sheetId() == sheetId)
            matching.push_back(item);
    }
    return ModelList<T>(std::move(matching));
}

}  // namespace

ModelList<MindMapNode> MindMap::nodesForSheet(const QString& sheetId) const {
    return ofSheet(nodes(), sheetId);
}

ModelList<MindMapEdge> MindMap::edgesForSheet(const QString& sheetId) const {
    return ofSheet(edges(), sheetId);
}

MindMap MindMap::copyWith(ModelList<MindMapNode> nodes) const {
    Fields next = f();
    next.nodes = std::move(nodes);
    return MindMap(std::move(next));
}

}  // namespace idealoom
