#pragma once

#include "platform/theme/color_scheme.h"

#include <QFont>
#include <QPalette>
#include <QString>

namespace idealoom::platform {

// The program's look for Qt widgets, from a colour scheme. ThemeController::apply installs both.
//
// Hooks the style sheet offers to the screens (set them before the widget is first shown, or
// call style()->polish(widget) after changing a property):
//   QPushButton property "variant": "filled" (primary), "tonal" (secondary container),
//       "outlined" (the default when unset), "text" (no container).
//   QPushButton / QToolButton property "destructive" = true: filled with the error colour
//       (with variant "text" or "outlined": error-coloured text and outline instead).
//   QToolButton: a quiet icon button; property "variant" = "filled" | "tonal" as for buttons.
//   QLineEdit / QTextEdit / QPlainTextEdit property "error" = true: the field's border in the
//       error colour (pair it with a caption label in textColor "error").
//   QLabel property "textStyle": "headline", "title", "titleSmall", "label" (semi-bold, e.g.
//       section headers), "caption" (small, onSurfaceVariant); property "textColor": "primary",
//       "error", "muted" (onSurfaceVariant).
//   objectName "overlay_scrim": the dimming layer under a dialog (scrim at 32 %).
//   objectName "modal_dialog": a dialog surface (surface container high, 28 px corners).
//   objectName "bottom_sheet": a sheet surface (surface container low, rounded top corners).
//   objectName "notice": a short notice (inverse surface and text; its buttons in inverse primary).
//   objectName "card": a panel inside a screen (surface container low, 12 px corners).
//   QFrame property "tone" = "info" | "error": a tinted message box (secondary or error container).
// Plain QWidgets paint a style sheet background only with Qt::WA_StyledBackground set.
QPalette paletteFor(const ColorScheme& scheme);

// textScale (the effective text factor) scales paddings, corner radii and the text styles above,
// so controls keep their proportions around larger text; the text styles are sized relative to
// bodyPointSize, the unscaled application font's size.
QString styleSheetFor(const ColorScheme& scheme, double textScale, double bodyPointSize = 10.0);

// The font of the text style "titleSmall" or "caption" for `body`, the application's (scaled)
// font: what the sheet gives a label with that style. For a label repeated many times over (a
// library card's), whose restyle costs twice as much when the sheet sets its font.
enum class TextStyle { titleSmall, caption };
QFont textStyleFont(TextStyle style, const QFont& body);

}  // namespace idealoom::platform
