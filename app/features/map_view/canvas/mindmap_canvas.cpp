#include "features/map_view/canvas/mindmap_canvas.h"

#include <QApplication>
#include <QGestureEvent>
#include <QHash>
#include <QImage>
#include <QKeyEvent>
#include <QLineEdit>
#include <QMouseEvent>
#include <QNativeGestureEvent>
#include <QPaintEvent>
#include <QPainter>
#include <QPinchGesture>
#include <QPointer>
#include <QTimer>
#include <QToolTip>
#include <QWheelEvent>
#include <algorithm>
#include <cmath>

#include "core/logging/logger.h"
#include "core/storage/database_holder.h"
#include "widgets/dialog_chrome_style.h"
#include "document/commands/command_stack_provider.h"
#include "features/editor/editor.h"
#include "document/commands/map_edit_undo.h"
#include "document/commands/push_edit.h"
#include "document/commands/tree_commands.h"
#include "features/embeddings/embeddings.h"
#include "features/map_view/actions/ai_changes_banner.h"
#include "features/map_view/actions/node_action_bar.h"
#include "features/map_view/actions/node_actions.h"
#include "features/map_view/actions/node_context_menu.h"
#include "features/map_view/canvas/cut_banner.h"
#include "features/map_view/canvas/empty_sheet_hint.h"
#include "features/map_view/canvas/keyboard_navigation.h"
#include "features/map_view/canvas/node_box_cache.h"
#include "features/map_view/canvas/painted_size_tracker.h"
#include "features/map_view/canvas/search_reconcile.h"
#include "features/map_view/canvas/subtree_ops.h"
#include "features/map_view/canvas/viewport.h"
#include "document/layout/strip_html_to_text.h"
#include "document/layout/tree_layout.h"
#include "document/map_state.h"
#include "features/map_view/paint/edge_painter.h"
#include "features/map_view/paint/fold_marker.h"
#include "features/map_view/paint/frame_painter.h"
#include "features/map_view/paint/node_decoration.h"
#include "features/map_view/paint/node_painter.h"
#include "features/map_view/search/semantic_search_bar.h"
#include "platform/async/after_frame.h"
#include "platform/async/detached.h"
#include "platform/state/state_scope.h"
#include "platform/theme/color_scheme.h"
#include "platform/ui/floating_layer.h"
#include "platform/ui/overlay_host.h"

namespace idealoom {

namespace {

// A box whose centre lies this far (scene units) beyond the visible rectangle cannot reach into
// it: the widest box is 320 wide and tall boxes are rare; their decoration adds 17.
constexpr qreal centreReach = 400;
constexpr int longPressMs = 500;
constexpr int hoverDelayMs = 400;
// A mouse wheel step (120 eighths of a degree) scrolls this many logical pixels.
constexpr qreal wheelStepPixels = 100;
constexpr int overlayMargin = 16;

enum class Badge { none, note, link, ai };

}  // namespace

struct MindMapCanvas::State {
    MindMapCanvas* q;
    platform::StateScope& scope;
    MindMap map;
    int sheetIndex = 0;

    std::optional<QString> selectedNodeId;
    ViewTransform view;
    LayoutResult layout;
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
    std::optional<QSize> lastViewSize;

    // The sheet's nodes of the current map object, with an index by id.
    std::optional<MindMap> nodesOf;
    int nodesOfSheet = -1;
    ModelList<MindMapNode> nodes;
    QHash<QString, int> nodeIndex;

    NodeBoxCache boxes;
    // The current layout's centres by index into the sheet's node list.
    std::vector<QPointF> centreAt;
    std::vector<char> placedAt;
    // Children that the layout would place under each node (floating ones hang elsewhere).
    std::vector<int> childCountAt;
    // Zoomed out over a large sheet, the whole sheet drawn once at the current scale and copied
    // each frame: thousands of boxes and connectors cost one image copy while the view pans.
    struct Layer {
        QImage image;
        qreal scale = 0;
        QPointF fraction;
        quint64 stamp = 0;
        bool dark = false;
        int painted = 0;
    };
    Layer layer;
    quint64 contentStamp = 1;
    std::unique_ptr<NodePainter> nodePainter;
    std::unique_ptr<EdgePainter> edgePainter;
    std::unique_ptr<FramePainter> framePainter;
    // The sheet's frames as the last paint drew them, with their places by frame id.
    std::vector<FrameOutline> frames;
    QHash<QString, std::size_t> frameAt;
    bool darkScheme = false;
    int paintedCount = 0;
    int layouts = 0;

    ReconciledSearch search;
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
    SemanticSearchBar* searchBar = nullptr;
    QPointer<AiChangesBanner> aiBanner;

    State(MindMapCanvas* canvas, platform::StateScope& s, MindMap m, int index)
        : q(canvas), scope(s), map(std::move(m)), sheetIndex(index) {}

    // ---- the sheet -------------------------------------------------------------------------

    const Sheet* sheet() const {
        const auto& sheets = map.sheets();
        if (sheetIndex < 0 || std::size_t(sheetIndex) >= sheets.size())
            return nullptr;
        return &sheets[std::size_t(sheetIndex)];
    }
    QString sheetId() const { return sheet() ? sheet()->id() : QString(); }
    QString rootId() const { return sheet() ? sheet()->rootNodeId() : QString(); }

    const ModelList<MindMapNode>& sheetNodes() {
        if (nodesOfSheet != sheetIndex || !nodesOf || !nodesOf->isSameObject(map)) {
            nodesOf = map;
            nodesOfSheet = sheetIndex;
            nodes = sheet() ? map.nodesForSheet(sheet()->id()) : ModelList<MindMapNode>();
            nodeIndex.clear();
            nodeIndex.reserve(qsizetype(nodes.size()));
            for (std::size_t i = 0; i < nodes.size(); ++i)
                nodeIndex.insert(nodes[i].id(), int(i));
        }
        return nodes;
    }

    const MindMapNode* findNode(const QString& id) {
        sheetNodes();
        const auto it = nodeIndex.constFind(id);
        return it == nodeIndex.cend() ? nullptr : &nodes[std::size_t(*it)];
    }

    const NodeMetrics& metrics() {
        if (!nodeMetrics)
            nodeMetrics = NodeMetrics::fromContext(*q, currentBadges(), painted.sizes());
        return *nodeMetrics;
    }

    NodeIdSet currentBadges() {
        if (map.id().isEmpty())
            return {};
        const NodeIdSet* ids = aiBadgedNodeIdsProvider.in(scope).get(map.id()).value().valueOrNull();
        return ids ? *ids : NodeIdSet();
    }

    NodeIdSet pendingSet() {
        const QString id = sheetId();
        return id.isEmpty() ? NodeIdSet() : pendingNodesProvider.in(scope).get(id).value();
    }

    // ---- layout ----------------------------------------------------------------------------

