#pragma once

#include <QColor>
#include <QToolButton>
#include <optional>

namespace idealoom::chat_screen_internal {

// A flat icon button whose glyph follows the theme's text colour, or a colour the caller keeps.
class GlyphButton : public QToolButton {
public:
    GlyphButton(const QString& key, char16_t glyphCode, const QString& tooltip, int pixelSize,
                QWidget* parent);

    void setGlyphColor(std::optional<QColor> color);

protected:
    void changeEvent(QEvent* event) override;

private:
    void repaintGlyph();

    char16_t glyph_;
    int pixelSize_;
    std::optional<QColor> color_;
};

}  // namespace idealoom::chat_screen_internal
