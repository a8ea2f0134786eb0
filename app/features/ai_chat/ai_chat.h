#pragma once

// What the AI chat feature offers the rest of the program:
// - modelActivityProvider(), appShutdownProvider(): what a local model is doing now and whether the
//   program is closing, with ModelActivityOverlay to show both above every page;
// - closeAfterFreeingModel(QuitActions, scope): the quit sequence that frees the local model first;
// - aiSettingsProvider(): the stored AI settings (creating it starts loading them);
// - AiWaitingRow and AiFailureCard: how every AI dialog shows a running and a failed request.

#include "features/ai_chat/model_activity.h"
#include "features/ai_chat/model_activity_overlay.h"
#include "features/ai_chat/models/ai_settings_provider.h"
#include "features/ai_chat/runtime/model_unloading.h"
#include "features/ai_chat/ui/ai_run_status.h"
