#pragma once

#include <QWidget>

namespace idealoom {

// Centred over a sheet without nodes: a pointing hand over "Tap a node to select it" and, smaller,
// "Double-tap to rename · Drag to reposition". It lets the pointer through. `empty_sheet_hint`.
class EmptySheetHint : public QWidget {
    Q_OBJECT
public:
    explicit EmptySheetHint(QWidget* parent = nullptr);
};

}  // namespace idealoom
