#pragma once

#include <QPoint>
#include <qcoro/qcorotask.h>

#include "core/models/mind_map_node.h"
#include "core/models/model_list.h"

class QMenu;
class QWidget;

namespace idealoom {

class NodeActionHost;

// The menu of one node (`node_context_menu`): its actions carry their identifiers as object
// names ("rename", "add_child", "toggle_collapse", "realign_children", "cut", "paste", "style",
// "icons", "properties", "note", "link", "tags", "attributes", "details", "ai_extend", "ai_note",
// "ai_chat", "delete"). "Realign children" only for a node with children, "Cut" not for the
// root, "Paste" only where the host can paste; the AI entries are disabled.
QMenu* buildNodeContextMenu(NodeActionHost* host, const MindMapNode& node, const ModelList<MindMapNode>& nodes,
                            QWidget* parent);

// Opens the menu at the pointer and runs the chosen entry with the node; resolves when the menu
// closed without a choice, the host's widget went away, or the chosen action finished.
QCoro::Task<void> showNodeContextMenu(NodeActionHost* host, MindMapNode node, ModelList<MindMapNode> nodes,
                                      QPoint globalPos);

}  // namespace idealoom
