/*
 * Keeps 32 key bytes and a destroyed flag in one object, which the class's own operator new places
 * in secure pages. fromBytes() checks the length and builds the object; bytes() and hex() pass
 * requireAlive() first, so one destroy() closes the key for every owner that shares it.
 */
#include "core/crypto/master_key.h"

#include <openssl/crypto.h>

#include <algorithm>
#include <stdexcept>

#include "core/crypto/secure_memory.h"
#include "core/crypto/state_error.h"

namespace idealoom {

std::shared_ptr<MasterKey> MasterKey::fromBytes(std::span<const unsigned char> bytes) {
    if (bytes.size() != kLength)
        throw std::invalid_argument("MasterKey needs exactly 32 bytes");
    // make_shared would bypass the class's operator new and put the key on the ordinary heap.
    return std::shared_ptr<MasterKey>(new MasterKey(bytes));
}

MasterKey::MasterKey(std::span<const unsigned char> bytes) {
    std::copy(bytes.begin(), bytes.end(), bytes_.begin());
}

MasterKey::~MasterKey() {
    destroy();
}

void MasterKey::requireAlive() const {
    if (destroyed_)
        throw StateError("MasterKey already destroyed");
}

std::span<const unsigned char, MasterKey::kLength> MasterKey::bytes() const {
    requireAlive();
    return std::span<const unsigned char, kLength>(bytes_);
}

QString MasterKey::hex() const {
    requireAlive();
    static constexpr char kDigits[] = "0123456789abcdef";
    std::array<char, kLength * 2> text{};
    for (std::size_t i = 0; i < kLength; ++i) {
        // High nibble first: 0xa5 becomes 'a', then '5'.
        text[2 * i] = kDigits[bytes_[i] >> 4];
        text[2 * i + 1] = kDigits[bytes_[i] & 0x0f];
    }
    QString result = QString::fromLatin1(text.data(), static_cast<qsizetype>(text.size()));
    OPENSSL_cleanse(text.data(), text.size());
    return result;
}

void* MasterKey::operator new(std::size_t size) {
    return crypto::allocateSecure(size);
}

void MasterKey::operator delete(void* pointer, std::size_t size) noexcept {
    crypto::freeSecure(pointer, size);
}

// May run twice, by call and then by destructor; the second pass only zeroes again.
void MasterKey::destroy() {
    OPENSSL_cleanse(bytes_.data(), bytes_.size());
    destroyed_ = true;
}

}  // namespace idealoom
