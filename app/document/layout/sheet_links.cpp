/*
 * Derives a list's parent indices in two passes, the map of ids first, because a parent may stand
 * later in the list than its child.
 */
#include "document/layout/sheet_links.h"

namespace idealoom {

std::shared_ptr<const SheetLinks> SheetLinks::of(const ModelList<MindMapNode>& nodes) {
    auto links = std::make_shared<SheetLinks>();
    links->indexById.reserve(static_cast<qsizetype>(nodes.size()));
    for (std::size_t i = 0; i < nodes.size(); ++i)
        links->indexById.insert(nodes[i].id(), static_cast<int>(i));
    // insert replaces an earlier entry, so a repeated id leaves fewer entries than nodes.
    if (static_cast<std::size_t>(links->indexById.size()) != nodes.size())
        return nullptr;
    links->parentAt.assign(nodes.size(), -1);
    for (std::size_t i = 0; i < nodes.size(); ++i) {
        if (const auto& parent = nodes[i].parentId())
            links->parentAt[i] = links->indexById.value(*parent, -1);
    }
    return links;
}

}  // namespace idealoom
