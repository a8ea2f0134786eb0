#pragma once

#include <QString>
#include <memory>
#include <stdexcept>

namespace idealoom {

enum class MigrationErrorCode {
    diskFull,
    permissionDenied,
    sourceDatabaseLocked,
    destinationExists,
    databaseCorruption,
    networkPathUnavailable,
    unknown,
};

// Why moving the data folder failed. A plain one built from a message has the code unknown.
// what() is "DatabaseMigrationException: " followed by the message.
class DatabaseMigrationException : public std::runtime_error {
public:
    explicit DatabaseMigrationException(const QString& message,
                                        MigrationErrorCode code = MigrationErrorCode::unknown);

    MigrationErrorCode code() const { return code_; }
    const QString& message() const { return message_; }

private:
    MigrationErrorCode code_;
    QString message_;
};

class DiskFullException : public DatabaseMigrationException {
public:
    // `available` is -1 when the free space could not be measured.
    DiskFullException(qint64 required, qint64 available);
    qint64 required() const { return required_; }
    qint64 available() const { return available_; }

private:
    qint64 required_;
    qint64 available_;
};

class PermissionDeniedException : public DatabaseMigrationException {
public:
    PermissionDeniedException(const QString& message, const QString& path);
    const QString& path() const { return path_; }

private:
    QString path_;
};

class SourceDatabaseLockedException : public DatabaseMigrationException {
public:
    SourceDatabaseLockedException();
};

class DatabaseCorruptionDetected : public DatabaseMigrationException {
public:
    DatabaseCorruptionDetected(const QString& message, qint64 sourceSize, qint64 copiedSize);
    qint64 sourceSize() const { return sourceSize_; }
    qint64 copiedSize() const { return copiedSize_; }

private:
    qint64 sourceSize_;
    qint64 copiedSize_;
};

// The outcome of a move; a failure carries its error and never throws.
struct MigrationResult {
    bool success = false;
    std::shared_ptr<const DatabaseMigrationException> error;
    // The destination already held a database, which is now used; nothing was copied.
    bool switched = false;

    static MigrationResult failed(std::shared_ptr<const DatabaseMigrationException> error) {
        return {false, std::move(error), false};
    }
};

}  // namespace idealoom
