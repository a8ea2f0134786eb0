#pragma once

// What the settings feature offers: the display settings, themeModeProvider() and
// uiTextScaleProvider(), applied at once and stored in the settings file; and
// makeSettingsScreen(runDiagnosticsOnOpen), the settings page, for the program's settings route to
// build.

#include "features/settings/display_settings.h"

class QWidget;

namespace idealoom {

QWidget* makeSettingsScreen(bool runDiagnosticsOnOpen);

}  // namespace idealoom
