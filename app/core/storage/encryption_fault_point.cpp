#include "core/storage/encryption_fault_point.h"

namespace idealoom {
namespace {

std::function<void(std::string_view)>& installedHook() {
    static std::function<void(std::string_view)> hook;
    return hook;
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
