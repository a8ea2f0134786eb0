#pragma once

#include <QColor>
#include <QString>
#include <QStringView>
#include <optional>

namespace idealoom {

// Colours are kept as the texts that came in; these two helpers are the one reading and the one
// writing of such a text. Every "#" is ignored; six hex digits are opaque RRGGBB, eight are
// AARRGGBB, either case; anything else is no colour and the caller uses its own fallback.
std::optional<QColor> parseColorText(QStringView text);

// "#" and six upper-case digits, alpha dropped: the form the colour picker writes.
QString colorText(const QColor& color);

}  // namespace idealoom
