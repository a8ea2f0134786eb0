/*
 * Makes the library screen and hands it out as a plain QWidget.
 */
#include "features/library/library.h"

#include "features/library/library_screen.h"

namespace idealoom {

QWidget* makeLibraryScreen(QWidget* parent) {
    return new LibraryScreen(parent);
}

}  // namespace idealoom
