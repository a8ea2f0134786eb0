#include "features/map_view/canvas/mindmap_canvas.h"

#include <QApplication>
#include <QGestureEvent>
#include <QHash>
#include <QKeyEvent>
#include <QMouseEvent>
#include <QNativeGestureEvent>
#include <QPaintEvent>
#include <QPainter>
#include <QPainterPath>
#include <QPinchGesture>
#include <QPointer>
#include <QTextLayout>
#include <QTimer>
#include <QToolTip>
#include <QWheelEvent>
#include <algorithm>
#include <cmath>

#include "core/logging/logger.h"
#include "core/models/color_text.h"
#include "core/storage/database_holder.h"
#include "features/common/dialog_chrome_style.h"
#include "features/editor/command_stack_provider.h"
#include "features/editor/detail_hover_card.h"
#include "features/editor/map_edit_undo.h"
#include "features/editor/node_icon_names.h"
#include "features/editor/tree_commands.h"
#include "features/embeddings/semantic_search_notifier.h"
#include "features/map_view/canvas/cut_banner.h"
#include "features/map_view/canvas/empty_sheet_hint.h"
#include "features/map_view/canvas/node_box_cache.h"
#include "features/map_view/layout/strip_html_to_text.h"
#include "features/map_view/layout/tree_layout.h"
#include "features/map_view/map_state.h"
#include "platform/async/after_frame.h"
#include "platform/async/detached.h"
#include "platform/state/state_scope.h"
#include "platform/theme/color_scheme.h"
#include "platform/ui/floating_layer.h"
#include "platform/ui/overlay_host.h"

namespace idealoom {

namespace {

// Scene units around the view in which node boxes and connectors are still painted, so that a
// box whose centre lies just outside is not cut off.
constexpr qreal cullMargin = 360;
constexpr qreal anchorInset = 24;
constexpr qreal dropRadius = 80;
constexpr int longPressMs = 500;
constexpr int hoverDelayMs = 400;
// A mouse wheel step (120 eighths of a degree) scrolls this many logical pixels.
constexpr qreal wheelStepPixels = 100;

struct ViewTransform {
    qreal s = 1;
    QPointF t;

    QPointF toScreen(QPointF p) const { return p * s + t; }
    QPointF toScene(QPointF q) const { return (q - t) / s; }
    // This transform followed, on the scene side, by a scaling by k about the scene point p.
    ViewTransform scaledAbout(QPointF p, qreal k) const { return {s * k, t + p * s * (1 - k)}; }
};

qreal clampScale(qreal s) { return std::clamp(s, MindMapCanvas::minScale, MindMapCanvas::maxScale); }

// The node and every node whose parent chain leads to it, in the order they were found.
QStringList collectSubtree(const QString& id, const ModelList<MindMapNode>& nodes) {
    QStringList order{id};
    QSet<QString> members{id};
    for (bool grew = true; grew;) {
        grew = false;
        for (const MindMapNode& node : nodes) {
            if (node.parentId() && members.contains(*node.parentId()) && !members.contains(node.id())) {
                members.insert(node.id());
                order.append(node.id());
                grew = true;
            }
        }
    }
    return order;
}

struct NodeFlags {
    bool selected = false;
    bool root = false;
    bool pending = false;
    bool dropTarget = false;
    bool searchHit = false;
    bool currentResult = false;

    // Border and glow change the painted box: such nodes report no painted size.
    bool decorated() const { return selected || pending || dropTarget || searchHit || currentResult; }
};

QColor withAlpha(QColor color, qreal alpha) {
    color.setAlphaF(float(color.alphaF() * alpha));
    return color;
}

QPainterPath connectorPath(QPointF from, QPointF to) {
    QPainterPath path(from);
    const qreal a = 0.6 * (to.x() - from.x());
    path.cubicTo(QPointF(from.x() + a, from.y()), QPointF(to.x() - a, to.y()), to);
    return path;
}

enum class Badge { none, note, link, ai };

QString badgeTooltip(Badge badge) {
    switch (badge) {
    case Badge::note:
        return QStringLiteral("Has note \u2014 tap to view");
    case Badge::link:
        return QStringLiteral("Has link \u2014 tap to open");
    case Badge::ai:
        return QStringLiteral("Has AI contributions \u2014 tap to view");
    case Badge::none:
        break;
    }
    return {};
}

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
    PaintedSizes paintedSizes;
    bool relayoutScheduled = false;
    std::optional<QString> lastCentredResultId;

    std::optional<QString> draggingNodeId;
    QPointF dragOffset;
    QStringList draggedSubtreeIds;
    QSet<QString> draggedSet;
    QHash<QString, QPointF> dragStartPositions;
    bool gestureLockAfterDrag = false;
    std::optional<QString> cutNodeId;
    std::optional<ViewTransform> scaleStartMatrix;
    QPointF scaleStartFocalPoint;
    std::optional<QString> dropTargetId;
    ModelList<MindMapNode> dragSheetNodes;
    NodeCentres dragLayoutPositions;
    bool hasLaidOut = false;
    std::optional<QSize> lastViewSize;

    // The sheet's nodes of the current map object, with an index by id.
    MindMap nodesOf;
    int nodesOfSheet = -1;
    ModelList<MindMapNode> nodes;
    QHash<QString, int> nodeIndex;

    NodeBoxCache boxes;
    int paintedCount = 0;
    int layouts = 0;

