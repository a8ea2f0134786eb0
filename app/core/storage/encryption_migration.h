#pragma once

#include <qcoro/qcorotask.h>
#include <QString>
#include <chrono>
#include <functional>
#include <optional>
#include <stdexcept>

namespace idealoom {

class MasterKey;

// A file step of the encryption or re-keying failed (rename, delete, copy).
class EncryptionFileError : public std::runtime_error {
public:
    using std::runtime_error::runtime_error;
};

// What a trial open of idealoom.db with the active key found.
enum class KeyProbe { opens, doesNotOpen, busy };

// The file-level steps around idealoom.db in the data folder: telling plaintext from encrypted,
// the trial open, the first encryption of a plaintext database, the crash-safe re-keying of a
// passphrase change with its rollback, and deleting the database files. Each operation opens its
// own short-lived SQLCipher connection; the program's connection must be closed (or not yet
// opened) while they run, and only one of them runs at a time. Interface thread only.
//
// A passphrase change is marked by idealoom.db.rot.bak alone: while it exists, the header and the
// settings files beside it are the ones to restore, so an interruption at any point is undone by
// rollbackRotationIfPending at the next start.
class EncryptionMigration {
public:
    EncryptionMigration() = delete;

    static QString databaseFileName() { return QStringLiteral("idealoom.db"); }
    static QString plainBackupFileName() { return QStringLiteral("idealoom.db.plain.bak"); }
    static QString encryptingFileName() { return QStringLiteral("idealoom.db.enc.tmp"); }
    static QString rekeyingFileName() { return QStringLiteral("idealoom.db.rekey.tmp"); }
    static QString rotationBackupFileName() { return QStringLiteral("idealoom.db.rot.bak"); }

    static QCoro::Task<bool> plaintextDatabaseExists();
    static QCoro::Task<bool> encryptedDatabaseExists();

    // True when idealoom.db is missing or plaintext, or opens with the active key. Never throws.
    static QCoro::Task<bool> canOpenWithActiveKey();
    // The same trial, telling a file locked by another process apart from a key that does not fit.
    // The busy time-out bounds how long SQLite waits for the lock, so a start-up decision under a
    // time limit stays responsive.
    static QCoro::Task<KeyProbe> probeActiveKey(std::chrono::milliseconds busyTimeout);

    // The first encryption of a plaintext idealoom.db under the active key: an encrypted copy is
    // built and checked, then `beforeSwap` runs (the session commits the key header there, so no
    // header ever exists before the encrypted copy does), then the plaintext file becomes
    // idealoom.db.plain.bak and the copy idealoom.db. Returns the backup's path, or none when there
    // was no plaintext database (then `beforeSwap` is not called). Legacy settings are not moved
    // here: the caller does that once the key header is committed. Throws StateError "Encryption
    // migration requires an unlocked master key" without an active key.
    static QCoro::Task<std::optional<QString>> runIfNeeded(std::function<QCoro::Task<void>()> beforeSwap = {});

    // Completes a first encryption that was interrupted after its copy was checked and the key
    // header written: the encrypted copy is put into place (and the plaintext file, when still
    // there, becomes the backup). Does nothing in any other state.
    static QCoro::Task<void> recoverInterruptedEncryption();

    // Re-keys idealoom.db from `oldKey` to `newKey`, keeping the old database, key header and
    // settings files as rotation backups. Returns the path of idealoom.db.rot.bak. Before the swap
    // a failure leaves everything as it was.
    static QCoro::Task<QString> reencryptDatabase(const MasterKey& newKey, const MasterKey& oldKey);
    // Makes a passphrase change permanent. Only a failure to remove the marker file reaches the
    // caller; left-over backups without the marker are only logged and go at the next start.
    static QCoro::Task<void> finalizeRotation();
    // Restores the database, key header and settings files of an unfinished passphrase change.
    // Safe to repeat after an interruption: the marker goes last. With nothing (or nothing more)
    // to restore it removes what an interrupted change leaves: the re-keyed copy, stale rotation
    // backups and unrenamed temporaries of the header and settings writes.
    static QCoro::Task<void> rollbackRotationIfPending();

    // idealoom.db with its journals, settings.enc and settings.json; the key header stays.
    static QCoro::Task<void> deleteDatabaseFiles();
    static QCoro::Task<bool> hasBackup();
    static QCoro::Task<void> deleteBackup();
};

}  // namespace idealoom
