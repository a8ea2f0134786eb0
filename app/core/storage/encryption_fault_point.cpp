/*
 * Keeps one hook, set through setHook, that encryptionFaultPoint calls with the step's name. What
 * the hook throws passes on to the code that reached the point; without a hook nothing happens.
 */
#include "core/storage/encryption_fault_point.h"

#include "platform/state/provider.h"

namespace idealoom {
namespace {

const platform::Provider<std::function<void(std::string_view)>> encryptionFaultHook;

std::function<void(std::string_view)>& installedHook() {
    return encryptionFaultHook();
}

}  // namespace

void encryptionFaultPoint(std::string_view step) {
    if (installedHook())
        installedHook()(step);
}

namespace encryption_fault_testing {
void setHook(std::function<void(std::string_view)> hook) {
    installedHook() = std::move(hook);
}
}  // namespace encryption_fault_testing

}  // namespace idealoom
