/*
 * Draws a font glyph as the icon of a flat tool button and draws it again when its colour or the
 * palette changes.
 */
#include "features/ai_chat/chat/glyph_button.h"

#include <QEvent>

#include "platform/theme/color_scheme.h"
#include "widgets/dialog_chrome_style.h"

namespace idealoom::chat_screen_internal {

GlyphButton::GlyphButton(const QString& key, char16_t glyphCode, const QString& tooltip, int pixelSize,
                         QWidget* parent)
    : QToolButton(parent), glyph_(glyphCode), pixelSize_(pixelSize) {
    setObjectName(key);
    setToolTip(tooltip);
    setAccessibleName(tooltip);
    setAutoRaise(true);
    setCursor(Qt::PointingHandCursor);
    setIconSize(QSize(pixelSize, pixelSize));
    repaintGlyph();
}

void GlyphButton::setGlyphColor(std::optional<QColor> color) {
    color_ = std::move(color);
    repaintGlyph();
}

void GlyphButton::changeEvent(QEvent* event) {
    QToolButton::changeEvent(event);
    // The colour is fixed when the icon is made, so a new palette needs a new icon.
    if (event->type() == QEvent::PaletteChange)
        repaintGlyph();
}

void GlyphButton::repaintGlyph() {
    // A colour that was set wins over the theme's; passing none to setGlyphColor() returns to the
    // theme.
    setIcon(glyphIcon(glyph_, color_.value_or(chromeScheme(this).onSurface), pixelSize_));
}

}  // namespace idealoom::chat_screen_internal
