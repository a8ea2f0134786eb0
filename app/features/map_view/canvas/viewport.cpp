/*
 * Computes the canvas's pan and zoom as immutable transforms: each function takes the current one
 * and returns a new one. Zooming goes through one path: the target scale is clamped, the fixed
 * screen point is mapped back to the scene, and scaledAbout scales around it by the ratio of new
 * to old scale. Fitting and centring build a transform from scratch instead, and the anchor
 * functions correct the translation after a relayout or resize. Input that cannot be used, such as
 * a non-finite delta or a missing centre, gives back the current transform unchanged.
 */
#include "features/map_view/canvas/viewport.h"

#include <QLineF>
#include <algorithm>
#include <cmath>
#include <stdexcept>

namespace idealoom {

ViewTransform::ViewTransform(double scale, QPointF translation) : scale_(scale), translation_(translation) {
    // NaN passes the comparison with zero, so the finite test has to catch it.
    if (!std::isfinite(scale) || scale <= 0.0)
        throw std::invalid_argument("View scale must be finite and positive");
}

ViewTransform ViewTransform::translation(QPointF offset) {
    return ViewTransform(1.0, offset);
}

ViewTransform ViewTransform::scaling(double factor) {
    return ViewTransform(factor, QPointF());
}

// Mapping one corner and the size is enough, because a positive uniform scale without rotation
// keeps the top left corner the top left.
QRectF ViewTransform::map(const QRectF& scene) const {
    return QRectF(map(scene.topLeft()), scene.size() * scale_);
}

QRectF ViewTransform::toScene(const QRectF& canvas) const {
    return QRectF(toScene(canvas.topLeft()), canvas.size() / scale_);
}

QTransform ViewTransform::toQTransform() const {
    return QTransform(scale_, 0, 0, scale_, translation_.x(), translation_.y());
}

// From s1·(s2·p + t2) + t1: the scales multiply, and the right-hand translation is scaled before
// the left one is added.
ViewTransform ViewTransform::operator*(const ViewTransform& applied) const {
    return ViewTransform(scale_ * applied.scale_, applied.translation_ * scale_ + translation_);
}

double clampViewScale(double scale) {
    // std::clamp would hand NaN through, and the ViewTransform constructor would then throw.
    // Infinities need no such case; they clamp to a limit.
    if (std::isnan(scale))
        return minViewScale;
    return std::clamp(scale, minViewScale, maxViewScale);
}

namespace {

// M·T(p)·S(factor)·T(−p): scales the scene about p, which stays where M draws it.
ViewTransform scaledAbout(const ViewTransform& m, QPointF p, double factor) {
    return m * ViewTransform::translation(p) * ViewTransform::scaling(factor) * ViewTransform::translation(-p);
}

}  // namespace

ViewTransform scaleUpdate(const ViewTransform& start, QPointF startFocal, QPointF focal, double gestureScale) {
    const double k = std::isfinite(gestureScale) ? gestureScale : 1.0;
    const double s0 = start.scale();
    const double s1 = clampViewScale(k * s0);
    const QPointF p = start.toScene(startFocal);
    // The factor is s1 / s0, not k, so the clamp counts: from scale 3 a gesture of 2 stops at 4, a
    // factor of 4/3. The focal shift is applied last and so stays in screen pixels. From the
    // identity, a focal point going from x 100 to 110 with gesture 2 gives translation -90, and
    // scene x 100 is drawn at 200 - 90 = 110.
    return ViewTransform::translation(focal - startFocal) * scaledAbout(start, p, s1 / s0);
}

ViewTransform scrolled(const ViewTransform& current, double dx, double dy) {
    if (!std::isfinite(dx) || !std::isfinite(dy))
        return current;
    // Multiplied from the left, the delta is not scaled by the current zoom; a positive dy moves
    // the content up.
    return ViewTransform::translation(QPointF(-dx, -dy)) * current;
}

ViewTransform zoomedAt(const ViewTransform& current, QPointF pointer, double dy) {
    if (!std::isfinite(dy))
        return current;
    const double s = current.scale();
    const double s1 = clampViewScale(s * std::exp(-dy / 200.0));
    return scaledAbout(current, current.toScene(pointer), s1 / s);
}

ViewTransform zoomedByNotches(const ViewTransform& current, QPointF pointer, double notches) {
    if (!std::isfinite(notches) || notches == 0)
        return current;
    const double s = current.scale();
    double s1 = clampViewScale(s * std::exp(notches * wheelNotchPixels / 200.0));
    // From 0.9 one notch gives about 1.08, which becomes 1. Starting at exactly 1 neither test
    // holds, so the next notch leaves it again.
    if ((s < 1 && s1 > 1) || (s > 1 && s1 < 1))
        s1 = 1;
    return scaledAbout(current, current.toScene(pointer), s1 / s);
}

ViewTransform zoomedTo(const ViewTransform& current, QPointF about, double scale) {
    const double s1 = clampViewScale(scale);
    return scaledAbout(current, current.toScene(about), s1 / current.scale());
}

ViewTransform fittedTo(const QRectF& scene, QSizeF viewSize) {
    return fittedInto(scene, QRectF(QPointF(), viewSize));
}

ViewTransform fittedInto(const QRectF& scene, const QRectF& area) {
    if (scene.isEmpty() || area.isEmpty())
        return ViewTransform();
    // The lower limit wins over fitting: a scene more than ten times the area's size extends past
    // it, still centred.
    const double s =
        clampViewScale(std::min({1.0, area.width() / scene.width(), area.height() / scene.height()}));
    // The translation acts first, in scene units, hence the area's centre divided by s. A 2000 by
    // 500 scene at the origin in a 1000 by 1000 area gets s 0.5 and offset (0, 750), so its centre
    // (1000, 250) lands on (500, 500).
    return ViewTransform::scaling(s) * ViewTransform::translation(area.center() / s - scene.center());
}

ViewTransform centredOn(const ViewTransform& current, QPointF sceneCentre, QSizeF viewSize) {
    const double s = current.scale();
    const QPointF half(viewSize.width() / 2.0, viewSize.height() / 2.0);
    return ViewTransform::scaling(s) * ViewTransform::translation(half / s - sceneCentre);
}

ViewTransform keepAnchorInPlace(const ViewTransform& current, std::optional<QPointF> previousCentre,
                                std::optional<QPointF> newCentre) {
    if (!previousCentre || !newCentre)
        return current;
    const QPointF d = *previousCentre - *newCentre;
    if (QLineF(QPointF(), d).length() < 0.01)
        return current;
    // Solves s·new + t' = s·previous + t for t'. At scale 2, an anchor moving from x 10 to 15
    // shifts the translation by -10.
    return ViewTransform(current.scale(), current.translation() + d * current.scale());
}

ViewTransform keepAnchorInPlace(const ViewTransform& current, const QString& anchorId, const NodeCentres& previous,
                                const NodeCentres& next) {
    const QPointF* before = previous.find(anchorId);
    const QPointF* after = next.find(anchorId);
    if (!before || !after)
        return current;
    return keepAnchorInPlace(current, *before, *after);
}

bool anchorVisible(QPointF screenPoint, QSizeF viewSize) {
    // In a view 200 wide x may run from 24 to just below 176; a side of 48 or less leaves no
    // visible point.
    return screenPoint.x() >= anchorInset && screenPoint.y() >= anchorInset &&
           screenPoint.x() < viewSize.width() - anchorInset && screenPoint.y() < viewSize.height() - anchorInset;
}

ViewTransform anchorVisibleOrCentred(const ViewTransform& current, std::optional<QPointF> anchorCentre,
                                     QSizeF viewSize) {
    if (!anchorCentre || anchorVisible(current.map(*anchorCentre), viewSize))
        return current;
    return centredOn(current, *anchorCentre, viewSize);
}

QRectF visibleSceneRect(const ViewTransform& current, QSizeF viewSize, double decorationMargin) {
    const QRectF scene = current.toScene(QRectF(QPointF(), viewSize));
    // Grown after mapping back, so the margin is in scene units: at scale 0.5 an 800 by 600 view
    // covers 1600 by 1200, and 1634 by 1234 with a margin of 17.
    return scene.adjusted(-decorationMargin, -decorationMargin, decorationMargin, decorationMargin);
}

QString anchorNodeId(const std::optional<QString>& selectedNodeId, const QString& rootNodeId) {
    return selectedNodeId ? *selectedNodeId : rootNodeId;
}

}  // namespace idealoom