    void buildLayout(bool centerOnRoot = false) {
        std::optional<LayoutResult> previous;
        if (hasLaidOut)
            previous = layout;
        layout = TreeLayout::compute(withoutCutSubtree(sheetNodes(), cutNodeId), rootId(), metrics());
        ++layouts;
        indexLayout();
        if (previous && !centerOnRoot)
            view = keepAnchorInPlace(view, anchorId(), previous->positions, layout.positions);
        if (centerOnRoot) {
            platform::afterFrame(q, [this] {
                if (const QPointF* c = layout.positions.find(rootId())) {
                    view = ViewTransform::translation(QPointF(q->width() / 2.0, q->height() / 2.0) - *c);
                    viewChanged();
                }
            });
        }
        refreshSearch();
        contentChanged();
        emit q->canvasChanged();
    }

    void indexLayout() {
        const auto& list = sheetNodes();
        centreAt.assign(list.size(), QPointF());
        placedAt.assign(list.size(), 0);
        for (std::size_t i = 0; i < list.size(); ++i) {
            if (const QPointF* c = layout.positions.find(list[i].id())) {
                centreAt[i] = *c;
                placedAt[i] = 1;
            }
        }
        childCountAt.assign(list.size(), 0);
        for (const MindMapNode& node : list) {
            if (!node.parentId() || node.nodeType() == NodeType::floating || node.id() == rootId())
                continue;
            if (const auto it = nodeIndex.constFind(*node.parentId()); it != nodeIndex.cend())
                ++childCountAt[std::size_t(*it)];
        }
    }

    // ---- fold markers ----------------------------------------------------------------------

    // A folded node with children shows its marker; an unfolded one only while selected.
    std::optional<FoldMarker> foldMarkerAt(std::size_t i) {
        const auto& list = sheetNodes();
        if (i >= childCountAt.size() || i >= placedAt.size() || !placedAt[i] || childCountAt[i] == 0)
            return std::nullopt;
        const MindMapNode& node = list[i];
        if (!node.collapsed() && selectedNodeId != node.id())
            return std::nullopt;
        const auto centre = positionInUse(node.id());
        const QPointF* root = layout.positions.find(rootId());
        if (!centre || !root)
            return std::nullopt;
        bool towardsRight = centre->x() >= root->x();
        if (node.id() == rootId()) {
            // The root's children hang on both sides: the marker goes right unless all are left.
            towardsRight = false;
            for (const MindMapNode& child : list) {
                if (child.parentId() == node.id() && child.nodeType() != NodeType::floating &&
                    child.positionSide() != PositionSide::topOrLeft)
                    towardsRight = true;
            }
        }
        return FoldMarker{sceneRectOf(node, *centre), towardsRight, node.collapsed(), childCountAt[i]};
    }

    std::optional<QString> foldMarkerHit(QPointF point) {
        const QPointF scenePoint = view.toScene(point);
        const auto& list = sheetNodes();
        for (std::size_t i = 0; i < list.size() && i < centreAt.size(); ++i) {
            if (!placedAt[i] || std::abs(centreAt[i].x() - scenePoint.x()) > centreReach ||
                std::abs(centreAt[i].y() - scenePoint.y()) > centreReach)
                continue;
            const auto marker = foldMarkerAt(i);
            // A small target: a little slack around the disc.
            if (marker && foldMarkerRect(*marker).adjusted(-3, -3, 3, 3).contains(scenePoint))
                return list[i].id();
        }
        return std::nullopt;
    }

    QString anchorId() const { return anchorNodeId(selectedNodeId, rootId()); }

    std::optional<QPointF> layoutCentre(const QString& id) const {
        const QPointF* c = layout.positions.find(id);
        return c ? std::optional<QPointF>(*c) : std::nullopt;
    }

    void centerOnNode(const QString& id) {
        const QPointF* c = layout.positions.find(id);
        if (!c)
            return;
        view = centredOn(view, *c, QSizeF(q->size()));
        viewChanged();
    }

    // The view's size or look changed, and the first appearance.
    void dependenciesChanged() {
        const QFont font = q->font();
        const NodeIdSet badges = currentBadges();
        // An equal context gives equal metrics and so an equal layout (the view's size does not
        // enter it): a resize of a 10,000-node sheet lays nothing out again.
        const bool sameContext =
            nodeMetrics && nodeMetrics->baseFont() == font && nodeMetrics->aiBadgedNodeIds() == badges;
        if (!sameContext)
            nodeMetrics = NodeMetrics::fromContext(*q, badges, painted.sizes());
        const bool sizeChanged = hasLaidOut && (!lastViewSize || *lastViewSize != q->size());
        lastViewSize = q->size();
        if (!hasLaidOut || !sameContext)
            buildLayout(!hasLaidOut);
        hasLaidOut = true;
        if (sizeChanged) {
            platform::afterFrame(q, [this] {
                view = anchorVisibleOrCentred(view, layoutCentre(anchorId()), QSizeF(q->size()));
                viewChanged();
            });
        }
    }

    void viewChanged() {
        endHover();
        q->update();
    }

    // What the boxes and connectors show changed, not only where: a cached layer is stale.
    void contentChanged() {
        ++contentStamp;
        q->update();
    }

    // ---- positions and boxes ---------------------------------------------------------------

    bool gestureLock() const { return drag.has_value() || gestureLockAfterDrag; }

    std::optional<QPointF> positionInUse(const QString& id) const {
        const QPointF* c = layout.positions.find(id);
        if (!c)
            return std::nullopt;
        if (drag && drag->subtree.contains(id))
            return *c + drag->offset;
        return *c;
    }

    NodePaintFlags flagsOf(const MindMapNode& node, const NodeIdSet& pending, const QString& root) {
        NodePaintFlags flags;
        const QString& id = node.id();
        flags.selected = selectedNodeId == id;
        flags.isRoot = id == root;
        flags.pending = pending.contains(id);
        flags.dropTarget = dropTargetId == id;
        flags.searchHit = search.highlightedHits.contains(id);
        flags.currentResult = search.currentResult == id;
        flags.aiFlag = metrics().aiBadgedNodeIds().contains(id);
        flags.noteClickable = node.noteHtml().has_value();
        flags.linkClickable = node.link().has_value();
        return flags;
    }

    // Laid out once, at the first query or paint: the widget's size and font are known then.
    void ensureLaidOut() {
        if (!hasLaidOut)
            dependenciesChanged();
    }

    NodeBoxCache::Entry& boxEntry(std::size_t index, const MindMapNode& node, const QString& root) {
        const NodeMetrics& m = metrics();
        return boxes.entry(index, node, node.id() == root, m.baseFont(), m.aiBadgedNodeIds().contains(node.id()));
    }

    const NodeBoxLayout& boxOf(const MindMapNode& node) {
        sheetNodes();
        const auto it = nodeIndex.constFind(node.id());
        if (it == nodeIndex.cend()) {
            // Not on the sheet: measured on the spot, never kept.
            static thread_local NodeBoxLayout loose;
            loose = NodeBoxLayout::compute(node, node.id() == rootId(), metrics().baseFont(),
                                           metrics().aiBadgedNodeIds().contains(node.id()));
            return loose;
        }
        return boxEntry(std::size_t(*it), node, rootId()).box;
    }

    QRectF sceneRectOf(const MindMapNode& node, QPointF centre) {
        const QSizeF size = boxOf(node).size;
        return QRectF(centre - QPointF(size.width() / 2, size.height() / 2), size);
    }

