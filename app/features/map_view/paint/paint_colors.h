#pragma once

#include <QColor>

namespace idealoom {

// The colour with its alpha scaled by `opacity` (0 to 1).
inline QColor withOpacity(QColor color, qreal opacity) {
    color.setAlphaF(static_cast<float>(color.alphaF() * opacity));
    return color;
}

// A style colour that may be unset, with the theme's colour standing in.
inline QColor orFallback(const QColor& color, const QColor& fallback) {
    return color.isValid() ? color : fallback;
}

}  // namespace idealoom
