#pragma once

#include <QImage>
#include <QPointF>
#include <QRectF>
#include <QSizeF>
#include <cstddef>
#include <functional>

#include "features/map_view/canvas/viewport.h"

class QPainter;

namespace idealoom {

// Zoomed out over a large sheet, the whole sheet drawn once at the current scale and copied
// each frame: thousands of boxes and connectors cost one image copy while the view pans.
class FarZoomLayer {
public:
    static constexpr double maxScale = 0.5;
    static constexpr std::size_t minNodes = 500;
    static constexpr double maxPixels = 16e6;
    // Clouds and glows reach this far beyond the layout's canvas size (scene units).
    static constexpr double cloudReach = 20;

    // Draws the scene rectangle in scene coordinates; returns how many boxes it drew.
    using PaintScene = std::function<int(QPainter& painter, const QRectF& scene)>;

    // Whether a sheet of this many nodes and this scene size is drawn through a layer at the
    // scale, on a device of the pixel ratio.
    static bool fits(double scale, QSizeF sceneSize, std::size_t nodeCount, double ratio);

    // Copies the layer onto the painter at the view, drawing it anew first when the scale, the
    // translation's fraction of a device pixel, the content stamp or the scheme changed. While
    // held, a layer of the same content and scheme is scaled to the view instead. Returns the
    // boxes the layer holds.
    int draw(QPainter& painter, const ViewTransform& view, QSizeF sceneSize, quint64 contentStamp, bool dark,
             const PaintScene& paintScene);
    // During a burst of zoom steps: drawing the sheet anew at every step costs more than a frame,
    // so the layer is kept until release(), when input has paused.
    void hold() { held_ = true; }
    void release() { held_ = false; }
    bool isHeld() const { return held_; }
    // Forgets the image; how often one was drawn stays counted.
    void clear();
    int buildCount() const { return builds_; }

private:
    QImage image_;
    double scale_ = 0;
    QPointF fraction_;
    quint64 stamp_ = 0;
    bool dark_ = false;
    int painted_ = 0;
    bool held_ = false;
    int builds_ = 0;
};

}  // namespace idealoom
