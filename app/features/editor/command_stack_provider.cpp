/*
 * Makes a command history for a map id when its holder is first created and records the id, so
 * that clearAll, registered for connection replacement, can empty every live history.
 */
#include "features/editor/command_stack_provider.h"

#include "core/storage/database_holder.h"
#include "features/editor/connection_replacement.h"

namespace idealoom {

CommandStackFamily::CommandStackFamily()
    : Family([this](const QString& mapId) {
          keys_.insert(mapId);
          return std::make_unique<CommandStackHolder>();
      }) {}

void CommandStackFamily::clearAll() {
    for (const QString& key : keys_) {
        // Checked first so that get is not asked for a holder that no longer exists.
        if (contains(key))
            get(key).stack().clear();
    }
}

const platform::Provider<CommandStackFamily> commandStackFamilyProvider{[](platform::StateScope& scope) {
    auto family = std::make_unique<CommandStackFamily>();
    CommandStackFamily* histories = family.get();
    onConnectionReplaced(scope, histories->watchContext(), [histories] { histories->clearAll(); });
    return family;
}};

}  // namespace idealoom
