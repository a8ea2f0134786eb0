/*
 * Draws check boxes, radio buttons and arrow chevrons by hand and leaves everything else to
 * Fusion. pixelMetric derives the indicator size from the font height, and drawPrimitive picks a
 * helper that fits its shape into the option's rect with colours from the option's palette. The
 * helpers keep no state and wrap their painter changes in save and restore, so the caller's pen,
 * brush and hints survive.
 */
#include "platform/theme/app_proxy_style.h"

#include <QPainter>
#include <QPainterPath>
#include <QStyleFactory>
#include <QStyleOption>
#include <QWidget>
#include <cmath>

namespace idealoom::platform {

namespace {

// 18 px at a 16 px line, as Material draws it beside body text.
int indicatorSize(const QStyleOption* option, const QWidget* widget) {
    // Used when there is neither an option nor a widget; it gives the 18 px indicator. The
    // option's font wins over the widget's.
    int lineHeight = 16;
    if (option)
        lineHeight = option->fontMetrics.height();
    else if (widget)
        lineHeight = widget->fontMetrics().height();
    // A line height of 20 gives 22.5, rounded to 23. A line height of 10 gives 11, which the lower
    // bound lifts to 12.
    return std::max(12, static_cast<int>(std::lround(lineHeight * 18.0 / 16.0)));
}

// Starts from the Active text colour because the Disabled one set by paletteFor is already faded
// to 38 % and would fade twice.
QColor disabledInk(const QPalette& palette) {
    QColor c = palette.color(QPalette::Active, QPalette::WindowText);
    c.setAlphaF(0.38f);
    return c;
}

void drawCheckBox(const QStyleOption* option, QPainter* p) {
    const bool enabled = option->state & QStyle::State_Enabled;
    const bool on = option->state & QStyle::State_On;
    const bool partial = option->state & QStyle::State_NoChange;
    const QPalette& pal = option->palette;
    const int side = std::min(option->rect.width(), option->rect.height());
    // The largest centred square in the rect, inset by a ninth on each side: a side of 18 leaves a
    // 14 px box with a 2 px margin.
    const QRectF box = QRectF(option->rect.x() + (option->rect.width() - side) / 2.0,
                              option->rect.y() + (option->rect.height() - side) / 2.0, side, side)
                           .adjusted(side / 9.0, side / 9.0, -side / 9.0, -side / 9.0);
    // 2 px at a side of 18; a side of 12 would give 1.33, so the lower bound of 1.5 applies.
    const double stroke = std::max(1.5, side / 9.0);
    const double radius = side / 9.0;
    p->save();
    p->setRenderHint(QPainter::Antialiasing);
    if (on || partial) {
        p->setPen(Qt::NoPen);
        p->setBrush(enabled ? pal.color(QPalette::Active, QPalette::Highlight) : disabledInk(pal));
        p->drawRoundedRect(box, radius, radius);
        // When disabled, the mark takes the window colour, so it looks cut out of the faded fill.
        QPen ink(enabled ? pal.color(QPalette::Active, QPalette::HighlightedText) : pal.color(QPalette::Window),
                 stroke, Qt::SolidLine, Qt::RoundCap, Qt::RoundJoin);
        p->setPen(ink);
        p->setBrush(Qt::NoBrush);
        const double w = box.width();
        // Tested before the tick, so a box that reports both states shows the dash.
        if (partial) {
            p->drawLine(QPointF(box.left() + w * 0.25, box.center().y()), QPointF(box.right() - w * 0.25, box.center().y()));
        } else {
            QPainterPath tick;
            // Fractions of the width serve both axes because the box is square. At 14 px the tick
            // runs from about (3.1, 7.3) through (5.9, 10.1) to (10.9, 4.5).
            tick.moveTo(box.left() + w * 0.22, box.top() + w * 0.52);
            tick.lineTo(box.left() + w * 0.42, box.top() + w * 0.72);
            tick.lineTo(box.left() + w * 0.78, box.top() + w * 0.32);
            p->drawPath(tick);
        }
    } else {
        const QColor border = enabled ? pal.color(QPalette::Active, QPalette::PlaceholderText) : disabledInk(pal);
        p->setPen(QPen(border, stroke));
        p->setBrush(Qt::NoBrush);
        // The pen straddles its path, so moving in by half a stroke puts the outer edge where the
        // filled box has its edge.
        p->drawRoundedRect(box.adjusted(stroke / 2, stroke / 2, -stroke / 2, -stroke / 2), radius, radius);
    }
    // Painted last, as a faint wash over the finished box. Its radius of half the side keeps it
    // inside the square the box was cut from.
    if (enabled && (option->state & QStyle::State_MouseOver)) {
        QColor halo = pal.color(QPalette::Active, on ? QPalette::Highlight : QPalette::WindowText);
        halo.setAlphaF(0.08f);
        p->setPen(Qt::NoPen);
        p->setBrush(halo);
        p->drawEllipse(box.center(), side / 2.0, side / 2.0);
    }
    p->restore();
}

void drawRadio(const QStyleOption* option, QPainter* p) {
    const bool enabled = option->state & QStyle::State_Enabled;
    const bool on = option->state & QStyle::State_On;
    const QPalette& pal = option->palette;
    const double side = std::min(option->rect.width(), option->rect.height());
    const QPointF centre = QRectF(option->rect).center();
    const double stroke = std::max(1.5, side / 9.0);
    // Makes the ring's outer edge as wide as the check box: at a side of 18, 9 * 7/9 is 7, less
    // half the 2 px stroke is a path radius of 6, and the stroke reaches out to 7.
    const double outer = side * 0.5 * (7.0 / 9.0) - stroke / 2.0;
    const QColor ink = !enabled ? disabledInk(pal)
                       : on     ? pal.color(QPalette::Active, QPalette::Highlight)
                                : pal.color(QPalette::Active, QPalette::PlaceholderText);
    p->save();
    p->setRenderHint(QPainter::Antialiasing);
    p->setPen(QPen(ink, stroke));
    p->setBrush(Qt::NoBrush);
    p->drawEllipse(centre, outer, outer);
    if (on) {
        p->setPen(Qt::NoPen);
        p->setBrush(ink);
        p->drawEllipse(centre, outer * 0.5, outer * 0.5);
    }
    p->restore();
}

// A thin chevron in the text colour, for combo boxes and spin boxes.
void drawChevron(QStyle::PrimitiveElement element, const QStyleOption* option, QPainter* p) {
    const QRectF r = option->rect;
    // Half the chevron's long side: a 16 px rect gives 5, an 8 px one would give 2.5 and is raised
    // to 3.5. The depth is 2 * q, which equals half, so the arms run at 45 degrees.
    const double half = std::max(3.5, std::min(r.width(), r.height()) / 3.2);
    const QPointF c = r.center();
    const double q = half / 2.0;
    QPolygonF line;
    switch (element) {
    case QStyle::PE_IndicatorArrowUp:
        line << QPointF(c.x() - half, c.y() + q) << QPointF(c.x(), c.y() - q) << QPointF(c.x() + half, c.y() + q);
        break;
    case QStyle::PE_IndicatorArrowLeft:
        line << QPointF(c.x() + q, c.y() - half) << QPointF(c.x() - q, c.y()) << QPointF(c.x() + q, c.y() + half);
        break;
    case QStyle::PE_IndicatorArrowRight:
        line << QPointF(c.x() - q, c.y() - half) << QPointF(c.x() + q, c.y()) << QPointF(c.x() - q, c.y() + half);
        break;
    // Points down; drawPrimitive sends only the four arrow elements here, so this is
    // PE_IndicatorArrowDown.
    default:
        line << QPointF(c.x() - half, c.y() - q) << QPointF(c.x(), c.y() + q) << QPointF(c.x() + half, c.y() - q);
        break;
    }
    const bool enabled = option->state & QStyle::State_Enabled;
    p->save();
    p->setRenderHint(QPainter::Antialiasing);
    p->setPen(QPen(enabled ? option->palette.color(QPalette::Active, QPalette::PlaceholderText)
                           : disabledInk(option->palette),
                   1.6, Qt::SolidLine, Qt::RoundCap, Qt::RoundJoin));
    p->drawPolyline(line);
    p->restore();
}

}  // namespace

// QProxyStyle takes ownership of the Fusion style created here.
AppProxyStyle::AppProxyStyle() : QProxyStyle(QStyleFactory::create(QStringLiteral("Fusion"))) {}

int AppProxyStyle::pixelMetric(PixelMetric metric, const QStyleOption* option, const QWidget* widget) const {
    switch (metric) {
    // Width and height share one value, so the indicators are square and layouts reserve the room
    // the drawing helpers fill.
    case PM_IndicatorWidth:
    case PM_IndicatorHeight:
    case PM_ExclusiveIndicatorWidth:
    case PM_ExclusiveIndicatorHeight:
        return indicatorSize(option, widget);
    default:
        return QProxyStyle::pixelMetric(metric, option, widget);
    }
}

void AppProxyStyle::drawPrimitive(PrimitiveElement element, const QStyleOption* option, QPainter* painter,
                                  const QWidget* widget) const {
    // The helpers dereference the option without a check, so a call without one goes on to the
    // base style.
    if (element == PE_IndicatorCheckBox && option) {
        drawCheckBox(option, painter);
        return;
    }
    if (element == PE_IndicatorRadioButton && option) {
        drawRadio(option, painter);
        return;
    }
    if (option && (element == PE_IndicatorArrowDown || element == PE_IndicatorArrowUp ||
                   element == PE_IndicatorArrowLeft || element == PE_IndicatorArrowRight)) {
        drawChevron(element, option, painter);
        return;
    }
    QProxyStyle::drawPrimitive(element, option, painter, widget);
}

}  // namespace idealoom::platform
