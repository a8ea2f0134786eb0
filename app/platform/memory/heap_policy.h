#pragma once

namespace idealoom::platform {

// Keeps the allocator from holding on to what large work frees. By default glibc raises its
// threshold for mapping a block of its own each time such a block is freed, up to 32 MiB, so
// that after one large map was read or imported its blocks of that size stay in the heaps, and
// pages pinned among them stay resident after the work is over. Called once, early in the process.
void keepLargeBlocksOutOfTheHeaps();

}  // namespace idealoom::platform
