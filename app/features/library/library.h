#pragma once

// What the library feature offers the root view: LibraryScreen, the first screen of the unlocked
// program (the stored maps, and creating, importing, renaming, deleting and exporting them).

#include "features/library/library_screen.h"
