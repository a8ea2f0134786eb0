#include "platform/memory/heap_policy.h"

#include <QtGlobal>

#ifdef Q_OS_LINUX
#include <malloc.h>
#endif

namespace idealoom::platform {

namespace {
// glibc's own starting values, kept fixed from here on.
constexpr int kMapBlocksFrom = 128 * 1024;
constexpr int kTrimTopAbove = 128 * 1024;
}  // namespace

void keepLargeBlocksOutOfTheHeaps() {
#ifdef Q_OS_LINUX
    mallopt(M_MMAP_THRESHOLD, kMapBlocksFrom);
    mallopt(M_TRIM_THRESHOLD, kTrimTopAbove);
#endif
}

}  // namespace idealoom::platform
