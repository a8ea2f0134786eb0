/*
 * Runs external commands through QProcess and turns its signals into events that a coroutine
 * awaits one at a time. Each awaited run has its own mailbox: the signal handlers only post to it,
 * and the loop in the coroutine does the reading, logging and throwing. A post resumes the waiting
 * coroutine inside the signal handler, so the process object must not be deleted directly when the
 * coroutine ends, which is why a special deleter owns it. Only the streaming form gives the
 * command its own session and kills what is left at the end.
 */
#include "ai/host/process_runner.h"

#include <QElapsedTimer>
#include <QProcess>
#include <QStringDecoder>
#include <variant>

#include "ai/host/mailbox.h"
#include "core/logging/logger.h"

#ifdef Q_OS_UNIX
#include <csignal>
#include <sys/types.h>
#include <unistd.h>
#endif

namespace idealoom {
namespace {

// The events carry no output. The text stays in QProcess's buffers until the coroutine reads it,
// so several ready events may be answered by one read and the later ones then find nothing.
struct OutputReady {};
struct ErrorOutputReady {};
struct Exited {
    int code;
};
struct StartFailed {};
struct Cancelled {};
using ProcessEvent = std::variant<OutputReady, ErrorOutputReady, Exited, StartFailed, Cancelled>;
using EventBox = runtime_internal::Mailbox<ProcessEvent>;

// A process outlives the coroutine that started it until it has exited, so that Qt never has to
// kill and wait for it in a destructor, and never deletes it inside one of its own signals.
struct ProcessDeleter {
    void operator()(QProcess* process) const {
        // Also covers a command that never started: it will not emit finished, so waiting for that
        // signal would leak the object.
        if (process->state() == QProcess::NotRunning) {
            process->deleteLater();
            return;
        }
        QObject::connect(process, &QProcess::finished, process, &QObject::deleteLater);
    }
};
using OwnedProcess = std::unique_ptr<QProcess, ProcessDeleter>;

// After a crash the code passed by the signal means nothing, so it is replaced by -1. That also
// keeps a killed command from passing for a success with code 0.
int exitCodeOf(const QProcess& process, int code) {
    return process.exitStatus() == QProcess::CrashExit ? -1 : code;
}

// The handlers are connected before the caller starts the process, so an early exit or a failed
// start is not missed. They hold the mailbox by shared pointer because the process, and with it
// the handlers, can outlive the coroutine that reads the box.
OwnedProcess newProcess(const std::shared_ptr<EventBox>& box, bool ownSession) {
    OwnedProcess process(new QProcess);
#ifdef Q_OS_UNIX
    // Its own session (and so its own process group), so that a cancel can end everything the
    // command started with one signal to the group.
    if (ownSession)
        process->setChildProcessModifier([] { ::setsid(); });
#else
    Q_UNUSED(ownSession);
#endif
    QObject::connect(process.get(), &QProcess::finished, process.get(),
                     [box, p = process.get()](int code, QProcess::ExitStatus) { box->post(Exited{exitCodeOf(*p, code)}); });
    // The other errors are not posted. A crash emits finished as well and arrives through that
    // handler as Exited with -1, so posting it here would report one end twice.
    QObject::connect(process.get(), &QProcess::errorOccurred, process.get(), [box](QProcess::ProcessError error) {
        if (error == QProcess::FailedToStart)
            box->post(StartFailed{});
    });
    return process;
}

// Ends the process and every process it started, also when the process itself has exited and
// left children behind in its group; it neither waits for that nor reads a result. `group` is the
// process id taken at start, which is also the id of the group its own session made.
void killTree(QProcess& process, qint64 group, const QString& executable) {
#ifdef Q_OS_WIN
    Q_UNUSED(group);
    // The tree is looked up by the id of the running process, and QProcess no longer has that id
    // after the exit.
    if (process.state() == QProcess::NotRunning)
        return;
    logDebug(QStringLiteral("[proc] killing ") + executable);
    QProcess::startDetached(QStringLiteral("taskkill"),
                            {QStringLiteral("/T"), QStringLiteral("/F"), QStringLiteral("/PID"),
                             QString::number(process.processId())});
#else
    // Taken before any signal is sent, because it picks the log text and the fallback below. The
    // test for a group above 0 matters: a command that never started has id 0, and kill with 0
    // would signal this program's own group.
    const bool running = process.state() != QProcess::NotRunning;
    // Signal 0 only asks whether anything of the group is left.
    if (group > 0 && ::kill(static_cast<pid_t>(-group), 0) == 0) {
        logDebug(
            (running ? QStringLiteral("[proc] killing ") : QStringLiteral("[proc] ending what is left of ")) +
            executable);
        if (::kill(static_cast<pid_t>(-group), SIGKILL) == 0)
            return;
    }
    // Reached when no such group was found or the signal to it failed, for instance because the
    // child has not made its session yet. Then at least the process itself is killed.
    if (running) {
        logDebug(QStringLiteral("[proc] killing ") + executable);
        process.kill();
    }
#endif
}

class RealProcessRunner final : public ProcessRunner {
public:
    // Suspends until the process has exited or failed to start, and reads both outputs in one go
    // at the end. There is no kill on the way out: if the coroutine ends early, the deleter lets
    // the command finish by itself.
    QCoro::Task<ProcessResult> run(QString executable, QStringList arguments) override {
        QElapsedTimer clock;
        clock.start();
        auto box = std::make_shared<EventBox>();
        OwnedProcess process = newProcess(box, false);
        process->start(executable, arguments);
        // The command gets no input, so one that reads its standard input sees the end at once
        // instead of waiting forever.
        process->closeWriteChannel();
        for (;;) {
            const auto event = co_await box->next();
            if (!event)
                break;
            if (std::holds_alternative<StartFailed>(*event)) {
                // The reason is copied out of the process here, while the process still exists;
                // the exception outlives it.
                const ProcessStartError error(executable, process->errorString());
                logDebug(QStringLiteral("[proc] spawn was ") + describeCommand(executable, arguments));
                logError(QStringLiteral("[proc] could not run ") + executable, &error);
                throw error;
            }
            if (const auto* exited = std::get_if<Exited>(&*event)) {
                ProcessResult result{exited->code, QString::fromLocal8Bit(process->readAllStandardOutput()),
                                     QString::fromLocal8Bit(process->readAllStandardError())};
                logDebug(QStringLiteral("[proc] %1 exit=%2 +%3ms")
                             .arg(describeCommand(executable, arguments))
                             .arg(result.exitCode)
                             .arg(clock.elapsed()));
                if (result.exitCode != 0)
                    logWarn(QStringLiteral("[proc] %1 exited %2: %3")
                                .arg(executable)
                                .arg(result.exitCode)
                                .arg(summariseStderr(result.standardError)));
                co_return result;
            }
        }
        throw ProcessStartError(executable, QStringLiteral("the process vanished"));
    }

