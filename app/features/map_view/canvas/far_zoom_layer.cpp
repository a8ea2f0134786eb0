#include "features/map_view/canvas/far_zoom_layer.h"

#include <QPaintDevice>
#include <QPainter>
#include <QRect>
#include <algorithm>
#include <cmath>
#include <cstring>
#include <vector>

namespace idealoom {

namespace {

// The layer sits on whole device pixels; the translation's fraction is drawn into it.
struct DevicePlace {
    QPointF whole;
    QPointF fraction;
};

DevicePlace devicePlace(const ViewTransform& view, qreal ratio) {
    const QPointF device = view.translation() * ratio;
    const QPointF whole(std::floor(device.x()), std::floor(device.y()));
    return {whole, device - whole};
}

// A painter onto an image that shows the layer's device pixels from `origin` on, its top-left
// `used` pixels cleared first (a kept image may be larger than what is drawn into it).
void beginLayerPainter(QPainter& layerPainter, QImage& image, qreal ratio, QPointF fraction, QPoint origin,
                       double scale, QSize used) {
    if (used == image.size()) {
        image.fill(Qt::transparent);
    } else {
        const auto rowBytes = std::size_t(std::min(used.width(), image.width())) * 4;
        for (int y = 0; y < std::min(used.height(), image.height()); ++y)
            std::memset(image.scanLine(y), 0, rowBytes);
    }
    image.setDevicePixelRatio(ratio);
    layerPainter.begin(&image);
    layerPainter.setRenderHint(QPainter::Antialiasing);
    layerPainter.setRenderHint(QPainter::TextAntialiasing);
    layerPainter.translate((fraction - QPointF(origin)) / ratio);
    layerPainter.scale(scale, scale);
}

}  // namespace

bool FarZoomLayer::fits(double scale, QSizeF sceneSize, std::size_t nodeCount, double ratio) {
    const QSizeF size = sceneSize * scale * ratio;
    return applies(scale, nodeCount) && size.width() * size.height() <= maxPixels && size.width() <= 16384 &&
           size.height() <= 16384;
}

void FarZoomLayer::clear() {
    image_ = QImage();
    blocks_.clear();
    images_.clear();
    lastView_.reset();
    scale_ = 0;
    fraction_ = QPointF();
    stamp_ = 0;
    painted_ = 0;
    held_ = false;
}

bool FarZoomLayer::sameGrid(double scale, QPointF fraction) const {
    return scale_ == scale && std::abs(fraction_.x() - fraction.x()) <= 0.01 &&
           std::abs(fraction_.y() - fraction.y()) <= 0.01;
}

void FarZoomLayer::keep(double scale, QPointF fraction, quint64 contentStamp, bool dark) {
    scale_ = scale;
    fraction_ = fraction;
    stamp_ = contentStamp;
    dark_ = dark;
}

int FarZoomLayer::draw(QPainter& painter, const ViewTransform& view, QSizeF sceneSize, quint64 contentStamp,
                       bool dark, const PaintScene& paintScene) {
    blocks_.clear();
    images_.clear();
    const qreal ratio = painter.device() ? painter.device()->devicePixelRatioF() : 1.0;
    const auto [whole, fraction] = devicePlace(view, ratio);
    const bool look = !image_.isNull() && sameLook(contentStamp, dark);
    const bool current = look && sameGrid(view.scale(), fraction);
    if (held_ && look && !current) {
        beginHeldPixels(painter, view, ratio);
        painter.drawImage(QPointF(0, 0), image_);
        painter.restore();
        return painted_;
    }
    if (!current) {
        const QSizeF size = sceneSize * view.scale() * ratio;
        QImage image = TileImagePool::newImage(
            QSize(int(std::ceil(size.width())) + 2, int(std::ceil(size.height())) + 2));
        QPainter layerPainter;
        beginLayerPainter(layerPainter, image, ratio, fraction, QPoint(), view.scale(), image.size());
        const int painted = paintScene(
            layerPainter,
            QRectF(QPointF(-cloudReach, -cloudReach), sceneSize + QSizeF(2 * cloudReach, 2 * cloudReach)));
        layerPainter.end();
        image_ = std::move(image);
        keep(view.scale(), fraction, contentStamp, dark);
        painted_ = painted;
        ++builds_;
    }
    painter.save();
    painter.resetTransform();
    painter.drawImage(whole / ratio, image_);
    painter.restore();
    return painted_;
}

void FarZoomLayer::beginHeldPixels(QPainter& painter, const ViewTransform& view, qreal ratio) const {
    // The held pixels' logical point p shows the scene point (p - fraction / ratio) / scale.
    painter.save();
    painter.resetTransform();
    painter.setRenderHint(QPainter::SmoothPixmapTransform);
    painter.translate(view.translation());
    painter.scale(view.scale() / scale_, view.scale() / scale_);
    painter.translate(-fraction_ / ratio);
}

void FarZoomLayer::letGo(Block&& block) {
    images_.giveBack(std::move(block.image));
}

void FarZoomLayer::prepareImages(std::size_t blocks) {
    if (!prepareAhead_)
        return;
    // As many blocks of full images as fit in the tiles kept, and one more for the next pass.
    const qsizetype perImage = qsizetype(blockTiles_.width()) * blockTiles_.height();
    const auto kept = std::size_t(std::max<qsizetype>(1, maxTiles / std::max<qsizetype>(1, perImage)));
    images_.prepare(blockTiles_ * tileSize, kept + 1 > blocks ? kept + 1 - blocks : 0);
}

void FarZoomLayer::dropBlocks() {
    // Their images serve the next blocks: the pool is asked for those of an empty layer first.
    prepareImages(0);
    for (Block& block : blocks_) letGo(std::move(block));
    blocks_.clear();
}

const FarZoomLayer::Block* FarZoomLayer::blockWith(QPoint tile) const {
    // The newest block first: it was drawn for the view as it is now.
    for (auto it = blocks_.rbegin(); it != blocks_.rend(); ++it) {
        if (it->tiles.contains(tile))
            return &*it;
    }
    return nullptr;
}

bool FarZoomLayer::nearer(const Block& a, const Block& b, const QRect& needed) {
    return (a.tiles.center() - needed.center()).manhattanLength() <
           (b.tiles.center() - needed.center()).manhattanLength();
}

QRect FarZoomLayer::missingTiles(const QRect& needed) const {
    QRect missing;
    for (int j = needed.top(); j <= needed.bottom(); ++j) {
        for (int i = needed.left(); i <= needed.right(); ++i) {
            if (!blockWith(QPoint(i, j)))
                missing |= QRect(i, j, 1, 1);
        }
    }
    return missing;
}

// One pass over the sheet for all of them: each pass walks the whole node list.
void FarZoomLayer::drawMissingTiles(QRect missing, const QRect& needed, const ViewTransform& view,
                                    qreal ratio, QPointF fraction, const PaintScene& paintScene) {
    const QSize full = blockTiles_ * tileSize;
    QImage image;
    if (missing.width() <= blockTiles_.width() && missing.height() <= blockTiles_.height()) {
        image = images_.take(full);
        const auto farthest =
            std::max_element(blocks_.begin(), blocks_.end(),
                             [&](const Block& a, const Block& b) { return nearer(a, b, needed); });
        if (image.isNull() && farthest != blocks_.end() && farthest->image.size() == full) {
            // Fresh memory costs more than drawing a block's tiles again: until the pool has
            // images ready, the farthest block gives up its image and the whole view is
            // drawn into it (the view's tiles always fit one).
            image = std::move(farthest->image);
            blocks_.erase(farthest);
            missing = missingTiles(needed);
        }
    }
    const QSize used = missing.size() * tileSize;
    if (image.isNull())
        image = TileImagePool::newImage(used.boundedTo(full) == used ? full : used);
    const QPoint origin = missing.topLeft() * tileSize;
    QPainter layerPainter;
    beginLayerPainter(layerPainter, image, ratio, fraction, origin, view.scale(), used);
    const double toScene = view.scale() * ratio;
    const QRectF scene((QPointF(origin) - fraction) / toScene, QSizeF(used) / toScene);
    painted_ = paintScene(layerPainter, scene);
    layerPainter.end();
    blocks_.push_back({missing, std::move(image)});
    ++builds_;
}

// Blocks farthest from the view go first once their images hold room for more tiles than are
// kept.
void FarZoomLayer::trimBlocks(const QRect& needed) {
    const auto room = [](const Block& block) {
        return qsizetype(block.image.width() / tileSize) * (block.image.height() / tileSize);
    };
    qsizetype held = 0;
    for (const Block& block : blocks_) held += room(block);
    while (held > maxTiles && blocks_.size() > 1) {
        const auto farthest =
            std::max_element(blocks_.begin(), blocks_.end() - 1,
                             [&](const Block& a, const Block& b) { return nearer(a, b, needed); });
        held -= room(*farthest);
        letGo(std::move(*farthest));
        blocks_.erase(farthest);
    }
}

std::optional<int> FarZoomLayer::drawTiles(QPainter& painter, const ViewTransform& view, QSizeF viewSize,
                                           quint64 contentStamp, bool dark, const PaintScene& paintScene) {
    image_ = QImage();
    const qreal ratio = painter.device() ? painter.device()->devicePixelRatioF() : 1.0;
    const auto [whole, fraction] = devicePlace(view, ratio);
    const bool look = !blocks_.empty() && sameLook(contentStamp, dark);
    if (held_ && look && !sameGrid(view.scale(), fraction)) {
        // A block sits at the logical point of its first tile's pixels.
        beginHeldPixels(painter, view, ratio);
        for (const Block& block : blocks_)
            painter.drawImage(QPointF(block.tiles.topLeft() * tileSize) / ratio, block.image,
                              QRectF(QPointF(0, 0), QSizeF(block.tiles.size() * tileSize)));
        painter.restore();
        return painted_;
    }
    const std::pair<double, QPointF> place(view.scale(), view.translation());
    const bool stillView = lastView_ == place;
    lastView_ = place;
    if (stillView && !look) {
        dropBlocks();
        return std::nullopt;
    }
    if (!look || !sameGrid(view.scale(), fraction)) {
        dropBlocks();
        keep(view.scale(), fraction, contentStamp, dark);
    }
    // A view spans at most this many tiles, one more than its size in each direction.
    const QSize blockTiles(int(std::ceil(viewSize.width() * ratio / tileSize)) + 1,
                           int(std::ceil(viewSize.height() * ratio / tileSize)) + 1);
    blockTiles_ = blockTiles;
    // The tiles under the view: device pixel d shows the layer's pixel d - whole.
    const auto firstTile = [](double layer) { return int(std::floor(layer / tileSize)); };
    const QRect needed(QPoint(firstTile(-whole.x()), firstTile(-whole.y())),
                       QPoint(firstTile(viewSize.width() * ratio - whole.x() - 1e-6),
                              firstTile(viewSize.height() * ratio - whole.y() - 1e-6)));
    if (const QRect missing = missingTiles(needed); !missing.isEmpty())
        drawMissingTiles(missing, needed, view, ratio, fraction, paintScene);
    trimBlocks(needed);
    prepareImages(blocks_.size());
    painter.save();
    painter.resetTransform();
    for (int j = needed.top(); j <= needed.bottom(); ++j) {
        for (int i = needed.left(); i <= needed.right(); ++i) {
            const Block* block = blockWith(QPoint(i, j));
            if (!block)
                continue;
            const QPoint inBlock = (QPoint(i, j) - block->tiles.topLeft()) * tileSize;
            painter.drawImage((whole + QPointF(QPoint(i, j) * tileSize)) / ratio, block->image,
                              QRectF(inBlock, QSizeF(tileSize, tileSize)));
        }
    }
    painter.restore();
    return painted_;
}

}  // namespace idealoom
