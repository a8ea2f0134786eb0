#pragma once

namespace idealoom::platform {

// Keeps the allocator from holding on to what large work frees. By default glibc raises its
// threshold for mapping a block of its own each time such a block is freed, up to 32 MiB, so
// that after one large map was read or imported its blocks of that size stay in the heaps, and
// pages pinned among them stay resident after the work is over. Called once, early in the process.
void keepLargeBlocksOutOfTheHeaps();

// Gives the heaps' free pages back to the system a second after the last call, on a worker: once
// large work has let go of its memory and the program is quiet. glibc keeps what a thread frees
// in that thread's heap, among blocks still in use, until a trim: after a rename that places a
// 100,000-node sheet again, some 60 MB that nothing used stayed resident. Calls from the
// interface thread only; those within the second make one trim.
void trimHeapsWhenQuiet();

}  // namespace idealoom::platform
