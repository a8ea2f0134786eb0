#include "core/models/mind_map.h"

namespace idealoom {

namespace {

template <typename T>
ModelList<T> ofSheet(const ModelList<T>& items, const QString& sheetId) {
    // A map of one sheet hands out its own list: the same items, and the same list object.
    std::size_t first = 0;
    while (first < items.size() && items[first].sheetId() == sheetId) ++first;
    if (first == items.size())
        return items;
    std::vector<T> matching(items.begin(), items.begin() + std::ptrdiff_t(first));
    for (std::size_t i = first + 1; i < items.size(); ++i) {
        if (items[i].sheetId() == sheetId)
            matching.push_back(items[i]);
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
