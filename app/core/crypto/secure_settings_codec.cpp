/*
 * Turns a settings object into authenticated ciphertext and back. Both directions derive their
 * sub-key from the active master key through subKey(), so a file opens only under the key it was
 * written with. decrypt() checks length, authenticity, UTF-8 and JSON in that order before it
 * returns anything.
 */
#include "core/crypto/secure_settings_codec.h"

#include <QJsonDocument>
#include <QJsonParseError>
#include <QStringDecoder>

#include "core/crypto/active_master_key.h"
#include "core/crypto/crypto_primitives.h"
#include "core/crypto/state_error.h"

namespace idealoom {
namespace {

// Separates this sub-key from every other use of the master key. Changing it makes every
// existing settings.enc unreadable.
constexpr char kSettingsKeyLabel[] = "idealoom settings file key";
// 26 counts the label without its terminating NUL; an edit that changes the length stops the
// build, one that keeps it does not.
static_assert(sizeof(kSettingsKeyLabel) - 1 == 26);

crypto::SecretBytes subKey() {
    if (!ActiveMasterKey::isUnlocked())
        throw StateError("SecureSettingsCodec used while locked");
    const QByteArray label(kSettingsKeyLabel);
    return crypto::hkdfSha256(ActiveMasterKey::current()->bytes(), crypto::asBytes(label), 32);
}

}  // namespace

QByteArray SecureSettingsCodec::encrypt(const QJsonObject& settings) {
    const crypto::SecretBytes key = subKey();
    // The object may hold the API key; its clear text must not stay behind on the heap.
    QByteArray plaintext = QJsonDocument(settings).toJson(QJsonDocument::Compact);
    // GCM breaks down when a nonce repeats under one key, and the sub-key stays the same between
    // calls, so each call draws a new nonce.
    const QByteArray nonce = crypto::randomBytes(crypto::kAesGcmNonceLength);
    QByteArray sealed;
    try {
        sealed = crypto::aesGcmEncrypt(key.span(), nonce, plaintext);
    } catch (...) {
        crypto::secureWipe(plaintext);
        throw;
    }
    crypto::secureWipe(plaintext);
    return nonce + sealed;
}

QJsonObject SecureSettingsCodec::decrypt(const QByteArray& bytes) {
    const crypto::SecretBytes key = subKey();
    // 12 + 16 = 28 bytes is the least that passes: 27 are refused, 28 hold an empty text.
    if (bytes.size() < crypto::kAesGcmNonceLength + crypto::kAesGcmTagLength)
        throw SettingsCodecError("settings file too short to decrypt");
    QByteArray plaintext;
    try {
        plaintext = crypto::aesGcmDecrypt(key.span(), bytes.left(crypto::kAesGcmNonceLength),
                                          bytes.mid(crypto::kAesGcmNonceLength));
    } catch (const crypto::CryptoError& error) {
        throw SettingsCodecError(std::string("settings file does not open under the active key: ") +
                                 error.what());
    }
    // Stateless reports a sequence cut off at the end as an error instead of waiting for more
    // input.
    QStringDecoder decoder(QStringDecoder::Utf8, QStringDecoder::Flag::Stateless);
    QString text = decoder.decode(plaintext);
    const bool validUtf8 = !decoder.hasError();
    crypto::secureWipe(text);
    if (!validUtf8) {
        crypto::secureWipe(plaintext);
        throw SettingsCodecError("settings text is not valid UTF-8");
    }
    QJsonParseError parseError;
    const QJsonDocument document = QJsonDocument::fromJson(plaintext, &parseError);
    // Wiped before the checks below, since either may throw.
    crypto::secureWipe(plaintext);
    if (parseError.error != QJsonParseError::NoError)
        throw SettingsCodecError("settings text is not valid JSON: " +
                                 parseError.errorString().toStdString());
    if (!document.isObject())
        throw SettingsCodecError("settings JSON is not an object");
    return document.object();
}

}  // namespace idealoom