    std::optional<QRectF> screenRectOf(const QString& id) {
        const MindMapNode* node = findNode(id);
        const auto centre = positionInUse(id);
        if (!node || !centre)
            return std::nullopt;
        return view.map(sceneRectOf(*node, *centre));
    }

    std::optional<QString> hit(QPointF point) {
        const QPointF scenePoint = view.toScene(point);
        std::optional<QString> found;
        bool foundLifted = false;
        // Boxes are drawn in list order, the dragged subtree on top: the last box holding the
        // point is the one the user sees there.
        for (const MindMapNode& node : sheetNodes()) {
            const auto centre = positionInUse(node.id());
            if (!centre || std::abs(centre->x() - scenePoint.x()) > centreReach ||
                std::abs(centre->y() - scenePoint.y()) > centreReach)
                continue;
            if (!sceneRectOf(node, *centre).contains(scenePoint))
                continue;
            const bool lifted = drag && drag->subtree.contains(node.id());
            if (!foundLifted || lifted) {
                found = node.id();
                foundLifted = lifted;
            }
        }
        return found;
    }

    Badge badgeAt(const QString& id, QPointF point) {
        const MindMapNode* node = findNode(id);
        const auto centre = positionInUse(id);
        if (!node || !centre)
            return Badge::none;
        const NodeBoxLayout& box = boxOf(*node);
        if (box.badgeWidth <= 0)
            return Badge::none;
        const QPointF local = view.toScene(point) - sceneRectOf(*node, *centre).topLeft();
        const NodeBadgeRects rects = nodeBadgeRects(*node, box, metrics().aiBadgedNodeIds().contains(id));
        // A 12-unit glyph is a small target: a little slack around it.
        const auto holds = [&](const std::optional<QRectF>& r) { return r && r->adjusted(-2, -2, 2, 2).contains(local); };
        if (holds(rects.note))
            return Badge::note;
        if (holds(rects.link))
            return Badge::link;
        if (holds(rects.ai))
            return Badge::ai;
        return Badge::none;
    }

    // ---- painted sizes and AI badges -------------------------------------------------------

    void onNodePainted(const QString& id, QSizeF size) {
        if (!painted.onNodePainted(id, size))
            return;
        platform::afterFrame(q, [this] {
            const PaintedSizes copy = painted.takeForRelayout();
            if (!sheetId().isEmpty())
                paintedNodeSizesProvider.in(scope).get(sheetId()).set(copy);
            nodeMetrics = metrics().withMeasuredSizes(copy);
            buildLayout();
        });
    }

    void onBadgesChanged(const platform::AsyncValue<NodeIdSet>& value) {
        if (value.status() != platform::AsyncStatus::data || value.value() == metrics().aiBadgedNodeIds())
            return;
        nodeMetrics = NodeMetrics::fromContext(*q, value.value(), painted.sizes());
        buildLayout();
    }

    // ---- search ----------------------------------------------------------------------------

    SemanticSearchNotifier* searchNotifier() {
        return searchScope ? &semanticSearchFamilyProvider.in(scope).get(*searchScope) : nullptr;
    }

    void refreshSearch() {
        SemanticSearchNotifier* notifier = searchNotifier();
        if (!notifier) {
            search = {};
            lastCentredResultId.reset();
            return;
        }
        search = reconcileSearch(notifier->value(), layout.positions);
        if (search.mustRetainExisting) {
            QSet<QString> laidOut;
            for (const auto entry : layout.positions)
                laidOut.insert(entry.id);
            QPointer<SemanticSearchNotifier> guard(notifier);
            platform::afterFrame(q, [guard, laidOut] {
                if (guard)
                    guard->retainOnlyExistingResults(laidOut);
            });
        }
        if (searchBar) {
            searchBar->setState(search.shown);
            if (searchBar->queryText() != search.shown.query)
                searchBar->setQueryText(search.shown.query);
        }
        if (!search.currentResult) {
            lastCentredResultId.reset();
            return;
        }
        if (search.currentResult != lastCentredResultId) {
            lastCentredResultId = search.currentResult;
            const QString target = *search.currentResult;
            platform::afterFrame(q, [this, target] { centerOnNode(target); });
        }
    }

    SemanticSearchBar::Callbacks searchCallbacks() {
        return {
            [this](const QString& text) {
                if (auto* notifier = searchNotifier())
                    platform::spawnDetached(notifier->updateQuery(text));
            },
            [this] {
                searchBar->setQueryText(QString());
                if (auto* notifier = searchNotifier())
                    notifier->clearQuery();
            },
            [this] {
                if (auto* notifier = searchNotifier())
                    notifier->previousResult();
            },
            [this] {
                if (auto* notifier = searchNotifier())
                    notifier->nextResult();
            },
            [this] {
                if (auto* notifier = searchNotifier())
                    notifier->cancelBackgroundTask();
            },
        };
    }

    // Watches what belongs to the map and the sheet on screen; again when either changes.
    void watchScope() {
        const QString mapId = map.id();
        const QString sheet = sheetId();
        if (mapId == watchedMapId && sheet == watchedSheetId)
            return;
        watchedMapId = mapId;
        watchedSheetId = sheet;
        badgeWatch.reset();
        pendingWatch.reset();
        searchWatch.reset();
        searchScope.reset();
        if (mapId.isEmpty())
            return;
        badgeWatch = aiBadgedNodeIdsProvider.in(scope).get(mapId).watch(
            q, [this](const platform::AsyncValue<NodeIdSet>& value) { onBadgesChanged(value); });
        if (sheet.isEmpty())
            return;
        pendingWatch = pendingNodesProvider.in(scope).get(sheet).watch(q, [this] {
            contentChanged();
            layOutOverlays();
        });
        searchScope = SemanticSearchScope{mapId, sheet};
        searchWatch = searchNotifier()->watch(q, [this] {
            refreshSearch();
            contentChanged();
        });
    }

    // ---- drag ------------------------------------------------------------------------------

    void startDrag(const MindMapNode& node) {
        drag = idealoom::startDrag(node, sheetNodes(), layout.positions);
        dropTargetId.reset();
        selectedNodeId.reset();
        endHover();
        contentChanged();
        layOutOverlays();
        emit q->canvasChanged();
    }

    void updateDrag(QPointF screenDelta) {
        drag->offset = dragOffsetAfter(drag->offset, screenDelta, view.scale());
        dropTargetId = findDropTarget(drag, rootId());
        contentChanged();
    }

    void endDrag() {
        if (!drag)
            return;
        const NodeDrag ended = std::move(*drag);
        const std::optional<QString> target = dropTargetId;
        const MindMapNode* dragged = findNode(ended.nodeId);
        const std::optional<MindMapNode> node = dragged ? std::optional<MindMapNode>(*dragged) : std::nullopt;
        const ModelList<MindMapNode> list = sheetNodes();
        const NodeCentres centres = layout.positions;
        drag.reset();
        dropTargetId.reset();
        gestureLockAfterDrag = true;
        contentChanged();
        platform::afterFrame(q, [this] {
            gestureLockAfterDrag = false;
            contentChanged();
        });
        emit q->canvasChanged();
        if (!node)
            return;
        const DropPlan plan = planDrop(ended, target, *node, list, centres, rootId());
        switch (plan.kind) {
        case DropKind::none:
            return;
        case DropKind::move:
            push(std::make_shared<MoveNodeSubtreeCommand>(database(), plan.entries));
            return;
        case DropKind::reparent:
            push(std::make_shared<ReparentNodeCommand>(database(), metrics(), plan.newParentId, rootId(), list,
                                                       plan.movedNodes));
            return;
        }
    }

