#pragma once

#include <QString>
#include <functional>
#include <optional>
#include <vector>

#include "core/models/mind_map.h"

namespace idealoom {

// One node of an export outline and its children, in the map's node-list order.
struct ExportTreeNode {
    MindMapNode node;
    std::vector<ExportTreeNode> children;

    explicit ExportTreeNode(MindMapNode n) : node(std::move(n)) {}
    ExportTreeNode(ExportTreeNode&&) noexcept = default;
    ExportTreeNode& operator=(ExportTreeNode&&) noexcept = default;
    // Frees deep chains without one stack frame per level.
    ~ExportTreeNode();
};

// The outline roots of the map's first sheet (all nodes when it has no sheet). A node whose
// parent is missing or lies outside the sheet is a root; nodes on a parent cycle are left out,
// and each node appears at most once even when ids repeat.
std::vector<ExportTreeNode> buildExportTree(const MindMap& map);

// Visits the outline depth first without recursion, so any depth is safe: enter before a node's
// children, leave after them; depth 0 for the roots.
void walkExportTree(const std::vector<ExportTreeNode>& roots,
                    const std::function<void(const ExportTreeNode&, int depth)>& enter,
                    const std::function<void(const ExportTreeNode&, int depth)>& leave);

// A node's trimmed text, or "(untitled)".
QString exportLabel(const MindMapNode& node);
// The link when it is present, not blank and not a "node:" link, as stored.
std::optional<QString> usableLink(const MindMapNode& node);

}  // namespace idealoom
