#pragma once

#include <memory>

#include "core/crypto/master_key.h"

namespace idealoom {

// The one slot that holds the master key while the session is unlocked; it lives in the program's
// state scope, so a reset of the scope locks. The database connection and the settings codec take
// the key from here when they need it. While it holds a key the process is not dumpable (no core
// dump, no debugger attachment by other processes). Interface thread only.
class ActiveMasterKey {
public:
    ActiveMasterKey() = delete;

    // The held key, or null while locked.
    static std::shared_ptr<MasterKey> current();
    // Puts `key` into the slot. A different key held before is destroyed: the slot is the only
    // place a key may live, so a replaced key must not linger in memory.
    static void set(std::shared_ptr<MasterKey> key);
    // Destroys the held key, if any, and empties the slot.
    static void clear();
    static bool isUnlocked();
};

}  // namespace idealoom
