/*
 * Paints the rounded background itself, so the corners outside the curve stay unpainted, and
 * accepts mouse presses and releases, which ends their way up to the parent widget.
 */
#include "platform/ui/overlay_panel.h"

#include <QMouseEvent>
#include <QPainter>
#include <QPainterPath>

namespace idealoom::platform {

OverlayPanel::OverlayPanel(QWidget* parent) : QWidget(parent) {
    setBackgroundRole(QPalette::Window);
    setAttribute(Qt::WA_NoSystemBackground);
}

void OverlayPanel::paintEvent(QPaintEvent*) {
    QPainter p(this);
    p.setRenderHint(QPainter::Antialiasing);
    QPainterPath path;
    const QRectF r = rect();
    // Without bottom rounding, a panel 200 high with radius 16 fills a path 216 high, whose lower
    // arcs fall outside the widget and are clipped.
    if (roundBottom_) {
        path.addRoundedRect(r, radius_, radius_);
    } else {
        // Taller than the panel so that only the top corners show rounded.
        path.addRoundedRect(r.adjusted(0, 0, 0, radius_), radius_, radius_);
    }
    p.fillPath(path, palette().brush(backgroundRole()));
}

void OverlayPanel::mousePressEvent(QMouseEvent* event) { event->accept(); }
void OverlayPanel::mouseReleaseEvent(QMouseEvent* event) { event->accept(); }

}  // namespace idealoom::platform
