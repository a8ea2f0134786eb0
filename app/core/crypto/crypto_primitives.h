#pragma once

#include <QByteArray>
#include <QString>
#include <cstdint>
#include <span>
#include <stdexcept>

#include "core/crypto/secret_bytes.h"

namespace idealoom::crypto {

// A primitive refused its input or the library failed (bad key length, allocation, Argon2 error).
class CryptoError : public std::runtime_error {
public:
    using std::runtime_error::runtime_error;
};

// AES-GCM found the ciphertext, nonce or tag altered, or the key wrong.
class AuthenticationError : public CryptoError {
public:
    AuthenticationError() : CryptoError("AES-GCM authentication failed") {}
};

struct Argon2Parameters {
    std::uint32_t memoryKiB = 0;
    std::uint32_t iterations = 0;
    std::uint32_t parallelism = 0;
};

inline constexpr int kAesGcmNonceLength = 12;
inline constexpr int kAesGcmTagLength = 16;

// Bytes from OpenSSL's cryptographically secure generator.
QByteArray randomBytes(int count);

SecretBytes sha256(std::span<const unsigned char> data);

// RFC 5869 with HMAC-SHA-256 and an empty salt.
SecretBytes hkdfSha256(std::span<const unsigned char> inputKey, std::span<const unsigned char> info,
                       std::size_t length);

// Returns the ciphertext followed by the 16-byte tag; no associated data.
QByteArray aesGcmEncrypt(std::span<const unsigned char> key, const QByteArray& nonce,
                         const QByteArray& plaintext);
// Throws AuthenticationError when the tag does not verify; CryptoError for malformed input.
QByteArray aesGcmDecrypt(std::span<const unsigned char> key, const QByteArray& nonce,
                         const QByteArray& ciphertextAndTag);

// Argon2id version 0x13. Secret and associated data stay empty in the program; they exist for the
// published test vectors.
SecretBytes argon2idDerive(std::span<const unsigned char> password, std::span<const unsigned char> salt,
                           const Argon2Parameters& parameters, std::size_t outputLength,
                           std::span<const unsigned char> secret = {},
                           std::span<const unsigned char> associatedData = {});

// Overwrites the buffer with zeros and empties it. A buffer still shared with another copy is only
// detached from it; the other copy is its owner's to wipe.
void secureWipe(QByteArray& bytes);
void secureWipe(QString& text);

inline std::span<const unsigned char> asBytes(const QByteArray& bytes) {
    return {reinterpret_cast<const unsigned char*>(bytes.constData()),
            static_cast<std::size_t>(bytes.size())};
}

}  // namespace idealoom::crypto
