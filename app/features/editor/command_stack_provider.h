#pragma once

#include <QString>

#include "features/editor/command_stack.h"
#include "platform/state/family.h"
#include "platform/state/provider.h"
#include "platform/state/state_holder.h"

namespace idealoom {

// One history per map id, kept for the whole run (through closing and reopening the map); a
// disposed holder clears its stack.
class CommandStackHolder : public platform::StateHolderBase {
public:
    CommandStackHolder() {
        onDispose([this] { stack_.clear(); });
    }
    CommandStack& stack() { return stack_; }

private:
    CommandStack stack_;
};

using CommandStackFamily = platform::Family<QString, CommandStackHolder>;

inline const platform::Provider<CommandStackFamily> commandStackFamilyProvider{[] {
    return std::make_unique<CommandStackFamily>([](const QString&) { return std::make_unique<CommandStackHolder>(); });
}};

inline CommandStack& commandStackProvider(const QString& mapId) {
    return commandStackFamilyProvider().get(mapId).stack();
}

}  // namespace idealoom
