#pragma once

// The canvas's private state, shared by the canvas's own source files only.

#include <QFuture>
#include <QHash>
#include <QImage>
#include <QPointF>
#include <QPointer>
#include <QSize>
#include <QString>
#include <QTimer>
#include <chrono>
#include <memory>
#include <optional>
#include <vector>

#include "core/storage/database_holder.h"
#include "document/commands/map_edit_undo.h"
#include "document/commands/push_edit.h"
#include "document/layout/layout_result.h"
#include "document/layout/node_box_layout.h"
#include "document/layout/node_metrics.h"
#include "document/layout/tree_layout_session.h"
#include "document/map_state.h"
#include "features/embeddings/embeddings.h"
#include "features/map_view/canvas/connector_grid.h"
#include "features/map_view/canvas/far_zoom_layer.h"
#include "features/map_view/canvas/mindmap_canvas.h"
#include "features/map_view/canvas/node_box_cache.h"
#include "features/map_view/canvas/node_hit_grid.h"
#include "features/map_view/canvas/painted_size_tracker.h"
#include "features/map_view/canvas/search_reconcile.h"
#include "features/map_view/canvas/subtree_ops.h"
#include "features/map_view/canvas/viewport.h"
#include "features/map_view/paint/edge_painter.h"
#include "features/map_view/paint/fold_marker.h"
#include "features/map_view/paint/frame_painter.h"
#include "features/map_view/paint/node_paint_flags.h"
#include "features/map_view/paint/node_painter.h"
#include "features/map_view/search/semantic_search_bar.h"
#include "platform/async/clock_timer.h"
#include "platform/async/detached.h"
#include "platform/state/subscription.h"

class QKeyEvent;
class QPainter;

namespace idealoom {

namespace platform {
class BusyIndicator;
}

class AiChangesBanner;
class CutBanner;
class EditorCommand;
class EmptySheetHint;
class NodeActionBar;

namespace platform {
class FloatingEntry;
class StateScope;
}  // namespace platform

struct MindMapCanvas::State {
    // A box whose centre lies this far (scene units) beyond the visible rectangle cannot reach
    // into it: the widest box is 320 wide and tall boxes are rare; their decoration adds 17.
    static constexpr qreal centreReach = 400;
    static constexpr int longPressMs = 500;
    static constexpr int hoverDelayMs = 400;
    // A mouse wheel step (120 eighths of a degree) scrolls this many logical pixels.
    static constexpr qreal wheelStepPixels = 100;
    static constexpr int overlayMargin = 16;
    // Wheel zoom steps closer together than this form one burst for the far-zoom layer.
    static constexpr std::chrono::milliseconds farZoomPauseMs{150};

    enum class Badge { none, note, link, ai };

    MindMapCanvas* q;
    platform::StateScope& scope;
    MindMap map;
    int sheetIndex = 0;

    std::optional<QString> selectedNodeId;
    ViewTransform view;
    LayoutResult layout;
    // Keeps the sheet's index, boxes and placement, so that new painted sizes re-place only
    // what they move.
    std::unique_ptr<TreeLayoutSession> layoutSession = std::make_unique<TreeLayoutSession>();
    // The first layout of a large sheet is made on a worker while the canvas shows that it waits;
    // layouts asked for meanwhile are made once it is there.
    struct FirstLayout;
    QPointer<QObject> firstLayoutWatch;
    bool layoutWanted = false;
    bool centreWanted = false;
    platform::BusyIndicator* waiting = nullptr;
    std::optional<NodeMetrics> nodeMetrics;
    PaintedSizeTracker painted;
    std::optional<QString> lastCentredResultId;

    std::optional<NodeDrag> drag;
    bool gestureLockAfterDrag = false;
    std::optional<QString> cutNodeId;
    std::optional<ViewTransform> scaleStartMatrix;
    QPointF scaleStartFocalPoint;
    std::optional<QString> dropTargetId;
    bool hasLaidOut = false;
    // The layout in use is the first one from the worker, which centres the root once drawn.
    bool workerLayoutInUse = false;
    std::optional<QSize> lastViewSize;

    // The sheet's nodes of the current map object, with an index by id. A reload that replaced
    // a few nodes by nodes of the same id, parent and type keeps the index; any other list
    // counts up the stamp.
    std::optional<MindMap> nodesOf;
    int nodesOfSheet = -1;
    QString nodesOfSheetId;
    ModelList<MindMapNode> nodes;
    QHash<QString, int> nodeIndex;
    quint64 structureStamp = 0;

