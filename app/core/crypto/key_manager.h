#pragma once

#include <qcoro/qcorotask.h>
#include <QByteArray>
#include <QString>
#include <memory>
#include <optional>

#include "core/crypto/crypto_header.h"
#include "core/crypto/master_key.h"

namespace idealoom {

// dbError is the session's verdict (the key opened nothing); KeyManager never produces it.
enum class UnlockStatus { success, wrongCredentials, dbError, notInitialized };

struct UnlockResult {
    UnlockStatus status = UnlockStatus::notInitialized;
};

// A freshly derived key and the header that proves it, not yet written anywhere.
struct NewKey {
    std::shared_ptr<MasterKey> key;
    CryptoHeader header;
};

// Derives the master key from a passphrase (and optionally a key file), proves it against the key
// header crypto_header.json in the data folder, fills and empties the active-key slot, and
// remembers the key in the operating system's credential store on request. A key file is passed as
// the raw bytes of whatever file the user picked. Interface thread only; the derivation itself
// runs on a worker.
class KeyManager {
public:
    KeyManager() = delete;

    // Whether the header file exists (it is not parsed).
    static QCoro::Task<bool> isInitialized();
    // usesKeyFile of a readable header; false when it is missing or unreadable.
    static QCoro::Task<bool> requiresKeyFile();

    // New salt and key, header written (replacing an earlier one), key put into the active slot.
    // When writing the header fails the slot is left as it was and the error reaches the caller.
    static QCoro::Task<std::shared_ptr<MasterKey>> initialize(QString passphrase,
                                                              std::optional<QByteArray> keyFile);
    static QCoro::Task<UnlockResult> unlock(QString passphrase, std::optional<QByteArray> keyFile);
    // The remembered key when it still proves right against the header, else null. A remembered
    // entry that does not prove right, or is not a 32-byte key in base64 at all, is deleted.
    static QCoro::Task<std::shared_ptr<MasterKey>> tryLoadCachedKey();
    // The same without touching the slot, for a caller that may no longer want the key when the
    // credential store answers (the store can wait for the user to unlock it).
    static QCoro::Task<std::shared_ptr<MasterKey>> readCachedKey();

    // Remembers `key`; a storage failure reaches the caller.
    static QCoro::Task<void> enableCache(std::shared_ptr<MasterKey> key);
    // Same, for flows where remembering is a wish rather than a step: a failure is logged as a
    // warning and answered with its reason, for the user; none when the key is remembered.
    static QCoro::Task<std::optional<QString>> tryEnableCache(std::shared_ptr<MasterKey> key);
    // Forgets the remembered key; a storage failure is only logged.
    static QCoro::Task<void> clearCache();
    static QCoro::Task<bool> isCacheEnabled();

    // Forgets the remembered key and empties the active slot.
    static QCoro::Task<void> lock();

    // Derives a key under a new random salt; writes nothing and leaves the slot alone, so that a
    // caller can finish its own steps (re-keying, first encryption) before commitNewKey.
    static QCoro::Task<NewKey> buildKeyAndHeader(QString passphrase, std::optional<QByteArray> keyFile);
    // Writes `header`, reads it back and checks that it proves `key`, forgets the remembered key and
    // makes `key` the active one (destroying the key it replaces). When writing or checking the
    // header fails nothing else changes (DiskFullError on a full disk).
    static QCoro::Task<void> commitNewKey(std::shared_ptr<MasterKey> key, CryptoHeader header);
};

namespace key_manager_testing {
// The Argon2id cost of new headers; none restores 32768 KiB, 3 passes, 4 lanes.
void setNewHeaderParameters(std::optional<crypto::Argon2Parameters> parameters);
crypto::Argon2Parameters productionParameters();
}  // namespace key_manager_testing

}  // namespace idealoom
