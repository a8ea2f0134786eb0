/*
 * Lays out a node's box on first request and returns that same box while the node object, both
 * flags and the font stay equal.
 */
#include "features/map_view/canvas/node_box_cache.h"

namespace idealoom {

void NodeBoxCache::resize(std::size_t count) { entries_.resize(count); }

NodeBoxCache::Entry& NodeBoxCache::entry(std::size_t index, const MindMapNode& node, bool isRoot, const QFont& font,
                                         bool aiBadged) {
    if (font != font_) {
        entries_.clear();
        font_ = font;
    }
    if (index >= entries_.size())
        entries_.resize(index + 1);
    std::unique_ptr<Entry>& slot = entries_[index];
    if (slot && slot->node.isSameObject(node) && slot->isRoot == isRoot && slot->aiBadged == aiBadged)
        return *slot;
    // Each entry has its own allocation, so growing the vector moves pointers only and references
    // to other nodes' boxes stay valid.
    slot = std::make_unique<Entry>(Entry{node, isRoot, aiBadged, NodeBoxLayout::compute(node, isRoot, font, aiBadged)});
    return *slot;
}

}  // namespace idealoom
