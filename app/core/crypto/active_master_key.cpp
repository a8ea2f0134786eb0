#include "core/crypto/active_master_key.h"

#include "core/crypto/secure_memory.h"
#include "platform/state/provider.h"

namespace idealoom {
namespace {

// In the scope, so that a reset locks the program again.
const platform::Provider<std::shared_ptr<MasterKey>> heldMasterKey;

std::shared_ptr<MasterKey>& slot() {
    return heldMasterKey();
}

}  // namespace

std::shared_ptr<MasterKey> ActiveMasterKey::current() {
    return slot();
}

void ActiveMasterKey::set(std::shared_ptr<MasterKey> key) {
    auto& held = slot();
    if (held && held != key)
        held->destroy();
    held = std::move(key);
    // A dump of an unlocked process would hold the key: SQLCipher's copies are beyond our reach.
    crypto::setProcessDumpable(!held);
}

void ActiveMasterKey::clear() {
    auto& held = slot();
    if (held)
        held->destroy();
    held.reset();
    crypto::setProcessDumpable(true);
}

bool ActiveMasterKey::isUnlocked() {
    const auto& held = slot();
    return held && !held->destroyed();
}

}  // namespace idealoom