    // Search as shown: the reconciled results.
    QSet<QString> searchHits;
    std::optional<QString> currentResult;
    std::optional<SemanticSearchScope> searchScope;
    platform::Subscription searchWatch;
    platform::Subscription badgeWatch;
    platform::Subscription pendingWatch;
    QString watchedMapId;
    QString watchedSheetId;

    // Pointer.
    bool pressed = false;
    bool moved = false;
    bool panning = false;
    bool longPressFired = false;
    QPointF pressPos;
    QPointF lastPos;
    std::optional<QString> pressNodeId;
    Badge pressBadge = Badge::none;
    QTimer longPress;
    QTimer hoverTimer;
    std::optional<QString> hoverNodeId;
    QPointer<platform::FloatingEntry> hoverCard;
    qreal nativeZoom = 1;

    EmptySheetHint* hint = nullptr;
    CutBanner* cutBanner = nullptr;

    State(MindMapCanvas* canvas, platform::StateScope& s, MindMap m, int index)
        : q(canvas), scope(s), map(std::move(m)), sheetIndex(index), nodesOf(map) {}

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
        if (nodesOfSheet != sheetIndex || !nodesOf.isSameObject(map)) {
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
            nodeMetrics = NodeMetrics::fromContext(*q, currentBadges(), paintedSizes);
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
        if (id.isEmpty())
            return {};
        return pendingNodesProvider.in(scope).get(id).value();
    }

    ModelList<MindMapNode> withoutCutSubtree(const ModelList<MindMapNode>& list) const {
        if (!cutNodeId)
            return list;
        const bool present = std::any_of(list.begin(), list.end(), [&](const MindMapNode& n) { return n.id() == *cutNodeId; });
        if (!present)
            return list;
        const QStringList hidden = collectSubtree(*cutNodeId, list);
        const QSet<QString> hiddenSet(hidden.begin(), hidden.end());
        std::vector<MindMapNode> kept;
        kept.reserve(list.size());
        for (const MindMapNode& node : list) {
            if (!hiddenSet.contains(node.id()))
                kept.push_back(node);
        }
        return ModelList<MindMapNode>(std::move(kept));
    }

    // ---- layout ----------------------------------------------------------------------------

    void buildLayout(bool centerOnRoot = false) {
        std::optional<LayoutResult> previous;
        if (hasLaidOut)
            previous = layout;
        layout = TreeLayout::compute(withoutCutSubtree(sheetNodes()), rootId(), metrics());
        ++layouts;
        if (previous && !centerOnRoot)
            keepAnchorInPlace(*previous);
        if (centerOnRoot) {
            platform::afterFrame(q, [this] {
                if (const QPointF* c = layout.positions.find(rootId())) {
                    view = {1, QPointF(q->width() / 2.0, q->height() / 2.0) - *c};
                    viewChanged();
                }
            });
        }
        refreshSearch();
        q->update();
        emit q->canvasChanged();
    }

    QString anchorId() const { return selectedNodeId.value_or(rootId()); }

    void keepAnchorInPlace(const LayoutResult& previous) {
        const QString anchor = anchorId();
        const QPointF* before = previous.positions.find(anchor);
        const QPointF* after = layout.positions.find(anchor);
        if (!before || !after)
            return;
        const QPointF d = *before - *after;
        if (std::hypot(d.x(), d.y()) < 0.01)
            return;
        view.t += d * view.s;
    }

    void ensureAnchorVisible() {
        const QPointF* c = layout.positions.find(anchorId());
        if (!c)
            return;
        const QPointF a = view.toScreen(*c);
        const bool inside = a.x() >= anchorInset && a.y() >= anchorInset && a.x() < q->width() - anchorInset &&
                            a.y() < q->height() - anchorInset;
        if (!inside)
            centerOnNode(anchorId());
    }

    void centerOnNode(const QString& id) {
        const QPointF* c = layout.positions.find(id);
        if (!c)
            return;
        view.t = QPointF(q->width() / 2.0, q->height() / 2.0) - *c * view.s;
        viewChanged();
    }

    // Dependency change: the view's size or look changed (and the first appearance).
    void dependenciesChanged() {
        nodeMetrics = NodeMetrics::fromContext(*q, currentBadges(), paintedSizes);
        boxes.clear();
        const bool sizeChanged = hasLaidOut && (!lastViewSize || *lastViewSize != q->size());
        lastViewSize = q->size();
        buildLayout(!hasLaidOut);
        hasLaidOut = true;
        if (sizeChanged)
            platform::afterFrame(q, [this] { ensureAnchorVisible(); });
    }

    void viewChanged() {
        endHover();
        q->update();
    }

    // ---- positions and boxes ---------------------------------------------------------------

    bool gestureLock() const { return draggingNodeId.has_value() || gestureLockAfterDrag; }

    std::optional<QPointF> positionInUse(const QString& id) const {
        const QPointF* c = layout.positions.find(id);
        if (!c)
            return std::nullopt;
        if (gestureLock() && draggedSet.contains(id))
            return *c + dragOffset;
        return *c;
    }

    NodeFlags flagsOf(const QString& id, const NodeIdSet& pending) const {
        NodeFlags flags;
        flags.selected = selectedNodeId == id;
        flags.root = id == rootId();
        flags.pending = pending.contains(id);
        flags.dropTarget = dropTargetId == id;
        flags.searchHit = searchHits.contains(id);
        flags.currentResult = currentResult == id;
        return flags;
    }

