#include "core/storage/database_migration_service.h"

#include <QDateTime>
#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QJsonArray>
#include <QJsonDocument>
#include <QJsonObject>
#include <QStorageInfo>
#include <optional>
#include <string>

#include "core/crypto/active_master_key.h"
#include "core/crypto/master_key.h"
#include "core/logging/logger.h"
#include "core/fs/data_directory.h"
#include "core/storage/encryption_fault_point.h"
#include "core/storage/sql_cipher.h"
#include "core/storage/sql_connection.h"

namespace idealoom {
namespace {

const QString kDatabase = QStringLiteral("idealoom.db");
const QString kStagingFolder = QStringLiteral(".idealoom-relocating");
// Written into the destination before the first file is placed there and removed once the source
// files are gone: while it exists, the destination's files came from a move that may not have
// taken effect (the choice not yet stored) or whose clean-up did not finish.
const QString kMoveRecord = QStringLiteral(".idealoom-move.json");
// Written into the source before anything is made at the destination and removed once the move has
// finished: while it exists, the folder it names may hold what the move left there (the staging
// folder, a probe file, copies placed before the new folder was chosen).
const QString kTargetRecord = QStringLiteral(".idealoom-move-target.json");
const QString kProbePrefix = QStringLiteral(".migration_test_");
constexpr qint64 kCopyChunk = 1 << 20;

void faultPoint(const QString& step, const QString& file = {}) {
    const std::string name = (file.isEmpty() ? step : step + u':' + file).toStdString();
    encryptionFaultPoint(name);
}

qint64 availableBytes(const QString& folder) {
    const QStorageInfo storage(folder);
    return storage.isValid() ? storage.bytesAvailable() : -1;
}

void checkReadable(const QString& source) {
    const QDir folder(source);
    if (!folder.exists())
        throw PermissionDeniedException(QStringLiteral("Source directory does not exist: ") + source, source);
    if (folder.entryList(QDir::AllEntries | QDir::NoDotAndDotDot | QDir::Hidden | QDir::System).isEmpty())
        throw PermissionDeniedException(QStringLiteral("Cannot read source directory: ") + source, source);
}

// The probes an interrupted move left in `folder`.
void removeProbes(const QString& folder) {
    QDir dir(folder);
    for (const QString& name :
         dir.entryList({kProbePrefix + u'*'}, QDir::Files | QDir::Hidden | QDir::System)) {
        bool digits = name.size() > kProbePrefix.size();
        for (qsizetype i = kProbePrefix.size(); i < name.size(); ++i) digits = digits && name[i].isDigit();
        if (digits && !dir.remove(name))
            logWarn(QStringLiteral("[migrate] probe file left in %1: %2").arg(folder, name));
    }
}

void checkWritable(const QString& destination) {
    const QString probe =
        QDir(destination).filePath(kProbePrefix + QString::number(QDateTime::currentMSecsSinceEpoch()));
    bool ok = makePrivateFolder(destination);
    if (ok) {
        removeProbes(destination);
        QFile file(probe);
        ok = file.open(QIODevice::WriteOnly) && file.write("test") == 4;
        ok = file.flush() && ok;
        file.close();
        faultPoint(QStringLiteral("relocate.probe"));
        // Removed however the probe went: a probe that could not be written may still have made the file.
        const bool made = QFile::exists(probe);
        ok = (!made || QFile::remove(probe)) && ok;
    }
    if (!ok)
        throw PermissionDeniedException(QStringLiteral("Cannot write to destination directory: ") + destination,
                                        destination);
}

void checkSourceNotLocked(const QString& source) {
    const QDir folder(source);
    const bool journals = QFile::exists(folder.filePath(kDatabase + QStringLiteral("-wal"))) ||
                          QFile::exists(folder.filePath(kDatabase + QStringLiteral("-shm")));
    if (!journals)
        return;
    QFile database(folder.filePath(kDatabase));
    if (!database.open(QIODevice::ReadOnly))
        throw SourceDatabaseLockedException();
}

// The free space of the destination against the bytes about to be copied.
void validateDiskSpace(const QString& destination, qint64 required) {
    const qint64 available = availableBytes(destination);
    if (available >= 0 && available < required)
        throw DiskFullException(required, available);
}

void copyFile(const QString& from, const QString& to) {
    QFile source(from);
    QFile target(to);
    if (!source.open(QIODevice::ReadOnly))
        throw DatabaseMigrationException(QStringLiteral("Error copying files: ") + source.errorString());
    if (!target.open(QIODevice::WriteOnly | QIODevice::Truncate, QFileDevice::ReadOwner | QFileDevice::WriteOwner))
        throw DatabaseMigrationException(QStringLiteral("Error copying files: ") + target.errorString());
    while (!source.atEnd()) {
        const QByteArray chunk = source.read(kCopyChunk);
        if (chunk.isEmpty() && source.error() != QFileDevice::NoError)
            throw DatabaseMigrationException(QStringLiteral("Error copying files: ") + source.errorString());
        if (target.write(chunk) != chunk.size() || !target.flush()) {
            const QString reason = target.errorString();
            if (reason.contains(QLatin1String("No space left")))
                throw DiskFullException(source.size(), availableBytes(QFileInfo(to).absolutePath()));
            throw DatabaseMigrationException(QStringLiteral("Error copying files: ") + reason);
        }
    }
}

// Opens the staged database the way the program will and reads every page once.
void quickCheck(const QString& path, qint64 size) {
    QFile head(path);
    const bool plaintext = head.open(QIODevice::ReadOnly) && head.read(16) == QByteArray("SQLite format 3", 16);
    head.close();
    const auto key = ActiveMasterKey::current();
    if (!plaintext && (!key || key->destroyed()))
        throw DatabaseMigrationException(
            QStringLiteral("Integrity verification failed: no unlocked master key to open the copy"));
    QString detail;
    try {
        configureSqlCipherNow();
        auto connection = SqlConnection::open(path);
        if (!plaintext)
            applyRawKey(*connection, *key);
        const auto rows = connection->select(QStringLiteral("PRAGMA quick_check"));
        if (!rows.empty() && rows.front().at(0).toText() == QLatin1String("ok"))
            return;
        detail = rows.empty() ? QStringLiteral("no answer") : rows.front().at(0).toText();
    } catch (const std::exception& error) {
        detail = QString::fromUtf8(error.what());
    }
    throw DatabaseCorruptionDetected(QStringLiteral("Integrity check failed for %1 after copy: %2").arg(kDatabase, detail),
                                     size, size);
}

void removeStaging(const QString& staging) {
    QDir folder(staging);
    if (folder.exists() && !folder.removeRecursively())
        throw DatabaseMigrationException(QStringLiteral("Failed to prepare destination directory: cannot clear ") +
                                         staging);
}

void verifyNewLocation(const QString& destination) {
    const QFileInfo database(QDir(destination).filePath(kDatabase));
    if (!database.exists())
        throw DatabaseMigrationException(QStringLiteral("Database file not found at new location after migration"));
    QFile file(database.filePath());
    if (!file.open(QIODevice::ReadOnly))
        throw DatabaseMigrationException(QStringLiteral("Cannot access database at new location: ") +
                                         file.errorString());
}

// Deleting stops at the first failure: what is left in the source is only logged, since the
// complete set is already in use at the destination.
void cleanupOldFiles(const QString& source, const QStringList& copied) {
    try {
        for (const QString& name : copied) {
            faultPoint(QStringLiteral("relocate.cleanup"), name);
            QFile file(QDir(source).filePath(name));
            if (file.exists() && !file.remove())
                throw std::runtime_error((name + QStringLiteral(": ") + file.errorString()).toStdString());
        }
    } catch (const std::exception& error) {
        logWarn(QStringLiteral("[migrate] old files left in %1: %2").arg(source, QString::fromUtf8(error.what())));
    }
}

// The source and its files as they were copied: name, size and modification time.
void writeMoveRecord(const QString& destination, const QString& source, const QStringList& copied) {
    QJsonArray files;
    for (const QString& name : copied) {
        const QFileInfo file(QDir(source).filePath(name));
        files.append(QJsonObject{{QStringLiteral("name"), name},
                                 {QStringLiteral("size"), double(file.size())},
                                 {QStringLiteral("modified"), double(file.lastModified().toMSecsSinceEpoch())}});
    }
    const QJsonObject record{{QStringLiteral("source"), source}, {QStringLiteral("files"), files}};
    // A plain write: a record torn by a crash is no record, and it is torn only before any file
    // was placed.
    faultPoint(QStringLiteral("relocate.record"));
    QFile file(QDir(destination).filePath(kMoveRecord));
    const QByteArray bytes = QJsonDocument(record).toJson();
    if (!file.open(QIODevice::WriteOnly | QIODevice::Truncate, QFileDevice::ReadOwner | QFileDevice::WriteOwner) ||
        file.write(bytes) != bytes.size() || !file.flush())
        throw DatabaseMigrationException(QStringLiteral("Error copying files: ") + file.errorString());
}

std::optional<QJsonObject> readRecord(const QString& folder, const QString& name) {
    QFile file(QDir(folder).filePath(name));
    if (!file.open(QIODevice::ReadOnly))
        return std::nullopt;
    const QJsonDocument document = QJsonDocument::fromJson(file.readAll());
    if (!document.isObject())
        return QJsonObject();
    return document.object();
}

std::optional<QJsonObject> readMoveRecord(const QString& folder) {
    return readRecord(folder, kMoveRecord);
}

void removeRecord(const QString& folder, const QString& name) {
    const QString path = QDir(folder).filePath(name);
    if (QFile::exists(path) && !QFile::remove(path))
        logWarn(QStringLiteral("[migrate] the move record stays in ") + folder);
}

void removeMoveRecord(const QString& folder) {
    removeRecord(folder, kMoveRecord);
}

// Best effort: a source that cannot take the record is moved all the same, only without the
// clean-up of the destination at the next start should the move be interrupted.
void writeTargetRecord(const QString& source, const QString& destination) {
    QFile file(QDir(source).filePath(kTargetRecord));
    const QByteArray bytes = QJsonDocument(QJsonObject{{QStringLiteral("target"), destination}}).toJson();
    if (file.open(QIODevice::WriteOnly | QIODevice::Truncate,
                  QFileDevice::ReadOwner | QFileDevice::WriteOwner) &&
        file.write(bytes) == bytes.size() && file.flush())
        return;
    logWarn(QStringLiteral("[migrate] the move is not recorded in %1: %2").arg(source, file.errorString()));
}

bool sameFolder(const QString& a, const QString& b) {
    return QDir::cleanPath(QFileInfo(a).absoluteFilePath()) ==
           QDir::cleanPath(QFileInfo(b).absoluteFilePath());
}

// What a move from `folder` that never took effect left at its destination: the staging folder,
// probe files and, when the destination's own record says they came from `folder`, the files
// placed there (with the old key header, they would keep opening under a passphrase since changed).
void cleanAbandonedTarget(const QString& folder) {
    const std::optional<QJsonObject> record = readRecord(folder, kTargetRecord);
    if (!record)
        return;
    const QString target = record->value(QStringLiteral("target")).toString();
    if (target.isEmpty() || sameFolder(target, folder) || !QDir(target).exists()) {
        removeRecord(folder, kTargetRecord);
        return;
    }
    bool complete = true;
    const QString staging = QDir(target).filePath(kStagingFolder);
    if (QDir(staging).exists() && !QDir(staging).removeRecursively())
        complete = false;
    removeProbes(target);
    // The copies go only while the library they were made from is whole where it is in use.
    const std::optional<QJsonObject> placed = readMoveRecord(target);
    if (placed && sameFolder(placed->value(QStringLiteral("source")).toString(), folder) &&
        QFile::exists(QDir(folder).filePath(kDatabase))) {
        for (const QJsonValue& entry : placed->value(QStringLiteral("files")).toArray()) {
            const QString name = entry.toObject().value(QStringLiteral("name")).toString();
            if (!DatabaseMigrationService::dataFiles().contains(name))
                continue;
            QFile file(QDir(target).filePath(name));
            if (file.exists() && !file.remove())
                complete = false;
        }
        if (complete)
            removeMoveRecord(target);
    }
    if (!complete) {
        logWarn(QStringLiteral("[migrate] could not remove all that an interrupted move left in ") + target);
        return;
    }
    removeRecord(folder, kTargetRecord);
    log(QStringLiteral("[migrate] removed what an interrupted move left in ") + target);
}

// What a move that failed before it took effect left behind is cleared at once, not at the next
// start. The fault point stands for a crash here: then nothing is cleared, and the next start does it.
void abandonMove(const QString& source) {
    try {
        faultPoint(QStringLiteral("relocate.abandon"));
        cleanAbandonedTarget(source);
    } catch (const std::exception& error) {
        logWarn(QStringLiteral("[migrate] what the move left stays until the next start: ") +
                QString::fromUtf8(error.what()));
    }
}

MigrationResult move(const QString& destination, const QString& source,
                     const std::function<void()>& beforeCleanup, bool& tookEffect) {
    checkReadable(source);
    if (!QFile::exists(QDir(source).filePath(kDatabase)))
        throw DatabaseMigrationException(QStringLiteral("Source database not found at ") + source);
    if (source == destination)
        throw DatabaseMigrationException(QStringLiteral("Source and destination paths are identical"));
    writeTargetRecord(source, destination);
    checkWritable(destination);
    checkSourceNotLocked(source);

    if (!makePrivateFolder(destination))
        throw DatabaseMigrationException(QStringLiteral("Failed to prepare destination directory: cannot create ") +
                                         destination);
    // A database that an interrupted move from this same source placed there is a copy of the
    // folder in use, not a database of its own: switching to it would leave the source's files
    // behind and drop whatever changed in them since. The move starts over instead.
    const std::optional<QJsonObject> earlier = readMoveRecord(destination);
    const bool unfinishedCopy =
        earlier && earlier->value(QStringLiteral("source")).toString() == source;
    if (unfinishedCopy)
        log(QStringLiteral("[migrate] copying again over an interrupted move to ") + destination);
    if (QFile::exists(QDir(destination).filePath(kDatabase)) && !unfinishedCopy) {
        // Nothing of this move is at the destination: the folder there is a library of its own.
        removeRecord(source, kTargetRecord);
        verifyNewLocation(destination);
        return MigrationResult{true, nullptr, true};
    }

    QStringList present;
    qint64 required = 0;
    for (const QString& name : DatabaseMigrationService::dataFiles()) {
        const QFileInfo file(QDir(source).filePath(name));
        if (!file.exists())
            continue;
        present.append(name);
        required += file.size();
    }
    validateDiskSpace(destination, required);

    const QString staging = QDir(destination).filePath(kStagingFolder);
    removeStaging(staging);
    if (!makePrivateFolder(staging))
        throw DatabaseMigrationException(QStringLiteral("Failed to prepare destination directory: cannot create ") +
                                         staging);
    QStringList copied;
    for (const QString& name : present) {
        faultPoint(QStringLiteral("relocate.copy"), name);
        copyFile(QDir(source).filePath(name), QDir(staging).filePath(name));
        copied.append(name);
    }
    if (copied.isEmpty())
        throw DatabaseMigrationException(QStringLiteral("No files were copied; source database not found"));

    faultPoint(QStringLiteral("relocate.verify"));
    for (const QString& name : copied) {
        const qint64 sourceSize = QFileInfo(QDir(source).filePath(name)).size();
        const qint64 copiedSize = QFileInfo(QDir(staging).filePath(name)).size();
        if (sourceSize != copiedSize)
            throw DatabaseCorruptionDetected(QStringLiteral("File size mismatch for %1 after copy").arg(name),
                                             sourceSize, copiedSize);
    }
    quickCheck(QDir(staging).filePath(kDatabase), QFileInfo(QDir(staging).filePath(kDatabase)).size());

    writeMoveRecord(destination, source, copied);
    // The database goes last: its presence at the destination means the whole set is there.
    QStringList placing = copied;
    placing.removeAll(kDatabase);
    placing.append(kDatabase);
    for (const QString& name : placing) {
        faultPoint(QStringLiteral("relocate.place"), name);
        const QString staged = QDir(staging).filePath(name);
        if (!QFile::exists(staged))
            continue;  // a journal the check's connection folded into the database
        const QString target = QDir(destination).filePath(name);
        if (QFile::exists(target) && !QFile::remove(target))
            throw DatabaseMigrationException(QStringLiteral("Error copying files: cannot replace ") + target);
        if (!QFile::rename(staged, target))
            throw DatabaseMigrationException(QStringLiteral("Error copying files: cannot move ") + name +
                                             QStringLiteral(" into place"));
    }
    QDir(staging).removeRecursively();

    faultPoint(QStringLiteral("relocate.beforeCleanup"));
    if (beforeCleanup)
        beforeCleanup();
    tookEffect = true;
    cleanupOldFiles(source, copied);
    // The source's record first: the destination's names the source, so that a start after an
    // interruption between the two still finds and removes the other.
    removeRecord(source, kTargetRecord);
    faultPoint(QStringLiteral("relocate.finish"));
    removeMoveRecord(destination);
    verifyNewLocation(destination);
    log(QStringLiteral("[migrate] database moved to ") + destination);
    return MigrationResult{true, nullptr, false};
}

// A copy that keeps the failure's own type and fields.
std::shared_ptr<const DatabaseMigrationException> kept(const DatabaseMigrationException& error) {
    if (const auto* full = dynamic_cast<const DiskFullException*>(&error))
        return std::make_shared<DiskFullException>(*full);
    if (const auto* denied = dynamic_cast<const PermissionDeniedException*>(&error))
        return std::make_shared<PermissionDeniedException>(*denied);
    if (const auto* locked = dynamic_cast<const SourceDatabaseLockedException*>(&error))
        return std::make_shared<SourceDatabaseLockedException>(*locked);
    if (const auto* corrupt = dynamic_cast<const DatabaseCorruptionDetected*>(&error))
        return std::make_shared<DatabaseCorruptionDetected>(*corrupt);
    return std::make_shared<DatabaseMigrationException>(error);
}

}  // namespace

QCoro::Task<void> DatabaseMigrationService::finishInterruptedMove(QString folder) {
    cleanAbandonedTarget(folder);
    const std::optional<QJsonObject> record = readMoveRecord(folder);
    if (!record)
        co_return;
    const QString source = record->value(QStringLiteral("source")).toString();
    // Only files still as they were copied go: one changed since was used from the old folder
    // after the interruption and is kept.
    bool keptAny = false;
    for (const QJsonValue& entry : record->value(QStringLiteral("files")).toArray()) {
        const QString name = entry.toObject().value(QStringLiteral("name")).toString();
        if (source.isEmpty() || name.isEmpty() || !DatabaseMigrationService::dataFiles().contains(name))
            continue;
        const QFileInfo file(QDir(source).filePath(name));
        if (!file.exists())
            continue;
        const bool unchanged =
            double(file.size()) == entry.toObject().value(QStringLiteral("size")).toDouble() &&
            double(file.lastModified().toMSecsSinceEpoch()) == entry.toObject().value(QStringLiteral("modified")).toDouble();
        if (!unchanged || !QFile::remove(file.filePath())) {
            keptAny = true;
            logWarn(QStringLiteral("[migrate] kept %1 in %2 after an interrupted move").arg(name, source));
        }
    }
    removeMoveRecord(folder);
    if (!source.isEmpty()) {
        const std::optional<QJsonObject> target = readRecord(source, kTargetRecord);
        if (target && sameFolder(target->value(QStringLiteral("target")).toString(), folder))
            removeRecord(source, kTargetRecord);
    }
    if (!keptAny)
        log(QStringLiteral("[migrate] finished an interrupted move from ") + source);
}

const QStringList& DatabaseMigrationService::dataFiles() {
    static const QStringList files{kDatabase,
                                   kDatabase + QStringLiteral("-shm"),
                                   kDatabase + QStringLiteral("-wal"),
                                   kDatabase + QStringLiteral("-journal"),
                                   QStringLiteral("crypto_header.json"),
                                   QStringLiteral("settings.enc"),
                                   QStringLiteral("settings.json")};
    return files;
}

QCoro::Task<MigrationResult> DatabaseMigrationService::migrateDatabase(QString destination, QString source,
                                                                       std::function<void()> beforeCleanup) {
    bool tookEffect = false;
    try {
        co_return move(destination, source, beforeCleanup, tookEffect);
    } catch (const DatabaseMigrationException& error) {
        logError(QStringLiteral("[migrate] moving the database failed"), &error);
        if (!tookEffect)
            abandonMove(source);
        co_return MigrationResult::failed(kept(error));
    } catch (const std::exception& error) {
        logError(QStringLiteral("[migrate] moving the database failed"), &error);
        if (!tookEffect)
            abandonMove(source);
        co_return MigrationResult::failed(std::make_shared<DatabaseMigrationException>(
            QStringLiteral("Unknown error during migration: ") + QString::fromUtf8(error.what())));
    }
}

}  // namespace idealoom
