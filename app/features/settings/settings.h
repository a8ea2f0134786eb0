#pragma once

// What the settings feature offers: the display settings, themeModeProvider() and
// uiTextScaleProvider(), applied at once and stored in the settings file.

#include "features/settings/display_settings.h"
