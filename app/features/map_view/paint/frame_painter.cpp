/*
 * Turns frames into outlines and paints them. frameOutlines unites the boxes of a frame's placed
 * nodes into one padded rectangle, and FramePainter::paint takes that list and draws fill, dashed
 * border and title for the outlines in view. pointOnOutline works on such a rectangle to find
 * where a connector meets it.
 */
#include "features/map_view/paint/frame_painter.h"

#include <QFont>
#include <QFontMetricsF>
#include <QPainter>
#include <QPainterPath>
#include <cmath>

#include "features/map_view/paint/paint_colors.h"
#include "platform/theme/color_scheme.h"

namespace idealoom {

namespace {

constexpr qreal strokeOpacity = 0.7;
constexpr qreal fillOpacity = 0.07;
constexpr qreal titleInset = 10;
constexpr qreal titleGap = 3;

}  // namespace

std::vector<FrameOutline> frameOutlines(const ModelList<Boundary>& frames,
                                        const std::function<std::optional<QRectF>(const QString& nodeId)>& boxOf) {
    std::vector<FrameOutline> outlines;
    for (const Boundary& frame : frames) {
        QRectF covered;
        for (const QString& nodeId : frame.nodeIds()) {
            if (const std::optional<QRectF> box = boxOf(nodeId))
                covered = covered.isNull() ? *box : covered.united(*box);
        }
        // A frame without a placed node gets no outline, so the result can be shorter than the
        // input: match entries by id, not by index.
        if (covered.isNull())
            continue;
        outlines.push_back({frame.id(), covered.adjusted(-frameMargin, -frameMargin, frameMargin, frameMargin),
                            frame.title()});
    }
    return outlines;
}

QPointF pointOnOutline(const QRectF& outline, QPointF toward) {
    const QPointF centre = outline.center();
    const QPointF d = toward - centre;
    // A target on the centre gives no direction, so the middle of the top edge is used; past this
    // check at least one of the two divisions below is finite.
    if (std::abs(d.x()) < 1e-9 && std::abs(d.y()) < 1e-9)
        return QPointF(centre.x(), outline.top());
    const qreal tx = std::abs(d.x()) < 1e-9 ? INFINITY : outline.width() / 2 / std::abs(d.x());
    const qreal ty = std::abs(d.y()) < 1e-9 ? INFINITY : outline.height() / 2 / std::abs(d.y());
    // The smaller factor belongs to the side reached first. For a 100 by 40 outline and d = (100,
    // 20), tx is 0.5 and ty is 1, so the point lies (50, 10) from the centre, on the right edge.
    return centre + d * std::min(tx, ty);
}

FramePainter::FramePainter(const platform::ColorScheme& scheme)
    : color_(scheme.tertiary.isValid() ? scheme.tertiary : scheme.secondary) {}

void FramePainter::paint(QPainter& painter, const std::vector<FrameOutline>& frames,
                         const std::optional<QRectF>& visible) const {
    if (frames.empty())
        return;
    painter.save();
    painter.setRenderHint(QPainter::Antialiasing);
    QPen pen(withOpacity(color_, strokeOpacity), strokeWidth, Qt::DashLine, Qt::FlatCap, Qt::RoundJoin);
    QFont font = painter.font();
    font.setPixelSize(static_cast<int>(titleSize));
    const QFontMetricsF metrics(font);
    for (const FrameOutline& frame : frames) {
        // The title sits above the rectangle, so its height counts too; otherwise it would vanish
        // while only the title was in view.
        const QRectF reach = frame.rect.adjusted(0, -metrics.height() - titleGap, 0, 0);
        if (visible && !reach.intersects(*visible))
            continue;
        // Set again for each frame, because drawing a title leaves the plain text pen behind.
        painter.setPen(pen);
        painter.setBrush(withOpacity(color_, fillOpacity));
        painter.drawRoundedRect(frame.rect, radius, radius);
        if (!frame.title || frame.title->isEmpty())
            continue;
        painter.setFont(font);
        painter.setPen(color_);
        const QString title = metrics.elidedText(*frame.title, Qt::ElideRight, frame.rect.width() - 2 * titleInset);
        // The point given to drawText is on the baseline; taking off the descent keeps letters
        // such as "g" clear of the border.
        painter.drawText(QPointF(frame.rect.left() + titleInset, frame.rect.top() - titleGap - metrics.descent()), title);
    }
    painter.restore();
}

}  // namespace idealoom
