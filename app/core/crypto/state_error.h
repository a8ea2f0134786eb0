#pragma once

#include <stdexcept>

namespace idealoom {

// Misuse of the locked/unlocked state (a destroyed key read, the settings codec used while locked).
// Carries one of the fixed texts; it is a programming error, not a user-facing failure.
class StateError : public std::logic_error {
public:
    using std::logic_error::logic_error;
};

}  // namespace idealoom
