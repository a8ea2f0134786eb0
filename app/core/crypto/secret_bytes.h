#pragma once

#include <cstddef>
#include <span>
#include <vector>

#include "core/crypto/secure_memory.h"

namespace idealoom::crypto {

// A buffer for key material in secure memory (kept out of core dumps), overwritten with zeros when
// it is released, so no copy of a key or password outlives its use. Move-only: a copy would be a
// second buffer to forget.
class SecretBytes {
public:
    SecretBytes() = default;
    explicit SecretBytes(std::size_t size);
    explicit SecretBytes(std::span<const unsigned char> bytes);
    ~SecretBytes();
    SecretBytes(SecretBytes&& other) noexcept;
    SecretBytes& operator=(SecretBytes&& other) noexcept;
    SecretBytes(const SecretBytes&) = delete;
    SecretBytes& operator=(const SecretBytes&) = delete;

    unsigned char* data() { return bytes_.data(); }
    const unsigned char* data() const { return bytes_.data(); }
    std::size_t size() const { return bytes_.size(); }
    std::span<const unsigned char> span() const { return bytes_; }

    void append(std::span<const unsigned char> bytes);
    void wipe();

private:
    std::vector<unsigned char, SecureAllocator<unsigned char>> bytes_;
};

}  // namespace idealoom::crypto
