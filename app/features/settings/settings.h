#pragma once

// What the settings feature offers: the display settings, themeModeProvider() and
// uiTextScaleProvider(), applied at once and stored in the settings file; and SettingsScreen, the
// settings page (opened through the routes).

#include "features/settings/display_settings.h"
#include "features/settings/settings_screen.h"
