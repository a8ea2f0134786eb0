#pragma once

#include <QFont>
#include <QString>
#include <memory>
#include <vector>

#include "core/models/mind_map_node.h"
#include "document/layout/node_box_layout.h"

namespace idealoom {

// The laid-out box of every node the canvas has drawn or hit-tested, by the node's index in the
// sheet's list, kept until the node value (a reload makes new ones), its root flag, its AI badge
// or the font changes, so that a frame lays out text only for nodes that changed. A returned
// box stays valid until the entry is replaced or the cache cleared: a frame collects the boxes of
// many nodes before it paints them.
class NodeBoxCache {
public:
    struct Entry {
        MindMapNode node;
        bool isRoot;
        bool aiBadged;
        NodeBoxLayout box;
        bool sizeReported = false;  // the canvas told the painted-size tracker this box's size
    };

    Entry& entry(std::size_t index, const MindMapNode& node, bool isRoot, const QFont& font, bool aiBadged);
    const NodeBoxLayout& box(std::size_t index, const MindMapNode& node, bool isRoot, const QFont& font,
                             bool aiBadged) {
        return entry(index, node, isRoot, font, aiBadged).box;
    }
    // For a list of another length (a reload); entries of nodes that stayed keep their place.
    void resize(std::size_t count);
    void clear() { entries_.clear(); }
    std::size_t size() const { return entries_.size(); }

private:
    std::vector<std::unique_ptr<Entry>> entries_;
    QFont font_;
};

}  // namespace idealoom
