#pragma once

#include <QByteArray>
#include <stdexcept>

#include "core/crypto/crypto_primitives.h"

namespace idealoom {

// The key header file could not be understood (bad JSON, a member missing or of the wrong type,
// bad base64, parameters outside what can be derived).
class KeyHeaderError : public std::runtime_error {
public:
    using std::runtime_error::runtime_error;
};

// The contents of crypto_header.json: how the master key is derived and the token that proves a
// derived key right. Built once, never changed.
struct CryptoHeader {
    QByteArray salt;
    int memoryKiB = 0;
    int iterations = 0;
    int parallelism = 0;
    QByteArray verifyNonce;
    QByteArray verifyCipher;  // ciphertext followed by the 16-byte tag
    bool usesKeyFile = false;

    crypto::Argon2Parameters kdfParameters() const;

    // Two-space JSON, members in their fixed order, byte values in padded standard base64.
    QByteArray toJsonText() const;
    // Ignores "version" and "kdf"; a missing "usesKeyFile" reads as false. Throws KeyHeaderError.
    static CryptoHeader fromJsonText(const QByteArray& text);
};

}  // namespace idealoom
