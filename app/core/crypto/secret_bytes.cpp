/*
 * Owns key bytes in a vector and overwrites them through wipe() when they are dropped, replaced or
 * outgrown.
 */
#include "core/crypto/secret_bytes.h"

#include <openssl/crypto.h>

namespace idealoom::crypto {

SecretBytes::SecretBytes(std::size_t size) : bytes_(size) {}

SecretBytes::SecretBytes(std::span<const unsigned char> bytes) : bytes_(bytes.begin(), bytes.end()) {}

SecretBytes::~SecretBytes() {
    wipe();
}

SecretBytes::SecretBytes(SecretBytes&& other) noexcept : bytes_(std::move(other.bytes_)) {
    other.bytes_.clear();
}

SecretBytes& SecretBytes::operator=(SecretBytes&& other) noexcept {
    if (this == &other)
        return *this;
    wipe();
    bytes_ = std::move(other.bytes_);
    // The standard leaves the source of a vector move assignment unspecified, so it is emptied
    // explicitly.
    other.bytes_.clear();
    return *this;
}

void SecretBytes::append(std::span<const unsigned char> bytes) {
    // Growing in place could leave the old block unwiped on the heap; move into a fresh block instead.
    std::vector<unsigned char, SecureAllocator<unsigned char>> grown;
    // One allocation is enough: 32 bytes held plus 16 new ones reserve 48, and neither insert
    // reallocates.
    grown.reserve(bytes_.size() + bytes.size());
    grown.insert(grown.end(), bytes_.begin(), bytes_.end());
    grown.insert(grown.end(), bytes.begin(), bytes.end());
    // Wiping after both inserts lets `bytes` be a view of this same buffer.
    wipe();
    bytes_ = std::move(grown);
}

void SecretBytes::wipe() {
    if (!bytes_.empty())
        OPENSSL_cleanse(bytes_.data(), bytes_.size());
    bytes_.clear();
}

}  // namespace idealoom::crypto
