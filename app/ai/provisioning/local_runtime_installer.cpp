/*
 * Finds, installs and starts the two local model runtimes, Ollama and LM Studio, with one
 * installer per runtime and platform. The forPlatform functions choose the installer; install()
 * then reports its steps as a stream that ends in "done" or in an exception whose text is meant
 * for the user. On Linux nothing is installed: a missing runtime ends in instructions. On Windows
 * Ollama is downloaded, verified and run, while LM Studio goes through winget. Outside commands
 * run through the shared ProcessRunner, and most coroutines keep their own pointer to it across
 * their awaits.
 */
#include "ai/provisioning/local_runtime_installer.h"

#include <QDir>
#include <QFileInfo>
#include <QProcessEnvironment>
#include <QStandardPaths>
#include <QTemporaryDir>

#include "ai/host/process_runner.h"
#include "ai/runtime/lms_locator.h"
#include "core/logging/logger.h"

namespace idealoom {
namespace {

// With port 1234 this gives "server start -p 1234"; without a port the choice is left to the tool.
QStringList serverStartArguments(std::optional<int> port) {
    QStringList arguments{QStringLiteral("server"), QStringLiteral("start")};
    if (port)
        arguments << QStringLiteral("-p") << QString::number(*port);
    return arguments;
}

// PowerShell reads a single-quoted string literally; a quote inside is written twice.
QString powerShellQuoted(const QString& text) {
    // For example, the text it's comes out as 'it''s'.
    QString quoted = text;
    quoted.replace(QLatin1Char('\''), QStringLiteral("''"));
    return QLatin1Char('\'') + quoted + QLatin1Char('\'');
}

// Runs a command, taking one that cannot be started as a failed one.
QCoro::Task<ProcessResult> runOrFailed(ProcessRunner& runner, QString executable, QStringList arguments) {
    // Exit code -1 makes a missing program look like any failed command to callers that test for
    // 0, and the reason travels in the standard error field. The runner is held by reference, so
    // the caller must keep it alive until the task ends; the other arguments are copies.
    try {
        co_return co_await runner.run(executable, arguments);
    } catch (const ProcessStartError& error) {
        co_return ProcessResult{-1, {}, QString::fromUtf8(error.what())};
    }
}

}  // namespace

OllamaInstallException::OllamaInstallException(const QString& message) : std::runtime_error(message.toStdString()) {}

LmStudioInstallException::LmStudioInstallException(const QString& message) : std::runtime_error(message.toStdString()) {}

QString lmsNotSetUpMessage() {
    return QStringLiteral(
        "LM Studio is installed but its command-line tool is not set up yet. Open the LM Studio app once — it installs "
        "`lms` on first launch — then press Retry.");
}

// Returns null on a platform that is neither Windows nor Linux, so callers must test the result.
// Only the Windows installer gets a verifier, as only it runs a downloaded file.
std::shared_ptr<LocalRuntimeInstaller> OllamaInstaller::forPlatform(PlatformInfo platform, std::shared_ptr<ProcessRunner> runner) {
    if (platform.isWindows)
        return std::make_shared<WindowsOllamaInstaller>(std::move(runner), platformInstallerVerifier(QStringLiteral("Ollama Inc.")));
    if (platform.isLinux)
        return std::make_shared<LinuxOllamaInstaller>(std::move(runner));
    return nullptr;
}

std::shared_ptr<LocalRuntimeInstaller> LmStudioInstaller::forPlatform(PlatformInfo platform, std::shared_ptr<ProcessRunner> runner) {
    if (platform.isWindows)
        return std::make_shared<WindowsLmStudioInstaller>(std::move(runner), platform);
    if (platform.isLinux)
        return std::make_shared<LinuxLmStudioInstaller>(std::move(runner), platform);
    return nullptr;
}

// --- LM Studio, every platform ---

LmStudioInstaller::LmStudioInstaller(std::shared_ptr<ProcessRunner> runner, PlatformInfo platform, RuntimeDownloadPages pages)
    : runner_(std::move(runner)), platform_(platform), pages_(std::move(pages)) {}

QCoro::Task<bool> LmStudioInstaller::isInstalled() { co_return co_await hasCli(); }

// The local shared pointer keeps the runner alive while the search is suspended, even if this
// installer lets go of it.
QCoro::Task<bool> LmStudioInstaller::hasCli() {
    const auto runner = runner_;
    const std::optional<QString> tool = co_await resolveLmsExecutable(platform_, *runner);
    co_return tool.has_value();
}

QCoro::Task<void> LmStudioInstaller::startService(std::optional<int> port) {
    const auto runner = runner_;
    const std::optional<QString> tool = co_await resolveLmsExecutable(platform_, *runner);
    if (!tool) {
        // Called before the throw, so that a platform's own reaction has already happened when the
        // user reads the message.
        beforeMissingToolFailure();
        throw LmStudioInstallException(lmsNotSetUpMessage());
    }
    // The server is started detached and not waited for, so a normal return does not mean that it
    // answers yet. A ProcessStartError is not caught here and reaches the caller.
    runner->startDetached(*tool, serverStartArguments(port));
}

QCoro::Task<bool> LmStudioInstaller::tryRun(QStringList words) {
    // takeFirst needs a non-empty list. The first word is the program, the rest are its arguments.
    if (words.isEmpty())
        co_return false;
    const QString executable = words.takeFirst();
    const auto runner = runner_;
    const ProcessResult result = co_await runOrFailed(*runner, executable, words);
    co_return result.exitCode == 0;
}

// Asked of the file system directly: a path never passes through a shell.
bool LmStudioInstaller::fileExists(const QString& path) const { return QFileInfo::exists(path); }

// --- Linux ---

LinuxOllamaInstaller::LinuxOllamaInstaller(std::shared_ptr<ProcessRunner> runner, RuntimeDownloadPages pages)
    : runner_(std::move(runner)), pages_(std::move(pages)) {}

QCoro::Task<bool> LinuxOllamaInstaller::isInstalled() {
    // Searches the PATH of this process without starting a command.
    co_return !QStandardPaths::findExecutable(QStringLiteral("ollama")).isEmpty();
}

// GCC 12 miscompiles a co_await inside a condition in these generators (it ends in an illegal
// instruction): every answer is taken into a variable first.
QCoro::AsyncGenerator<InstallProgress> LinuxOllamaInstaller::install() {
    co_yield InstallProgress{QStringLiteral("checking")};
    const bool installed = co_await isInstalled();
    if (installed) {
        co_yield InstallProgress{QStringLiteral("done"), true};
        co_return;
    }
    // Debian ships no Ollama package: the maker's download is the one way in.
    throw OllamaInstallException(
        QStringLiteral("Ollama is not installed, and it is not a Debian package. Install it from ") +
        pages_.ollamaDownloadPage + QStringLiteral(", then press Retry."));
}

// The port is ignored: ollama serve is started without one.
QCoro::Task<void> LinuxOllamaInstaller::startService(std::optional<int>) {
    const QString ollama = QStandardPaths::findExecutable(QStringLiteral("ollama"));
    if (ollama.isEmpty())
        throw OllamaInstallException(QStringLiteral("Ollama is not installed: the ollama command is not on the search path."));
    try {
        const QStringList arguments{QStringLiteral("serve")};
        runner_->startDetached(ollama, arguments);
    } catch (const ProcessStartError& error) {
        // Turned into the installer's own exception, so that a missing command and a failed start
        // reach the caller as the same type.
        throw OllamaInstallException(QStringLiteral("Could not start ollama serve: ") + error.reason());
    }
    // Nothing above awaits, so this statement is what makes the function a coroutine.
    co_return;
}

QCoro::AsyncGenerator<InstallProgress> LinuxLmStudioInstaller::install() {
    co_yield InstallProgress{QStringLiteral("checking")};
    const bool installed = co_await isInstalled();
    if (installed) {
        co_yield InstallProgress{QStringLiteral("done"), true};
        co_return;
    }
    throw LmStudioInstallException(QStringLiteral("LM Studio is not installed. Download it from ") + pages_.lmStudioDownloadPage +
                                   QStringLiteral(", run it once so that it sets up its `lms` tool, then press Retry."));
}

// --- Windows (built everywhere, chosen only on Windows) ---

WindowsOllamaInstaller::WindowsOllamaInstaller(std::shared_ptr<ProcessRunner> runner, InstallerVerifier verify,
                                               RuntimeDownloadPages pages, QString temporaryRoot)
    : runner_(std::move(runner)), verify_(std::move(verify)), pages_(std::move(pages)), temporaryRoot_(std::move(temporaryRoot)) {}

QCoro::Task<bool> WindowsOllamaInstaller::isInstalled() {
    const auto runner = runner_;
    const QStringList arguments{QStringLiteral("ollama")};
    // The where command exits with 0 when it finds the program. It is run directly and not through
    // runOrFailed, so a where that cannot start throws instead of counting as "not installed".
    const ProcessResult result = co_await runner->run(QStringLiteral("where"), arguments);
    co_return result.exitCode == 0;
}

// Names the same address that install() downloads from, so the text stays true when other pages
// are passed in.
std::optional<QString> WindowsOllamaInstaller::installConsentText() const {
    return QStringLiteral("Ollama will be installed: its Windows installer is downloaded from ") + pages_.ollamaInstaller +
           QStringLiteral(", its signature checked, and run.");
}

QCoro::AsyncGenerator<InstallProgress> WindowsOllamaInstaller::install() {
    const auto runner = runner_;
    co_yield InstallProgress{QStringLiteral("checking")};
    const bool installed = co_await isInstalled();
    if (installed) {
        co_yield InstallProgress{QStringLiteral("done"), true};
        co_return;
    }

    co_yield InstallProgress{QStringLiteral("downloading installer")};
    // A folder of our own, readable only by this user, so that nothing can swap the file between
    // its check and its start.
    const QString root = temporaryRoot_.isEmpty() ? QDir::tempPath() : temporaryRoot_;
    // The folder is deleted when this object is destroyed, on success, on a throw or when the
    // generator is dropped. The installer inside it must therefore have finished by then, which is
    // why it is awaited below and not started detached.
    QTemporaryDir folder(root + QStringLiteral("/idealoom-ollama-XXXXXX"));
    if (!folder.isValid())
        throw OllamaInstallException(QStringLiteral("Could not download installer: no private temporary folder (") +
                                     folder.errorString() + QLatin1Char(')'));
    const QString installer = QDir::toNativeSeparators(folder.filePath(QStringLiteral("OllamaSetup.exe")));
    const QString url = pages_.ollamaInstaller;
    // With -f an HTTP error gives a failing exit code instead of an error page saved as the
    // installer; -L follows redirects.
    const QStringList curlArguments{QStringLiteral("-fL"), QStringLiteral("-o"), installer, url};
    const ProcessResult curl = co_await runOrFailed(*runner, QStringLiteral("curl"), curlArguments);
    // PowerShell is the second way, used both when curl fails and when it is missing, since a
    // failed start gives -1. If this fails too, only PowerShell's error is reported.
    if (curl.exitCode != 0) {
        const QString command = QStringLiteral("Invoke-WebRequest -Uri ") + powerShellQuoted(url) + QStringLiteral(" -OutFile ") +
                                powerShellQuoted(installer);
        const QStringList shellArguments{QStringLiteral("-NoProfile"), QStringLiteral("-Command"), command};
        const ProcessResult shell = co_await runOrFailed(*runner, QStringLiteral("powershell"), shellArguments);
        if (shell.exitCode != 0)
            throw OllamaInstallException(QStringLiteral("Could not download installer: ") + shell.standardError);
    }

    // Both download ways meet here, so neither file is run unchecked. The value is the reason for
    // a refusal; an empty optional lets the installer run.
    const std::optional<QString> refusal = co_await verify_(installer);
    if (refusal)
        throw OllamaInstallException(QStringLiteral("The installer failed its integrity check and was not run: ") + *refusal);

    co_yield InstallProgress{QStringLiteral("running installer")};
    const QStringList installerArguments{QStringLiteral("/VERYSILENT"), QStringLiteral("/SUPPRESSMSGBOXES"), QStringLiteral("/NORESTART")};
    const ProcessResult result = co_await runner->run(installer, installerArguments);
    // These two codes must be tested before the general branch, which would otherwise take them.
    // In that branch the exit code is filled in first and the error text last, so a "%1" inside
    // the error text is not replaced.
    if (result.exitCode == 1602)
        throw OllamaInstallException(QStringLiteral("Installer exited with code 1602"));
    if (result.exitCode == 1603)
        throw OllamaInstallException(QStringLiteral("Installer exited with code 1603: fatal install error"));
    if (result.exitCode != 0)
        throw OllamaInstallException(QStringLiteral("Installer failed (exit %1): %2").arg(result.exitCode).arg(result.standardError));
    co_yield InstallProgress{QStringLiteral("done"), true};
}

// Tries the Windows service first and starts ollama serve detached only when that fails. If
// neither starts, the failure is logged and the task still ends normally, so its end says nothing
// about whether the server runs.
QCoro::Task<void> WindowsOllamaInstaller::startService(std::optional<int>) {
    const auto runner = runner_;
    const QStringList serviceArguments{QStringLiteral("start"), QStringLiteral("Ollama")};
    const ProcessResult service = co_await runOrFailed(*runner, QStringLiteral("sc.exe"), serviceArguments);
    if (service.exitCode == 0)
        co_return;
    try {
        const QStringList arguments{QStringLiteral("serve")};
        runner->startDetached(QStringLiteral("ollama.exe"), arguments);
    } catch (const ProcessStartError& error) {
        // Whether the server answers is the provisioner's next question.
        logWarn(QStringLiteral("[proc] ollama serve did not start: ") + error.reason());
    }
}

WindowsLmStudioInstaller::WindowsLmStudioInstaller(std::shared_ptr<ProcessRunner> runner, PlatformInfo platform,
                                                   RuntimeDownloadPages pages, QString localAppData)
    : LmStudioInstaller(std::move(runner), platform, std::move(pages)), localAppData_(std::move(localAppData)) {}

QString WindowsLmStudioInstaller::appPath() const {
    // A folder given to the constructor takes the place of the LOCALAPPDATA variable.
    const QString base = localAppData_.isEmpty() ? QProcessEnvironment::systemEnvironment().value(QStringLiteral("LOCALAPPDATA"))
                                                 : localAppData_;
    return joinLmStudioPath(platform_, base, {QStringLiteral("Programs"), QStringLiteral("lm-studio"), QStringLiteral("LM Studio.exe")});
}

QCoro::Task<bool> WindowsLmStudioInstaller::appPresent() {
    // The file check comes first because it needs no process. winget is asked only when the app is
    // not at its usual path, and a winget that is missing or fails counts as "not present".
    if (fileExists(appPath()))
        co_return true;
    const QStringList words{QStringLiteral("winget"), QStringLiteral("list"), QStringLiteral("-e"), QStringLiteral("--id"),
                            QStringLiteral("ElementLabs.LMStudio")};
    co_return co_await tryRun(words);
}

// Either the command-line tool or the app is enough here, whereas startService needs the tool. An
// installed app whose tool is not set up therefore passes this check and fails there.
QCoro::Task<bool> WindowsLmStudioInstaller::isInstalled() {
    if (co_await hasCli())
        co_return true;
    co_return co_await appPresent();
}

// A failed start is only logged, so opening the app cannot replace the error a caller is about to
// report.
void WindowsLmStudioInstaller::launchApp() {
    try {
        runner_->startDetached(appPath(), {});
    } catch (const ProcessStartError& error) {
        logWarn(QStringLiteral("[lms] could not open the LM Studio app: ") + error.reason());
    }
}

std::optional<QString> WindowsLmStudioInstaller::installConsentText() const {
    return QStringLiteral("LM Studio will be installed by the Windows package manager (winget package ElementLabs.LMStudio), "
                          "accepting its package agreements.");
}

QCoro::AsyncGenerator<InstallProgress> WindowsLmStudioInstaller::install() {
    const auto runner = runner_;
    co_yield InstallProgress{QStringLiteral("checking")};
    // Asks for the app and not isInstalled(), so a command-line tool found without the app does
    // not end the installation early.
    const bool present = co_await appPresent();
    if (present) {
        co_yield InstallProgress{QStringLiteral("done"), true};
        co_return;
    }
    const QString manualWay = QStringLiteral("Download it from ") + pages_.lmStudioDownloadPage + QStringLiteral(", run it once, then press Retry.");
    const QStringList whereWinget{QStringLiteral("where"), QStringLiteral("winget")};
    // If the runner's own search finds nothing, where is asked as a second opinion before giving
    // up.
    bool winget = co_await runner->exists(QStringLiteral("winget"));
    if (!winget)
        winget = co_await tryRun(whereWinget);
    if (!winget)
        throw LmStudioInstallException(QStringLiteral("winget is not available on this system, so LM Studio cannot be installed automatically. ") +
                                       manualWay);
    co_yield InstallProgress{QStringLiteral("running installer (winget)")};
    // The two accept flags carry out what the consent text announces, so flags and text must
    // change together.
    const QStringList wingetArguments{QStringLiteral("install"), QStringLiteral("-e"), QStringLiteral("--id"),
                                      QStringLiteral("ElementLabs.LMStudio"), QStringLiteral("--silent"),
                                      QStringLiteral("--accept-package-agreements"), QStringLiteral("--accept-source-agreements")};
    const ProcessResult result = co_await runner->run(QStringLiteral("winget"), wingetArguments);
    // Exit codes are signed, but winget's are compared and shown as unsigned 32-bit values: -1
    // would read 4294967295. The one code named below counts as success although it is not 0.
    const auto code = static_cast<quint32>(result.exitCode);
    if (result.exitCode != 0 && code != wingetNoApplicableUpdate)
        throw LmStudioInstallException(QStringLiteral("winget could not install LM Studio (exit %1). ").arg(code) + manualWay);
    co_yield InstallProgress{QStringLiteral("done"), true};
}

}  // namespace idealoom
