/*
 * Creates, verifies, remembers and replaces the master key. A key is derived with Argon2id on a
 * worker from the passphrase and an optional key file, and it counts as right when it opens the
 * header's token, a fixed text encrypted under that key. A new key goes through buildKeyAndHeader
 * and writeHeader and reaches ActiveMasterKey only after the header on disk has proved it.
 * Unlocking derives the key again from the stored header, or takes the remembered key from the
 * secure storage and puts it to the same test.
 */
#include "core/crypto/key_manager.h"

#include <cxxabi.h>
#include <qcoro/qcorofuture.h>
#include <QDir>
#include <QFile>
#include <QStringDecoder>
#include <typeinfo>

#include "core/crypto/active_master_key.h"
#include "core/crypto/secure_storage_client.h"
#include "core/crypto/state_error.h"
#include "core/crypto/wiped_stack_thread.h"
#include "core/fs/atomic_file_write.h"
#include "core/fs/data_directory.h"
#include "core/logging/logger.h"
#include "platform/state/provider.h"

namespace idealoom {
namespace {

// Fixed for the program's lifetime: every stored token is compared against this text.
constexpr char kVerificationText[] = "Idealoom master key v1.0";
// Existing tokens hold exactly this text. After a change they would still decrypt but no longer
// match, and the correct passphrase would be reported as wrong.
static_assert(sizeof(kVerificationText) - 1 == 24);
// Reading, writing and removing share this name; after a change, an entry stored earlier would be
// neither found nor removed.
const QString kRememberedKeyEntry = QStringLiteral("qjlskfur_agzias_mtn_q4");
const QString kHeaderFileName = QStringLiteral("crypto_header.json");
constexpr int kSaltLength = 16;
// 32 MiB, 3 passes and 4 lanes for new headers. Unlocking uses the numbers in the header, so other
// values here leave existing keys derivable. The limits in crypto_header.cpp rest on the same
// numbers and must be kept in step.
constexpr crypto::Argon2Parameters kProductionParameters{32768, 3, 4};

const platform::Provider<std::optional<crypto::Argon2Parameters>> argon2ParameterOverride;

std::optional<crypto::Argon2Parameters>& parameterOverride() {
    return argon2ParameterOverride();
}

// Keeps what follows the last "::", so idealoom::crypto::CryptoError becomes CryptoError. When
// demangling fails, the raw type name is used. The demangler allocates with malloc, hence
// std::free as the deleter.
QString errorTypeName(const std::exception& error) {
    int status = 0;
    std::unique_ptr<char, void (*)(void*)> name(
        abi::__cxa_demangle(typeid(error).name(), nullptr, nullptr, &status), std::free);
    const QString full = QString::fromLatin1(status == 0 && name ? name.get() : typeid(error).name());
    const qsizetype pos = full.lastIndexOf(QStringLiteral("::"));
    return pos >= 0 ? full.mid(pos + 2) : full;
}

QCoro::Task<QString> headerFile() {
    co_return QDir(co_await dataDirectory()).filePath(kHeaderFileName);
}

// Nothing is returned both for an absent file and for one that cannot be opened or parsed; the
// second case is logged. unlock therefore answers notInitialized for a damaged header, while
// isInitialized only looks whether the file exists.
QCoro::Task<std::optional<CryptoHeader>> readHeader() {
    const QString path = co_await headerFile();
    QFile file(path);
    if (!file.exists())
        co_return std::nullopt;
    try {
        if (!file.open(QIODevice::ReadOnly))
            throw KeyHeaderError("cannot open: " + file.errorString().toStdString());
        co_return CryptoHeader::fromJsonText(file.readAll());
    } catch (const std::exception& error) {
        logError(QStringLiteral("[crypto] key header unreadable"), &error);
        co_return std::nullopt;
    }
}


// Carries the worker's result back to the interface thread: key is set on success, error on a
// caught failure. Both stay empty if the worker ended without reaching either.
struct DerivationOutcome {
    std::shared_ptr<crypto::SecretBytes> key;
    std::string error;
};

// Runs on a worker so that the window keeps painting during the 32 MiB derivation. The worker
// gets the password bytes (the passphrase, then the key file's digest) in secure memory and
// derives into secure memory; both are wiped by their owners, and the worker's stack when the
// worker has ended. The key object is made here, on the interface thread.
QCoro::Task<std::shared_ptr<MasterKey>> deriveRaw(QString passphrase, std::optional<QByteArray> keyFile,
                                                  crypto::Argon2Parameters parameters, QByteArray salt) {
    QByteArray utf8 = passphrase.toUtf8();
    auto password = std::make_shared<crypto::SecretBytes>(crypto::asBytes(utf8));
    crypto::secureWipe(utf8);
    DerivationOutcome outcome;
    {
        // The key file's bytes are shared with the caller's copy, not duplicated; hashing a large
        // file belongs on the worker too.
        crypto::WipedStackThread worker([&outcome, password, keyFile, parameters, salt] {
            // An exception must not leave the worker's function, so its text is kept in outcome
            // and thrown again as a CryptoError on the interface thread.
            try {
                // The digest is appended to the passphrase: 10 bytes of UTF-8 plus a key file give
                // 42 bytes of password, whatever the size of the file.
                if (keyFile)
                    password->append(crypto::sha256(crypto::asBytes(*keyFile)).span());
                outcome.key = std::make_shared<crypto::SecretBytes>(crypto::argon2idDerive(
                    password->span(), crypto::asBytes(salt), parameters, MasterKey::kLength));
            } catch (const std::exception& error) {
                outcome.error = error.what();
            }
            password->wipe();
        });
        // The worker writes to outcome by reference, so nothing may read outcome, or leave this
        // function, before the wait is over.
        co_await worker.finished();
    }
    password->wipe();
    if (!outcome.key)
        throw crypto::CryptoError(outcome.error.empty() ? std::string("key derivation did not finish")
                                                        : outcome.error);
    auto key = MasterKey::fromBytes(outcome.key->span());
    outcome.key->wipe();
    co_return key;
}

// A wrong key shows itself as an AuthenticationError from aesGcmDecrypt. A damaged token is caught
// in the same place, so callers get false for both and only the debug log tells them apart.
bool verify(const MasterKey& key, const CryptoHeader& header) {
    try {
        // Nonce and ciphertext are joined and cut again after 12 bytes, so only their total length
        // is checked. The program's own token has 12 + 24 + 16 = 52 bytes; fewer than 28 cannot
        // hold a nonce and a tag.
        const QByteArray joined = header.verifyNonce + header.verifyCipher;
        if (joined.size() < crypto::kAesGcmNonceLength + crypto::kAesGcmTagLength)
            throw crypto::CryptoError("verification token too short");
        const QByteArray plaintext = crypto::aesGcmDecrypt(
            key.bytes(), joined.left(crypto::kAesGcmNonceLength), joined.mid(crypto::kAesGcmNonceLength));
        QStringDecoder decoder(QStringDecoder::Utf8, QStringDecoder::Flag::Stateless);
        const QString text = decoder.decode(plaintext);
        if (decoder.hasError())
            throw crypto::CryptoError("verification token is not UTF-8");
        return text == QLatin1String(kVerificationText);
    } catch (const std::exception& error) {
        logDebug(QStringLiteral("[crypto] verify token did not open: ") + errorTypeName(error));
        return false;
    }
}

// The header is the only way back to the key: before anything relies on it (a backup deleted, the
// slot filled) it is read back from disk and must prove `key` right.
QCoro::Task<void> writeHeader(const CryptoHeader& header, const MasterKey& key) {
    const QString path = co_await headerFile();
    writeFileAtomically(path, header.toJsonText());
    QString fault;
    QFile file(path);
    if (!file.open(QIODevice::ReadOnly)) {
        fault = QStringLiteral("cannot be read back: ") + file.errorString();
    } else {
        try {
            // The header is parsed afresh from the file, not compared with the text just written,
            // so the check takes the same path as a later unlock.
            if (!verify(key, CryptoHeader::fromJsonText(file.readAll())))
                fault = QStringLiteral("read back, it does not prove the new key");
        } catch (const std::exception& error) {
            fault = QStringLiteral("read back, it is unreadable: ") + QString::fromUtf8(error.what());
        }
    }
    if (fault.isEmpty())
        co_return;
    // A header that proves nothing only hides the one it replaced (the caller restores that one).
    file.close();
    QFile::remove(path);
    throw FileWriteError(("the key header " + fault).toStdString());
}

// Null when the stored text is not base64 of exactly 32 bytes.
std::shared_ptr<MasterKey> decodeRememberedKey(const QString& text) {
    QByteArray encoded = text.toLatin1();
    auto decoded = QByteArray::fromBase64Encoding(encoded, QByteArray::AbortOnBase64DecodingErrors);
    crypto::secureWipe(encoded);
    std::shared_ptr<MasterKey> key;
    if (decoded && decoded.decoded.size() == static_cast<qsizetype>(MasterKey::kLength))
        key = MasterKey::fromBytes(crypto::asBytes(decoded.decoded));
    // Runs for a wrong length or failed decoding as well, so that whatever was decoded does not
    // stay in memory.
    crypto::secureWipe(decoded.decoded);
    return key;
}

}  // namespace

QCoro::Task<bool> KeyManager::isInitialized() {
    co_return QFile::exists(co_await headerFile());
}

// Also gives false when the header is absent or unreadable.
QCoro::Task<bool> KeyManager::requiresKeyFile() {
    const auto header = co_await readHeader();
    co_return header && header->usesKeyFile;
}

// Stores nothing and leaves the active key alone: a caller can build a new key first and put it
// into force later with commitNewKey. The salt is fresh on each call, so the same passphrase leads
// to a different key.
QCoro::Task<NewKey> KeyManager::buildKeyAndHeader(QString passphrase, std::optional<QByteArray> keyFile) {
    const crypto::Argon2Parameters parameters = parameterOverride().value_or(kProductionParameters);
    CryptoHeader header;
    header.salt = crypto::randomBytes(kSaltLength);
    header.memoryKiB = static_cast<int>(parameters.memoryKiB);
    header.iterations = static_cast<int>(parameters.iterations);
    header.parallelism = static_cast<int>(parameters.parallelism);
    header.usesKeyFile = keyFile.has_value();
    auto key = co_await deriveRaw(passphrase, std::move(keyFile), parameters, header.salt);
    header.verifyNonce = crypto::randomBytes(crypto::kAesGcmNonceLength);
    header.verifyCipher =
        crypto::aesGcmEncrypt(key->bytes(), header.verifyNonce, QByteArray(kVerificationText));
    co_return NewKey{std::move(key), std::move(header)};
}

// The slot is filled last. If the header cannot be written or proved, the exception leaves before
// a key becomes active that the passphrase could not bring back.
QCoro::Task<std::shared_ptr<MasterKey>> KeyManager::initialize(QString passphrase,
                                                               std::optional<QByteArray> keyFile) {
    NewKey created = co_await buildKeyAndHeader(std::move(passphrase), std::move(keyFile));
    co_await writeHeader(created.header, *created.key);
    ActiveMasterKey::set(created.key);
    co_return created.key;
}

QCoro::Task<UnlockResult> KeyManager::unlock(QString passphrase, std::optional<QByteArray> keyFile) {
    const auto header = co_await readHeader();
    if (!header)
        co_return UnlockResult{UnlockStatus::notInitialized};
    // The costs come from the header, not from the constants above. usesKeyFile is not consulted:
    // a key file that is absent or not needed simply derives another key, which fails verify and
    // ends as wrongCredentials.
    auto key = co_await deriveRaw(passphrase, std::move(keyFile), header->kdfParameters(), header->salt);
    if (verify(*key, *header)) {
        ActiveMasterKey::set(key);
        co_return UnlockResult{UnlockStatus::success};
    }
    // This key never enters the slot, so ActiveMasterKey will not destroy it; that has to happen
    // here.
    key->destroy();
    co_return UnlockResult{UnlockStatus::wrongCredentials};
}

// Unlocks with the remembered key. readCachedKey on its own only returns the verified key and
// leaves the slot untouched.
QCoro::Task<std::shared_ptr<MasterKey>> KeyManager::tryLoadCachedKey() {
    auto key = co_await readCachedKey();
    if (key)
        ActiveMasterKey::set(key);
    co_return key;
}

QCoro::Task<std::shared_ptr<MasterKey>> KeyManager::readCachedKey() {
    // Without a header a remembered key cannot be verified, so the storage is not even asked.
    const auto header = co_await readHeader();
    if (!header)
        co_return std::shared_ptr<MasterKey>();
    std::optional<QString> stored;
    try {
        stored = co_await SecureStorageClient::read(kRememberedKeyEntry);
    } catch (const std::exception& error) {
        // A storage that fails to answer says nothing about the entry, so it is kept; only an
        // entry that was read and found wrong is removed below.
        logWarn(QStringLiteral("[crypto] cached key unreadable: ") + errorTypeName(error));
        co_return std::shared_ptr<MasterKey>();
    }
    if (!stored)
        co_return std::shared_ptr<MasterKey>();
    auto key = decodeRememberedKey(*stored);
    crypto::secureWipe(*stored);
    if (key && verify(*key, *header))
        co_return key;
    // A malformed entry is as useless as a stale one: forget it and let the user unlock.
    if (key)
        key->destroy();
    else
        logWarn(QStringLiteral("[crypto] cached key malformed, forgetting it"));
    // clearCache catches storage errors, so a failed removal still ends in the normal null result.
    co_await clearCache();
    co_return std::shared_ptr<MasterKey>();
}

// The storage takes text, so the 32 key bytes become 44 base64 characters. The raw and encoded
// copies are each wiped as soon as the next form exists.
QCoro::Task<void> KeyManager::enableCache(std::shared_ptr<MasterKey> key) {
    if (!key)
        throw StateError("MasterKey already destroyed");
    const auto bytes = key->bytes();
    QByteArray raw(reinterpret_cast<const char*>(bytes.data()), static_cast<qsizetype>(bytes.size()));
    QByteArray encoded = raw.toBase64();
    crypto::secureWipe(raw);
    QString text = QString::fromLatin1(encoded);
    crypto::secureWipe(encoded);
    co_await SecureStorageClient::write(kRememberedKeyEntry, text);
    crypto::secureWipe(text);
}

// Turns a failure into a value: nullopt means the key is remembered, a string is the error's
// message. The log gets the error's type only.
QCoro::Task<std::optional<QString>> KeyManager::tryEnableCache(std::shared_ptr<MasterKey> key) {
    try {
        co_await enableCache(std::move(key));
        co_return std::nullopt;
    } catch (const std::exception& error) {
        logWarn(QStringLiteral("[crypto] key not remembered: ") + errorTypeName(error));
        co_return QString::fromUtf8(error.what());
    }
}

// A storage error is logged and not passed on, so lock and commitNewKey go on to their next step
// even when the entry could not be removed.
QCoro::Task<void> KeyManager::clearCache() {
    try {
        co_await SecureStorageClient::remove(kRememberedKeyEntry);
    } catch (const std::exception& error) {
        logWarn(QStringLiteral("[crypto] cached key not cleared: ") + errorTypeName(error));
    }
}

// Presence is found by reading the entry, which brings the key's text into memory, hence the wipe.
// The answer does not say whether that key still fits the header.
QCoro::Task<bool> KeyManager::isCacheEnabled() {
    try {
        std::optional<QString> stored = co_await SecureStorageClient::read(kRememberedKeyEntry);
        const bool exists = stored.has_value();
        if (stored)
            crypto::secureWipe(*stored);
        co_return exists;
    } catch (const std::exception& error) {
        logWarn(QStringLiteral("[crypto] OS secure storage unavailable: ") + errorTypeName(error));
        co_return false;
    }
}

// Forgets the remembered key as well; with the entry left in place, tryLoadCachedKey could unlock
// again without the passphrase.
QCoro::Task<void> KeyManager::lock() {
    co_await clearCache();
    ActiveMasterKey::clear();
}

// The order matters: the new header is proved on disk, then the remembered key, which no longer
// fits it, is dropped, and last the slot is switched, which destroys the previous key. If
// writeHeader throws, the remembered key and the slot are still the old ones.
QCoro::Task<void> KeyManager::commitNewKey(std::shared_ptr<MasterKey> key, CryptoHeader header) {
    if (!key || key->destroyed())
        throw StateError("MasterKey already destroyed");
    co_await writeHeader(header, *key);
    co_await clearCache();
    ActiveMasterKey::set(std::move(key));
}

namespace key_manager_testing {
// Affects headers built after the call; nullopt brings back the production values. Parameters
// outside the limits of CryptoHeader::fromJsonText would make writeHeader fail when it reads the
// file back.
void setNewHeaderParameters(std::optional<crypto::Argon2Parameters> parameters) {
    parameterOverride() = parameters;
}
crypto::Argon2Parameters productionParameters() {
    return kProductionParameters;
}
}  // namespace key_manager_testing

}  // namespace idealoom
