/*
 * Finds LM Studio's home folders and its command-line tool. lmStudioHomeCandidates() derives the
 * folders from the environment, and resolveLmsExecutable() tests the "bin" folder of each in turn
 * before it falls back on the search path. The folder rules follow the PlatformInfo passed in,
 * while the file test and the path search are chosen when the program is built: cmd and where on
 * Windows, Qt's own functions elsewhere.
 */
#include "ai/runtime/lms_locator.h"

#include <QFileInfo>
#include <QRegularExpression>
#include <QStandardPaths>

#include "ai/host/process_runner.h"
#include "core/logging/logger.h"

namespace idealoom {
namespace {

// Keeps a variable that is not set apart from one set to nothing; value() alone gives an empty
// string for both.
std::optional<QString> variable(const QProcessEnvironment& environment, const QString& name) {
    if (!environment.contains(name))
        return std::nullopt;
    return environment.value(name);
}

#ifdef Q_OS_WIN
// The shell's exit code carries the answer: 0 when the path exists, 1 when it doesn't. A shell
// that fails to run counts as "not there", so the search goes on.
QCoro::Task<bool> fileExists(ProcessRunner& runner, QString path) {
    try {
        const QStringList arguments{QStringLiteral("/c"), QStringLiteral("if exist \"%1\" (exit 0) else (exit 1)").arg(path)};
        const ProcessResult result = co_await runner.run(QStringLiteral("cmd"), arguments);
        co_return result.exitCode == 0;
    } catch (const std::exception& error) {
        logDebug(QStringLiteral("[lms] could not test for %1: %2").arg(path, QString::fromUtf8(error.what())));
        co_return false;
    }
}

QCoro::Task<std::optional<QString>> findOnPath(ProcessRunner& runner) {
    try {
        const QStringList arguments{QStringLiteral("lms")};
        const ProcessResult result = co_await runner.run(QStringLiteral("where"), arguments);
        if (result.exitCode != 0)
            co_return std::nullopt;
        static const QRegularExpression lineBreaks(QStringLiteral("[\\r\\n]+"));
        // The where command can print several matches, one to a line; the first line that isn't
        // blank wins.
        for (const QString& line : result.standardOutput.split(lineBreaks)) {
            if (!line.trimmed().isEmpty())
                co_return line.trimmed();
        }
    } catch (const std::exception& error) {
        logDebug(QStringLiteral("[lms] PATH lookup unavailable: ") + QString::fromUtf8(error.what()));
    }
    co_return std::nullopt;
}
#else
// Asking the file system directly needs no shell.
QCoro::Task<bool> fileExists(ProcessRunner&, QString path) { co_return QFileInfo::exists(path); }

QCoro::Task<std::optional<QString>> findOnPath(ProcessRunner&) {
    const QString found = QStandardPaths::findExecutable(QStringLiteral("lms"));
    if (found.isEmpty())
        co_return std::nullopt;
    co_return found;
}
#endif

}  // namespace

std::vector<std::optional<QString>> lmStudioHomeCandidates(const QProcessEnvironment& environment,
                                                           const PlatformInfo& platform) {
    std::vector<std::optional<QString>> candidates{variable(environment, QStringLiteral("LMSTUDIO_HOME"))};
    std::optional<QString> base;
    if (platform.isWindows) {
        base = variable(environment, QStringLiteral("USERPROFILE"));
        if (!base)
            base = variable(environment, QStringLiteral("HOME"));
    } else {
        base = variable(environment, QStringLiteral("HOME"));
    }
    // An empty profile folder is left out, as joining onto it would give a path at the root, such
    // as "/.lmstudio".
    if (base && !base->isEmpty())
        candidates.emplace_back(joinLmStudioPath(platform, *base, {QStringLiteral(".lmstudio")}));
    return candidates;
}

QString joinLmStudioPath(const PlatformInfo& platform, const QString& base, const QStringList& parts) {
    QString joined = base;
    // Trailing separators of both kinds go first, so with "/" as the separator "/opt/lm//", "bin"
    // and "lms" give "/opt/lm/bin/lms".
    while (joined.endsWith(QLatin1Char('/')) || joined.endsWith(QLatin1Char('\\')))
        joined.chop(1);
    for (const QString& part : parts)
        joined += QLatin1Char(platform.pathSeparator()) + part;
    return joined;
}

QString lmsToolName(const PlatformInfo& platform) {
    return platform.isWindows ? QStringLiteral("lms.exe") : QStringLiteral("lms");
}

QCoro::Task<std::optional<QString>> resolveLmsExecutable(PlatformInfo platform, ProcessRunner& runner) {
    // The environment is read anew at each call, unlike the copy that LmStudioDownloadProbe keeps.
    const auto environment = QProcessEnvironment::systemEnvironment();
    for (const auto& home : lmStudioHomeCandidates(environment, platform)) {
        if (!home || home->isEmpty())
            continue;
        const QStringList parts{QStringLiteral("bin"), lmsToolName(platform)};
        const QString path = joinLmStudioPath(platform, *home, parts);
        if (co_await fileExists(runner, path))
            co_return path;
    }
    co_return co_await findOnPath(runner);
}

}  // namespace idealoom
