#pragma once

// What the update feature offers: detectInstallSource() (how the running copy was installed),
// maybePromptForUpdate() (check the release feed and offer a newer version), the update
// service with its holders, and AboutTab, the settings screen's About tab.

#include "features/update/about_tab.h"
#include "features/update/install_source.h"
#include "features/update/update_prompt.h"
#include "features/update/update_service.h"
