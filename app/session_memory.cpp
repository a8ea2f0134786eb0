/*
 * Makes a state scope forget the providers of the unlocked session one by one, dependents before
 * what they are built on, and finishes by scrubbing the memory this released.
 */
#include "session_memory.h"

#include "ai/diagnostics/llm_diagnostics.h"
#include "ai/requests/ai_service_provider.h"
#include "ai/session/ai_settings_provider.h"
#include "ai/strategy_choice/model_strategy_provider.h"
#include "core/crypto/secure_memory.h"
#include "document/commands/command_stack_provider.h"
#include "document/library_provider.h"
#include "document/map_state.h"
#include "features/ai_chat/ai_chat.h"
#include "features/embeddings/embeddings.h"
#include "platform/state/state_scope.h"

namespace idealoom {

// A new provider that holds decrypted data has to be listed here too, ahead of the providers it is
// built on.
void forgetUnlockedSession(platform::StateScope& scope) {
    // Those built on others go first.
    scope.forget(llmDiagnosticsProvider);
    scope.forget(chatProvider);
    scope.forget(modelStrategyProvider);
    scope.forget(aiServiceProvider);
    scope.forget(aiSettingsProvider);
    scope.forget(semanticSearchFamilyProvider);
    scope.forget(embeddingTaskProvider);
    scope.forget(commandStackFamilyProvider);
    scope.forget(pendingAiBatchProvider);
    scope.forget(pendingContributionsProvider);
    scope.forget(pendingNodesProvider);
    scope.forget(aiContributionsForNodeProvider);
    scope.forget(nodeHasAiContributionsProvider);
    scope.forget(aiBadgedNodeIdsProvider);
    scope.forget(paintedNodeSizesProvider);
    scope.forget(mapDataProvider);
    scope.forget(mapsListProvider);
    // Has to stay last: it works on memory that is already freed, so whatever was released after
    // it would be missed.
    crypto::scrubFreedMemory();
}

}  // namespace idealoom
