#pragma once

#include <QChar>
#include <QColor>
#include <QFont>
#include <QIcon>

class QWidget;

namespace idealoom {

namespace platform {
struct ColorScheme;
}

// The theme's colour roles for a widget: the scheme that the program's seed gives for the
// brightness of the widget's palette, so that panels can use roles the palette lacks
// (primary container, outline variant, the surface ladder). Read from the text colour.
const platform::ColorScheme& chromeScheme(const QWidget* widget);

// The Material Icons font at a pixel size.
QFont materialIconFont(int pixelSize);

// One Material Icons glyph (by code point) as an icon in a colour, square, `pixelSize` wide.
QIcon glyphIcon(char16_t codePoint, const QColor& color, int pixelSize);

// Code points of the Material Icons font used by the chrome and panels.
namespace glyphs {
inline constexpr char16_t openInFull = 0xF1CE;
inline constexpr char16_t closeFullscreen = 0xF1CF;
inline constexpr char16_t close = 0xE5CD;
inline constexpr char16_t clear = 0xE14C;
inline constexpr char16_t block = 0xE14B;
inline constexpr char16_t infoOutline = 0xE88F;
inline constexpr char16_t autoAwesome = 0xE65F;
inline constexpr char16_t openInNew = 0xE89E;
inline constexpr char16_t insertEmoticon = 0xE24E;
}  // namespace glyphs

}  // namespace idealoom
