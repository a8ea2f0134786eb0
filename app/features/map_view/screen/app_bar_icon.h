#pragma once

#include <QColor>
#include <QIcon>

namespace idealoom {

// A Material Icons glyph as a tool-button icon: the colour when enabled, the same colour at 38 %
// when disabled, so a switched-off action reads as off on light and dark themes alike.
QIcon appBarIcon(char16_t codePoint, const QColor& color, int pixelSize);

}  // namespace idealoom
