#pragma once

#include <QPushButton>

namespace idealoom {

// A push button with a Material Icons glyph as its icon, drawn in the button's own text colour
// and drawn again whenever the theme changes that colour.
class GlyphButton : public QPushButton {
    Q_OBJECT
public:
    GlyphButton(char16_t glyph, const QString& text, QWidget* parent = nullptr);

protected:
    void changeEvent(QEvent* event) override;

private:
    void paintGlyph();

    char16_t glyph_;
};

}  // namespace idealoom