    NodeBoxCache boxes;
    // The current layout's centres by index into the sheet's node list.
    std::vector<QPointF> centreAt;
    std::vector<char> placedAt;
    // Children that the layout would place under each node (floating ones hang elsewhere).
    std::vector<int> childCountAt;
    // Some child of the root hangs on the right (its fold marker's side).
    bool rootMarkerRight = false;
    // Each node's parent as an index into the list (-1: none or not on the sheet).
    std::vector<int> parentAt;
    // The structure and root the two arrays above were made for.
    std::optional<std::pair<quint64, QString>> parentsMadeFor;
    // The centres above in a coarse grid for hit tests, made at the first one after a layout.
    std::optional<NodeHitGrid> hitIndex;
    // The parent-child connectors in a coarse grid, made at the first paint after a layout; a
    // frame visits only those near the view. With the scratch lists of what a frame found.
    std::optional<ConnectorGrid> connectorIndex;
    // Both grids for a layout that moved most of a large sheet, made on a worker while the turn
    // goes on (at 100,000 nodes some 30 ms of the turn that first paints the layout); taken when
    // first needed.
    struct MadeGrids {
        NodeHitGrid hit;
        ConnectorGrid connectors;
    };
    QFuture<std::shared_ptr<MadeGrids>> gridsMaking;
    std::vector<int> nearConnectors;
    std::vector<int> nearNodes;
    FarZoomLayer layer;
    platform::ClockTimer farZoomPause;
    quint64 contentStamp = 1;
    std::unique_ptr<NodePainter> nodePainter;
    std::unique_ptr<EdgePainter> edgePainter;
    std::unique_ptr<FramePainter> framePainter;
    // The sheet's frames as the last paint drew them, with their places by frame id.
    std::vector<FrameOutline> frames;
    QHash<QString, std::size_t> frameAt;
    bool darkScheme = false;
    // The last paint left its wide fan out (it is being stroked aside) and showed `shownFrame`,
    // the canvas's pixels after the last paint that copied such a fan in, or a blank surface.
    bool framePending = false;
    QImage shownFrame;
    int paintedCount = 0;
    int layouts = 0;

    ReconciledSearch search;
    // The results of the last reconciliation, to tell a new run's results from the same ones.
    QStringList reconciledResults;
    // The result stepped to whose folded ancestors are being expanded, until it is drawn.
    std::optional<QString> revealingResultId;
    bool steppingResults = false;
    std::optional<SemanticSearchScope> searchScope;
    platform::Subscription searchWatch;
    platform::Subscription badgeWatch;
    platform::Subscription pendingWatch;
    QString watchedMapId;
    QString watchedSheetId;

    bool pressed = false;
    bool moved = false;
    bool panning = false;
    bool pressConsumed = false;
    QPointF pressPos;
    QPointF lastPos;
    QPoint pressGlobal;
    std::optional<QString> pressNodeId;
    Badge pressBadge = Badge::none;
    std::optional<QString> pressMarkerId;
    QTimer longPress;
    QTimer hoverTimer;
    std::optional<QString> hoverNodeId;
    QPointer<platform::FloatingEntry> hoverCard;
    qreal nativeZoom = 1;

    EmptySheetHint* hint = nullptr;
    CutBanner* cutBanner = nullptr;
    NodeActionBar* actionBar = nullptr;
    // Laid out by the map screen outside the canvas, so it may go first.
    QPointer<SemanticSearchBar> searchBar;
    QPointer<AiChangesBanner> aiBanner;

    State(MindMapCanvas* canvas, platform::StateScope& s, MindMap m, int index)
        : q(canvas), scope(s), map(std::move(m)), sheetIndex(index) {}

    // ---- the sheet (mindmap_canvas.cpp) ------------------------------------------------------

    const Sheet* sheet() const;
    QString sheetId() const { return sheet() ? sheet()->id() : QString(); }
    QString rootId() const { return sheet() ? sheet()->rootNodeId() : QString(); }
    const ModelList<MindMapNode>& sheetNodes();
    // Without making the sheet's list: a large sheet's is made with its first layout.
    bool sheetIsEmpty();
    const MindMapNode* findNode(const QString& id);
    const NodeMetrics& metrics();
    NodeIdSet currentBadges();
    NodeIdSet pendingSet();

    // ---- layout ------------------------------------------------------------------------------

