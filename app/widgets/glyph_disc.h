#pragma once

#include <QString>
#include <QWidget>

namespace idealoom {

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
