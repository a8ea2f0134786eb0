#pragma once

#include <QString>
#include <QWidget>

class QPainter;

namespace idealoom {

// Paints what GlyphDisc shows into `disc`, in the colours of the scheme that `colours` shows;
// for a widget that draws the disc itself instead of carrying one more child to restyle.
void paintGlyphDisc(QPainter& painter, const QRect& disc, const QString& glyph, int glyphPixels,
                    const QWidget* colours);

// One icon-font glyph (a code point or a ligature) centred on a round tonal disc in the primary
// container colours of the current scheme.
class GlyphDisc : public QWidget {
public:
    GlyphDisc(QString glyph, int diameter, int glyphPixels, QWidget* parent);

protected:
    void paintEvent(QPaintEvent* event) override;

private:
    QString glyph_;
    int glyphPixels_;
};

}  // namespace idealoom