    const NodeBoxLayout& boxOf(const MindMapNode& node) {
        const NodeMetrics& m = metrics();
        const bool aiBadged = m.aiBadgedNodeIds().contains(node.id());
        return boxes.box(node, node.id() == rootId(), m.baseFont(), aiBadged);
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
        const QRectF scene = sceneRectOf(*node, *centre);
        return QRectF(view.toScreen(scene.topLeft()), scene.size() * view.s);
    }

    std::optional<QString> hit(QPointF point) {
        const QPointF scenePoint = view.toScene(point);
        const auto& list = sheetNodes();
        std::optional<QString> found;
        // Painted in list order with the dragged subtree on top: the last box holding the point wins.
        for (const MindMapNode& node : list) {
            const auto centre = positionInUse(node.id());
            if (!centre || std::abs(centre->x() - scenePoint.x()) > cullMargin ||
                std::abs(centre->y() - scenePoint.y()) > cullMargin)
                continue;
            if (!sceneRectOf(node, *centre).contains(scenePoint))
                continue;
            if (!found || !draggedSet.contains(*found) || draggedSet.contains(node.id()))
                found = node.id();
        }
        return found;
    }

    // The badge glyph of a node box under a point, in the order the box draws them.
    Badge badgeAt(const QString& id, QPointF point) {
        const MindMapNode* node = findNode(id);
        const auto centre = positionInUse(id);
        if (!node || !centre)
            return Badge::none;
        const NodeBoxLayout& box = boxOf(*node);
        if (box.badgeWidth <= 0)
            return Badge::none;
        const QPointF local = view.toScene(point) - (*centre - QPointF(box.size.width() / 2, box.size.height() / 2));
        qreal x = box.badgeRect.left();
        const qreal top = box.badgeRect.top();
        const auto glyphHit = [&](qreal gap) {
            const QRectF glyph(x + gap, top, 12, 12);
            x += gap + 12;
            return glyph.adjusted(-2, -2, 2, 2).contains(local);
        };
        if (node->noteHtml() && glyphHit(4))
            return Badge::note;
        if (node->link() && glyphHit(2))
            return Badge::link;
        if (metrics().aiBadgedNodeIds().contains(id) && glyphHit(2))
            return Badge::ai;
        return Badge::none;
    }

    // ---- painted sizes ---------------------------------------------------------------------

    void onNodePainted(const QString& id, QSizeF size) {
        if (const auto it = paintedSizes.constFind(id); it != paintedSizes.cend()) {
            if (std::abs(it->width() - size.width()) < 0.5 && std::abs(it->height() - size.height()) < 0.5)
                return;
        }
        paintedSizes.insert(id, size);
        if (relayoutScheduled)
            return;
        relayoutScheduled = true;
        platform::afterFrame(q, [this] {
            relayoutScheduled = false;
            const PaintedSizes copy = paintedSizes;
            if (!sheetId().isEmpty())
                paintedNodeSizesProvider.in(scope).get(sheetId()).set(copy);
            nodeMetrics = metrics().withMeasuredSizes(copy);
            buildLayout();
        });
    }

    void onBadgesChanged(const platform::AsyncValue<NodeIdSet>& value) {
        if (value.status() != platform::AsyncStatus::data)
            return;
        if (value.value() == metrics().aiBadgedNodeIds())
            return;
        nodeMetrics = NodeMetrics::fromContext(*q, value.value(), paintedSizes);
        buildLayout();
    }

    // ---- search ----------------------------------------------------------------------------

    SemanticSearchNotifier* searchNotifier() {
        if (!searchScope)
            return nullptr;
        return &semanticSearchFamilyProvider.in(scope).get(*searchScope);
    }

    void refreshSearch() {
        searchHits.clear();
        SemanticSearchNotifier* notifier = searchNotifier();
        if (!notifier) {
            currentResult.reset();
            lastCentredResultId.reset();
            return;
        }
        const SemanticSearchState& state = notifier->value();
        QStringList filtered;
        for (const QString& id : state.resultNodeIds) {
            if (layout.positions.contains(id))
                filtered.append(id);
        }
        std::optional<int> index = state.currentIndex;
        if (filtered.size() < state.resultNodeIds.size()) {
            const int count = int(state.resultNodeIds.size());
            if (!index || *index < 0 || *index >= count) {
                index = !filtered.isEmpty() && state.hasResults() ? std::optional<int>(0) : std::nullopt;
            } else {
                const int at = int(filtered.indexOf(state.resultNodeIds[*index]));
                index = at >= 0 ? std::optional<int>(at) : (!filtered.isEmpty() ? std::optional<int>(0) : std::nullopt);
            }
            QSet<QString> laidOut;
            for (const auto entry : layout.positions)
                laidOut.insert(entry.id);
            QPointer<SemanticSearchNotifier> guard(notifier);
            platform::afterFrame(q, [guard, laidOut] {
                if (guard)
                    guard->retainOnlyExistingResults(laidOut);
            });
        }
        const bool validIndex = index && *index >= 0 && *index < int(filtered.size());
        if (validIndex) {
            searchHits = QSet<QString>(filtered.begin(), filtered.end());
            currentResult = filtered[*index];
        } else {
            currentResult.reset();
        }
        if (!currentResult) {
            lastCentredResultId.reset();
            return;
        }
        if (currentResult != lastCentredResultId) {
            lastCentredResultId = currentResult;
            const QString target = *currentResult;
            platform::afterFrame(q, [this, target] { centerOnNode(target); });
        }
    }

