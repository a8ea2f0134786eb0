#pragma once

#include <QFont>
#include <QHash>
#include <QString>

#include "core/models/mind_map_node.h"
#include "features/map_view/layout/node_box_layout.h"

namespace idealoom {

// The laid-out box of every node the canvas has drawn or hit-tested, kept until the node value
// (a reload makes new ones), its root flag, its AI badge or the font changes, so that a frame
// lays out text only for nodes that changed.
class NodeBoxCache {
public:
    const NodeBoxLayout& box(const MindMapNode& node, bool isRoot, const QFont& font, bool aiBadged);
    void clear() { entries_.clear(); }
    qsizetype size() const { return entries_.size(); }

private:
    struct Entry {
        MindMapNode node;
        bool isRoot;
        bool aiBadged;
        NodeBoxLayout box;
    };
    QHash<QString, Entry> entries_;
    QFont font_;
};

}  // namespace idealoom
