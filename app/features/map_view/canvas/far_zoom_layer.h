#pragma once

#include <QImage>
#include <QPoint>
#include <QPointF>
#include <QRect>
#include <QRectF>
#include <QSizeF>
#include <cstddef>
#include <functional>
#include <optional>
#include <utility>
#include <vector>

#include "features/map_view/canvas/tile_image_pool.h"
#include "features/map_view/canvas/viewport.h"

class QPainter;

namespace idealoom {

// Zoomed out over a large sheet, the whole sheet drawn once at the current scale and copied
// each frame: thousands of boxes and connectors cost one image copy while the view pans. A sheet
// too large for one image is drawn in tiles instead, each when the view first reaches it.
class FarZoomLayer {
public:
    static constexpr double maxScale = 0.5;
    static constexpr std::size_t minNodes = 500;
    static constexpr double maxPixels = 16e6;
    // Clouds and glows reach this far beyond the layout's canvas size (scene units).
    static constexpr double cloudReach = 20;

    // Draws the scene rectangle in scene coordinates; returns how many boxes it drew.
    using PaintScene = std::function<int(QPainter& painter, const QRectF& scene)>;

    // Tiles are squares of this many device pixels on a grid fixed to the scene at a scale; so
    // many of them are kept, the farthest from the view dropped first.
    static constexpr int tileSize = 256;
    static constexpr int maxTiles = 96;

    FarZoomLayer() = default;
    // Without images made ready ahead, every block after the first is drawn into the image of
    // the one farthest from the view (tests).
    explicit FarZoomLayer(bool prepareImagesAhead) : prepareAhead_(prepareImagesAhead) {}

    // Whether a sheet of this many nodes is drawn through a layer (whole or in tiles) at the scale.
    static bool applies(double scale, std::size_t nodeCount) {
        return scale <= maxScale && nodeCount >= minNodes;
    }
    // Whether a sheet of this many nodes and this scene size is drawn through a layer at the
    // scale, on a device of the pixel ratio.
    static bool fits(double scale, QSizeF sceneSize, std::size_t nodeCount, double ratio);

    // Copies the layer onto the painter at the view, drawing it anew first when the scale, the
    // translation's fraction of a device pixel, the content stamp or the scheme changed. While
    // held, a layer of the same content and scheme is scaled to the view instead. Returns the
    // boxes the layer holds.
    int draw(QPainter& painter, const ViewTransform& view, QSizeF sceneSize, quint64 contentStamp, bool dark,
             const PaintScene& paintScene);
    // The same for a sheet that does not fit one image: the tiles that the view of this logical
    // size covers, those not held yet drawn first in one pass. Returns the boxes that pass drew,
    // or nothing when the caller draws the frame itself: a frame whose view stands still while
    // what it shows changed (a click selects a node) is drawn directly, since tiles cost more than
    // the view; they are drawn anew once the view moves.
    std::optional<int> drawTiles(QPainter& painter, const ViewTransform& view, QSizeF viewSize,
                                 quint64 contentStamp, bool dark, const PaintScene& paintScene);
    // During a burst of zoom steps: drawing the sheet anew at every step costs more than a frame,
    // so the layer is kept until release(), when input has paused.
    void hold() { held_ = true; }
    void release() { held_ = false; }
    // Forgets the image and the tiles; how often one was drawn stays counted.
    void clear();
    int buildCount() const { return builds_; }
    // Waits until the images asked for ahead are ready (tests).
    void waitForImages() { images_.waitUntilPrepared(); }

private:
    // Whether what is held was drawn with this look, and at this scale and fraction.
    bool sameLook(quint64 contentStamp, bool dark) const { return stamp_ == contentStamp && dark_ == dark; }
    bool sameGrid(double scale, QPointF fraction) const;
    void keep(double scale, QPointF fraction, quint64 contentStamp, bool dark);
    // Saves the painter and maps the held pixels (drawn at scale_ and fraction_) onto `view`, so a
    // wheel burst shows them scaled; the caller draws them and restores.
    void beginHeldPixels(QPainter& painter, const ViewTransform& view, qreal ratio) const;

    QImage image_;
    // Tiles drawn in one pass stay in one image: tile (i, j) holds the layer's device pixels from
    // (i, j) * tileSize, at (i, j) - tiles.topLeft() tiles into the image of the block that has it.
    struct Block {
        QRect tiles;
        QImage image;
    };
    const Block* blockWith(QPoint tile) const;
    void letGo(Block&& block);
    void dropBlocks();
    static bool nearer(const Block& a, const Block& b, const QRect& needed);
    // The tiles of `needed` that no block holds, as one rectangle.
    QRect missingTiles(const QRect& needed) const;
    void drawMissingTiles(QRect missing, const QRect& needed, const ViewTransform& view, qreal ratio,
                          QPointF fraction, const PaintScene& paintScene);
    void trimBlocks(const QRect& needed);
    // Asks the pool for the images that the blocks kept and the next one need beside the
    // `blocks` held.
    void prepareImages(std::size_t blocks);
    std::vector<Block> blocks_;
    TileImagePool images_;
    bool prepareAhead_ = true;
    // Every block image has room for the most tiles a view of the last size needs, so that
    // images can be passed from one block to the next.
    QSize blockTiles_;
    // The view of the last frame drawn through tiles or in their place.
    std::optional<std::pair<double, QPointF>> lastView_;
    double scale_ = 0;
    QPointF fraction_;
    quint64 stamp_ = 0;
    bool dark_ = false;
    int painted_ = 0;
    bool held_ = false;
    int builds_ = 0;
};

}  // namespace idealoom