    // Watches what belongs to the map and sheet on screen; called when either changes.
    void watchScope() {
        const QString mapId = map.id();
        const QString sheet = sheetId();
        if (mapId == watchedMapId && sheet == watchedSheetId && searchScope)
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
            q->update();
            layOutOverlays();
        });
        searchScope = SemanticSearchScope{mapId, sheet};
        searchWatch = searchNotifier()->watch(q, [this] {
            refreshSearch();
            q->update();
        });
    }

    // ---- drag ------------------------------------------------------------------------------

    void startDrag(const MindMapNode& node) {
        const auto& list = sheetNodes();
        draggedSubtreeIds = collectSubtree(node.id(), list);
        draggedSet = QSet<QString>(draggedSubtreeIds.begin(), draggedSubtreeIds.end());
        dragStartPositions.clear();
        for (const QString& id : draggedSubtreeIds) {
            if (const QPointF* c = layout.positions.find(id))
                dragStartPositions.insert(id, *c);
        }
        draggingNodeId = node.id();
        dragOffset = QPointF();
        dragSheetNodes = list;
        dragLayoutPositions = layout.positions;
        dropTargetId.reset();
        selectedNodeId.reset();
        endHover();
        q->update();
        emit q->canvasChanged();
    }

    void updateDrag(QPointF screenDelta) {
        dragOffset += screenDelta / view.s;
        dropTargetId = findDropTarget();
        q->update();
    }

    std::optional<QString> findDropTarget() const {
        if (!draggingNodeId || *draggingNodeId == rootId())
            return std::nullopt;
        const QPointF* start = dragLayoutPositions.find(*draggingNodeId);
        const QPointF p = (start ? *start : QPointF()) + dragOffset;
        std::optional<QString> best;
        qreal bestDistance = dropRadius;
        for (const MindMapNode& node : dragSheetNodes) {
            if (draggedSet.contains(node.id()))
                continue;
            const QPointF* c = dragLayoutPositions.find(node.id());
            if (!c)
                continue;
            const qreal distance = std::hypot(c->x() - p.x(), c->y() - p.y());
            if (distance < bestDistance) {
                bestDistance = distance;
                best = node.id();
            }
        }
        return best;
    }

    void endDrag() {
        if (!draggingNodeId)
            return;
        const MindMapNode* dragged = findNode(*draggingNodeId);
        const auto& list = sheetNodes();
        const QPointF* rootCentre = layout.positions.find(rootId());
        const QPointF r = rootCentre ? *rootCentre : QPointF(TreeLayout::rootCentre, TreeLayout::rootCentre);
        std::vector<MovedNodeEntry> entries;
        std::vector<MindMapNode> moved;
        for (const QString& id : draggedSubtreeIds) {
            const MindMapNode* node = findNode(id);
            if (!node)
                continue;
            moved.push_back(*node);
            const auto start = dragStartPositions.constFind(id);
            if (start == dragStartPositions.cend())
                continue;
            const QPointF p = *start + dragOffset - r;
            entries.push_back({*node, p.x(), p.y(), node->positionX(), node->positionY()});
        }
        const std::optional<QString> target = dropTargetId;
        const bool isRoot = *draggingNodeId == rootId();
        std::optional<MindMapNode> draggedNode;
        if (dragged)
            draggedNode = *dragged;

        draggingNodeId.reset();
        dragOffset = QPointF();
        draggedSubtreeIds.clear();
        draggedSet.clear();
        dragStartPositions.clear();
        dragSheetNodes = {};
        dragLayoutPositions = {};
        dropTargetId.reset();
        gestureLockAfterDrag = true;
        q->update();
        platform::afterFrame(q, [this] {
            gestureLockAfterDrag = false;
            q->update();
        });
        emit q->canvasChanged();

        // The root is never moved: dragging it pans the view (handled before a drag starts), so
        // a root drag that reaches here writes nothing either.
        if (!draggedNode || isRoot)
            return;
        std::shared_ptr<EditorCommand> command;
        if (!target || target == draggedNode->parentId()) {
            if (entries.empty())
                return;
            command = std::make_shared<MoveNodeSubtreeCommand>(database(), std::move(entries));
        } else {
            command = std::make_shared<ReparentNodeCommand>(database(), metrics(), *target, rootId(), list,
                                                            ModelList<MindMapNode>(std::move(moved)));
        }
        push(std::move(command));
    }

    // ---- cut and paste ---------------------------------------------------------------------

    void cutNode(const MindMapNode& node) {
        if (node.id() == rootId())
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

    bool canPasteInto(const MindMapNode& target, const ModelList<MindMapNode>& list) const {
        if (!cutNodeId)
            return false;
        const auto cut = std::find_if(list.begin(), list.end(), [&](const MindMapNode& n) { return n.id() == *cutNodeId; });
        if (cut == list.end() || cut->parentId() == target.id())
            return false;
        return !collectSubtree(*cutNodeId, list).contains(target.id());
    }

    void pasteInto(const MindMapNode& target, const ModelList<MindMapNode>& list) {
        if (!canPasteInto(target, list))
            return;
        std::vector<MindMapNode> moved;
        for (const QString& id : collectSubtree(*cutNodeId, list)) {
            const auto it = std::find_if(list.begin(), list.end(), [&](const MindMapNode& n) { return n.id() == id; });
            if (it != list.end())
                moved.push_back(*it);
        }
        auto command = std::make_shared<ReparentNodeCommand>(database(), metrics(), target.id(), rootId(), list,
                                                             ModelList<MindMapNode>(std::move(moved)));
        cutNodeId.reset();
        commandStackProvider(scope, target.mapId()).push(std::move(command));
        buildLayout();
        layOutOverlays();
        mapDataProvider.in(scope).invalidate(target.mapId());
    }

    // ---- edits -----------------------------------------------------------------------------

    std::shared_ptr<AppDatabase> database() { return databaseProvider.in(scope).database(); }

    void push(std::shared_ptr<EditorCommand> command) {
        const QString mapId = map.id();
        try {
            commandStackProvider(scope, mapId).push(std::move(command));
        } catch (const std::exception& error) {
            logError(QStringLiteral("[edits] canvas edit failed: %1").arg(QString::fromUtf8(error.what())));
        }
        mapDataProvider.in(scope).invalidate(mapId);
    }

    void undo() {
        platform::spawnDetached(undoMapEdit(scope, map.id()));
    }
    void redo() {
        try {
            redoMapEdit(scope, map.id());
        } catch (const std::exception& error) {
            logError(QStringLiteral("[edits] redo failed: %1").arg(QString::fromUtf8(error.what())));
        }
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
        platform::FloatingLayer* layer = platform::FloatingLayer::of(host);
        const QRect area = layer->rect();
        if (area.isEmpty())
            return;
        const QRectF nodeRect = layer->mapRectFrom(q, rect->toAlignedRect());
        const DetailHoverCardPlacement place = placeDetailHoverCard(nodeRect, area.size(), view.s);
        if (place.box.height() <= 0)
            return;
        const NodeBoxLayout& box = boxOf(*node);
        const QString html = node->detailHtml().value_or(QString());
        auto* card = new NodeDetailHoverCard(stripHtmlToText(html), html, box.fontSize * view.s, place.box.width(),
                                             place.box.height(), view.s, host);
        const QSize size = card->sizeHint();
        card->resize(size);
        const qreal top = place.below ? place.box.top() : place.box.bottom() - size.height();
        hoverCard = layer->insert(card, platform::FloatingPlacement::at(QPoint(int(place.box.left()), int(top))));
    }

    // ---- overlays --------------------------------------------------------------------------

    void layOutOverlays() {
        const int w = q->width();
        const bool empty = sheetNodes().empty();
        hint->setVisible(empty);
        if (empty) {
            hint->adjustSize();
            hint->move((w - hint->width()) / 2, (q->height() - hint->height()) / 2);
        }
        const bool cut = cutNodeId.has_value();
        cutBanner->setVisible(cut);
        if (cut) {
            // A cut node that left the sheet (an undo removed it) shows the sheet's first node.
            const MindMapNode* node = findNode(*cutNodeId);
            if (!node && !sheetNodes().empty())
                node = &sheetNodes().front();
            cutBanner->setNodeText(node ? node->text() : QString());
            const int width = std::min(w - 32, 680);
            cutBanner->setGeometry((w - width) / 2, 84, std::max(width, 0), cutBanner->sizeHint().height());
            cutBanner->raise();
        }
    }

    // ---- painting --------------------------------------------------------------------------

    void paint(QPainter& painter);
    void paintConnectors(QPainter& painter, const QRectF& sceneView, const platform::ColorScheme& scheme);
    void paintNode(QPainter& painter, const MindMapNode& node, QPointF centre, const NodeFlags& flags,
                   const platform::ColorScheme& scheme);
};

