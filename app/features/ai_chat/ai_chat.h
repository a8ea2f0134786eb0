#pragma once

// What the AI chat feature offers the rest of the program:
// - modelActivityProvider(), appShutdownProvider(): what a local model is doing now and whether the
//   program is closing, with ModelActivityOverlay to show both above every page;
// - closeAfterFreeingModel(QuitActions, scope): the quit sequence that frees the local model first;
// - aiSettingsProvider(): the stored AI settings (creating it starts loading them);
// - AiWaitingRow and AiFailureCard: how every AI dialog shows a running and a failed request;
// - the connection test, the downloads sheet, the request service and the runtime clients
//   that the settings screen drives.

#include "ai/diagnostics/llm_diagnostics.h"
#include "ai/downloads/model_download_provider.h"
#include "ai/messages/ai_error_text.h"
#include "ai/models/ai_feature.h"
#include "ai/models/ai_settings.h"
#include "ai/models/known_providers.h"
#include "ai/models/map_edit.h"
#include "ai/models/model_registry.h"
#include "ai/models/node_ai_context.h"
#include "ai/provisioning/local_runtime_provisioner.h"
#include "ai/requests/ai_service.h"
#include "ai/requests/ai_service_provider.h"
#include "ai/requests/map_edit_applier.h"
#include "ai/requests/map_edit_run.h"
#include "ai/runtime/runtime_clients.h"
#include "ai/session/ai_settings_provider.h"
#include "ai/session/model_activity.h"
#include "ai/session/model_unloading.h"
#include "ai/strategies/model_strategy.h"
#include "ai/strategy_choice/model_strategy_provider.h"
#include "ai/ui/ai_run_status.h"
#include "ai/ui/connection_diagnostics_card.h"
#include "ai/ui/downloads_sheet.h"
#include "ai/ui/model_activity_overlay.h"
#include "ai/ui/runtime_error_card.h"
#include "features/ai_chat/chat/chat_screen.h"
