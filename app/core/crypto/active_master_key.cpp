#include "core/crypto/active_master_key.h"

namespace idealoom {
namespace {

std::shared_ptr<MasterKey>& slot() {
    static std::shared_ptr<MasterKey> held;
    return held;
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
}

void ActiveMasterKey::clear() {
    auto& held = slot();
    if (held)
        held->destroy();
    held.reset();
}

bool ActiveMasterKey::isUnlocked() {
    const auto& held = slot();
    return held && !held->destroyed();
}

}  // namespace idealoom