void MindMapCanvas::State::paint(QPainter& painter) {
    const platform::ColorScheme& scheme = chromeScheme(q);
    painter.fillRect(q->rect(), scheme.surface);
    painter.setRenderHint(QPainter::Antialiasing);
    painter.setRenderHint(QPainter::TextAntialiasing);
    painter.translate(view.t);
    painter.scale(view.s, view.s);
    const QRectF sceneView = QRectF(view.toScene(QPointF(0, 0)), QSizeF(q->size()) / view.s)
                                 .adjusted(-cullMargin, -cullMargin, cullMargin, cullMargin);
    paintConnectors(painter, sceneView, scheme);

    const NodeIdSet pending = pendingSet();
    const auto& list = sheetNodes();
    paintedCount = 0;
    std::vector<std::pair<QString, QSizeF>> reports;
    const auto paintOne = [&](const MindMapNode& node, QPointF centre) {
        const NodeFlags flags = flagsOf(node.id(), pending);
        paintNode(painter, node, centre, flags, scheme);
        ++paintedCount;
        if (!flags.decorated())
            reports.emplace_back(node.id(), boxOf(node).size);
    };
    std::vector<std::pair<const MindMapNode*, QPointF>> lifted;
    for (const MindMapNode& node : list) {
        const auto centre = positionInUse(node.id());
        if (!centre || !sceneView.contains(*centre))
            continue;
        if (gestureLock() && draggedSet.contains(node.id())) {
            lifted.emplace_back(&node, *centre);
            continue;
        }
        paintOne(node, *centre);
    }
    for (const auto& [node, centre] : lifted)
        paintOne(*node, centre);
    for (const auto& [id, size] : reports)
        onNodePainted(id, size);
}

