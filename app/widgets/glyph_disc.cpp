/*
 * Paints a glyph centred on a filled circle. The free function does all the drawing, and the
 * widget only fixes its size and passes its own rectangle and itself as the source of colours,
 * which are read at every paint and not stored.
 */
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

void paintGlyphDisc(QPainter& painter, const QRect& disc, const QString& glyph, int glyphPixels,
                    const QWidget* colours) {
    const auto& scheme = chromeScheme(colours);
    // The painter may be in use by another widget, so its pen, brush, font and hints are put back
    // afterwards.
    painter.save();
    painter.setRenderHint(QPainter::Antialiasing);
    painter.setPen(Qt::NoPen);
    painter.setBrush(scheme.primaryContainer);
    painter.drawEllipse(QRectF(disc));
    painter.setFont(platform::iconFont(glyphPixels));
    painter.setPen(scheme.onPrimaryContainer);
    painter.drawText(disc, Qt::AlignCenter, glyph);
    painter.restore();
}

void GlyphDisc::paintEvent(QPaintEvent*) {
    QPainter painter(this);
    paintGlyphDisc(painter, rect(), glyph_, glyphPixels_, this);
}

}  // namespace idealoom
