#include "core/logging/logger.h"

#include <cxxabi.h>
#include <QDateTime>
#include <QDir>
#include <QFile>
#include <QRecursiveMutex>
#include <QRegularExpression>
#include <QStandardPaths>
#include <QSysInfo>
#include <chrono>
#include <condition_variable>
#include <cstdio>
#include <memory>
#include <mutex>
#include <stop_token>
#include <thread>
#include <typeinfo>

#include "build_info.h"
#include "platform/async/detached.h"

namespace idealoom {
namespace {

constexpr int kKeptOlderLogs = 19;
// Lines below warn wait at most this long in the buffer: a kill -9 costs at most the last second.
constexpr auto kFlushInterval = std::chrono::seconds(1);

// Replies are read and AI batches built on worker threads, which log too. Recursive: a Qt warning
// raised while a line is written comes back through the message handler.
QRecursiveMutex& stateMutex() {
    static QRecursiveMutex mutex;
    return mutex;
}

// Pushes buffered lines to the file once a second, on a thread of its own so that lines reach the
// disk also while the interface thread is busy.
class PeriodicFlush {
public:
    using Flush = void (*)();
    explicit PeriodicFlush(Flush flush)
        : thread_([this, flush](std::stop_token stop) {
              std::unique_lock lock(mutex_);
              while (!stop.stop_requested()) {
                  wake_.wait(lock, stop, [this] { return pending_; });
                  if (stop.stop_requested())
                      return;
                  wake_.wait_for(lock, stop, kFlushInterval, [] { return false; });
                  pending_ = false;
                  lock.unlock();
                  flush();
                  lock.lock();
              }
          }) {}