void MindMapCanvas::State::paintConnectors(QPainter& painter, const QRectF& sceneView,
                                           const platform::ColorScheme& scheme) {
    const auto& list = sheetNodes();
    QPainterPath tree;
    for (const MindMapNode& node : list) {
        if (!node.parentId())
            continue;
        const auto from = positionInUse(*node.parentId());
        const auto to = positionInUse(node.id());
        if (!from || !to)
            continue;
        const QRectF span = QRectF(*from, *to).normalized();
        if (!span.intersects(sceneView) && !sceneView.contains(*from))
            continue;
        tree.addPath(connectorPath(*from, *to));
    }
    QPen pen(scheme.outline, 1.5);
    pen.setCapStyle(Qt::RoundCap);
    painter.strokePath(tree, pen);

    const QColor linkColor = scheme.tertiary.isValid() ? scheme.tertiary : scheme.secondary;
    for (const MindMapEdge& edge : map.edgesForSheet(sheetId())) {
        const auto from = positionInUse(edge.sourceId());
        const auto to = positionInUse(edge.targetId());
        if (!from || !to)
            continue;
        const ArrowLinkStyle& style = edge.style();
        const QColor color = style.color() ? parseColorText(*style.color()).value_or(linkColor) : linkColor;
        QPen linkPen(color, style.width().value_or(1.5));
        linkPen.setCapStyle(Qt::FlatCap);
        painter.strokePath(connectorPath(*from, *to), linkPen);
    }
}

void MindMapCanvas::State::paintNode(QPainter& painter, const MindMapNode& node, QPointF centre,
                                     const NodeFlags& flags, const platform::ColorScheme& scheme) {
    const NodeBoxLayout& box = boxOf(node);
    const QRectF rect(centre - QPointF(box.size.width() / 2, box.size.height() / 2), box.size);
    const NodeStyle& style = node.style();
    const auto background = style.backgroundColor() ? parseColorText(*style.backgroundColor()) : std::nullopt;
    const QColor fill = background ? *background : flags.root ? scheme.primary : scheme.surfaceContainerHighest;
    QColor textColor;
    if (const auto color = style.color() ? parseColorText(*style.color()) : std::nullopt)
        textColor = *color;
    else if (!background)
        textColor = flags.root ? scheme.onPrimary : scheme.onSurface;
    else
        textColor = background->lightnessF() < 0.5 ? QColor(Qt::white) : QColor(Qt::black);
    QColor border = withAlpha(scheme.outline, 0.4);
    qreal borderWidth = style.borderWidth().value_or(1.0);
    if (flags.selected) {
        border = scheme.primary;
        borderWidth = 2;
    } else if (flags.currentResult) {
        border = QColor::fromRgba(0xFFFFB300);
        borderWidth = 2;
    } else if (flags.searchHit || flags.pending) {
        border = QColor::fromRgba(0xFFFFC107);
        borderWidth = 2;
    } else if (const auto color = style.borderColor() ? parseColorText(*style.borderColor()) : std::nullopt) {
        border = *color;
    }
    qreal radius = 8;
    switch (style.shape()) {
    case NodeShape::fork:
    case NodeShape::parallelogram:
        radius = 6;
        break;
    case NodeShape::oval:
        radius = flags.root ? rect.height() / 2 : std::min(rect.width(), rect.height()) / 2;
        break;
    case NodeShape::bubble:
    case NodeShape::roundRect:
        radius = 20;
        break;
    default:
        break;
    }
    radius = std::min(radius, std::min(rect.width(), rect.height()) / 2);
    if (node.cloud()) {
        const QColor cloud = node.cloud()->color() ? parseColorText(*node.cloud()->color()).value_or(QColor())
                                                   : QColor();
        painter.setPen(QPen(cloud.isValid() ? cloud : withAlpha(scheme.tertiary, 0.3), 1.5));
        painter.setBrush(Qt::NoBrush);
        painter.drawRoundedRect(rect.adjusted(-8, -8, 8, 8), 16, 16);
    }
    if (flags.dropTarget || flags.selected || flags.currentResult || flags.searchHit || flags.pending) {
        const QColor glow = flags.dropTarget ? withAlpha(scheme.primary, 0.75)
                            : flags.selected ? withAlpha(scheme.primary, 0.35)
                            : flags.currentResult ? withAlpha(QColor::fromRgba(0xFFFFB300), 0.55)
                                                  : withAlpha(QColor::fromRgba(0xFFFFC107), 0.45);
        const qreal spread = flags.dropTarget ? 5 : flags.currentResult ? 3 : 2;
        painter.setPen(Qt::NoPen);
        painter.setBrush(glow);
        painter.drawRoundedRect(rect.adjusted(-spread, -spread, spread, spread), radius + spread, radius + spread);
    }
    painter.setBrush(fill);
    painter.setPen(QPen(border, borderWidth));
    painter.drawRoundedRect(rect.adjusted(borderWidth / 2, borderWidth / 2, -borderWidth / 2, -borderWidth / 2),
                            radius, radius);
    const QPointF origin = rect.topLeft();
    for (int i = 0; i < box.iconCount; ++i) {
        const QRectF iconBox(origin + box.iconRow.topLeft() + QPointF(i * (box.iconSize + 2), 0),
                             QSizeF(box.iconSize, box.iconSize));
        paintNodeIcon(painter, iconBox, node.icons()[std::size_t(i)], textColor, box.iconSize);
    }
    painter.setPen(textColor);
    if (box.text.layout)
        box.text.layout->draw(&painter, origin + box.textRect.topLeft());
    for (const NodeBoxLayout::Chip& chip : box.chips) {
        const QRectF chipRect = chip.rect.translated(origin);
        painter.setPen(Qt::NoPen);
        painter.setBrush(scheme.surfaceContainerHigh);
        painter.drawRoundedRect(chipRect, 8, 8);
        painter.setPen(scheme.onSurfaceVariant);
        if (chip.label.layout)
            chip.label.layout->draw(&painter, chipRect.topLeft() + QPointF(4, 1));
    }
    if (box.detail.layout) {
        painter.setPen(withAlpha(textColor, 0.65));
        box.detail.layout->draw(&painter, origin + box.detailRect.topLeft());
    }
}

