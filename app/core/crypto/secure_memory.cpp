#include "core/crypto/secure_memory.h"

#include <openssl/crypto.h>
#include <sys/mman.h>
#include <sys/prctl.h>
#include <unistd.h>

#include <alloca.h>

namespace idealoom::crypto {
namespace {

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
    ::prctl(PR_SET_DUMPABLE, dumpable ? 1 : 0, 0, 0, 0);
}

bool isProcessDumpable() noexcept {
    return ::prctl(PR_GET_DUMPABLE, 0, 0, 0, 0) == 1;
}

}  // namespace idealoom::crypto