    void buildLayout(bool centerOnRoot = false);
    // What follows a new layout: the canvas's indexes, the anchor kept or the root centred.
    void adoptLayout(std::optional<LayoutResult> previous, bool centerOnRoot, bool index = true);
    // Starts the first layout on a worker; false when the sheet is small enough to lay out here.
    bool layOutFirstOnWorker(bool centerOnRoot);
    void showFirstLayoutWaiting();
    void centreRootAfterFrame();
    void firstLayoutArrived(std::shared_ptr<FirstLayout> made);
    bool firstLayoutPending() const { return !firstLayoutWatch.isNull(); }
    void indexLayout();
    void findRootMarkerSide();
    // The grids follow the nodes whose centre or placed flag the new layout changed.
    void moveInGrids(const std::vector<QPointF>& oldCentres, const std::vector<char>& oldPlaced);
    // A folded node with children shows its marker; an unfolded one only while selected.
    std::optional<FoldMarker> foldMarkerAt(std::size_t i);
    QString anchorId() const { return anchorNodeId(selectedNodeId, rootId()); }
    std::optional<QPointF> layoutCentre(const QString& id) const;
    void centerOnNode(const QString& id);
    // The view's size or look changed, and the first appearance.
    void dependenciesChanged();
    void viewChanged();
    // What the boxes and connectors show changed, not only where: a cached layer is stale.
    void contentChanged();

    // ---- positions and boxes -----------------------------------------------------------------

    bool gestureLock() const { return drag.has_value() || gestureLockAfterDrag; }
    std::optional<QPointF> positionInUse(const QString& id) const;
    NodePaintFlags flagsOf(const MindMapNode& node, const NodeIdSet& pending, const QString& root);
    // Laid out once, at the first query or paint: the widget's size and font are known then.
    void ensureLaidOut();
    NodeBoxCache::Entry& boxEntry(std::size_t index, const MindMapNode& node, const QString& root);
    const NodeBoxLayout& boxOf(const MindMapNode& node);
    QRectF sceneRectOf(const MindMapNode& node, QPointF centre);
    std::optional<QRectF> screenRectOf(const QString& id);

    // ---- painted sizes and AI badges ---------------------------------------------------------

    void onNodePainted(const QString& id, QSizeF size);
    void onBadgesChanged(const platform::AsyncValue<NodeIdSet>& value);

    // ---- search ------------------------------------------------------------------------------

    SemanticSearchNotifier* searchNotifier();
    // True when what the boxes show of the search (hits, the current result) changed.
    bool refreshSearch();
    SemanticSearchBar::Callbacks searchCallbacks();
    // The results that lie in folded branches: not drawn, but drawn once their ancestors expand.
    QSet<QString> foldedResults(const QStringList& ids);
    // Next or previous result; one in a folded branch is revealed by expanding its ancestors.
    void stepResult(bool forward);
    void revealResult(const QString& id);
    // Watches what belongs to the map and the sheet on screen; again when either changes.
    void watchScope();

    // ---- drag, cut and paste, edits ----------------------------------------------------------

    void startDrag(const MindMapNode& node);
    void updateDrag(QPointF screenDelta);
    void endDrag();
    void cutNode(const MindMapNode& node);
    void cancelCut();
    void pasteInto(const MindMapNode& target, const ModelList<MindMapNode>& list);
    std::shared_ptr<AppDatabase> database() { return databaseProvider.in(scope).database(); }
    void pushOnly(const QString& mapId, std::shared_ptr<EditorCommand> command);
    void push(std::shared_ptr<EditorCommand> command);
    void undo() { platform::spawnDetached(undoEdit(scope, map.id(), QPointer<QWidget>(q))); }
    void redo();
    void openContextMenu(const QString& id, QPoint globalPos);

    // ---- input (canvas_input.cpp) ------------------------------------------------------------

    const NodeHitGrid& hitGrid();
    // Starts making both grids anew on a worker, or drops them on a small sheet (made when next
    // needed); takeMadeGrids waits for the worker's.
    void remakeGrids();
    void takeMadeGrids();
    const ConnectorGrid& connectorGrid();
    std::optional<QString> foldMarkerHit(QPointF point);
    std::optional<QString> hit(QPointF point);
    Badge badgeAt(const QString& id, QPointF point);
    // Keys that work with or without a selection: the arrows and Home move it, Ctrl+F goes to
    // the search field, Ctrl+0 shows the natural size and Ctrl+Shift+0 the whole sheet.
    bool viewKey(QKeyEvent* event);

    // ---- overlays and the hover card (canvas_overlays.cpp) -----------------------------------

    void layOutOverlays();
    // The part of the canvas that its bottom bars (action bar, AI-changes banner) leave free.
    QRectF freeArea() const;
    void endHover();
    void hoverOver(std::optional<QString> id);
    void showHoverCard();

    // ---- painting (canvas_paint.cpp) ---------------------------------------------------------

    void ensurePainters();
    void paint(QPainter& painter);
    // The frames of the sheet around their nodes' boxes where `centreOf` puts them.
    void collectFrames(const EdgePainter::CentreOf& centreOf);
    void paintContent(QPainter& painter, const QRectF& visible);
    // Whether a box painted for the first time has another size than the layout gave it.
    bool differsFromMeasured(std::size_t index, const NodeBoxCache::Entry& entry);
};

}  // namespace idealoom
