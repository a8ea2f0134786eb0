/*
 * A push button whose icon is a character drawn from the icon font. The icon is a fixed picture,
 * so it is painted again whenever the palette, style or enabled state changes.
 */
#include "features/security/glyph_button.h"

#include <QEvent>
#include <QPainter>

#include "platform/ui/icon_font.h"

namespace idealoom {
namespace {
constexpr int kGlyphSize = 18;
// Room between the glyph and the label, kept inside the icon.
constexpr int kGap = 6;
}

GlyphButton::GlyphButton(char16_t glyph, const QString& text, QWidget* parent)
    : QPushButton(text, parent), glyph_(glyph) {
    setIconSize(QSize(kGlyphSize + kGap, kGlyphSize));
    paintGlyph();
}

void GlyphButton::changeEvent(QEvent* event) {
    QPushButton::changeEvent(event);
    if (event->type() == QEvent::PaletteChange || event->type() == QEvent::StyleChange ||
        event->type() == QEvent::EnabledChange)
        paintGlyph();
}

void GlyphButton::paintGlyph() {
    const QPalette::ColorGroup group = isEnabled() ? QPalette::Active : QPalette::Disabled;
    QIcon icon;
    // Two resolutions so that the glyph stays sharp at a device pixel ratio of 2.
    for (const int ratio : {1, 2}) {
        // At ratio 2 the pixmap has 48 x 36 pixels but still measures 24 x 18 for the painter, so
        // the same font size and rectangle serve both.
        QPixmap pixmap((kGlyphSize + kGap) * ratio, kGlyphSize * ratio);
        pixmap.setDevicePixelRatio(ratio);
        pixmap.fill(Qt::transparent);
        QPainter painter(&pixmap);
        painter.setRenderHint(QPainter::TextAntialiasing);
        painter.setFont(platform::iconFont(kGlyphSize));
        painter.setPen(palette().color(group, QPalette::ButtonText));
        // Only the left 18 of the 24 units are drawn on; the rest is the gap.
        painter.drawText(QRectF(0, 0, kGlyphSize, kGlyphSize), Qt::AlignCenter, QString(QChar(glyph_)));
        painter.end();
        icon.addPixmap(pixmap);
    }
    setIcon(icon);
}

}  // namespace idealoom
