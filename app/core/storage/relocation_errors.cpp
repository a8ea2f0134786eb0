/*
 * Constructs the errors of a failed data folder move. Each subclass fixes its own error code,
 * passes it with the message to the base class, and stores whatever details callers may need.
 */
#include "core/storage/relocation_errors.h"

namespace idealoom {

// The prefix goes into what() alone; message() returns the text without it.
DatabaseMigrationException::DatabaseMigrationException(const QString& message, MigrationErrorCode code)
    : std::runtime_error(("DatabaseMigrationException: " + message).toStdString()), code_(code), message_(message) {}

// The message is fixed and leaves out both sizes, so read them from the accessors.
DiskFullException::DiskFullException(qint64 required, qint64 available)
    : DatabaseMigrationException(QStringLiteral("Insufficient disk space at destination"), MigrationErrorCode::diskFull),
      required_(required),
      available_(available) {}

PermissionDeniedException::PermissionDeniedException(const QString& message, const QString& path)
    : DatabaseMigrationException(message, MigrationErrorCode::permissionDenied), path_(path) {}

SourceDatabaseLockedException::SourceDatabaseLockedException()
    : DatabaseMigrationException(QStringLiteral("Database appears to be locked or in use"),
                                 MigrationErrorCode::sourceDatabaseLocked) {}

// The sizes are recorded as given, without being compared here.
DatabaseCorruptionDetected::DatabaseCorruptionDetected(const QString& message, qint64 sourceSize, qint64 copiedSize)
    : DatabaseMigrationException(message, MigrationErrorCode::databaseCorruption),
      sourceSize_(sourceSize),
      copiedSize_(copiedSize) {}

}  // namespace idealoom
