/*
 * Builds the outline that is exported from a map's flat node list and walks it. buildExportTree
 * picks the nodes, groups them by parent id and attaches them from the roots downwards;
 * walkExportTree then reports each node on entry and exit. Building, walking and destroying all
 * use explicit stacks, so a very deep map cannot exhaust the call stack.
 */
#include "features/export/export_tree.h"

#include <QHash>
#include <QSet>

namespace idealoom {

ExportTreeNode::~ExportTreeNode() {
    std::vector<ExportTreeNode> pending = std::move(children);
    while (!pending.empty()) {
        // Taking the children out first means the node destroyed by pop_back has none left, so its
        // own destructor does not recurse.
        std::vector<ExportTreeNode> grandChildren = std::move(pending.back().children);
        pending.pop_back();
        for (auto& child : grandChildren)
            pending.push_back(std::move(child));
    }
}

std::vector<ExportTreeNode> buildExportTree(const MindMap& map) {
    // These pointers refer to nodes inside the map, which must stay unchanged during the call; the
    // finished tree holds copies.
    std::vector<const MindMapNode*> taken;
    const QString* sheetId = map.sheets().empty() ? nullptr : &map.sheets().front().id();
    for (const MindMapNode& node : map.nodes()) {
        if (!sheetId || node.sheetId() == *sheetId)
            taken.push_back(&node);
    }

    QSet<QString> takenIds;
    QHash<QString, std::vector<std::size_t>> childrenOf;
    takenIds.reserve(qsizetype(taken.size()));
    childrenOf.reserve(qsizetype(taken.size()));
    for (std::size_t i = 0; i < taken.size(); ++i) {
        takenIds.insert(taken[i]->id());
        if (taken[i]->parentId())
            childrenOf[*taken[i]->parentId()].push_back(i);
    }

    std::vector<bool> placed(taken.size(), false);
    std::vector<ExportTreeNode> roots;
    for (std::size_t i = 0; i < taken.size(); ++i) {
        const auto& parent = taken[i]->parentId();
        // A parent id outside the taken set makes the node a root. If D and E name each other as
        // parent, neither becomes a root, so the descent never reaches them.
        if (parent && takenIds.contains(*parent))
            continue;
        placed[i] = true;
        roots.emplace_back(*taken[i]);
    }

    // Every child list is filled completely before any pointer into it is kept, so the
    // pointers stay valid.
    std::vector<ExportTreeNode*> open;
    for (auto& root : roots)
        open.push_back(&root);
    while (!open.empty()) {
        ExportTreeNode* current = open.back();
        open.pop_back();
        const auto group = childrenOf.constFind(current->node.id());
        if (group == childrenOf.constEnd())
            continue;
        current->children.reserve(group->size());
        for (std::size_t index : *group) {
            // With repeated ids several tree nodes find the same group; the first one processed
            // gets the children and the others stay without.
            if (placed[index])
                continue;
            placed[index] = true;
            current->children.emplace_back(*taken[index]);
        }
        for (auto& child : current->children)
            open.push_back(&child);
    }
    return roots;
}

void walkExportTree(const std::vector<ExportTreeNode>& roots,
                    const std::function<void(const ExportTreeNode&, int depth)>& enter,
                    const std::function<void(const ExportTreeNode&, int depth)>& leave) {
    struct Frame {
        const std::vector<ExportTreeNode>* siblings;
        std::size_t next;
    };
    std::vector<Frame> stack{{&roots, 0}};
    while (!stack.empty()) {
        Frame& frame = stack.back();
        const int depth = static_cast<int>(stack.size()) - 1;
        if (frame.next == frame.siblings->size()) {
            stack.pop_back();
            // The finished list belongs to the node its parent frame handed out last, hence next -
            // 1. depth was taken before the pop: finishing the child list of a root gives depth 1,
            // so leave gets 0.
            if (!stack.empty())
                leave((*stack.back().siblings)[stack.back().next - 1], depth - 1);
            continue;
        }
        // next advances before the push, because push_back may move the frames and invalidate the
        // frame reference. A leaf pushes an empty list too, which gives it its leave call.
        const ExportTreeNode& node = (*frame.siblings)[frame.next++];
        enter(node, depth);
        stack.push_back({&node.children, 0});
    }
}

QString exportLabel(const MindMapNode& node) {
    const QString label = node.text().trimmed();
    return label.isEmpty() ? QStringLiteral("(untitled)") : label;
}

std::optional<QString> usableLink(const MindMapNode& node) {
    const auto& link = node.link();
    if (!link || link->startsWith(QLatin1String("node:")) || link->trimmed().isEmpty())
        return std::nullopt;
    return link;
}

}  // namespace idealoom