MindMapCanvas::MindMapCanvas(MindMap map, int sheetIndex, QWidget* parent)
    : MindMapCanvas(std::move(map), sheetIndex, platform::StateScope::global(), parent) {}

MindMapCanvas::MindMapCanvas(MindMap map, int sheetIndex, platform::StateScope& scope, QWidget* parent)
    : QWidget(parent), d_(std::make_unique<State>(this, scope, std::move(map), sheetIndex)) {
    setObjectName(QStringLiteral("mindmap_canvas"));
    setFocusPolicy(Qt::StrongFocus);
    setMouseTracking(true);
    setAttribute(Qt::WA_OpaquePaintEvent);
    setAttribute(Qt::WA_AcceptTouchEvents);
    grabGesture(Qt::PinchGesture);
    d_->longPress.setSingleShot(true);
    d_->longPress.setInterval(longPressMs);
    connect(&d_->longPress, &QTimer::timeout, this, [this] {
        if (!d_->pressed || d_->moved || !d_->pressNodeId)
            return;
        d_->longPressFired = true;
        // Context menus open through the node actions once they are wired in.
        setSelectedNodeId(d_->pressNodeId);
    });
    d_->hoverTimer.setSingleShot(true);
    d_->hoverTimer.setInterval(hoverDelayMs);
    connect(&d_->hoverTimer, &QTimer::timeout, this, [this] { d_->showHoverCard(); });
    d_->hint = new EmptySheetHint(this);
    d_->cutBanner = new CutBanner(this);
    connect(d_->cutBanner, &CutBanner::cancelRequested, this, [this] { d_->cancelCut(); });
    d_->watchScope();
    d_->dependenciesChanged();
    d_->layOutOverlays();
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
        d.lastCentredResultId.reset();
        d.watchScope();
    }
    if (indexChanged) {
        d.buildLayout(true);
    } else if (otherObject) {
        d.buildLayout();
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

std::optional<QRectF> MindMapCanvas::nodeRectOnScreen(const QString& nodeId) const { return d_->screenRectOf(nodeId); }
std::optional<QString> MindMapCanvas::nodeAt(QPointF point) const { return d_->hit(point); }
std::optional<QString> MindMapCanvas::selectedNodeId() const { return d_->selectedNodeId; }
qreal MindMapCanvas::scale() const { return d_->view.s; }
QPointF MindMapCanvas::translation() const { return d_->view.t; }

void MindMapCanvas::setViewTransform(qreal scale, QPointF translation) {
    d_->view = {clampScale(scale), translation};
    d_->viewChanged();
}

void MindMapCanvas::centerOnNode(const QString& nodeId) { d_->centerOnNode(nodeId); }
std::optional<QString> MindMapCanvas::cutNodeId() const { return d_->cutNodeId; }
std::optional<QString> MindMapCanvas::dropTargetId() const { return d_->dropTargetId; }
std::optional<QString> MindMapCanvas::draggingNodeId() const { return d_->draggingNodeId; }

std::optional<QPointF> MindMapCanvas::nodeCentre(const QString& nodeId) const {
    const QPointF* c = d_->layout.positions.find(nodeId);
    return c ? std::optional<QPointF>(*c) : std::nullopt;
}

int MindMapCanvas::lastPaintedNodeCount() const { return d_->paintedCount; }
int MindMapCanvas::layoutCount() const { return d_->layouts; }

MindMap MindMapCanvas::currentMap() const { return d_->map; }
QString MindMapCanvas::currentSheetId() const { return d_->sheetId(); }
QString MindMapCanvas::rootNodeId() const { return d_->rootId(); }
ModelList<MindMapNode> MindMapCanvas::sheetNodes() const { return d_->sheetNodes(); }
SheetLayout MindMapCanvas::sheetLayout() const { return SheetLayout(d_->sheetNodes(), d_->rootId(), d_->metrics()); }
NodeMetrics MindMapCanvas::metrics() const { return d_->metrics(); }

void MindMapCanvas::setSelectedNodeId(std::optional<QString> id) {
    if (d_->selectedNodeId == id)
        return;
    d_->selectedNodeId = std::move(id);
    update();
    d_->layOutOverlays();
    emit canvasChanged();
}

void MindMapCanvas::cutNode(const MindMapNode& node) { d_->cutNode(node); }
bool MindMapCanvas::canPasteInto(const MindMapNode& target, const ModelList<MindMapNode>& nodes) const {
    return d_->canPasteInto(target, nodes);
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
            setSelectedNodeId(node);
        return;
    }
    if (event->button() != Qt::LeftButton)
        return;
    d.pressed = true;
    d.moved = false;
    d.panning = false;
    d.longPressFired = false;
    d.pressPos = d.lastPos = pos;
    d.pressNodeId = node;
    d.pressBadge = node ? d.badgeAt(*node, pos) : Badge::none;
    if (node)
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
        if ((pos - d.pressPos).manhattanLength() < QApplication::startDragDistance())
            return;
        d.moved = true;
        d.longPress.stop();
        if (d.longPressFired)
            return;
        // Dragging the root would pin its whole subtree while the root snaps back: it pans instead.
        const MindMapNode* node = d.pressNodeId ? d.findNode(*d.pressNodeId) : nullptr;
        if (node && node->id() != d.rootId()) {
            d.startDrag(*node);
        } else {
            d.panning = true;
            d.scaleStartMatrix = d.view;
            d.scaleStartFocalPoint = d.pressPos;
        }
    }
    if (d.draggingNodeId) {
        d.updateDrag(pos - d.lastPos);
    } else if (d.panning && d.scaleStartMatrix) {
        const ViewTransform& m0 = *d.scaleStartMatrix;
        d.view = {m0.s, m0.t + (pos - d.scaleStartFocalPoint)};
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
    if (d.draggingNodeId) {
        d.endDrag();
        return;
    }
    if (d.panning) {
        d.panning = false;
        d.scaleStartMatrix.reset();
        return;
    }
    if (d.moved || d.longPressFired || !d.pressNodeId)
        return;
    const QString id = *d.pressNodeId;
    const MindMapNode* node = d.findNode(id);
    if (!node)
        return;
    switch (d.pressBadge) {
    case Badge::note:
        // The research sheet opens from here once the AI screens exist.
        return;
    case Badge::link:
    case Badge::ai:
        return;
    case Badge::none:
        break;
    }
    setSelectedNodeId(d.selectedNodeId == id ? std::nullopt : std::optional<QString>(id));
}

