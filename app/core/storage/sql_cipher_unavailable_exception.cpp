/*
 * Supplies the default text of the error and builds its two forms, prefixed for what() and bare
 * for message().
 */
#include "core/storage/sql_cipher_unavailable_exception.h"

namespace idealoom {

const QString& SqlCipherUnavailableException::plainLibraryMessage() {
    static const QString message = QStringLiteral(
        "PRAGMA cipher_version is empty: this build is linked against a plain sqlite3 without encryption "
        "support. Refusing to open the database to avoid reading or writing unencrypted data.");
    // A static is returned, so the reference stays valid after the call.
    return message;
}

SqlCipherUnavailableException::SqlCipherUnavailableException(const QString& message)
    : std::runtime_error((QStringLiteral("SqlCipherUnavailableException: ") + message).toStdString()),
      message_(message) {}

}  // namespace idealoom
