#pragma once

#include <QString>
#include <optional>

#include "core/models/mind_map.h"
#include "core/models/mind_map_node.h"
#include "core/models/model_list.h"
#include "document/commands/sheet_layout.h"
#include "document/layout/node_metrics.h"
#include "platform/state/state_scope.h"

class QWidget;

namespace idealoom {

// What the node actions need of the canvas they act on. The canvas implements it; the actions
// hold it through a QPointer-guarded widget, so an answer that arrives after the canvas is gone
// is dropped.
class NodeActionHost {
public:
    virtual ~NodeActionHost() = default;

    // The canvas widget: parent of menus and dialogs, and the liveness check after each await.
    virtual QWidget* hostWidget() = 0;
    virtual MindMap currentMap() const = 0;
    virtual QString currentSheetId() const = 0;
    virtual QString rootNodeId() const = 0;
    // The current sheet's nodes, the cut subtree included, in map order.
    virtual ModelList<MindMapNode> sheetNodes() const = 0;
    virtual SheetLayout sheetLayout() const = 0;
    virtual NodeMetrics metrics() const = 0;

    virtual std::optional<QString> selectedNodeId() const = 0;
    virtual void setSelectedNodeId(std::optional<QString> id) = 0;
    // The selected node as the sheet holds it now; none when nothing is selected or it is gone.
    // The action bar asks at every layout of the overlays: the canvas answers from its index of
    // the sheet, where this walk over the sheet's nodes takes milliseconds at 100,000 nodes.
    virtual std::optional<MindMapNode> selectedNode() const {
        const std::optional<QString> id = selectedNodeId();
        if (!id)
            return std::nullopt;
        for (const MindMapNode& candidate : sheetNodes()) {
            if (candidate.id() == *id)
                return candidate;
        }
        return std::nullopt;
    }

    // Cut and paste, owned by the canvas.
    virtual void cutNode(const MindMapNode& node) = 0;
    virtual bool canPasteInto(const MindMapNode& target, const ModelList<MindMapNode>& nodes) const = 0;
    // Whether a cut waits to be pasted: without one nothing can be, and the sheet's list need not
    // be asked for.
    virtual bool hasPendingCut() const { return true; }
    virtual void pasteInto(const MindMapNode& target, const ModelList<MindMapNode>& nodes) = 0;

    // Where the actions find the database, the map's history and its cached value; tests give
    // a scope of their own.
    virtual platform::StateScope& stateScope() { return platform::StateScope::global(); }
};

}  // namespace idealoom