void MindMapCanvas::mouseDoubleClickEvent(QMouseEvent* event) {
    State& d = *d_;
    if (event->button() != Qt::LeftButton || d.gestureLock())
        return;
    // The second press of a double click: the release that follows must not toggle again.
    d.pressed = true;
    d.moved = false;
    d.longPressFired = true;
    d.pressPos = d.lastPos = event->position();
    d.pressNodeId.reset();
}

void MindMapCanvas::wheelEvent(QWheelEvent* event) {
    State& d = *d_;
    event->accept();
    if (d.gestureLock())
        return;
    QPointF delta = -QPointF(event->pixelDelta());
    if (delta.isNull())
        delta = -QPointF(event->angleDelta()) / 120.0 * wheelStepPixels;
    // X11 delivers Shift+wheel as a vertical step; a horizontal pan is what a user means.
    if (event->modifiers() & Qt::ControlModifier) {
        const qreal s = clampScale(d.view.s * std::exp(-delta.y() / 200.0));
        const QPointF p = d.view.toScene(event->position());
        d.view = d.view.scaledAbout(p, s / d.view.s);
    } else {
        d.view.t -= delta;
    }
    d.viewChanged();
}

void MindMapCanvas::keyPressEvent(QKeyEvent* event) {
    State& d = *d_;
    if (event->key() == Qt::Key_Escape) {
        if (!consumeBackRequest())
            emit backRequested();
        return;
    }
    const MindMapNode* selected = d.selectedNodeId ? d.findNode(*d.selectedNodeId) : nullptr;
    if (event->matches(QKeySequence::Undo)) {
        d.undo();
        return;
    }
    if (event->matches(QKeySequence::Redo) ||
        (event->key() == Qt::Key_Y && event->modifiers() == Qt::ControlModifier) ||
        (event->key() == Qt::Key_Z && event->modifiers() == (Qt::ControlModifier | Qt::ShiftModifier))) {
        d.redo();
        return;
    }
    if (event->matches(QKeySequence::Cut)) {
        if (selected)
            d.cutNode(*selected);
        return;
    }
    if (event->matches(QKeySequence::Paste)) {
        if (selected) {
            const MindMapNode target = *selected;
            d.pasteInto(target, d.sheetNodes());
        }
        return;
    }
    QWidget::keyPressEvent(event);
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
        if (badge == Badge::none)
            QToolTip::hideText();
        else
            QToolTip::showText(help->globalPos(), badgeTooltip(badge), this);
        return true;
    }
    case QEvent::NativeGesture: {
        auto* gesture = static_cast<QNativeGestureEvent*>(event);
        if (d.gestureLock())
            return true;
        switch (gesture->gestureType()) {
        case Qt::BeginNativeGesture:
            d.scaleStartMatrix = d.view;
            d.scaleStartFocalPoint = gesture->position();
            d.nativeZoom = 1;
            return true;
        case Qt::ZoomNativeGesture:
            if (!d.scaleStartMatrix) {
                d.scaleStartMatrix = d.view;
                d.scaleStartFocalPoint = gesture->position();
                d.nativeZoom = 1;
            }
            d.nativeZoom *= 1 + gesture->value();
            [[fallthrough]];
        case Qt::PanNativeGesture: {
            if (!d.scaleStartMatrix)
                return true;
            const ViewTransform& m0 = *d.scaleStartMatrix;
            const qreal s = clampScale(d.nativeZoom * m0.s);
            const QPointF p = m0.toScene(d.scaleStartFocalPoint);
            ViewTransform next = m0.scaledAbout(p, s / m0.s);
            next.t += gesture->position() - d.scaleStartFocalPoint;
            d.view = next;
            d.viewChanged();
            return true;
        }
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
            const ViewTransform& m0 = *d.scaleStartMatrix;
            const qreal s = clampScale(pinch->totalScaleFactor() * m0.s);
            ViewTransform next = m0.scaledAbout(m0.toScene(d.scaleStartFocalPoint), s / m0.s);
            next.t += focal - d.scaleStartFocalPoint;
            d.view = next;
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

bool MindMapCanvas::focusNextPrevChild(bool) {
    // Tab adds a child on the canvas; focus does not move on.
    return false;
}

}  // namespace idealoom
