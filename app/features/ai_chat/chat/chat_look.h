#pragma once

// What the parts of the chat screen share of their look: their icon glyphs and a muted colour.

#include <QColor>

namespace idealoom::chat_screen_internal {

// Material Icons code points of the chat screen.
namespace glyph {
inline constexpr char16_t back = 0xE5C4;
inline constexpr char16_t sweep = 0xF0FF;  // cleaning_services
inline constexpr char16_t send = 0xE163;
inline constexpr char16_t stop = 0xE047;
inline constexpr char16_t textColor = 0xE23C;  // format_color_text
inline constexpr char16_t copy = 0xE14D;
inline constexpr char16_t remove = 0xE872;
inline constexpr char16_t expandLess = 0xE5CE;
inline constexpr char16_t expandMore = 0xE5CF;
}  // namespace glyph

inline QColor withAlpha(QColor color, int alpha) {
    color.setAlpha(alpha);
    return color;
}

}  // namespace idealoom::chat_screen_internal
