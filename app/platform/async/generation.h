#pragma once

#include <cstdint>

namespace idealoom::platform {

// Tells a long run whether it is still the latest one: each start (and each cancel) takes a new
// ticket, and a run whose ticket is no longer current stops without touching state.
class Generation {
public:
    using Ticket = std::uint64_t;

    Ticket next() { return ++current_; }
    Ticket current() const { return current_; }
    bool isCurrent(Ticket ticket) const { return ticket == current_; }

private:
    Ticket current_ = 0;
};

}  // namespace idealoom::platform
