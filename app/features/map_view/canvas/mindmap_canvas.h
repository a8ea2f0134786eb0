#pragma once

#include <QPointF>
#include <QRectF>
#include <QString>
#include <QWidget>
#include <memory>
#include <optional>

#include "core/models/mind_map.h"
#include "features/map_view/actions/node_action_host.h"

namespace idealoom::platform {
class StateScope;
}

namespace idealoom {

class SemanticSearchBar;

// The interactive view of one sheet of one map: nodes and connectors painted under a pan and
// zoom transform, one selected node, and the floating overlays. The map screen hands it every
// reloaded map through setMap; selection, cut, transform and search survive those reloads.
// Overlays: `empty_sheet_hint`, `semantic_search_bar`, `cut_banner` (with `cut_banner_text`,
// `cut_banner_cancel`), `node_action_bar` while a node is selected, `ai_changes_banner` while
// the sheet's AI changes await review. Keys on the selected node: Tab or Insert adds a child,
// Enter a sibling (the root: a child), Space folds or unfolds, F2 renames, a typed character
// starts a rename with it, Delete deletes (not the root), Ctrl+X / Ctrl+V cut and paste. Keys of
// the view: the arrows and Home move the selection, Ctrl+F goes to the search field, Ctrl+0 and
// Ctrl+Shift+0 zoom to the natural size and to the whole sheet, Ctrl+Z undoes, Ctrl+Shift+Z and
// Ctrl+Y redo, Escape is the back action. A click on empty canvas ends the selection; a folded
// node's marker folds and unfolds it.
class MindMapCanvas : public QWidget, public NodeActionHost {
    Q_OBJECT
public:
    static constexpr qreal minScale = 0.1;
    static constexpr qreal maxScale = 4.0;

    MindMapCanvas(MindMap map, int sheetIndex, QWidget* parent = nullptr);
    // The state container the canvas reads and writes; the program's own by default.
    MindMapCanvas(MindMap map, int sheetIndex, platform::StateScope& scope, QWidget* parent = nullptr);
    ~MindMapCanvas() override;

    // A new description: another map object (a reload) or another sheet index.
    void setMap(MindMap map, int sheetIndex);
    const MindMap& map() const;
    int sheetIndex() const;

    // The back action: true when it was used up here (it cleared the selection or cancelled a
    // pending cut), false when the screen may leave.
    bool consumeBackRequest();

    // Queries for tests and accessibility: a laid-out node's box in this widget's coordinates,
    // and the node whose box holds a point of this widget.
    std::optional<QRectF> nodeRectOnScreen(const QString& nodeId) const;
    std::optional<QString> nodeAt(QPointF point) const;
    // The note badge of a node that shows one (a click there opens the node's research sheet).
    std::optional<QRectF> noteBadgeRectOnScreen(const QString& nodeId) const;
    // The fold marker's disc beside a node, while it shows one (a folded node with children, or
    // the selected node with children).
    std::optional<QRectF> foldMarkerRectOnScreen(const QString& nodeId) const;
    std::optional<QString> selectedNodeId() const override;
    std::optional<MindMapNode> selectedNode() const override;

    // The view transform: a scene point p is drawn at scale() * p + translation().
    qreal scale() const;
    QPointF translation() const;
    void setViewTransform(qreal scale, QPointF translation);
    // Draws the node at the middle of the view, keeping the scale.
    void centerOnNode(const QString& nodeId);
    // The natural size (scale 1) about the selected node, else the root, where it is on screen;
    // one that is off screen comes to the middle of the view (Ctrl+0).
    void zoomToActualSize();
    // The whole sheet in the view, centred, at a scale of at most 1 (Ctrl+Shift+0).
    void fitSheetToView();
    // The search bar, which floats over the top of the canvas until its owner lays it out
    // elsewhere; it goes with the canvas.
    SemanticSearchBar* searchBar() const;
    std::optional<QString> cutNodeId() const;
    std::optional<QString> dropTargetId() const;
    std::optional<QString> draggingNodeId() const;
    // Node centres of the current layout (scene coordinates), none for a node not laid out.
    std::optional<QPointF> nodeCentre(const QString& nodeId) const;
    // Whether the canvas has the sheet laid out, so that a frame shows its nodes (not a waiting
    // state), and its last paint drew the whole view (not the frame before, kept while a wide fan
    // of connectors is stroked aside); it lays out nothing to tell.
    bool isShowingMap() const;
    // How many node boxes the last paint drew: culling keeps it to the view.
    int lastPaintedNodeCount() const;
    // How often the sheet was laid out; a test counts relayouts with it.
    int layoutCount() const;
    // How often the zoomed-out sheet was drawn anew into its layer. A burst of Control+wheel
    // steps below the layer's scale shows the last layer scaled and draws it anew once the wheel
    // has paused.
    int farZoomLayerBuildCount() const;

    // NodeActionHost
    QWidget* hostWidget() override { return this; }
    MindMap currentMap() const override;
    QString currentSheetId() const override;
    QString rootNodeId() const override;
    ModelList<MindMapNode> sheetNodes() const override;
    SheetLayout sheetLayout() const override;
    NodeMetrics metrics() const override;
    void setSelectedNodeId(std::optional<QString> id) override;
    void cutNode(const MindMapNode& node) override;
    bool canPasteInto(const MindMapNode& target, const ModelList<MindMapNode>& nodes) const override;
    bool hasPendingCut() const override { return cutNodeId().has_value(); }
    void pasteInto(const MindMapNode& target, const ModelList<MindMapNode>& nodes) override;
    platform::StateScope& stateScope() override;
    void cancelCut();

signals:
    // The selection, the cut or the layout changed (overlays and tests follow it).
    void canvasChanged();
    // Escape while nothing is left to clear: the screen may leave.
    void backRequested();

protected:
    void paintEvent(QPaintEvent* event) override;
    void resizeEvent(QResizeEvent* event) override;
    void changeEvent(QEvent* event) override;
    void mousePressEvent(QMouseEvent* event) override;
    void mouseMoveEvent(QMouseEvent* event) override;
    void mouseReleaseEvent(QMouseEvent* event) override;
    void mouseDoubleClickEvent(QMouseEvent* event) override;
    void wheelEvent(QWheelEvent* event) override;
    void keyPressEvent(QKeyEvent* event) override;
    void leaveEvent(QEvent* event) override;
    bool event(QEvent* event) override;
    bool focusNextPrevChild(bool next) override;

private:
    struct State;
    std::unique_ptr<State> d_;
};

}  // namespace idealoom
