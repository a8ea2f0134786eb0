#include "features/map_view/canvas/far_zoom_layer.h"

#include <QPaintDevice>
#include <QPainter>
#include <cmath>

namespace idealoom {

bool FarZoomLayer::fits(double scale, QSizeF sceneSize, std::size_t nodeCount, double ratio) {
    const QSizeF size = sceneSize * scale * ratio;
    return scale <= maxScale && nodeCount >= minNodes && size.width() * size.height() <= maxPixels &&
           size.width() <= 16384 && size.height() <= 16384;
}

void FarZoomLayer::clear() {
    image_ = QImage();
    scale_ = 0;
    fraction_ = QPointF();
    stamp_ = 0;
    painted_ = 0;
    held_ = false;
}

int FarZoomLayer::draw(QPainter& painter, const ViewTransform& view, QSizeF sceneSize, quint64 contentStamp,
                       bool dark, const PaintScene& paintScene) {
    const qreal ratio = painter.device() ? painter.device()->devicePixelRatioF() : 1.0;
    // The layer sits on whole device pixels; the translation's fraction is drawn into it.
    const QPointF device = view.translation() * ratio;
    const QPointF whole(std::floor(device.x()), std::floor(device.y()));
    const QPointF fraction = device - whole;
    const bool sameLook = !image_.isNull() && stamp_ == contentStamp && dark_ == dark;
    const bool current = sameLook && scale_ == view.scale() &&
                         std::abs(fraction_.x() - fraction.x()) <= 0.01 &&
                         std::abs(fraction_.y() - fraction.y()) <= 0.01;
    if (held_ && sameLook && !current) {
        // The image's logical point p shows the scene point (p - fraction / ratio) / scale.
        painter.save();
        painter.resetTransform();
        painter.setRenderHint(QPainter::SmoothPixmapTransform);
        painter.translate(view.translation());
        painter.scale(view.scale() / scale_, view.scale() / scale_);
        painter.translate(-fraction_ / ratio);
        painter.drawImage(QPointF(0, 0), image_);
        painter.restore();
        return painted_;
    }
    if (!current) {
        const QSizeF size = sceneSize * view.scale() * ratio;
        QImage image(QSize(int(std::ceil(size.width())) + 2, int(std::ceil(size.height())) + 2),
                     QImage::Format_ARGB32_Premultiplied);
        image.fill(Qt::transparent);
        image.setDevicePixelRatio(ratio);
        QPainter layerPainter(&image);
        layerPainter.setRenderHint(QPainter::Antialiasing);
        layerPainter.setRenderHint(QPainter::TextAntialiasing);
        layerPainter.translate(fraction / ratio);
        layerPainter.scale(view.scale(), view.scale());
        const int painted = paintScene(
            layerPainter,
            QRectF(QPointF(-cloudReach, -cloudReach), sceneSize + QSizeF(2 * cloudReach, 2 * cloudReach)));
        layerPainter.end();
        image_ = std::move(image);
        scale_ = view.scale();
        fraction_ = fraction;
        stamp_ = contentStamp;
        dark_ = dark;
        painted_ = painted;
        ++builds_;
    }
    painter.save();
    painter.resetTransform();
    painter.drawImage(whole / ratio, image_);
    painter.restore();
    return painted_;
}

}  // namespace idealoom
