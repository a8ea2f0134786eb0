#pragma once

#include <QHash>
#include <QString>
#include <memory>
#include <vector>

#include "core/models/mind_map_node.h"
#include "core/models/model_list.h"

namespace idealoom {

// How the nodes of one sheet list hang together, by list index: each id's index and each node's
// parent's index (-1: no parent, or a parent id that names no node of the list). Only for a list
// whose ids are unique. The canvas keeps these for its sheet anyway; handed to an edit's reflow,
// they spare it passes over the whole list that compare and hash ids.
struct SheetLinks {
    QHash<QString, int> indexById;
    std::vector<int> parentAt;

    // Whether these describe `nodes` (as many entries as nodes, every id once).
    bool describe(const ModelList<MindMapNode>& nodes) const {
        return parentAt.size() == nodes.size() && static_cast<std::size_t>(indexById.size()) == nodes.size();
    }

    // Made from the list itself; none when an id is carried by several nodes.
    static std::shared_ptr<const SheetLinks> of(const ModelList<MindMapNode>& nodes);
};

}  // namespace idealoom
