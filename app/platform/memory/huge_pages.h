#pragma once

#include <cstddef>

namespace idealoom::platform {

// The size of one huge page where the system has them (2 MiB on x86-64 Linux).
inline constexpr std::size_t hugePageSize = std::size_t(2) << 20;

// Asks the system to back the whole huge pages inside [data, data + size) with huge pages. Fresh
// memory costs a page fault per 4 KiB at first touch; for buffers of many megabytes that is about
// as long as filling them. A hint only: nothing happens where the system does not give them.
void preferHugePages(void* data, std::size_t size);

// Gives the whole pages inside [data, data + size) back to the system: they read as zeros after.
// For a large buffer read once from front to back, so that what is behind the reading stops
// counting. Nothing happens where the system cannot do it.
void releasePages(void* data, std::size_t size);

}  // namespace idealoom::platform
