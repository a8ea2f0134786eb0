#include "core/storage/database_error.h"

#include <sqlcipher/sqlite3.h>

#include <cerrno>

namespace idealoom {

DatabaseError::DatabaseError(const QString& message, int code, int systemErrno)
    : std::runtime_error(message.toStdString()), code_(code), systemErrno_(systemErrno) {}

bool DatabaseError::isDiskFull() const {
    const int primary = code_ & 0xff;
    if (primary == SQLITE_FULL)
        return true;
    // A write that fails outright (rather than short) is reported as an I/O error, and SQLCipher's
    // export passes it on as a plain error; the operating system's answer tells.
    return (primary == SQLITE_IOERR || primary == SQLITE_ERROR) &&
           (systemErrno_ == ENOSPC || systemErrno_ == EDQUOT || systemErrno_ == EFBIG);
}

}  // namespace idealoom
