#include "widgets/glyph_disc.h"

#include <QPainter>

#include "widgets/dialog_chrome_style.h"
#include "platform/theme/color_scheme.h"
#include "platform/ui/icon_font.h"

namespace idealoom {

GlyphDisc::GlyphDisc(QString glyph, int diameter, int glyphPixels, QWidget* parent)
    : QWidget(parent), glyph_(std::move(glyph)), glyphPixels_(glyphPixels) {
    setFixedSize(diameter, diameter);
}

void GlyphDisc::paintEvent(QPaintEvent*) {
    const auto& scheme = chromeScheme(this);
    QPainter painter(this);
    painter.setRenderHint(QPainter::Antialiasing);
    painter.setPen(Qt::NoPen);
    painter.setBrush(scheme.primaryContainer);
    painter.drawEllipse(QRectF(rect()));
    painter.setFont(platform::iconFont(glyphPixels_));
    painter.setPen(scheme.onPrimaryContainer);
    painter.drawText(rect(), Qt::AlignCenter, glyph_);
}

}  // namespace idealoom
