/*
 * Places and draws the discs that fold and unfold nodes; painting takes the disc's place from
 * foldMarkerRect and the folded count from foldMarkerText, so both can be worked out without a
 * painter.
 */
#include "features/map_view/paint/fold_marker.h"

#include <QFont>
#include <QPainter>
#include <QPen>

namespace idealoom {
namespace {

constexpr qreal diameter = 18;
constexpr qreal gap = 3;

}  // namespace

QRectF foldMarkerRect(const FoldMarker& marker) {
    // Here x is the disc's left edge, so the left side also subtracts the diameter: a box from 100
    // to 200 gives 203 on the right and 79 on the left.
    const qreal x = marker.towardsRight ? marker.box.right() + gap : marker.box.left() - gap - diameter;
    return QRectF(x, marker.box.center().y() - diameter / 2, diameter, diameter);
}

QString foldMarkerText(int hiddenChildren) {
    return hiddenChildren > 99 ? QStringLiteral("99+") : QString::number(hiddenChildren);
}

void paintFoldMarkers(QPainter& painter, std::span<const FoldMarker> markers, const platform::ColorScheme& scheme) {
    if (markers.empty())
        return;
    painter.save();
    QFont font = painter.font();
    font.setPixelSize(9);
    font.setBold(true);
    painter.setFont(font);
    for (const FoldMarker& marker : markers) {
        const QRectF disc = foldMarkerRect(marker);
        painter.setPen(QPen(scheme.primary, 1.5));
        painter.setBrush(marker.collapsed ? scheme.primaryContainer : scheme.surface);
        // The inset is half the pen's width, which keeps the whole stroke inside the disc's
        // rectangle.
        painter.drawEllipse(disc.adjusted(0.75, 0.75, -0.75, -0.75));
        if (!marker.collapsed) {
            painter.drawLine(QPointF(disc.left() + 5, disc.center().y()), QPointF(disc.right() - 5, disc.center().y()));
            continue;
        }
        painter.setPen(scheme.onPrimaryContainer);
        // A wider text than the disc (three digits) overflows it evenly on both sides.
        painter.drawText(disc.adjusted(-6, 0, 6, 0), Qt::AlignCenter, foldMarkerText(marker.hiddenChildren));
    }
    painter.restore();
}

}  // namespace idealoom
