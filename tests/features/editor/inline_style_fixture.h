/*
 * Gives the editor tests readable QString values in failure messages and a palette for each theme.
 */
#pragma once

#include <QColor>
#include <QPalette>
#include <QString>
#include <ostream>

// Stands in the global namespace because QString does, which is how GoogleTest finds it. The
// quotes make empty text and outer blanks visible.
inline void PrintTo(const QString& text, std::ostream* os) { *os << '"' << text.toStdString() << '"'; }

namespace idealoom::testing {

// Light and dark palettes close to the program's themes, for screenshots of both.
inline QPalette themePalette(bool dark) {
    QPalette palette;
    const QColor surface = dark ? QColor(0x11, 0x13, 0x18) : QColor(0xF9, 0xF9, 0xFF);
    const QColor onSurface = dark ? QColor(0xE2, 0xE2, 0xE9) : QColor(0x19, 0x1C, 0x20);
    const QColor primary = dark ? QColor(0xA8, 0xC8, 0xFF) : QColor(0x2B, 0x5E, 0xA7);
    const QColor outline = dark ? QColor(0x8D, 0x91, 0x99) : QColor(0x73, 0x77, 0x7F);
    for (auto role : {QPalette::Window, QPalette::Base, QPalette::Button, QPalette::AlternateBase})
        palette.setColor(role, surface);
    for (auto role : {QPalette::WindowText, QPalette::Text, QPalette::ButtonText})
        palette.setColor(role, onSurface);
    palette.setColor(QPalette::PlaceholderText, outline);
    palette.setColor(QPalette::Mid, outline);
    palette.setColor(QPalette::Highlight, primary);
    // The dark theme's highlight is pale and needs dark text on it, while the light theme's is a
    // strong blue that takes white.
    palette.setColor(QPalette::HighlightedText, dark ? QColor(0x00, 0x2F, 0x65) : QColor(Qt::white));
    return palette;
}

}  // namespace idealoom::testing
