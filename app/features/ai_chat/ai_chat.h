#pragma once

// What the AI chat feature offers the rest of the program:
// - modelActivityProvider(), appShutdownProvider(): what a local model is doing now and whether the
//   program is closing, with ModelActivityOverlay to show both above every page;
// - closeAfterFreeingModel(QuitActions, scope): the quit sequence that frees the local model first;
// - aiSettingsProvider(): the stored AI settings (creating it starts loading them).

#include "features/ai_chat/session/model_activity.h"
#include "features/ai_chat/session/model_activity_overlay.h"
#include "features/ai_chat/session/ai_settings_provider.h"
#include "features/ai_chat/session/model_unloading.h"
