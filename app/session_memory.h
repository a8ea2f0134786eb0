#pragma once

namespace idealoom {
namespace platform {
class StateScope;
}

// Drops every holder of what the unlocked session decrypted (maps and their histories, the map
// list, chat threads, search texts and indexes, the AI settings with their API key and what is
// built from them), then overwrites what the allocator keeps of the freed memory. Call once nothing
// shown any longer watches or points into those holders: after a lock, when the unlocked shell and
// the screens above the gate are gone. The next unlock builds them afresh.
void forgetUnlockedSession(platform::StateScope& scope);

}  // namespace idealoom
