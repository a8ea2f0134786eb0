#pragma once

// What the update feature offers: detectInstallSource(), how the running copy was installed and
// so whether the program may update itself.

#include "features/update/install_source.h"
