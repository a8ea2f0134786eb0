/*
 * Draws a three-quarter arc whose start angle a timer advances by 30 degrees every 80 ms, so one
 * turn takes twelve steps, or 960 ms.
 */
#include "platform/ui/busy_indicator.h"

#include <QPainter>
#include <QTimer>

namespace idealoom::platform {

BusyIndicator::BusyIndicator(QWidget* parent, int size) : QWidget(parent) {
    setObjectName(QStringLiteral("busy_indicator"));
    setFixedSize(size, size);
    auto* timer = new QTimer(this);
    connect(timer, &QTimer::timeout, this, [this] {
        angle_ = (angle_ + 30) % 360;
        update();
    });
    timer->start(80);
}

void BusyIndicator::paintEvent(QPaintEvent*) {
    QPainter p(this);
    p.setRenderHint(QPainter::Antialiasing);
    const qreal w = width();
    QPen pen(palette().color(QPalette::Highlight), std::max(1.5, w / 8));
    pen.setCapStyle(Qt::RoundCap);
    p.setPen(pen);
    const qreal inset = pen.widthF();
    // Qt counts arc angles in sixteenths of a degree, counter-clockwise, so the negated start
    // turns the arc clockwise. The inset of one pen width keeps the stroke inside the widget.
    p.drawArc(QRectF(inset, inset, w - 2 * inset, w - 2 * inset), -angle_ * 16, 270 * 16);
}

}  // namespace idealoom::platform
