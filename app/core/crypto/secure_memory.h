#pragma once

#include <cstddef>
#include <limits>
#include <new>

namespace idealoom::crypto {

// Memory for key material: whole pages of their own, left out of core dumps (MADV_DONTDUMP),
// locked against swapping where the memory-lock limit allows, and overwritten with zeros before
// they are given back. Throws std::bad_alloc when no pages can be had.
void* allocateSecure(std::size_t size);
void freeSecure(void* pointer, std::size_t size) noexcept;

// Overwrites `bytes` of the calling thread's stack below the caller's frame, where a library that
// was just called left its temporaries (Argon2 leaves the last blocks of its lanes there).
void wipeStackBelow(std::size_t bytes) noexcept;

// Core dumps (and debugger attachment by other processes) are refused while a master key is held.
// Once forbidDumpsForGood() ran, setProcessDumpable(true) does nothing.
void setProcessDumpable(bool dumpable) noexcept;
bool isProcessDumpable() noexcept;

// From the first unlock on, for the rest of the process: no core dump and no debugger attachment
// (a lock cannot take back what a dump of the time before it would show), and every block given
// back to the allocator is overwritten, so that what was decrypted does not outlive its holders in
// freed memory.
void forbidDumpsForGood() noexcept;

// Overwrites what the allocator still keeps of freed blocks: the small blocks each thread caches
// for reuse (which the overwriting on release skips) are taken out, wiped and given back. Idle
// worker threads of the global pool are ended, which gives their caches back the same way.
void scrubFreedMemory() noexcept;

template <typename T>
struct SecureAllocator {
    using value_type = T;
    SecureAllocator() = default;
    template <typename U>
    SecureAllocator(const SecureAllocator<U>&) noexcept {}
    T* allocate(std::size_t count) {
        if (count > std::numeric_limits<std::size_t>::max() / sizeof(T))
            throw std::bad_alloc();
        return static_cast<T*>(allocateSecure(count * sizeof(T)));
    }
    void deallocate(T* pointer, std::size_t count) noexcept { freeSecure(pointer, count * sizeof(T)); }
    template <typename U>
    bool operator==(const SecureAllocator<U>&) const noexcept {
        return true;
    }
};

}  // namespace idealoom::crypto
