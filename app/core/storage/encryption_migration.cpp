#include "core/storage/encryption_migration.h"

#include <openssl/crypto.h>
#include <sqlcipher/sqlite3.h>
#include <unistd.h>

#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QRegularExpression>
#include <cerrno>
#include <cstdio>
#include <cstring>
#include <memory>
#include <string>

#include "core/crypto/active_master_key.h"
#include "core/fs/atomic_file_write.h"
#include "core/fs/data_directory.h"
#include "core/crypto/master_key.h"
#include "core/crypto/state_error.h"
#include "core/logging/logger.h"
#include "core/storage/database_error.h"
#include "core/storage/encryption_fault_point.h"
#include "core/storage/sql_cipher.h"
#include "core/storage/sql_connection.h"

namespace idealoom {
namespace {

const QString kHeaderFile = QStringLiteral("crypto_header.json");
const QStringList kSettingsFiles{QStringLiteral("settings.enc"), QStringLiteral("settings.json")};
const QStringList kJournalSuffixes{QStringLiteral("-wal"), QStringLiteral("-shm"), QStringLiteral("-journal")};
const QString kRotationSuffix = QStringLiteral(".rot.bak");
constexpr char kSqliteHeader[] = "SQLite format 3";  // and its terminating zero: 16 bytes
constexpr std::chrono::milliseconds kStepBusyTimeout{5000};

QCoro::Task<QDir> dataFolder() {
    const QString path = co_await dataDirectory();
    co_return QDir(path);
}

bool isPlaintextDb(const QString& path) {
    QFile file(path);
    if (!file.open(QIODevice::ReadOnly))
        return false;
    return file.read(16) == QByteArray(kSqliteHeader, 16);
}

[[noreturn]] void failStep(const QString& what, const QString& path, const QString& reason) {
    throw EncryptionFileError((what + QLatin1Char(' ') + QFileInfo(path).fileName() + QStringLiteral(": ") + reason)
                                  .toStdString());
}

void removeIfPresent(const QString& path) {
    QFile file(path);
    if (file.exists() && !file.remove())
        failStep(QStringLiteral("cannot delete"), path, file.errorString());
}

void renameFile(const QString& from, const QString& to) {
    QFile file(from);
    if (!file.rename(to))
        failStep(QStringLiteral("cannot rename"), from, file.errorString());
}

QByteArray readWhole(const QString& path) {
    QFile file(path);
    if (!file.open(QIODevice::ReadOnly))
        failStep(QStringLiteral("cannot read"), path, file.errorString());
    return file.readAll();
}

// The small companion files are copied whole and committed by rename, so a backup (or a restored
// file) is never torn.
void copyAtomically(const QString& from, const QString& to) {
    writeFileAtomically(to, readWhole(from));
}

// Puts a backup's content in place of `target` without taking room for a copy (a change that
// failed on a full disk may have none): a second name for the backup takes the target's place in
// one rename, and the backup itself stays until the clean-up, so an interrupted restore can run
// again. Where the file system has no hard links, a copy does it.
void restoreFromBackup(const QString& backup, const QString& target) {
    const QString linked = target + QStringLiteral(".restoring");
    ::unlink(QFile::encodeName(linked).constData());
    if (::link(QFile::encodeName(backup).constData(), QFile::encodeName(linked).constData()) == 0) {
        if (::rename(QFile::encodeName(linked).constData(), QFile::encodeName(target).constData()) == 0) {
            // A repeated restore finds the target already linked to the backup, and rename then
            // does nothing: the second name would stay.
            ::unlink(QFile::encodeName(linked).constData());
            return;
        }
        const QString reason = QString::fromLocal8Bit(std::strerror(errno));
        ::unlink(QFile::encodeName(linked).constData());
        failStep(QStringLiteral("cannot restore"), target, reason);
    }
    copyAtomically(backup, target);
}

void removeJournals(const QString& databasePath) {
    for (const QString& suffix : kJournalSuffixes)
        removeIfPresent(databasePath + suffix);
}

std::unique_ptr<SqlConnection> openFile(const QString& path, std::chrono::milliseconds busyTimeout) {
    configureSqlCipherNow();
    auto connection = SqlConnection::open(path);
    sqlite3_busy_timeout(connection->handle(), static_cast<int>(busyTimeout.count()));
    return connection;
}

// Path and key go in as bound parameters: a quote in the folder name stays part of the name.
void attachEncrypted(SqlConnection& connection, const QString& path, const MasterKey& key) {
    QString hex = key.hex();
    std::string keyText = "x'";
    for (const QChar digit : std::as_const(hex))
        keyText += static_cast<char>(digit.unicode());
    keyText += '\'';
    OPENSSL_cleanse(hex.data(), static_cast<std::size_t>(hex.size()) * sizeof(QChar));

    connection.markKeyed();
    sqlite3_stmt* statement = nullptr;
    int result = sqlite3_prepare_v2(connection.handle(), "ATTACH DATABASE ?1 AS enc KEY ?2", -1, &statement, nullptr);
    if (result == SQLITE_OK) {
        const QByteArray utf8Path = path.toUtf8();
        sqlite3_bind_text(statement, 1, utf8Path.constData(), static_cast<int>(utf8Path.size()), SQLITE_TRANSIENT);
        sqlite3_bind_text(statement, 2, keyText.data(), static_cast<int>(keyText.size()), SQLITE_STATIC);
        result = sqlite3_step(statement);
        if (result == SQLITE_DONE)
            result = SQLITE_OK;
    }
    const QString message = QString::fromUtf8(sqlite3_errmsg(connection.handle()));
    sqlite3_finalize(statement);
    OPENSSL_cleanse(keyText.data(), keyText.size());
    if (result != SQLITE_OK)
        throw DatabaseError(message, result);
}

void exportInto(SqlConnection& source, const QString& targetPath, const MasterKey& targetKey) {
    SqlConnection::preparePrivateFile(targetPath);
    attachEncrypted(source, targetPath, targetKey);
    source.executeScript(QStringLiteral("SELECT sqlcipher_export('enc')"));
    source.executeScript(QStringLiteral("DETACH DATABASE enc"));
}

// Reads the whole copy once under its key before anything is swapped.
void verifyCopy(const QString& path, const MasterKey& key) {
    auto connection = openFile(path, kStepBusyTimeout);
    applyRawKey(*connection, key);
    connection->select(QStringLiteral("SELECT count(*) FROM sqlite_master"));
    const auto rows = connection->select(QStringLiteral("PRAGMA quick_check"));
    if (rows.empty() || rows.front().at(0).toText() != QLatin1String("ok"))
        throw DatabaseError(QStringLiteral("the new copy failed its integrity check"));
}

std::shared_ptr<MasterKey> requireActiveKey() {
    auto key = ActiveMasterKey::current();
    if (!key || key->destroyed())
        throw StateError("Encryption migration requires an unlocked master key");
    return key;
}

QStringList rotationCompanions(const QDir& folder) {
    QStringList files{folder.filePath(kHeaderFile)};
    for (const QString& name : kSettingsFiles)
        files.append(folder.filePath(name));
    return files;
}

void removeQuietly(const QString& path) {
    try {
        removeIfPresent(path);
    } catch (const std::exception& error) {
        logWarn(QStringLiteral("encryption: stale backup left: ") + QString::fromUtf8(error.what()));
    }
}

}  // namespace

QCoro::Task<bool> EncryptionMigration::plaintextDatabaseExists() {
    const QDir folder = co_await dataFolder();
    co_return isPlaintextDb(folder.filePath(databaseFileName()));
}

QCoro::Task<bool> EncryptionMigration::encryptedDatabaseExists() {
    const QDir folder = co_await dataFolder();
    const QString path = folder.filePath(databaseFileName());
    co_return QFile::exists(path) && !isPlaintextDb(path);
}

QCoro::Task<bool> EncryptionMigration::canOpenWithActiveKey() {
    const KeyProbe probe = co_await probeActiveKey(kStepBusyTimeout);
    co_return probe == KeyProbe::opens;
}

QCoro::Task<KeyProbe> EncryptionMigration::probeActiveKey(std::chrono::milliseconds busyTimeout) {
    QString path;
    try {
        const QDir folder = co_await dataFolder();
        path = folder.filePath(databaseFileName());
    } catch (const std::exception& error) {
        log(QStringLiteral("encryption: active key cannot open database (%1)").arg(QString::fromUtf8(error.what())));
        co_return KeyProbe::doesNotOpen;
    }
    if (!QFile::exists(path) || isPlaintextDb(path))
        co_return KeyProbe::opens;
    const auto key = ActiveMasterKey::current();
    if (!key || key->destroyed())
        co_return KeyProbe::doesNotOpen;
    try {
        auto connection = openFile(path, busyTimeout);
        applyRawKey(*connection, *key);
        connection->select(QStringLiteral("PRAGMA user_version"));
        co_return KeyProbe::opens;
    } catch (const DatabaseError& error) {
        const int primary = error.code() & 0xff;
        if (primary == SQLITE_BUSY || primary == SQLITE_LOCKED) {
            log(QStringLiteral("encryption: database is locked by another process (%1)").arg(error.message()));
            co_return KeyProbe::busy;
        }
        log(QStringLiteral("encryption: active key cannot open database (%1)").arg(error.message()));
    } catch (const std::exception& error) {
        log(QStringLiteral("encryption: active key cannot open database (%1)").arg(QString::fromUtf8(error.what())));
    }
    co_return KeyProbe::doesNotOpen;
}

QCoro::Task<std::optional<QString>> EncryptionMigration::runIfNeeded(std::function<QCoro::Task<void>()> beforeSwap) {
    const auto key = requireActiveKey();
    const QDir folder = co_await dataFolder();
    const QString database = folder.filePath(databaseFileName());
    const QString copy = folder.filePath(encryptingFileName());
    const QString backup = folder.filePath(plainBackupFileName());
    if (!isPlaintextDb(database))
        co_return std::nullopt;
    removeIfPresent(copy);
    encryptionFaultPoint("encrypt.export");
    {
        auto connection = openFile(database, kStepBusyTimeout);
        exportInto(*connection, copy, *key);
    }
    encryptionFaultPoint("encrypt.check");
    verifyCopy(copy, *key);
    if (beforeSwap)
        co_await beforeSwap();
    encryptionFaultPoint("encrypt.backupPlain");
    removeIfPresent(backup);
    renameFile(database, backup);
    encryptionFaultPoint("encrypt.removeJournals");
    removeJournals(database);
    encryptionFaultPoint("encrypt.moveIn");
    renameFile(copy, database);
    log(QStringLiteral("encryption: plaintext database encrypted; the former file is kept as ") + plainBackupFileName());
    co_return backup;
}

QCoro::Task<void> EncryptionMigration::recoverInterruptedEncryption() {
    const QDir folder = co_await dataFolder();
    const QString database = folder.filePath(databaseFileName());
    const QString copy = folder.filePath(encryptingFileName());
    // The key header is written only after the copy passed its check, so a copy beside a header is
    // a checked one; without a header it may be half built and is left for the next attempt.
    if (!QFile::exists(copy) || !QFile::exists(folder.filePath(kHeaderFile)))
        co_return;
    if (QFileInfo(copy).size() == 0 || isPlaintextDb(copy))
        co_return;
    if (QFile::exists(database)) {
        if (!isPlaintextDb(database))
            co_return;
        const QString backup = folder.filePath(plainBackupFileName());
        removeIfPresent(backup);
        renameFile(database, backup);
    }
    removeJournals(database);
    renameFile(copy, database);
    log(QStringLiteral("encryption: completed an interrupted first encryption"));
}

QCoro::Task<QString> EncryptionMigration::reencryptDatabase(const MasterKey& newKey, const MasterKey& oldKey) {
    const QDir folder = co_await dataFolder();
    const QString database = folder.filePath(databaseFileName());
    const QString copy = folder.filePath(rekeyingFileName());
    const QString marker = folder.filePath(rotationBackupFileName());
    // A marker here means an earlier change was neither finished nor rolled back; overwriting its
    // backups could leave no copy that opens.
    if (QFile::exists(marker))
        throw EncryptionFileError("an earlier passphrase change is still pending; restart to restore it");
    removeIfPresent(copy);
    encryptionFaultPoint("rekey.export");
    {
        auto connection = openFile(database, kStepBusyTimeout);
        applyRawKey(*connection, oldKey);
        exportInto(*connection, copy, newKey);
    }
    encryptionFaultPoint("rekey.check");
    verifyCopy(copy, newKey);

    const QStringList companions = rotationCompanions(folder);
    for (const QString& file : companions)
        removeIfPresent(file + kRotationSuffix);
    encryptionFaultPoint("rekey.backupCompanions");
    for (const QString& file : companions) {
        if (QFile::exists(file))
            copyAtomically(file, file + kRotationSuffix);
    }
    encryptionFaultPoint("rekey.moveOldAside");
    renameFile(database, marker);
    encryptionFaultPoint("rekey.removeJournals");
    removeJournals(database);
    encryptionFaultPoint("rekey.moveNewIn");
    renameFile(copy, database);
    co_return marker;
}

QCoro::Task<void> EncryptionMigration::finalizeRotation() {
    const QDir folder = co_await dataFolder();
    encryptionFaultPoint("finalize.marker");
    removeIfPresent(folder.filePath(rotationBackupFileName()));
    encryptionFaultPoint("finalize.backups");
    for (const QString& file : rotationCompanions(folder))
        removeQuietly(file + kRotationSuffix);
}

namespace {

// What an interrupted change leaves beside a whole set once nothing is pending any more: the copy
// under a key that never took effect, the backups of a change that was finished or undone, and
// the temporaries of atomic writes that were never renamed in. Nothing reads them again; left
// lying, they would keep a stale header and a second copy of the data in the folder.
void removeInterruptedLeftovers(const QDir& folder) {
    // A change killed during the export leaves the copy's rollback journal beside it.
    const QString rekeying = folder.filePath(EncryptionMigration::rekeyingFileName());
    removeQuietly(rekeying);
    for (const QString& suffix : kJournalSuffixes) removeQuietly(rekeying + suffix);
    QStringList written;
    for (const QString& file : rotationCompanions(folder)) {
        removeQuietly(file + kRotationSuffix);
        removeQuietly(file + QStringLiteral(".restoring"));
        written << QFileInfo(file).fileName() << QFileInfo(file).fileName() + kRotationSuffix;
    }
    // writeFileAtomically's temporaries: the target's name and six random letters or digits.
    static const QRegularExpression temporary(QStringLiteral("^(.+)\\.[A-Za-z0-9]{6}$"));
    for (const QString& name : folder.entryList(QDir::Files | QDir::Hidden | QDir::System)) {
        const QRegularExpressionMatch match = temporary.match(name);
        if (match.hasMatch() && written.contains(match.captured(1)))
            removeQuietly(folder.filePath(name));
    }
}

}  // namespace

QCoro::Task<void> EncryptionMigration::rollbackRotationIfPending() {
    const QDir folder = co_await dataFolder();
    const QString marker = folder.filePath(rotationBackupFileName());
    if (!QFile::exists(marker)) {
        removeInterruptedLeftovers(folder);
        co_return;
    }
    log(QStringLiteral("encryption: rolling back an unfinished passphrase change"));
    const QString header = folder.filePath(kHeaderFile);
    encryptionFaultPoint("rollback.header");
    if (QFile::exists(header + kRotationSuffix))
        restoreFromBackup(header + kRotationSuffix, header);
    encryptionFaultPoint("rollback.settings");
    // A settings file without a backup did not exist before the change: the one there now was
    // written under the new key and would never open under the restored one.
    for (const QString& name : kSettingsFiles) {
        const QString file = folder.filePath(name);
        if (QFile::exists(file + kRotationSuffix))
            restoreFromBackup(file + kRotationSuffix, file);
        else
            removeIfPresent(file);
    }
    encryptionFaultPoint("rollback.database");
    const QString database = folder.filePath(databaseFileName());
    removeIfPresent(database);
    removeJournals(database);
    renameFile(marker, database);
    encryptionFaultPoint("rollback.cleanup");
    removeInterruptedLeftovers(folder);
}

QCoro::Task<void> EncryptionMigration::deleteDatabaseFiles() {
    const QDir folder = co_await dataFolder();
    const QString database = folder.filePath(databaseFileName());
    removeIfPresent(database);
    removeJournals(database);
    for (const QString& name : kSettingsFiles)
        removeIfPresent(folder.filePath(name));
}

QCoro::Task<bool> EncryptionMigration::hasBackup() {
    const QDir folder = co_await dataFolder();
    co_return QFile::exists(folder.filePath(plainBackupFileName()));
}

QCoro::Task<void> EncryptionMigration::deleteBackup() {
    const QDir folder = co_await dataFolder();
    removeIfPresent(folder.filePath(plainBackupFileName()));
}

}  // namespace idealoom
