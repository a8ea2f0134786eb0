#pragma once

// What the library feature offers the root view: makeLibraryScreen(parent), the first screen of the
// unlocked program (the stored maps, and creating, importing, renaming, deleting and exporting
// them).

class QWidget;

namespace idealoom {

QWidget* makeLibraryScreen(QWidget* parent);

}  // namespace idealoom
