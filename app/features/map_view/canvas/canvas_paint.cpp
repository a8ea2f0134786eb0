#include <QBackingStore>
#include <QHash>
#include <QPaintEngine>
#include <QPainter>
#include <algorithm>
#include <utility>
#include <vector>

#include "features/map_view/canvas/canvas_state.h"
#include "platform/theme/color_scheme.h"
#include "widgets/dialog_chrome_style.h"

namespace idealoom {

void MindMapCanvas::State::ensurePainters() {
    const platform::ColorScheme& scheme = chromeScheme(q);
    const bool dark = scheme.surface.lightnessF() < 0.5;
    if (nodePainter && dark == darkScheme)
        return;
    darkScheme = dark;
    nodePainter = std::make_unique<NodePainter>(scheme);
    edgePainter = std::make_unique<EdgePainter>(scheme);
    framePainter = std::make_unique<FramePainter>(scheme);
}

void MindMapCanvas::State::paint(QPainter& painter) {
    framePending = false;
    ensureLaidOut();
    ensurePainters();
    const platform::ColorScheme& scheme = nodePainter->colorScheme();
    painter.fillRect(q->rect(), scheme.surface);
    // The waiting indicator shows until the first layout comes from its worker.
    if (firstLayoutPending())
        return;
    painter.setRenderHint(QPainter::Antialiasing);
    painter.setRenderHint(QPainter::TextAntialiasing);
    const qreal ratio = painter.device() ? painter.device()->devicePixelRatioF() : 1.0;
    // A wide fan painted into the window is stroked aside: until it is done the window keeps the
    // last whole frame rather than waiting for it or showing part of one.
    QBackingStore* store = q->backingStore();
    edgePainter->strokeWideFansAside(store ? store->paintDevice() : nullptr, [this] { q->update(); });
    const QRect deviceRect = painter.deviceTransform().mapRect(QRectF(q->rect())).toAlignedRect();
    const auto paintDirectly = [&] {
        painter.setTransform(view.toQTransform(), true);
        paintContent(painter, visibleSceneRect(view, QSizeF(q->size())));
        framePending = edgePainter->fanAside() == EdgePainter::FanAside::pending;
        const QPaintDevice* device = painter.paintEngine() ? painter.paintEngine()->paintDevice() : nullptr;
        if (framePending) {
            painter.resetTransform();
            painter.fillRect(q->rect(), scheme.surface);
            // After a resize the last frame is shown as it was, from the top left corner, where
            // the view keeps its place.
            if (!shownFrame.isNull())
                painter.drawImage(QPointF(0, 0), shownFrame);
        } else if (store && device && device == store->paintDevice() &&
                   device->devType() == QInternal::Image) {
            // Only a frame whose fan could be left out is kept, for the next one that is.
            shownFrame = edgePainter->fanAside() == EdgePainter::FanAside::none
                             ? QImage()
                             : static_cast<const QImage*>(device)->copy(deviceRect);
            shownFrame.setDevicePixelRatio(ratio);
        }
    };
    if (gestureLock() || !FarZoomLayer::applies(view.scale(), nodes.size())) {
        layer.clear();
        paintDirectly();
        return;
    }
    const auto paintScene = [this](QPainter& layerPainter, const QRectF& scene) {
        paintContent(layerPainter, scene);
        return paintedCount;
    };
    if (FarZoomLayer::fits(view.scale(), layout.size, nodes.size(), ratio)) {
        paintedCount = layer.draw(painter, view, layout.size, contentStamp, darkScheme, paintScene);
        return;
    }
    if (const auto drawn =
            layer.drawTiles(painter, view, QSizeF(q->size()), contentStamp, darkScheme, paintScene))
        paintedCount = *drawn;
    else
        paintDirectly();
}

void MindMapCanvas::State::collectFrames(const EdgePainter::CentreOf& centreOf) {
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
    frames = frameOutlines(
        ModelList<Boundary>(std::move(ofSheet)), [&](const QString& nodeId) -> std::optional<QRectF> {
            const auto it = nodeIndex.constFind(nodeId);
            const QPointF* centre = it == nodeIndex.cend() ? nullptr : centreOf(nodeId);
            if (!centre)
                return std::nullopt;
            const QSizeF size = boxEntry(std::size_t(*it), nodes[std::size_t(*it)], root).box.size;
            return QRectF(*centre - QPointF(size.width() / 2, size.height() / 2), size);
        });
    for (std::size_t i = 0; i < frames.size(); ++i) frameAt.insert(frames[i].id, i);
}

void MindMapCanvas::State::paintContent(QPainter& painter, const QRectF& visible) {
    const auto& list = sheetNodes();
    const ModelList<MindMapEdge> edges = map.edgesForSheet(sheetId());
    QHash<QString, QPointF> dragged;
    if (drag) {
        for (const auto& [id, start] : drag->startPositions) dragged.insert(id, start + drag->offset);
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
    const QRectF reach = visible.adjusted(-centreReach, -centreReach, centreReach, centreReach);
    // Without a drag the layout's arrays hold where everything is drawn, and the grids find what
    // is near the view; a drag moves a subtree away from them, so every node is looked at.
    const bool indexed = !drag && placedAt.size() == list.size();
    if (indexed) {
        connectorGrid().collect(visible, nearConnectors);
        edgePainter->paint(painter, list, edges, {centreAt, placedAt, parentAt, nearConnectors}, centreOf,
                           visible, outlineOf);
        if (edgePainter->fanAside() == EdgePainter::FanAside::pending)
            return;
        hitGrid().collect(reach, nearNodes);
    } else {
        edgePainter->paint(painter, list, edges, centreOf, visible, outlineOf);
        nearNodes.resize(std::min(list.size(), placedAt.size()));
        for (std::size_t i = 0; i < nearNodes.size(); ++i) nearNodes[i] = int(i);
    }

    const NodeIdSet pending = pendingSet();
    const QString root = rootId();
    std::vector<NodePaintItem> items;
    std::vector<NodePaintItem> lifted;
    std::vector<std::pair<NodeBoxCache::Entry*, std::size_t>> reports;
    for (const int near : nearNodes) {
        const auto i = std::size_t(near);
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
            reports.emplace_back(&entry, i);
    }
    items.insert(items.end(), lifted.begin(), lifted.end());
    nodePainter->paintNodes(painter, items);
    std::vector<FoldMarker> markers;
    for (const int near : nearNodes) {
        const auto i = std::size_t(near);
        if (!placedAt[i] || childCountAt.size() <= i || childCountAt[i] == 0 || !reach.contains(centreAt[i]))
            continue;
        if (auto marker = foldMarkerAt(i); marker && foldMarkerRect(*marker).intersects(visible))
            markers.push_back(*marker);
    }
    paintFoldMarkers(painter, markers, nodePainter->colorScheme());
    paintedCount = int(items.size());
    // A box is looked at once: the same box painted again has the same size. Only a size that
    // differs from the one the layout used is reported, or every first paint would lay the
    // whole sheet out again.
    for (const auto& [entry, i] : reports) {
        entry->sizeReported = true;
        if (differsFromMeasured(i, *entry))
            onNodePainted(list[i].id(), entry->box.size);
    }
}

bool MindMapCanvas::State::differsFromMeasured(std::size_t index, const NodeBoxCache::Entry& entry) {
    const NodeMetrics& m = metrics();
    const MindMapNode& node = entry.node;
    if (const auto it = m.measuredSizes().constFind(node.id()); it != m.measuredSizes().cend())
        return !PaintedSizeTracker::sameSize(*it, entry.box.size);
    // Without a painted size the layout measured the box by the computation that drew it, in the
    // same font and with the same AI badge: only a box drawn as another kind can differ. That is
    // the first node of a sheet whose root id names none, which the layout takes for the root.
    const auto root = nodeIndex.constFind(rootId());
    const bool laidOutAsRoot = root == nodeIndex.cend() ? index == 0 : std::size_t(*root) == index;
    if (laidOutAsRoot == entry.isRoot)
        return false;
    return !PaintedSizeTracker::sameSize(m.measure(node, laidOutAsRoot), entry.box.size);
}

}  // namespace idealoom
