#pragma once

class QWidget;

namespace idealoom::platform {

// Moves focus to the next (or previous) focusable widget inside `root`, wrapping around, so
// that Tab never leaves a modal overlay; focuses `root` itself when it holds nothing focusable.
void cycleFocusWithin(QWidget* root, bool next);

// Gives focus to `preferred` when it lies inside `root`, else to the first focusable widget
// inside `root`, else to `root`.
void focusInto(QWidget* root, QWidget* preferred = nullptr);

}  // namespace idealoom::platform
