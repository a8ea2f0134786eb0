/*
 * Turns a stored exception into the sentence a notice shows, by rethrowing it and choosing words
 * by its type. The reporting overloads log the failure, then set that sentence in the scope's
 * notice holder; the one without a scope uses the global one.
 */
#include "core/storage/write_failure.h"

#include "core/fs/atomic_file_write.h"
#include "core/logging/logger.h"
#include "core/storage/database_error.h"

namespace idealoom {

QString writeFailureReason(std::exception_ptr failure) {
    // Handlers are tried in order, so the general std::exception one has to stay after the two
    // that know more.
    try {
        std::rethrow_exception(failure);
    } catch (const DiskFullError&) {
        return QStringLiteral("the disk is full");
    } catch (const DatabaseError& error) {
        if (error.isDiskFull())
            return QStringLiteral("the disk is full");
        return error.message();
    } catch (const std::exception& error) {
        return QString::fromUtf8(error.what());
    } catch (...) {
    }
    return QStringLiteral("unknown error");
}

QString writeFailureText(const QString& what, std::exception_ptr failure) {
    return what + QStringLiteral(": ") + writeFailureReason(failure);
}

void reportWriteFailure(const QString& logMessage, const QString& what, std::exception_ptr failure) {
    reportWriteFailure(platform::StateScope::global(), logMessage, what, failure);
}

void reportWriteFailure(platform::StateScope& scope, const QString& logMessage, const QString& what,
                        std::exception_ptr failure) {
    logError(logMessage, failure);
    writeFailureNoticeProvider.in(scope).set(writeFailureText(what, failure));
}

}  // namespace idealoom
