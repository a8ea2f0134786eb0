#include "features/map_view/canvas/node_box_cache.h"

namespace idealoom {

const NodeBoxLayout& NodeBoxCache::box(const MindMapNode& node, bool isRoot, const QFont& font, bool aiBadged) {
    if (font != font_) {
        entries_.clear();
        font_ = font;
    }
    auto it = entries_.find(node.id());
    if (it != entries_.end() && it->node.isSameObject(node) && it->isRoot == isRoot && it->aiBadged == aiBadged)
        return it->box;
    Entry entry{node, isRoot, aiBadged, NodeBoxLayout::compute(node, isRoot, font, aiBadged)};
    if (it != entries_.end()) {
        *it = std::move(entry);
        return it->box;
    }
    return entries_.insert(node.id(), std::move(entry))->box;
}

}  // namespace idealoom
