/*
 * Gives the kernel advice about the whole pages inside a buffer, on Linux only, by rounding the
 * start up and the end down to page boundaries.
 */
#include "platform/memory/huge_pages.h"

#include <QtGlobal>
#include <cstdint>

#ifdef Q_OS_LINUX
#include <sys/mman.h>
#include <unistd.h>
#endif

namespace idealoom::platform {

void preferHugePages(void* data, std::size_t size) {
#ifdef Q_OS_LINUX
    const auto first = reinterpret_cast<std::uintptr_t>(data);
    // With data at 3 MiB and a size of 6 MiB, this advises 4 to 8 MiB, two huge pages; with a size
    // of 2 MiB both ends fall on 4 MiB and nothing is advised.
    const std::uintptr_t start = (first + hugePageSize - 1) & ~std::uintptr_t(hugePageSize - 1);
    const std::uintptr_t end = (first + size) & ~std::uintptr_t(hugePageSize - 1);
    if (end > start)
        madvise(reinterpret_cast<void*>(start), end - start, MADV_HUGEPAGE);
#else
    Q_UNUSED(data);
    Q_UNUSED(size);
#endif
}

void releasePages(void* data, std::size_t size) {
#ifdef Q_OS_LINUX
    const auto page = static_cast<std::uintptr_t>(sysconf(_SC_PAGESIZE));
    const auto first = reinterpret_cast<std::uintptr_t>(data);
    // Rounding inward is essential here, since this advice discards contents: a neighbour's bytes
    // on a shared page would be lost.
    const std::uintptr_t start = (first + page - 1) & ~(page - 1);
    const std::uintptr_t end = (first + size) & ~(page - 1);
    if (end > start)
        madvise(reinterpret_cast<void*>(start), end - start, MADV_DONTNEED);
#else
    Q_UNUSED(data);
    Q_UNUSED(size);
#endif
}

}  // namespace idealoom::platform
