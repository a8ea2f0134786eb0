#pragma once

#include <QByteArray>
#include <QJsonObject>
#include <stdexcept>

namespace idealoom {

// settings.enc could not be turned back into a settings object: too short, not authentic under
// the active key, or not a UTF-8 JSON object inside.
class SettingsCodecError : public std::runtime_error {
public:
    using std::runtime_error::runtime_error;
};

// The settings object <-> settings.enc bytes: 12-byte nonce, AES-256-GCM ciphertext of the compact
// JSON text, 16-byte tag, under an HKDF-SHA-256 sub-key of the active master key derived anew for
// every call. Both throw StateError "SecureSettingsCodec used while locked" when no key is active.
class SecureSettingsCodec {
public:
    SecureSettingsCodec() = delete;

    static QByteArray encrypt(const QJsonObject& settings);
    // Throws SettingsCodecError (or StateError).
    static QJsonObject decrypt(const QByteArray& bytes);
};

}  // namespace idealoom