    // A line is waiting in the buffer.
    void notePending() {
        {
            const std::lock_guard lock(mutex_);
            if (pending_)
                return;
            pending_ = true;
        }
        wake_.notify_one();
    }

private:
    std::mutex mutex_;
    std::condition_variable_any wake_;
    bool pending_ = false;
    std::jthread thread_;  // last: stopped and joined before the rest goes
};

struct LoggerState {
    std::optional<LogLevel> threshold;
    bool homePatternBuilt = false;
    std::optional<QRegularExpression> homePattern;
    std::unique_ptr<QFile> sink;
    QString folderOverride;
    QString lastLine;
    QtMessageHandler previousHandler = nullptr;
    bool handlersInstalled = false;
    std::unique_ptr<PeriodicFlush> periodicFlush;  // last: it reaches for the sink until it stops
};

LoggerState& state() {
    // The mutex first, so that it outlives the state (and the flushing thread) at exit.
    stateMutex();
    // Outside the state scope: worker threads log too, and the log file is the process's.
    static LoggerState s;
    return s;
}

void flushSink() {
    const QMutexLocker lock(&stateMutex());
    auto& s = state();
    if (s.sink && s.sink->isOpen())
        s.sink->flush();
}

LogLevel threshold() {
    auto& s = state();
    if (!s.threshold)
        s.threshold = logging_internal::thresholdFor(QStringLiteral(IDEALOOM_LOG_LEVEL));
    return *s.threshold;
}

const std::optional<QRegularExpression>& homePattern() {
    auto& s = state();
    if (s.homePatternBuilt)
        return s.homePattern;
    s.homePatternBuilt = true;
    const QString home = qEnvironmentVariable(logging_internal::homeVariable);
    if (home.trimmed().size() < 4)
        return s.homePattern;
    QStringList pieces;
    for (const QString& piece : home.split(QRegularExpression(QStringLiteral("[/\\\\]"))))
        pieces << QRegularExpression::escape(piece);
    s.homePattern = QRegularExpression(pieces.join(QStringLiteral("[/\\\\]")),
                                       QRegularExpression::CaseInsensitiveOption);
    return s.homePattern;
}

QString stamp() { return QTime::currentTime().toString(QStringLiteral("HH:mm:ss.zzz")); }

QString indent(const QString& text) {
    QString trimmed = text;
    while (!trimmed.isEmpty() && trimmed.back().isSpace())
        trimmed.chop(1);
    QStringList lines = trimmed.split(QLatin1Char('\n'));
    for (auto& line : lines)
        line.prepend(QStringLiteral("    "));
    return lines.join(QLatin1Char('\n'));
}

}  // namespace

QString runtimeTypeName(const std::type_info& type) {
    int status = 0;
    std::unique_ptr<char, void (*)(void*)> name(abi::__cxa_demangle(type.name(), nullptr, nullptr, &status),
                                                 std::free);
    QString full = QString::fromLatin1(status == 0 && name ? name.get() : type.name());
    // Namespaces add noise in the log; the last component names the failure.
    const qsizetype pos = full.lastIndexOf(QStringLiteral("::"));
    return pos >= 0 ? full.mid(pos + 2) : full;
}

namespace {

// QDateTime keeps milliseconds only; the microseconds come from the same clock reading.
QString startTimeText(qint64 microsSinceEpoch) {
    const QDateTime time = QDateTime::fromMSecsSinceEpoch(microsSinceEpoch / 1000);
    QString text = time.toString(QStringLiteral("yyyy-MM-ddTHH:mm:ss.zzz"));
    const qint64 micros = microsSinceEpoch % 1000;
    if (micros != 0)
        text += QStringLiteral("%1").arg(micros, 3, 10, QLatin1Char('0'));
    return text;
}

void messageHandler(QtMsgType type, const QMessageLogContext& context, const QString& message) {
    if (type == QtCriticalMsg || type == QtFatalMsg) {
        QString text = QStringLiteral("[ui] ") + message;
        if (context.function)
            text += QStringLiteral(" while ") + QString::fromUtf8(context.function);
        logError(text);
    }
    if (state().previousHandler)
        state().previousHandler(type, context, message);
}

void installErrorHandlers() {
    // Once only: a second install would chain the handler to itself and never return.
    if (!state().handlersInstalled)
        state().previousHandler = qInstallMessageHandler(messageHandler);
    state().handlersInstalled = true;
    platform::setUncaughtErrorHandler([](std::exception_ptr error) {
        logError(QStringLiteral("[uncaught] unhandled asynchronous error"), error);
    });
}

QString logFolder() {
    if (!state().folderOverride.isEmpty())
        return state().folderOverride;
    const QString base = QStandardPaths::writableLocation(QStandardPaths::AppLocalDataLocation);
    if (base.isEmpty())
        throw std::runtime_error("application-support folder unavailable");
    return QDir(base).filePath(QStringLiteral("logs"));
}

}  // namespace

QString logLevelName(LogLevel level) {
    switch (level) {
    case LogLevel::debug: return QStringLiteral("debug");
    case LogLevel::info: return QStringLiteral("info");
    case LogLevel::warn: return QStringLiteral("warn");
    case LogLevel::error: return QStringLiteral("error");
    }
    return {};
}

QString logLevelTag(LogLevel level) {
    switch (level) {
    case LogLevel::debug: return QStringLiteral("D");
    case LogLevel::info: return QStringLiteral("I");
    case LogLevel::warn: return QStringLiteral("W");
    case LogLevel::error: return QStringLiteral("E");
    }
    return {};
}

QString redactPaths(const QString& text) {
    const QMutexLocker lock(&stateMutex());
    const auto& pattern = homePattern();
    if (!pattern)
        return text;
    QString result = text;
    return result.replace(*pattern, QStringLiteral("~"));
}

void log(const QString& message, LogLevel level) {
    const QMutexLocker lock(&stateMutex());
    if (level < threshold())
        return;
    const QString line = stamp() + QLatin1Char(' ') + logLevelTag(level) + QLatin1Char(' ') + redactPaths(message);
    auto& s = state();
    s.lastLine = line;
    if (!s.sink || !s.sink->isOpen())
        return;
    s.sink->write((line + QLatin1Char('\n')).toUtf8());
    // A warning or an error is what a crash right after it must not lose.
    if (level >= LogLevel::warn)
        s.sink->flush();
    else if (s.periodicFlush)
        s.periodicFlush->notePending();
}

void logDebug(const QString& message) { log(message, LogLevel::debug); }
void logWarn(const QString& message) { log(message, LogLevel::warn); }

void logError(const QString& message, const std::exception* error, const QString& stackTrace) {
    QString text = message;
    if (error)
        text += QStringLiteral(": ") + logging_internal::describe(*error);
    log(text, LogLevel::error);
    // Both entries reached the file as they were written (errors are flushed at once).
    if (!stackTrace.isEmpty())
        log(indent(stackTrace), LogLevel::error);
}

void logError(const QString& message, std::exception_ptr error, const QString& stackTrace) {
    if (!error)
        return logError(message, static_cast<const std::exception*>(nullptr), stackTrace);
    try {
        std::rethrow_exception(error);
    } catch (const std::exception& e) {
        logError(message, &e, stackTrace);
    } catch (...) {
        logError(message + QStringLiteral(": unknown error"), static_cast<const std::exception*>(nullptr),
                 stackTrace);
    }
}

QCoro::Task<void> flush() {
    flushSink();
    co_return;
}

QCoro::Task<std::optional<QString>> initLogging() {
    auto& s = state();
    try {
        const QString folder = logFolder();
        if (!QDir().mkpath(folder))
            throw std::runtime_error("cannot create " + folder.toStdString());
        // Log lines name the user's files and maps: the folder and the files are the owner's alone.
        constexpr QFileDevice::Permissions ownerOnly = QFileDevice::ReadOwner | QFileDevice::WriteOwner;
        QFile::setPermissions(folder, ownerOnly | QFileDevice::ExeOwner);
        QDir dir(folder);
        QStringList older;
        for (const QFileInfo& info : dir.entryInfoList(QDir::Files | QDir::Hidden)) {
            if (info.fileName().startsWith(QStringLiteral("app-")))
                older << info.absoluteFilePath();
        }
        std::sort(older.begin(), older.end(), std::greater<>());
        for (qsizetype i = kKeptOlderLogs; i < older.size(); ++i) {
            if (!QFile::remove(older[i]))
                throw std::runtime_error("cannot delete " + older[i].toStdString());
        }
        const qint64 nowMicros = std::chrono::duration_cast<std::chrono::microseconds>(
                                     std::chrono::system_clock::now().time_since_epoch())
                                     .count();
        const QDateTime now = QDateTime::fromMSecsSinceEpoch(nowMicros / 1000);
        const QString name = QStringLiteral("app-") +
                             now.toString(QStringLiteral("yyyy-MM-ddTHH:mm:ss")).replace(QLatin1Char(':'), QLatin1Char('-')) +
                             QStringLiteral(".log");
        auto file = std::make_unique<QFile>(dir.filePath(name));
        if (!file->open(QIODevice::WriteOnly | QIODevice::Append | QIODevice::Text, ownerOnly))
            throw std::runtime_error("cannot open " + file->fileName().toStdString() + ": " +
                                     file->errorString().toStdString());
        {
            const QMutexLocker lock(&stateMutex());
            s.sink = std::move(file);
            if (!s.periodicFlush)
                s.periodicFlush = std::make_unique<PeriodicFlush>(&flushSink);
        }
        log(QStringLiteral("=== Idealoom startup ") + startTimeText(nowMicros) + QStringLiteral(" ==="));
        log(QStringLiteral("platform : linux ") + QSysInfo::prettyProductName());
        log(QStringLiteral("loglevel : ") + logLevelName(threshold()));
        co_await flush();
        installErrorHandlers();
        co_return s.sink->fileName();
    } catch (const std::exception& e) {
        std::fprintf(stderr, "idealoom: log init failed: %s\n\n", e.what());
        co_return std::nullopt;
    }
}

namespace logging_internal {

LogLevel thresholdFor(const QString& settingText) {
    for (LogLevel level : {LogLevel::debug, LogLevel::info, LogLevel::warn, LogLevel::error}) {
        if (logLevelName(level) == settingText)
            return level;
    }
    return LogLevel::info;
}

void resetForTests(const QString& logFolderOverride) {
    std::unique_ptr<PeriodicFlush> flushing;
    {
        const QMutexLocker lock(&stateMutex());
        flushing = std::move(state().periodicFlush);
    }
    // Joined without the mutex, which its last flush may be waiting for.
    flushing.reset();
    const QMutexLocker lock(&stateMutex());
    auto& s = state();
    if (s.handlersInstalled)
        qInstallMessageHandler(s.previousHandler);
    platform::setUncaughtErrorHandler({});
    s = LoggerState{};
    s.folderOverride = logFolderOverride;
}

QString lastLineForTests() {
    const QMutexLocker lock(&stateMutex());
    return state().lastLine;
}

QString describe(const std::exception& error) {
    const QString text = QString::fromUtf8(error.what());
    const QString type = runtimeTypeName(typeid(error));
    if (text.startsWith(type))
        return text;
    return type + QStringLiteral(": ") + text;
}

}  // namespace logging_internal

}  // namespace idealoom
