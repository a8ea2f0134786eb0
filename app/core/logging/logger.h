#pragma once

#include <QString>
#include <exception>
#include <optional>
#include <typeinfo>
#include <qcoro/qcorotask.h>

namespace idealoom {

// The program's one diagnostic channel: one file per run under <app support>/logs.
enum class LogLevel { debug, info, warn, error };

QString logLevelName(LogLevel level);
QString logLevelTag(LogLevel level);

// Opens this run's log file, prunes older ones, writes the header lines and routes framework
// errors and uncaught asynchronous errors into the log. None when setting up failed; the program
// starts all the same.
QCoro::Task<std::optional<QString>> initLogging();

// Warnings and errors reach the file as they are written; other lines within a second.
void log(const QString& message, LogLevel level = LogLevel::info);
void logDebug(const QString& message);
void logWarn(const QString& message);
// The error's text is appended by describe(); a stack trace becomes a second, indented entry.
void logError(const QString& message, const std::exception* error = nullptr, const QString& stackTrace = {});
void logError(const QString& message, std::exception_ptr error, const QString& stackTrace = {});

// Waits until everything logged so far is on disk.
QCoro::Task<void> flush();

// A class name without its namespaces, as the log names failures and commands.
QString runtimeTypeName(const std::type_info& type);

// The user's profile folder (USERPROFILE) replaced by "~", whatever its case or slashes.
QString redactPaths(const QString& text);

namespace logging_internal {
// The environment variable that names the user's home folder, which the log writes as "~".
#ifdef Q_OS_WIN
inline constexpr char homeVariable[] = "USERPROFILE";
#else
inline constexpr char homeVariable[] = "HOME";
#endif
// Seams for tests: the threshold text as a build would carry it, and a fresh read of the profile
// folder and log folder.
LogLevel thresholdFor(const QString& settingText);
void resetForTests(const QString& logFolderOverride = {});
QString lastLineForTests();
QString describe(const std::exception& error);
}  // namespace logging_internal

}  // namespace idealoom
