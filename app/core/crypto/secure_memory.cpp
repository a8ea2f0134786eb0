#include "core/crypto/secure_memory.h"

#include <malloc.h>
#include <openssl/crypto.h>
#include <sys/mman.h>
#include <sys/prctl.h>
#include <unistd.h>

#include <alloca.h>
#include <QThreadPool>
#include <array>
#include <cstdlib>

namespace idealoom::crypto {
namespace {

bool& dumpsForbiddenForGood() {
    // Outside the state scope: a forbidden dump stays forbidden for the life of the process.
    static bool forbidden = false;
    return forbidden;
}

// What glibc writes over freed blocks (and, negated, over fresh ones).
constexpr int kFreedMemoryFill = 0xa5;

std::size_t pageRounded(std::size_t size) {
    static const std::size_t page = static_cast<std::size_t>(::sysconf(_SC_PAGESIZE));
    return (size + page - 1) / page * page;
}

}  // namespace

void* allocateSecure(std::size_t size) {
    const std::size_t length = pageRounded(size == 0 ? 1 : size);
    void* pages = ::mmap(nullptr, length, PROT_READ | PROT_WRITE, MAP_PRIVATE | MAP_ANONYMOUS, -1, 0);
    if (pages == MAP_FAILED)
        throw std::bad_alloc();
    ::madvise(pages, length, MADV_DONTDUMP);
    // Best effort: an unprivileged process may lock only a little memory; the pages still work.
    ::mlock(pages, length);
    return pages;
}

void freeSecure(void* pointer, std::size_t size) noexcept {
    if (!pointer)
        return;
    const std::size_t length = pageRounded(size == 0 ? 1 : size);
    OPENSSL_cleanse(pointer, length);
    ::munlock(pointer, length);
    ::munmap(pointer, length);
}

__attribute__((noinline)) void wipeStackBelow(std::size_t bytes) noexcept {
    auto* region = static_cast<unsigned char*>(alloca(bytes));
    OPENSSL_cleanse(region, bytes);
    // Keeps the compiler from dropping the region as unused.
    asm volatile("" : : "r"(region) : "memory");
}

void setProcessDumpable(bool dumpable) noexcept {
    if (dumpable && dumpsForbiddenForGood())
        return;
    ::prctl(PR_SET_DUMPABLE, dumpable ? 1 : 0, 0, 0, 0);
}

void scrubFreedMemory() noexcept {
    // glibc's per-thread cache: up to 7 blocks (by default) of each size up to 1032 bytes.
    constexpr std::size_t kLargestCached = 1032;
    constexpr int kPerSize = 16;
    std::array<void*, kPerSize> blocks{};
    for (std::size_t size = 24; size <= kLargestCached; size += 16) {
        for (void*& block : blocks) {
            block = std::malloc(size);
            if (block)
                OPENSSL_cleanse(block, ::malloc_usable_size(block));
        }
        for (void*& block : blocks) {
            std::free(block);
            block = nullptr;
        }
    }
    // An idle pool lets its threads go; a busy one keeps them until its next idle expiry.
    QThreadPool::globalInstance()->waitForDone(0);
}

void forbidDumpsForGood() noexcept {
    dumpsForbiddenForGood() = true;
    ::prctl(PR_SET_DUMPABLE, 0, 0, 0, 0);
    ::mallopt(M_PERTURB, kFreedMemoryFill);
}

bool isProcessDumpable() noexcept {
    return ::prctl(PR_GET_DUMPABLE, 0, 0, 0, 0) == 1;
}

}  // namespace idealoom::crypto
