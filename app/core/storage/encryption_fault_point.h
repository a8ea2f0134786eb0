#pragma once

#include <functional>
#include <string_view>

namespace idealoom {

// A named point between two file steps of the first encryption, the re-keying, the passphrase
// change and the relocation. In the program it does nothing; a test installs a hook that throws
// at a chosen point, which leaves the files exactly as a crash there would.
void encryptionFaultPoint(std::string_view step);

namespace encryption_fault_testing {
// Called with the step's name at every point; an empty hook removes it.
void setHook(std::function<void(std::string_view step)> hook);
}  // namespace encryption_fault_testing

}  // namespace idealoom
