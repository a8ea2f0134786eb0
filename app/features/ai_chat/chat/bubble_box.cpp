/*
 * Paints the rounded box behind a message and picks the colours that go with it. Who is speaking,
 * fixed at construction, decides the fill, the text colour and which bottom corner is sharp. The
 * colours are read from the scheme at each call, so none is kept here.
 */
#include "features/ai_chat/chat/bubble_box.h"

#include <QPainter>
#include <QPainterPath>

#include "platform/theme/color_scheme.h"
#include "widgets/dialog_chrome_style.h"

namespace idealoom::chat_screen_internal {

BubbleBox::BubbleBox(bool fromUser, QWidget* parent) : QWidget(parent), fromUser_(fromUser) {
    setObjectName(QStringLiteral("message_bubble_box"));
    // paintEvent draws the whole box itself, so no style sheet background is wanted under it.
    setAttribute(Qt::WA_StyledBackground, false);
}

QColor BubbleBox::fill() const {
    const platform::ColorScheme& scheme = chromeScheme(this);
    return fromUser_ ? scheme.primaryContainer : scheme.surfaceContainerHigh;
}

QColor BubbleBox::textColor() const {
    const platform::ColorScheme& scheme = chromeScheme(this);
    return fromUser_ ? scheme.onPrimaryContainer : scheme.onSurface;
}

void BubbleBox::paintEvent(QPaintEvent*) {
    QPainter painter(this);
    painter.setRenderHint(QPainter::Antialiasing);
    const QRectF r = QRectF(rect());
    constexpr qreal big = 18;
    constexpr qreal small = 4;
    // A user's box has radius 18 at the bottom left and 4 at the bottom right; a reply's has the
    // reverse.
    const qreal bottomLeft = fromUser_ ? big : small;
    const qreal bottomRight = fromUser_ ? small : big;
    QPainterPath path;
    path.moveTo(r.left() + big, r.top());
    path.lineTo(r.right() - big, r.top());
    // arcTo takes the square around the corner's circle, so radius 18 needs a side of 36; the
    // sweep of -90 runs clockwise, as the whole path does.
    path.arcTo(r.right() - 2 * big, r.top(), 2 * big, 2 * big, 90, -90);
    path.lineTo(r.right(), r.bottom() - bottomRight);
    path.arcTo(r.right() - 2 * bottomRight, r.bottom() - 2 * bottomRight, 2 * bottomRight, 2 * bottomRight, 0,
               -90);
    path.lineTo(r.left() + bottomLeft, r.bottom());
    path.arcTo(r.left(), r.bottom() - 2 * bottomLeft, 2 * bottomLeft, 2 * bottomLeft, 270, -90);
    path.lineTo(r.left(), r.top() + big);
    path.arcTo(r.left(), r.top(), 2 * big, 2 * big, 180, -90);
    path.closeSubpath();
    painter.fillPath(path, fill());
}

}  // namespace idealoom::chat_screen_internal