    // ---- cut and paste ---------------------------------------------------------------------

    void cutNode(const MindMapNode& node) {
        if (!canCutNode(node.id(), rootId()))
            return;
        cutNodeId = node.id();
        selectedNodeId.reset();
        dropTargetId.reset();
        buildLayout();
        layOutOverlays();
    }

    void cancelCut() {
        if (!cutNodeId)
            return;
        cutNodeId.reset();
        buildLayout();
        layOutOverlays();
    }

    void pasteInto(const MindMapNode& target, const ModelList<MindMapNode>& list) {
        if (!idealoom::canPasteInto(cutNodeId, target, list))
            return;
        const ModelList<MindMapNode> reparented = movedNodesForReparent(collectSubtree(*cutNodeId, list), list);
        auto command =
            std::make_shared<ReparentNodeCommand>(database(), metrics(), target.id(), rootId(), list, reparented);
        pushOnly(target.mapId(), std::move(command));
        cutNodeId.reset();
        buildLayout();
        layOutOverlays();
        mapDataProvider.in(scope).invalidate(target.mapId());
    }

    // ---- edits -----------------------------------------------------------------------------

    std::shared_ptr<AppDatabase> database() { return databaseProvider.in(scope).database(); }

    void pushOnly(const QString& mapId, std::shared_ptr<EditorCommand> command) {
        pushEdit(scope, mapId, std::move(command), q);
    }

    void push(std::shared_ptr<EditorCommand> command) {
        pushOnly(map.id(), std::move(command));
        mapDataProvider.in(scope).invalidate(map.id());
    }

    void undo() { platform::spawnDetached(undoMapEdit(scope, map.id())); }

    void redo() {
        try {
            redoMapEdit(scope, map.id());
        } catch (const std::exception& error) {
            logError(QStringLiteral("[edits] redo failed: %1").arg(QString::fromUtf8(error.what())));
        }
    }

    void openContextMenu(const QString& id, QPoint globalPos) {
        const MindMapNode* node = findNode(id);
        if (!node)
            return;
        q->setSelectedNodeId(id);
        platform::spawnDetached(showNodeContextMenu(q, *node, sheetNodes(), globalPos));
    }

    // ---- hover card ------------------------------------------------------------------------

    void endHover() {
        hoverTimer.stop();
        if (hoverCard)
            hoverCard->remove();
        hoverCard = nullptr;
    }

    void hoverOver(std::optional<QString> id) {
        if (id == hoverNodeId)
            return;
        endHover();
        hoverNodeId = id;
        if (!id || gestureLock() || pressed)
            return;
        const MindMapNode* node = findNode(*id);
        if (!node || !node->detailHtml() || node->detailHtml()->isEmpty())
            return;
        const NodeBoxLayout& box = boxOf(*node);
        const QString text = stripHtmlToText(*node->detailHtml());
        if (detailPreviewIsTruncated(text, std::clamp(box.fontSize - 2, 9.0, 11.0), box.horizontalMargin, box.maxWidth))
            hoverTimer.start();
    }

    void showHoverCard() {
        if (!hoverNodeId || hoverCard)
            return;
        const MindMapNode* node = findNode(*hoverNodeId);
        const auto rect = screenRectOf(*hoverNodeId);
        auto* host = platform::OverlayHost::of(q);
        if (!node || !rect || !host)
            return;
        platform::FloatingLayer* floating = platform::FloatingLayer::of(host);
        const QRect area = floating->rect();
        if (area.isEmpty())
            return;
        const QRectF nodeRect = floating->mapRectFrom(q, rect->toAlignedRect());
        const DetailHoverCardPlacement place = placeDetailHoverCard(nodeRect, area.size(), view.scale());
        if (place.box.height() <= 0)
            return;
        const NodeBoxLayout& box = boxOf(*node);
        const QString html = node->detailHtml().value_or(QString());
        auto* card = new NodeDetailHoverCard(stripHtmlToText(html), html, box.fontSize * view.scale(),
                                             place.box.width(), place.box.height(), view.scale(), host);
        const QSize size = card->sizeHint();
        card->resize(size);
        const qreal top = place.below ? place.box.top() : place.box.bottom() - size.height();
        hoverCard = floating->insert(card, platform::FloatingPlacement::at(QPoint(int(place.box.left()), int(top))));
    }

    // ---- keys of the view --------------------------------------------------------------------

    // Keys that work with or without a selection: the arrows and Home move it, Ctrl+F goes to
    // the search field, Ctrl+0 shows the natural size and Ctrl+Shift+0 the whole sheet.
    bool viewKey(QKeyEvent* event) {
        const Qt::KeyboardModifiers modifiers = event->modifiers() & ~Qt::KeypadModifier;
        const int key = event->key();
        if (event->matches(QKeySequence::Find)) {
            searchBar->queryField()->setFocus(Qt::ShortcutFocusReason);
            searchBar->queryField()->selectAll();
            return true;
        }
        if (modifiers == (Qt::ControlModifier | Qt::ShiftModifier) && (key == Qt::Key_0 || key == Qt::Key_ParenRight)) {
            q->fitSheetToView();
            return true;
        }
        if (modifiers == Qt::ControlModifier && key == Qt::Key_0) {
            q->zoomToActualSize();
            return true;
        }
        if (modifiers != Qt::NoModifier)
            return false;
        std::optional<NavigationKey> move;
        switch (key) {
        case Qt::Key_Left: move = NavigationKey::left; break;
        case Qt::Key_Right: move = NavigationKey::right; break;
        case Qt::Key_Up: move = NavigationKey::up; break;
        case Qt::Key_Down: move = NavigationKey::down; break;
        case Qt::Key_Home: move = NavigationKey::home; break;
        default: return false;
        }
        const auto target = navigationTarget(*move, selectedNodeId, withoutCutSubtree(sheetNodes(), cutNodeId),
                                             layout.positions, rootId());
        if (!target)
            return true;
        q->setSelectedNodeId(*target);
        // A selection made by key must stay in sight, or the next key acts on a node off screen.
        view = anchorVisibleOrCentred(view, layoutCentre(*target), QSizeF(q->size()));
        viewChanged();
        return true;
    }

    // ---- overlays --------------------------------------------------------------------------

