#pragma once

#include <QString>
#include <optional>
#include <qcoro/qcorotask.h>

#include "core/models/mind_map_node.h"
#include "core/models/model_list.h"

namespace idealoom {

class NodeActionHost;

// The edit actions of one node on the canvas. Each that asks first awaits its dialog, drops the
// answer when it is none or the host's widget is gone, then builds one command from the node as
// it was given (even when the map reloaded meanwhile), pushes it on the map's history and
// invalidates the map's cached value. The host must live as long as its widget. The canvas
// starts them with spawnDetached.

QCoro::Task<void> editNode(NodeActionHost* host, MindMapNode node);
// The same rename with the field starting from `typed` instead of the node's text: typing on a
// selected node starts a rename with the typed character.
QCoro::Task<void> renameStartingWith(NodeActionHost* host, MindMapNode node, QString typed);
// A child named by the answer ("New node" for an empty one), placed last among its siblings.
QCoro::Task<void> addChild(NodeActionHost* host, MindMapNode parent);
// A sibling placed last in the node's group; for the root, a child.
QCoro::Task<void> addSibling(NodeActionHost* host, MindMapNode node);
// Folds or unfolds the node; a node with children has its sibling group placed anew with it, in
// one history step.
void toggleCollapse(NodeActionHost* host, const MindMapNode& node);
// Re-places every descendant of the node; logs "[realign] menu action on <id> (<n> direct
// children)" first.
void realignChildren(NodeActionHost* host, const MindMapNode& node, const ModelList<MindMapNode>& nodes);
void cutNode(NodeActionHost* host, const MindMapNode& node);
void pasteInto(NodeActionHost* host, const MindMapNode& target, const ModelList<MindMapNode>& nodes);
QCoro::Task<void> styleNode(NodeActionHost* host, MindMapNode node);
QCoro::Task<void> editIcons(NodeActionHost* host, MindMapNode node);
// Shows the node's properties; the sheet makes no change itself.
QCoro::Task<void> openPropertiesSheet(NodeActionHost* host, MindMapNode node, bool focusAiSection = false);
QCoro::Task<void> editNote(NodeActionHost* host, MindMapNode node);
QCoro::Task<void> editLink(NodeActionHost* host, MindMapNode node);
QCoro::Task<void> editTags(NodeActionHost* host, MindMapNode node);
QCoro::Task<void> editAttributes(NodeActionHost* host, MindMapNode node);
QCoro::Task<void> editDetails(NodeActionHost* host, MindMapNode node);
// Asks "Delete node?"; on Delete removes the node with its subtree and clears the selection.
QCoro::Task<void> deleteNode(NodeActionHost* host, MindMapNode node);
// Hands a web or mail address to the system; any other scheme is shown and asked about first.
QCoro::Task<void> openUrl(NodeActionHost* host, QString link);

// The AI sheets of a node: extending it with new children, a detail and a note, and researching it
// into its note; and the chat about the node, through the routes.
void openExtendSheet(NodeActionHost* host, const MindMapNode& node, const ModelList<MindMapNode>& nodes);
void openResearchSheet(NodeActionHost* host, const MindMapNode& node);
void openNodeChat(NodeActionHost* host, const MindMapNode& node, const ModelList<MindMapNode>& nodes);

// Whether the node's note counts as present (not blank after trimming): "Edit note" or "Add note".
bool hasNote(const MindMapNode& node);

}  // namespace idealoom