    void startDetached(QString executable, QStringList arguments) override {
        qint64 pid = 0;
        // Success only means that the command was launched. Nothing here learns how it ends, so
        // the process id in the log is the one trace left of it.
        if (!QProcess::startDetached(executable, arguments, QString(), &pid)) {
            const ProcessStartError error(executable, QStringLiteral("it could not be started"));
            logError(QStringLiteral("[proc] could not start ") + describeCommand(executable, arguments), &error);
            throw error;
        }
        log(QStringLiteral("[proc] started %1 detached (pid %2)").arg(describeCommand(executable, arguments)).arg(pid));
    }

    // Each pass takes one event: errors are collected, output is yielded, and an exit decides
    // between a plain end and a throw. While the consumer holds a chunk the coroutine is
    // suspended, and new events wait in the mailbox in the order they came.
    QCoro::AsyncGenerator<QString> runStreaming(QString executable, QStringList arguments,
                                                platform::CancelToken cancel) override {
        if (cancel.isCancelled())
            co_return;
        logDebug(QStringLiteral("[proc] streaming ") + describeCommand(executable, arguments));
        auto box = std::make_shared<EventBox>();
        OwnedProcess process = newProcess(box, true);
        QObject::connect(process.get(), &QProcess::readyReadStandardOutput, process.get(),
                         [box] { box->post(OutputReady{}); });
        QObject::connect(process.get(), &QProcess::readyReadStandardError, process.get(),
                         [box] { box->post(ErrorOutputReady{}); });
        cancel.onCancelled(process.get(), [box](const QString&) { box->post(Cancelled{}); });
        // However the stream ends (an exit of any code, a cancel, a listener that drops it), nothing
        // the command started is left running.
        struct KillOnEnd {
            QProcess* process;
            const QString& executable;
            qint64 group = 0;
            // Declared after the process, so it is destroyed first and still has a live object to
            // kill. The reference to the executable is to the coroutine's own parameter, which
            // lasts longer than this guard.
            ~KillOnEnd() { killTree(*process, group, executable); }
        } killOnEnd{process.get(), executable};

        process->start(executable, arguments, QIODevice::ReadWrite);
        // Saved now because the id reads 0 after the exit, when the group may still hold children
        // to end. It stays 0 if the start failed.
        killOnEnd.group = process->processId();
        // The decoders keep state between reads. A three-byte character cut after its second byte
        // is held back and comes out whole with the next chunk, so they must live as long as the
        // stream.
        QStringDecoder output(QStringDecoder::Utf8);
        QStringDecoder errors(QStringDecoder::Utf8);
        QString errorText;
        const auto readOutput = [&]() -> QString {
            const QString text = output.decode(process->readAllStandardOutput());
            if (output.hasError())
                throw std::runtime_error(
                    QStringLiteral("The output of %1 is not valid UTF-8").arg(executable).toStdString());
            return text;
        };
        for (;;) {
            const auto event = co_await box->next();
            if (!event)
                co_return;
            if (std::holds_alternative<Cancelled>(*event))
                co_return;
            if (std::holds_alternative<StartFailed>(*event)) {
                const ProcessStartError error(executable, process->errorString());
                logDebug(QStringLiteral("[proc] spawn was ") + describeCommand(executable, arguments));
                logError(QStringLiteral("[proc] ") + executable + QStringLiteral(" failed to start"), &error);
                throw error;
            }
            if (std::holds_alternative<ErrorOutputReady>(*event)) {
                errorText += errors.decode(process->readAllStandardError());
                continue;
            }
            // Both OutputReady and Exited come here, so output that is still buffered at the exit
            // is yielded before the exit code is judged. The text is empty when an earlier read
            // already took everything.
            QString text = readOutput();
            if (!text.isEmpty())
                co_yield text;
            const auto* exited = std::get_if<Exited>(&*event);
            if (!exited)
                continue;
            // Standard error is drained once more, so that its last lines, often the ones that
            // name the cause, reach the log and the exception.
            errorText += errors.decode(process->readAllStandardError());
            logDebug(QStringLiteral("[proc] %1 exit=%2").arg(executable).arg(exited->code));
            if (exited->code == 0)
                co_return;
            logWarn(QStringLiteral("[proc] %1 exited %2: %3").arg(executable).arg(exited->code).arg(summariseStderr(errorText)));
            throw ProcessFailure(executable, arguments, errorText.trimmed(), exited->code);
        }
    }
};

}  // namespace

// The base class is built first, so its text is made from both strings before they are moved into
// the members. The same order holds for ProcessFailure below.
ProcessStartError::ProcessStartError(QString executable, QString reason)
    : std::runtime_error(QStringLiteral("could not start %1: %2").arg(executable, reason).toStdString()),
      executable_(std::move(executable)),
      reason_(std::move(reason)) {}

ProcessFailure::ProcessFailure(QString executable, QStringList arguments, QString message, int errorCode)
    : std::runtime_error(QStringLiteral("%1 failed (exit %2): %3")
                             .arg(describeCommand(executable, arguments))
                             .arg(errorCode)
                             .arg(message)
                             .toStdString()),
      executable_(std::move(executable)),
      arguments_(std::move(arguments)),
      message_(std::move(message)),
      errorCode_(errorCode) {}

// A false answer means either that the program was not found or that the question could not be
// asked; only the log tells the two apart.
QCoro::Task<bool> ProcessRunner::exists(QString name) {
    try {
        const QStringList arguments{name};
        const ProcessResult result = co_await run(QStringLiteral("which"), arguments);
        if (result.exitCode == 0)
            co_return true;
        logDebug(QStringLiteral("[proc] ") + name + QStringLiteral(" is not on PATH"));
        co_return false;
    } catch (const std::exception& error) {
        logWarn(QStringLiteral("[proc] could not probe PATH for %1: %2").arg(name, QString::fromUtf8(error.what())));
        co_return false;
    }
}

std::unique_ptr<ProcessRunner> makeRealProcessRunner() { return std::make_unique<RealProcessRunner>(); }

QString summariseStderr(const QString& text) {
    const QString line = text.simplified();
    // A text of 400 characters passes unchanged, and one of 401 is cut to 400 plus the ellipsis.
    if (line.size() <= 400)
        return line;
    return line.left(400) + QChar(0x2026);
}

// For reading only: the arguments "my model" and "my", "model" look the same here, so the text
// must not be split or run again.
QString describeCommand(const QString& executable, const QStringList& arguments) {
    if (arguments.isEmpty())
        return executable;
    return executable + QLatin1Char(' ') + arguments.join(QLatin1Char(' '));
}

}  // namespace idealoom
