#pragma once

// Models mark formulas in several ways; these helpers find them and bring them into the one form
// that the math layer reads.

#include <QRegularExpression>
#include <QString>

namespace idealoom {

// One math span of any of the four delimiter forms; used to keep formulas intact across conversions.
const QRegularExpression& mathSpanPattern();

// Doubled backslashes before math delimiters become single; "\(" spans over several lines become
// display spans.
QString normalizeMathMarkdownForRenderer(const QString& text);

// Trims one formula, reads `array` as `matrix` and wraps bare multi-line formulas in `aligned`.
QString normalizeLatexForRenderer(const QString& tex);

}  // namespace idealoom
