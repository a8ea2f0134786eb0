/*
 * Draws one icon-font glyph into transparent pixmaps and gathers them in a QIcon, once in the
 * given colour for the normal state and once faded for the disabled state.
 */
#include "features/map_view/screen/app_bar_icon.h"

#include <QPainter>
#include <QPixmap>

#include "widgets/dialog_chrome_style.h"

namespace idealoom {

namespace {

QPixmap glyphPixmap(char16_t codePoint, const QColor& color, int pixelSize, int ratio) {
    // The pixmap is sized in device pixels while drawing stays in logical ones: size 24 at ratio 2
    // gives 48 by 48 pixels, still painted through a 24 by 24 rectangle.
    QPixmap pixmap(pixelSize * ratio, pixelSize * ratio);
    pixmap.setDevicePixelRatio(ratio);
    pixmap.fill(Qt::transparent);
    QPainter painter(&pixmap);
    painter.setRenderHint(QPainter::TextAntialiasing);
    painter.setFont(materialIconFont(pixelSize));
    painter.setPen(color);
    painter.drawText(QRectF(0, 0, pixelSize, pixelSize), Qt::AlignCenter, QString(QChar(codePoint)));
    return pixmap;
}

}  // namespace

QIcon appBarIcon(char16_t codePoint, const QColor& color, int pixelSize) {
    QColor muted = color;
    muted.setAlphaF(0.38);
    QIcon icon;
    // Two resolutions so that the icon stays sharp on screens with a device pixel ratio of 2.
    for (const int ratio : {1, 2}) {
        icon.addPixmap(glyphPixmap(codePoint, color, pixelSize, ratio), QIcon::Normal);
        icon.addPixmap(glyphPixmap(codePoint, muted, pixelSize, ratio), QIcon::Disabled);
    }
    return icon;
}

}  // namespace idealoom