    void layOutOverlays() {
        const int w = q->width();
        const int h = q->height();
        const bool empty = sheetNodes().empty();
        hint->setVisible(empty);
        if (empty) {
            hint->adjustSize();
            hint->move((w - hint->width()) / 2, (h - hint->height()) / 2);
        }

        searchBar->setGeometry(searchBar->placementIn(q->rect()));

        const bool cut = cutNodeId.has_value();
        cutBanner->setVisible(cut);
        if (cut) {
            // A cut node that left the sheet (an undo removed it) shows the sheet's first node.
            const MindMapNode* node = findNode(*cutNodeId);
            if (!node && !sheetNodes().empty())
                node = &sheetNodes().front();
            cutBanner->setNodeText(node ? node->text() : QString());
            const int width = std::max(std::min(w - 2 * overlayMargin, 680), 0);
            cutBanner->setGeometry((w - width) / 2, 84, width, cutBanner->sizeHint().height());
            cutBanner->raise();
        }

        const bool selected = selectedNodeId.has_value();
        actionBar->setVisible(selected);
        if (selected) {
            actionBar->refresh();
            actionBar->fitWithin(w);
            const QSize size = actionBar->sizeHint().boundedTo(QSize(std::max(w - overlayMargin, 0), h));
            actionBar->setGeometry((w - size.width()) / 2, h - overlayMargin - size.height(), size.width(),
                                   size.height());
            actionBar->raise();
        }

        const int pending = int(pendingSet().size());
        if (pending > 0 && !aiBanner) {
            aiBanner = new AiChangesBanner(scope, map.id(), pending, q);
            aiBanner->show();
        }
        if (aiBanner) {
            if (pending == 0) {
                delete aiBanner.data();
            } else {
                aiBanner->setCount(pending);
                const int width = std::max(std::min(w - 2 * overlayMargin, 680), 0);
                const int height = aiBanner->sizeHint().height();
                const int bottom = selected ? 72 : overlayMargin;
                aiBanner->setGeometry((w - width) / 2, h - bottom - height, width, height);
                aiBanner->raise();
            }
        }
    }

    // ---- painting --------------------------------------------------------------------------

    void ensurePainters() {
        const platform::ColorScheme& scheme = chromeScheme(q);
        const bool dark = scheme.surface.lightnessF() < 0.5;
        if (nodePainter && dark == darkScheme)
            return;
        darkScheme = dark;
        nodePainter = std::make_unique<NodePainter>(scheme);
        edgePainter = std::make_unique<EdgePainter>(scheme);
        framePainter = std::make_unique<FramePainter>(scheme);
    }

    static constexpr qreal layerMaxScale = 0.5;
    static constexpr std::size_t layerMinNodes = 500;
    static constexpr qreal layerMaxPixels = 16e6;

    bool layerFits(qreal ratio) const {
        const QSizeF size = layout.size * view.scale() * ratio;
        return !drag && !gestureLockAfterDrag && view.scale() <= layerMaxScale && nodes.size() >= layerMinNodes &&
               size.width() * size.height() <= layerMaxPixels && size.width() <= 16384 && size.height() <= 16384;
    }

    void paint(QPainter& painter) {
        ensureLaidOut();
        ensurePainters();
        const platform::ColorScheme& scheme = nodePainter->colorScheme();
        painter.fillRect(q->rect(), scheme.surface);
        painter.setRenderHint(QPainter::Antialiasing);
        painter.setRenderHint(QPainter::TextAntialiasing);
        const qreal ratio = painter.device() ? painter.device()->devicePixelRatioF() : 1.0;
        if (!layerFits(ratio)) {
            layer = {};
            painter.setTransform(view.toQTransform(), true);
            paintContent(painter, visibleSceneRect(view, QSizeF(q->size())));
            return;
        }
        // The layer sits on whole device pixels; the translation's fraction is drawn into it.
        const QPointF device = view.translation() * ratio;
        const QPointF whole(std::floor(device.x()), std::floor(device.y()));
        const QPointF fraction = device - whole;
        if (layer.image.isNull() || layer.scale != view.scale() || layer.stamp != contentStamp ||
            layer.dark != darkScheme || std::abs(layer.fraction.x() - fraction.x()) > 0.01 ||
            std::abs(layer.fraction.y() - fraction.y()) > 0.01) {
            const QSizeF size = layout.size * view.scale() * ratio;
            QImage image(QSize(int(std::ceil(size.width())) + 2, int(std::ceil(size.height())) + 2),
                         QImage::Format_ARGB32_Premultiplied);
            image.fill(Qt::transparent);
            image.setDevicePixelRatio(ratio);
            QPainter layerPainter(&image);
            layerPainter.setRenderHint(QPainter::Antialiasing);
            layerPainter.setRenderHint(QPainter::TextAntialiasing);
            layerPainter.translate(fraction / ratio);
            layerPainter.scale(view.scale(), view.scale());
            const quint64 stamp = contentStamp;
            paintContent(layerPainter, QRectF(QPointF(-cloudReach, -cloudReach),
                                              layout.size + QSizeF(2 * cloudReach, 2 * cloudReach)));
            layerPainter.end();
            layer = {std::move(image), view.scale(), fraction, stamp, darkScheme, paintedCount};
        }
        paintedCount = layer.painted;
        painter.save();
        painter.resetTransform();
        painter.drawImage(whole / ratio, layer.image);
        painter.restore();
    }

    static constexpr qreal cloudReach = 20;

    // The frames of the sheet around their nodes' boxes where `centreOf` puts them.
    void collectFrames(const EdgePainter::CentreOf& centreOf) {
        frames.clear();
        frameAt.clear();
        const QString sheet = sheetId();
        std::vector<Boundary> ofSheet;
        for (const Boundary& frame : map.boundaries()) {
            if (frame.sheetId() == sheet)
                ofSheet.push_back(frame);
        }
        if (ofSheet.empty())
            return;
        const QString root = rootId();
        frames = frameOutlines(ModelList<Boundary>(std::move(ofSheet)), [&](const QString& nodeId) -> std::optional<QRectF> {
            const auto it = nodeIndex.constFind(nodeId);
            const QPointF* centre = it == nodeIndex.cend() ? nullptr : centreOf(nodeId);
            if (!centre)
                return std::nullopt;
            const QSizeF size = boxEntry(std::size_t(*it), nodes[std::size_t(*it)], root).box.size;
            return QRectF(*centre - QPointF(size.width() / 2, size.height() / 2), size);
        });
        for (std::size_t i = 0; i < frames.size(); ++i)
            frameAt.insert(frames[i].id, i);
    }

