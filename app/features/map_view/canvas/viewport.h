#pragma once

#include <QPointF>
#include <QRectF>
#include <QSizeF>
#include <QString>
#include <QTransform>
#include <optional>

#include "document/layout/node_centres.h"

namespace idealoom {

inline constexpr double minViewScale = 0.1;
inline constexpr double maxViewScale = 4.0;

// The canvas's pan and zoom: a scene point p (layout coordinates) is drawn at s·p + t in the
// canvas's own coordinates, with one uniform scale s > 0 and a translation t.
class ViewTransform {
public:
    ViewTransform() = default;
    // Throws std::invalid_argument for a scale that is not finite and positive: every inverse
    // divides by it.
    ViewTransform(double scale, QPointF translation);

    static ViewTransform translation(QPointF offset);
    static ViewTransform scaling(double factor);

    double scale() const { return scale_; }
    QPointF translation() const { return translation_; }

    QPointF map(QPointF scene) const { return scene * scale_ + translation_; }
    QRectF map(const QRectF& scene) const;
    QPointF toScene(QPointF canvas) const { return (canvas - translation_) / scale_; }
    QRectF toScene(const QRectF& canvas) const;
    // For QPainter::setTransform.
    QTransform toQTransform() const;

    // this ∘ applied: the right-hand transform acts first.
    ViewTransform operator*(const ViewTransform& applied) const;
    friend bool operator==(const ViewTransform&, const ViewTransform&) = default;

private:
    double scale_ = 1.0;
    QPointF translation_{};
};

double clampViewScale(double scale);

// A pan or pinch from the transform and focal point at its start: the scene point that was under
// the starting focal point follows the focal point, and the map scales about it by the gesture's
// factor, kept within the scale limits. A one-pointer pan is gestureScale 1.
ViewTransform scaleUpdate(const ViewTransform& start, QPointF startFocal, QPointF focal, double gestureScale);

// A wheel or touchpad scroll without Control: a pan by the delta in screen pixels.
ViewTransform scrolled(const ViewTransform& current, double dx, double dy);

// A wheel step with Control held: scrolling up (negative dy) zooms in, 200 pixels by a factor of
// e; the scene point under the pointer stays under it.
ViewTransform zoomedAt(const ViewTransform& current, QPointF pointer, double dy);

// A mouse wheel's notches with Control held: each notch is the distance a desktop scroll moves
// (`wheelNotchPixels`) through zoomedAt's rule, about 1.2 times per notch. A step that would pass
// over the scale 1 stops on it, so the natural size is always one notch away.
inline constexpr double wheelNotchPixels = 36.0;
ViewTransform zoomedByNotches(const ViewTransform& current, QPointF pointer, double notches);

// The given scale (within the limits) about a point of the view, which keeps its scene point.
ViewTransform zoomedTo(const ViewTransform& current, QPointF about, double scale);

// The whole scene rectangle in a view of the given size, centred, at a scale of at most 1.
ViewTransform fittedTo(const QRectF& scene, QSizeF viewSize);
// The same within one area of the view (what its overlays leave free), centred in that area.
ViewTransform fittedInto(const QRectF& scene, const QRectF& area);

// The same scale, with the scene point drawn at the middle of a view of the given size.
ViewTransform centredOn(const ViewTransform& current, QPointF sceneCentre, QSizeF viewSize);

// After a relayout: moves the view so that the anchor keeps its place on screen, when it has a
// centre in both layouts that moved by at least 0.01.
ViewTransform keepAnchorInPlace(const ViewTransform& current, std::optional<QPointF> previousCentre,
                                std::optional<QPointF> newCentre);
ViewTransform keepAnchorInPlace(const ViewTransform& current, const QString& anchorId, const NodeCentres& previous,
                                const NodeCentres& next);

inline constexpr double anchorInset = 24.0;

// Whether a screen point lies inside the view less the inset (left and top inclusive, right and
// bottom exclusive).
bool anchorVisible(QPointF screenPoint, QSizeF viewSize);
// After the view size changed: the transform unchanged when the anchor has no centre or is still
// visible, else centred on it at the same scale.
ViewTransform anchorVisibleOrCentred(const ViewTransform& current, std::optional<QPointF> anchorCentre,
                                     QSizeF viewSize);

// How far a box's decoration (glow, cloud outline) reaches beyond its rectangle, in scene units.
inline constexpr double boxDecorationMargin = 17.0;

// The scene rectangle to paint for culling: the view mapped back into the scene and grown by the
// margin in scene units, because the decorations are drawn under the transform and grow with it.
QRectF visibleSceneRect(const ViewTransform& current, QSizeF viewSize, double decorationMargin = boxDecorationMargin);

// The node the view keeps in place: the selected one, else the sheet's root.
QString anchorNodeId(const std::optional<QString>& selectedNodeId, const QString& rootNodeId);

}  // namespace idealoom
