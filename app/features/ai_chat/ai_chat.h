#pragma once

// What the AI chat feature offers the rest of the program:
// - modelActivityProvider(), appShutdownProvider(): what a local model is doing now and whether the
//   program is closing, with ModelActivityOverlay to show both above every page;
// - closeAfterFreeingModel(QuitActions, scope): the quit sequence that frees the local model first;
// - aiSettingsProvider(): the stored AI settings (creating it starts loading them);
// - AiWaitingRow and AiFailureCard: how every AI dialog shows a running and a failed request;
// - the connection test, the downloads sheet, the request service and the runtime clients
//   that the settings screen drives.

#include "features/ai_chat/session/model_activity.h"
#include "features/ai_chat/session/model_activity_overlay.h"
#include "features/ai_chat/session/ai_settings_provider.h"
#include "features/ai_chat/session/model_unloading.h"
#include "features/ai_chat/diagnostics/connection_diagnostics_card.h"
#include "features/ai_chat/diagnostics/llm_diagnostics.h"
#include "features/ai_chat/downloads/downloads_sheet.h"
#include "features/ai_chat/downloads/model_download_provider.h"
#include "features/ai_chat/models/ai_settings.h"
#include "features/ai_chat/models/known_providers.h"
#include "features/ai_chat/models/model_registry.h"
#include "features/ai_chat/requests/ai_service.h"
#include "features/ai_chat/requests/ai_service_provider.h"
#include "features/ai_chat/runtime/ai_error_text.h"
#include "features/ai_chat/runtime/local_runtime_provisioner.h"
#include "features/ai_chat/runtime/runtime_clients.h"
#include "features/ai_chat/runtime/runtime_error_card.h"
#include "features/ai_chat/ui/ai_run_status.h"
#include "features/ai_chat/models/ai_feature.h"
#include "features/ai_chat/models/map_edit.h"
#include "features/ai_chat/models/model_strategy.h"
#include "features/ai_chat/models/node_ai_context.h"
#include "features/ai_chat/requests/map_edit_applier.h"
#include "features/ai_chat/requests/map_edit_run.h"
#include "features/ai_chat/strategy_choice/model_strategy_provider.h"
#include "features/ai_chat/chat/chat_screen.h"