    void paintContent(QPainter& painter, const QRectF& visible) {
        const auto& list = sheetNodes();
        const ModelList<MindMapEdge> edges = map.edgesForSheet(sheetId());
        QHash<QString, QPointF> dragged;
        if (drag) {
            for (const auto& [id, start] : drag->startPositions)
                dragged.insert(id, start + drag->offset);
        }
        const EdgePainter::CentreOf centreOf = [&](const QString& id) -> const QPointF* {
            if (const auto it = dragged.constFind(id); it != dragged.cend())
                return &*it;
            return layout.positions.find(id);
        };
        collectFrames(centreOf);
        framePainter->paint(painter, frames, visible);
        EdgePainter::OutlineOf outlineOf;
        if (!frames.empty()) {
            outlineOf = [this](const QString& id) -> const QRectF* {
                const auto it = frameAt.constFind(id);
                return it == frameAt.cend() ? nullptr : &frames[*it].rect;
            };
        }
        if (drag)
            edgePainter->paint(painter, list, edges, centreOf, visible, outlineOf);
        else
            edgePainter->paint(painter, list, edges, layout.positions, visible, outlineOf);

        const NodeIdSet pending = pendingSet();
        const QString root = rootId();
        const QRectF reach = visible.adjusted(-centreReach, -centreReach, centreReach, centreReach);
        std::vector<NodePaintItem> items;
        std::vector<NodePaintItem> lifted;
        std::vector<std::pair<NodeBoxCache::Entry*, QString>> reports;
        for (std::size_t i = 0; i < list.size() && i < placedAt.size(); ++i) {
            if (!placedAt[i])
                continue;
            const MindMapNode& node = list[i];
            const bool isLifted = drag && drag->subtree.contains(node.id());
            const QPointF centre = isLifted ? centreAt[i] + drag->offset : centreAt[i];
            if (!reach.contains(centre))
                continue;
            NodeBoxCache::Entry& entry = boxEntry(i, node, root);
            const QSizeF size = entry.box.size;
            const QRectF rect(centre - QPointF(size.width() / 2, size.height() / 2), size);
            if (!rect.intersects(visible))
                continue;
            const NodePaintFlags flags = flagsOf(node, pending, root);
            // The dragged subtree is drawn over the rest.
            (isLifted ? lifted : items).push_back({&node, &entry.box, rect.topLeft(), flags});
            const bool decorated =
                flags.selected || flags.pending || flags.dropTarget || flags.searchHit || flags.currentResult;
            if (!decorated && !entry.sizeReported)
                reports.emplace_back(&entry, node.id());
        }
        items.insert(items.end(), lifted.begin(), lifted.end());
        nodePainter->paintNodes(painter, items);
        std::vector<FoldMarker> markers;
        for (std::size_t i = 0; i < list.size() && i < placedAt.size(); ++i) {
            if (!placedAt[i] || childCountAt.size() <= i || childCountAt[i] == 0 || !reach.contains(centreAt[i]))
                continue;
            if (auto marker = foldMarkerAt(i); marker && foldMarkerRect(*marker).intersects(visible))
                markers.push_back(*marker);
        }
        paintFoldMarkers(painter, markers, nodePainter->colorScheme());
        paintedCount = int(items.size());
        // A box reports its size once: the same box painted again has the same size.
        for (const auto& [entry, id] : reports) {
            entry->sizeReported = true;
            onNodePainted(id, entry->box.size);
        }
    }
};

MindMapCanvas::MindMapCanvas(MindMap map, int sheetIndex, QWidget* parent)
    : MindMapCanvas(std::move(map), sheetIndex, platform::StateScope::global(), parent) {}

MindMapCanvas::MindMapCanvas(MindMap map, int sheetIndex, platform::StateScope& scope, QWidget* parent)
    : QWidget(parent), d_(std::make_unique<State>(this, scope, std::move(map), sheetIndex)) {
    State& d = *d_;
    setObjectName(QStringLiteral("mindmap_canvas"));
    setFocusPolicy(Qt::StrongFocus);
    setMouseTracking(true);
    setAttribute(Qt::WA_OpaquePaintEvent);
    grabGesture(Qt::PinchGesture);
    d.longPress.setSingleShot(true);
    d.longPress.setInterval(longPressMs);
    connect(&d.longPress, &QTimer::timeout, this, [this] {
        State& state = *d_;
        if (!state.pressed || state.moved || !state.pressNodeId)
            return;
        state.pressConsumed = true;
        state.openContextMenu(*state.pressNodeId, state.pressGlobal);
    });
    d.hoverTimer.setSingleShot(true);
    d.hoverTimer.setInterval(hoverDelayMs);
    connect(&d.hoverTimer, &QTimer::timeout, this, [this] { d_->showHoverCard(); });
    d.hint = new EmptySheetHint(this);
    d.cutBanner = new CutBanner(this);
    connect(d.cutBanner, &CutBanner::cancelRequested, this, [this] { d_->cancelCut(); });
    d.searchBar = new SemanticSearchBar(d.searchCallbacks(), embeddingTaskProvider.in(scope), this);
    d.actionBar = new NodeActionBar(this, this);
    d.actionBar->hide();
    d.watchScope();
    d.layOutOverlays();
}

MindMapCanvas::~MindMapCanvas() { d_->endHover(); }

void MindMapCanvas::setMap(MindMap map, int sheetIndex) {
    State& d = *d_;
    const QString oldMapId = d.map.id();
    const QString oldSheetId = d.sheetId();
    const bool indexChanged = sheetIndex != d.sheetIndex;
    const bool otherObject = !map.isSameObject(d.map);
    d.map = std::move(map);
    d.sheetIndex = sheetIndex;
    if (oldMapId != d.map.id() || oldSheetId != d.sheetId()) {
        if (!oldMapId.isEmpty() && !oldSheetId.isEmpty()) {
            QPointer<SemanticSearchNotifier> old(
                &semanticSearchFamilyProvider.in(d.scope).get(SemanticSearchScope{oldMapId, oldSheetId}));
            platform::afterFrame(this, [old] {
                if (old)
                    old->clearQuery();
            });
        }
        d.searchBar->setQueryText(QString());
        d.lastCentredResultId.reset();
        d.watchScope();
    }
    if (indexChanged) {
        d.buildLayout(true);
    } else if (otherObject) {
        d.buildLayout();
        // The results must reflect the edited map: the same query runs again after the frame.
        if (SemanticSearchNotifier* notifier = d.searchNotifier(); notifier && notifier->value().hasQuery()) {
            QPointer<SemanticSearchNotifier> guard(notifier);
            const QString query = notifier->value().query;
            platform::afterFrame(this, [guard, query] {
                if (guard)
                    platform::spawnDetached(guard->updateQuery(query));
            });
        }
    }
    d.layOutOverlays();
}

const MindMap& MindMapCanvas::map() const { return d_->map; }
int MindMapCanvas::sheetIndex() const { return d_->sheetIndex; }

bool MindMapCanvas::consumeBackRequest() {
    if (d_->selectedNodeId) {
        setSelectedNodeId(std::nullopt);
        return true;
    }
    if (d_->cutNodeId) {
        d_->cancelCut();
        return true;
    }
    return false;
}

std::optional<QRectF> MindMapCanvas::nodeRectOnScreen(const QString& nodeId) const {
    d_->ensureLaidOut();
    return d_->screenRectOf(nodeId);
}
std::optional<QRectF> MindMapCanvas::noteBadgeRectOnScreen(const QString& nodeId) const {
    State& d = *d_;
    d.ensureLaidOut();
    const MindMapNode* node = d.findNode(nodeId);
    const auto centre = d.positionInUse(nodeId);
    if (!node || !centre)
        return std::nullopt;
    const NodeBadgeRects rects = nodeBadgeRects(*node, d.boxOf(*node), d.metrics().aiBadgedNodeIds().contains(nodeId));
    if (!rects.note)
        return std::nullopt;
    return d.view.map(rects.note->translated(d.sceneRectOf(*node, *centre).topLeft()));
}
std::optional<QString> MindMapCanvas::nodeAt(QPointF point) const {
    d_->ensureLaidOut();
    return d_->hit(point);
}
std::optional<QRectF> MindMapCanvas::foldMarkerRectOnScreen(const QString& nodeId) const {
    State& d = *d_;
    d.ensureLaidOut();
    d.sheetNodes();
    const auto it = d.nodeIndex.constFind(nodeId);
    if (it == d.nodeIndex.cend())
        return std::nullopt;
    const auto marker = d.foldMarkerAt(std::size_t(*it));
    return marker ? std::optional<QRectF>(d.view.map(foldMarkerRect(*marker))) : std::nullopt;
}
std::optional<QString> MindMapCanvas::selectedNodeId() const { return d_->selectedNodeId; }
qreal MindMapCanvas::scale() const { return d_->view.scale(); }
QPointF MindMapCanvas::translation() const { return d_->view.translation(); }

void MindMapCanvas::setViewTransform(qreal scale, QPointF translation) {
    d_->view = ViewTransform(clampViewScale(scale), translation);
    d_->viewChanged();
}

void MindMapCanvas::centerOnNode(const QString& nodeId) { d_->centerOnNode(nodeId); }
std::optional<QString> MindMapCanvas::cutNodeId() const { return d_->cutNodeId; }
std::optional<QString> MindMapCanvas::dropTargetId() const { return d_->dropTargetId; }
std::optional<QString> MindMapCanvas::draggingNodeId() const {
    return d_->drag ? std::optional<QString>(d_->drag->nodeId) : std::nullopt;
}
std::optional<QPointF> MindMapCanvas::nodeCentre(const QString& nodeId) const {
    d_->ensureLaidOut();
    return d_->layoutCentre(nodeId);
}
int MindMapCanvas::lastPaintedNodeCount() const { return d_->paintedCount; }
int MindMapCanvas::layoutCount() const { return d_->layouts; }

MindMap MindMapCanvas::currentMap() const { return d_->map; }
QString MindMapCanvas::currentSheetId() const { return d_->sheetId(); }
QString MindMapCanvas::rootNodeId() const { return d_->rootId(); }
ModelList<MindMapNode> MindMapCanvas::sheetNodes() const { return d_->sheetNodes(); }
SheetLayout MindMapCanvas::sheetLayout() const { return SheetLayout(d_->sheetNodes(), d_->rootId(), d_->metrics()); }
NodeMetrics MindMapCanvas::metrics() const { return d_->metrics(); }
platform::StateScope& MindMapCanvas::stateScope() { return d_->scope; }

void MindMapCanvas::setSelectedNodeId(std::optional<QString> id) {
    if (d_->selectedNodeId == id)
        return;
    d_->selectedNodeId = std::move(id);
    d_->contentChanged();
    d_->layOutOverlays();
    emit canvasChanged();
}

void MindMapCanvas::cutNode(const MindMapNode& node) { d_->cutNode(node); }
bool MindMapCanvas::canPasteInto(const MindMapNode& target, const ModelList<MindMapNode>& nodes) const {
    return idealoom::canPasteInto(d_->cutNodeId, target, nodes);
}
void MindMapCanvas::pasteInto(const MindMapNode& target, const ModelList<MindMapNode>& nodes) {
    d_->pasteInto(target, nodes);
}
void MindMapCanvas::cancelCut() { d_->cancelCut(); }

void MindMapCanvas::paintEvent(QPaintEvent*) {
    QPainter painter(this);
    d_->paint(painter);
}

void MindMapCanvas::resizeEvent(QResizeEvent* event) {
    QWidget::resizeEvent(event);
    d_->dependenciesChanged();
    d_->layOutOverlays();
}

void MindMapCanvas::changeEvent(QEvent* event) {
    QWidget::changeEvent(event);
    if (event->type() == QEvent::FontChange || event->type() == QEvent::PaletteChange ||
        event->type() == QEvent::StyleChange)
        d_->dependenciesChanged();
}

void MindMapCanvas::mousePressEvent(QMouseEvent* event) {
    State& d = *d_;
    setFocus(Qt::MouseFocusReason);
    d.endHover();
    if (d.gestureLock())
        return;
    const QPointF pos = event->position();
    const std::optional<QString> node = d.hit(pos);
    if (event->button() == Qt::RightButton) {
        if (node)
            d.openContextMenu(*node, event->globalPosition().toPoint());
        return;
    }
    if (event->button() != Qt::LeftButton)
        return;
    d.pressed = true;
    d.moved = false;
    d.panning = false;
    d.pressConsumed = false;
    d.pressPos = d.lastPos = pos;
    d.pressGlobal = event->globalPosition().toPoint();
    // Markers are drawn over the boxes: where one covers a box, the marker is what is clicked.
    d.pressMarkerId = d.foldMarkerHit(pos);
    d.pressNodeId = d.pressMarkerId ? std::nullopt : node;
    d.pressBadge = d.pressNodeId ? d.badgeAt(*d.pressNodeId, pos) : Badge::none;
    if (d.pressNodeId)
        d.longPress.start();
}

void MindMapCanvas::mouseMoveEvent(QMouseEvent* event) {
    State& d = *d_;
    const QPointF pos = event->position();
    if (!d.pressed) {
        d.hoverOver(d.hit(pos));
        return;
    }
    if (!d.moved) {
        if ((pos - d.pressPos).manhattanLength() < QApplication::startDragDistance() || d.pressConsumed)
            return;
        d.moved = true;
        d.longPress.stop();
        const MindMapNode* node = d.pressNodeId ? d.findNode(*d.pressNodeId) : nullptr;
        if (node && dragStartsNodeDrag(node->id(), d.rootId())) {
            d.startDrag(*node);
        } else {
            d.panning = true;
            d.scaleStartMatrix = d.view;
            d.scaleStartFocalPoint = d.pressPos;
        }
    }
    if (d.drag) {
        d.updateDrag(pos - d.lastPos);
    } else if (d.panning && d.scaleStartMatrix) {
        d.view = scaleUpdate(*d.scaleStartMatrix, d.scaleStartFocalPoint, pos, 1.0);
        d.viewChanged();
    }
    d.lastPos = pos;
}

void MindMapCanvas::mouseReleaseEvent(QMouseEvent* event) {
    State& d = *d_;
    if (event->button() != Qt::LeftButton || !d.pressed)
        return;
    d.pressed = false;
    d.longPress.stop();
    if (d.drag) {
        d.endDrag();
        return;
    }
    if (d.panning) {
        d.panning = false;
        d.scaleStartMatrix.reset();
        return;
    }
    if (d.moved || d.pressConsumed)
        return;
    if (d.pressMarkerId) {
        if (const MindMapNode* folded = d.findNode(*d.pressMarkerId))
            toggleCollapse(this, *folded);
        return;
    }
    if (!d.pressNodeId) {
        // A click on empty canvas ends the selection.
        setSelectedNodeId(std::nullopt);
        return;
    }
    const MindMapNode* node = d.findNode(*d.pressNodeId);
    if (!node)
        return;
    switch (d.pressBadge) {
    case Badge::note:
        openResearchSheet(this, *node);
        return;
    case Badge::link:
        platform::spawnDetached(openUrl(this, node->link().value_or(QString())));
        return;
    case Badge::ai:
        platform::spawnDetached(openPropertiesSheet(this, *node, true));
        return;
    case Badge::none:
        break;
    }
    const QString id = node->id();
    setSelectedNodeId(d.selectedNodeId == id ? std::nullopt : std::optional<QString>(id));
}

void MindMapCanvas::mouseDoubleClickEvent(QMouseEvent* event) {
    State& d = *d_;
    if (event->button() != Qt::LeftButton || d.gestureLock())
        return;
    // The release that follows the second press must not toggle the selection again.
    d.pressed = true;
    d.moved = false;
    d.pressConsumed = true;
    d.pressPos = d.lastPos = event->position();
    d.pressNodeId.reset();
    if (const auto id = d.hit(event->position())) {
        if (const MindMapNode* node = d.findNode(*id))
            platform::spawnDetached(editNode(this, *node));
    }
}

void MindMapCanvas::wheelEvent(QWheelEvent* event) {
    State& d = *d_;
    event->accept();
    if (d.gestureLock())
        return;
    QPointF delta = -QPointF(event->pixelDelta());
    const bool notches = delta.isNull();
    if (notches)
        delta = -QPointF(event->angleDelta()) / 120.0 * wheelStepPixels;
    if (event->modifiers() & Qt::ControlModifier && notches)
        d.view = zoomedByNotches(d.view, event->position(), event->angleDelta().y() / 120.0);
    else if (event->modifiers() & Qt::ControlModifier)
        d.view = zoomedAt(d.view, event->position(), delta.y());
    else
        d.view = scrolled(d.view, delta.x(), delta.y());
    d.viewChanged();
}

void MindMapCanvas::keyPressEvent(QKeyEvent* event) {
    State& d = *d_;
    if (event->key() == Qt::Key_Escape) {
        if (!consumeBackRequest())
            emit backRequested();
        return;
    }
    if (event->matches(QKeySequence::Undo)) {
        d.undo();
        return;
    }
    if (event->matches(QKeySequence::Redo) || (event->key() == Qt::Key_Y && event->modifiers() == Qt::ControlModifier) ||
        (event->key() == Qt::Key_Z && event->modifiers() == (Qt::ControlModifier | Qt::ShiftModifier))) {
        d.redo();
        return;
    }
    if (d.viewKey(event))
        return;
    const MindMapNode* found = d.selectedNodeId ? d.findNode(*d.selectedNodeId) : nullptr;
    if (!found) {
        QWidget::keyPressEvent(event);
        return;
    }
    const MindMapNode selected = *found;
    const Qt::KeyboardModifiers modifiers = event->modifiers() & ~Qt::KeypadModifier;
    const bool plain = modifiers == Qt::NoModifier;
    const int key = event->key();
    if (event->matches(QKeySequence::Cut)) {
        d.cutNode(selected);
    } else if (event->matches(QKeySequence::Paste)) {
        d.pasteInto(selected, d.sheetNodes());
    } else if ((key == Qt::Key_Tab || key == Qt::Key_Insert) && plain) {
        platform::spawnDetached(addChild(this, selected));
    } else if ((key == Qt::Key_Return || key == Qt::Key_Enter) && plain) {
        platform::spawnDetached(addSibling(this, selected));
    } else if (key == Qt::Key_Space && plain) {
        toggleCollapse(this, selected);
    } else if (key == Qt::Key_F2) {
        platform::spawnDetached(editNode(this, selected));
    } else if (event->matches(QKeySequence::Delete) || key == Qt::Key_Delete) {
        // The root stays: without it the sheet has nothing to add a node to.
        if (selected.id() != d.rootId())
            platform::spawnDetached(deleteNode(this, selected));
    } else if (const QString typed = event->text();
               !typed.isEmpty() && typed.at(0).isPrint() && !(modifiers & ~Qt::ShiftModifier)) {
        platform::spawnDetached(renameStartingWith(this, selected, typed));
    } else {
        QWidget::keyPressEvent(event);
    }
}

void MindMapCanvas::zoomToActualSize() {
    d_->view = zoomedTo(d_->view, QPointF(width() / 2.0, height() / 2.0), 1.0);
    d_->viewChanged();
}

void MindMapCanvas::fitSheetToView() {
    d_->ensureLaidOut();
    d_->view = fittedTo(QRectF(QPointF(0, 0), d_->layout.size), QSizeF(size()));
    d_->viewChanged();
}

void MindMapCanvas::leaveEvent(QEvent* event) {
    d_->hoverOver(std::nullopt);
    QWidget::leaveEvent(event);
}

bool MindMapCanvas::event(QEvent* event) {
    State& d = *d_;
    switch (event->type()) {
    case QEvent::ToolTip: {
        auto* help = static_cast<QHelpEvent*>(event);
        const auto node = d.hit(help->pos());
        const Badge badge = node ? d.badgeAt(*node, help->pos()) : Badge::none;
        if (badge == Badge::none) {
            QToolTip::hideText();
            return true;
        }
        const NodeBadge shown = badge == Badge::note ? NodeBadge::note : badge == Badge::link ? NodeBadge::link : NodeBadge::ai;
        QToolTip::showText(help->globalPos(), nodeBadgeTooltip(shown), this);
        return true;
    }
    case QEvent::NativeGesture: {
        auto* gesture = static_cast<QNativeGestureEvent*>(event);
        if (d.gestureLock())
            return true;
        const QPointF focal = gesture->position();
        switch (gesture->gestureType()) {
        case Qt::BeginNativeGesture:
            d.scaleStartMatrix = d.view;
            d.scaleStartFocalPoint = focal;
            d.nativeZoom = 1;
            return true;
        case Qt::ZoomNativeGesture:
        case Qt::PanNativeGesture:
            if (!d.scaleStartMatrix) {
                d.scaleStartMatrix = d.view;
                d.scaleStartFocalPoint = focal;
                d.nativeZoom = 1;
            }
            if (gesture->gestureType() == Qt::ZoomNativeGesture)
                d.nativeZoom *= 1 + gesture->value();
            d.view = scaleUpdate(*d.scaleStartMatrix, d.scaleStartFocalPoint, focal, d.nativeZoom);
            d.viewChanged();
            return true;
        case Qt::EndNativeGesture:
            d.scaleStartMatrix.reset();
            return true;
        default:
            break;
        }
        break;
    }
    case QEvent::Gesture: {
        auto* gestures = static_cast<QGestureEvent*>(event);
        auto* pinch = static_cast<QPinchGesture*>(gestures->gesture(Qt::PinchGesture));
        if (!pinch || d.gestureLock())
            return true;
        const QPointF focal = mapFromGlobal(pinch->centerPoint());
        if (pinch->state() == Qt::GestureStarted) {
            d.scaleStartMatrix = d.view;
            d.scaleStartFocalPoint = focal;
        }
        if (d.scaleStartMatrix) {
            d.view = scaleUpdate(*d.scaleStartMatrix, d.scaleStartFocalPoint, focal, pinch->totalScaleFactor());
            d.viewChanged();
        }
        if (pinch->state() == Qt::GestureFinished || pinch->state() == Qt::GestureCanceled)
            d.scaleStartMatrix.reset();
        gestures->accept(pinch);
        return true;
    }
    default:
        break;
    }
    return QWidget::event(event);
}

bool MindMapCanvas::focusNextPrevChild(bool next) {
    // Tab adds a child while a node is selected; otherwise focus moves on as usual.
    if (d_->selectedNodeId)
        return false;
    return QWidget::focusNextPrevChild(next);
}

}  // namespace idealoom
