#pragma once

#include <QColor>
#include <QList>
#include <QString>
#include <optional>
#include <qcoro/qcorotask.h>

namespace idealoom {

namespace platform {
class OverlayHost;
}

enum class ColorPickerDialogAction { apply, cancel, reset };

struct ColorPickerDialogResult {
    ColorPickerDialogAction action = ColorPickerDialogAction::cancel;
    std::optional<QString> hex;  // apply only: "#" and six upper-case digits

    bool operator==(const ColorPickerDialogResult&) const = default;
};

// The twenty colours of the picker in order: the Material 500 shades from red to blue grey,
// then black.
const QList<QColor>& colorPickerPalette();
// The palette's blue, where the picker starts when the current colour cannot be read.
QColor colorPickerDefaultColor();

// Picks one colour of the palette in a dialog titled "<label> color" (`color_picker`), with
// "Default" (reset), "Cancel" and "Apply". Closing it any other way is cancel.
QCoro::Task<ColorPickerDialogResult> showColorPickerDialog(platform::OverlayHost* host,
                                                           std::optional<QString> current, QString label);

}  // namespace idealoom
