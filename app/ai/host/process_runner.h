#pragma once

#include <QString>
#include <QStringList>
#include <memory>
#include <qcoro/qcoroasyncgenerator.h>
#include <qcoro/qcorotask.h>
#include <stdexcept>

#include "platform/async/cancel_token.h"

namespace idealoom {

// What a finished command left: its exit code and its whole output, decoded in the system's
// encoding. A command killed by a signal reports the exit code -1.
struct ProcessResult {
    int exitCode = 0;
    QString standardOutput;
    QString standardError;
};

// A command that could not be started (missing executable, no permission).
class ProcessStartError : public std::runtime_error {
public:
    ProcessStartError(QString executable, QString reason);
    const QString& executable() const { return executable_; }
    const QString& reason() const { return reason_; }

private:
    QString executable_;
    QString reason_;
};

// A streamed command that ended badly: a non-zero exit (message = its standard error, trimmed;
// errorCode = the exit code) or output that was not UTF-8.
class ProcessFailure : public std::runtime_error {
public:
    ProcessFailure(QString executable, QStringList arguments, QString message, int errorCode);
    const QString& executable() const { return executable_; }
    const QStringList& arguments() const { return arguments_; }
    const QString& message() const { return message_; }
    int errorCode() const { return errorCode_; }

private:
    QString executable_;
    QStringList arguments_;
    QString message_;
    int errorCode_;
};

// The one way the program runs external commands: an executable and its arguments, started
// directly (never through a shell) with the program's working folder and environment. Every
// command is logged with its exit code; a non-zero exit is logged as a warning.
class ProcessRunner {
public:
    virtual ~ProcessRunner() = default;

    // Waits for the command and answers its result; a non-zero exit code is not a failure. Throws
    // ProcessStartError when the command cannot be started. No time limit of its own.
    virtual QCoro::Task<ProcessResult> run(QString executable, QStringList arguments) = 0;

    // Nothing starts until the first item is asked for. Yields chunks of standard output (strict
    // UTF-8) as they arrive; throws ProcessStartError, or ProcessFailure for undecodable output or
    // a non-zero exit. Dropping the stream, or cancelling the token, kills the command; after a
    // cancel the stream simply ends. At every end, its exit included, whatever the command started
    // and left running is killed with it.
    virtual QCoro::AsyncGenerator<QString> runStreaming(QString executable, QStringList arguments,
                                                        platform::CancelToken cancel = {}) = 0;

    // Starts a command that keeps running on its own (a runtime's server): directly, never through
    // a shell, outside this program's process group, without waiting for it or reading its output.
    // Throws ProcessStartError when it cannot be started.
    virtual void startDetached(QString executable, QStringList arguments) = 0;

    // Whether `which` finds the program on the search path. Never fails.
    QCoro::Task<bool> exists(QString name);
};

// Runs commands as real child processes (QProcess).
std::unique_ptr<ProcessRunner> makeRealProcessRunner();

// The standard error as one log-sized line: blanks collapsed, at most 400 characters and "…".
QString summariseStderr(const QString& text);

// The command line as the log shows it (arguments joined by blanks, unquoted).
QString describeCommand(const QString& executable, const QStringList& arguments);

}  // namespace idealoom
