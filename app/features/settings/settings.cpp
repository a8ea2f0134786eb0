/*
 * Creates the settings page without a parent; the caller must take ownership.
 */
#include "features/settings/settings.h"

#include "features/settings/settings_screen.h"

namespace idealoom {

QWidget* makeSettingsScreen(bool runDiagnosticsOnOpen) {
    return new SettingsScreen(runDiagnosticsOnOpen);
}

}  // namespace idealoom
