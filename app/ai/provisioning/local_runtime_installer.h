#pragma once

#include <QString>
#include <QStringList>
#include <functional>
#include <memory>
#include <optional>
#include <qcoro/qcoroasyncgenerator.h>
#include <qcoro/qcorotask.h>
#include <stdexcept>

#include "ai/host/platform_info.h"

namespace idealoom {

class ProcessRunner;

// One step of an installation; `done` is set only on the last item.
struct InstallProgress {
    QString stage;
    bool done = false;

    bool operator==(const InstallProgress&) const = default;
};

// The failures of the two installers; the text form is the message alone.
class OllamaInstallException : public std::runtime_error {
public:
    explicit OllamaInstallException(const QString& message);
    QString message() const { return QString::fromUtf8(what()); }
};

class LmStudioInstallException : public std::runtime_error {
public:
    explicit LmStudioInstallException(const QString& message);
    QString message() const { return QString::fromUtf8(what()); }
};

// Whether a runtime is on this machine, putting it there, and starting its server. Without state.
class LocalRuntimeInstaller {
public:
    virtual ~LocalRuntimeInstaller() = default;

    virtual QCoro::Task<bool> isInstalled() = 0;
    // "checking", the steps that run, then "done" with `done` set; a failure ends it with the
    // installer's exception. Steps run while the stream is read: a reader that stops reading stops
    // it at its next step (a command already running is waited for).
    virtual QCoro::AsyncGenerator<InstallProgress> install() = 0;
    // Completes once the start command has been given; whether the server answers is not its concern.
    virtual QCoro::Task<void> startService(std::optional<int> port) = 0;
    // What install() would put on the machine, in words the user agrees to before it runs; none
    // when install() installs nothing itself.
    virtual std::optional<QString> installConsentText() const { return std::nullopt; }
};

// The addresses the installers send the user to or download from.
struct RuntimeDownloadPages {
    QString ollamaInstaller = QStringLiteral("https://ollama.com/download/OllamaSetup.exe");
    QString ollamaDownloadPage = QStringLiteral("https://ollama.com/download");
    QString lmStudioDownloadPage = QStringLiteral("https://lmstudio.ai/download");
};

// The installer of each runtime for a platform: Linux and Windows have one, other systems none.
struct OllamaInstaller {
    static std::shared_ptr<LocalRuntimeInstaller> forPlatform(PlatformInfo platform, std::shared_ptr<ProcessRunner> runner);
};

// The part every LM Studio installer shares: its command-line tool is what makes it usable.
class LmStudioInstaller : public LocalRuntimeInstaller {
public:
    static std::shared_ptr<LocalRuntimeInstaller> forPlatform(PlatformInfo platform, std::shared_ptr<ProcessRunner> runner);

    LmStudioInstaller(std::shared_ptr<ProcessRunner> runner, PlatformInfo platform, RuntimeDownloadPages pages = {});

    QCoro::Task<bool> isInstalled() override;
    QCoro::Task<bool> hasCli();
    // `lms server start [-p port]`, started on its own; without the tool a typed failure that asks
    // the user to open the LM Studio app once.
    QCoro::Task<void> startService(std::optional<int> port) override;
    // True when the command runs and exits with 0; a command that cannot start gives false.
    QCoro::Task<bool> tryRun(QStringList words);
    bool fileExists(const QString& path) const;

protected:
    // What to do before failing for a missing tool (Windows opens the app so that it sets the tool up).
    virtual void beforeMissingToolFailure() {}

    std::shared_ptr<ProcessRunner> runner_;
    PlatformInfo platform_;
    RuntimeDownloadPages pages_;
};

// The message of a start without LM Studio's command-line tool.
QString lmsNotSetUpMessage();

// Linux: the runtime's own command on the search path; the program does not install runtimes
// here (a typed failure sends the user to the maker's site), and starts the server command itself.
class LinuxOllamaInstaller : public LocalRuntimeInstaller {
public:
    explicit LinuxOllamaInstaller(std::shared_ptr<ProcessRunner> runner, RuntimeDownloadPages pages = {});

    QCoro::Task<bool> isInstalled() override;
    QCoro::AsyncGenerator<InstallProgress> install() override;
    // `ollama serve`, started on its own; Ollama picks its port from its own settings.
    QCoro::Task<void> startService(std::optional<int> port) override;

private:
    std::shared_ptr<ProcessRunner> runner_;
    RuntimeDownloadPages pages_;
};

class LinuxLmStudioInstaller : public LmStudioInstaller {
public:
    using LmStudioInstaller::LmStudioInstaller;
    QCoro::AsyncGenerator<InstallProgress> install() override;
};

// Checks a downloaded installer before it runs: none when it may run, else why not (the text
// names the integrity check, so the failure texts turn it into the refusal sentence).
using InstallerVerifier = std::function<QCoro::Task<std::optional<QString>>(QString path)>;

// The platform's trust check: on Windows a valid Authenticode signature, chained to a trusted
// root, whose signer is the expected publisher; elsewhere always a refusal.
InstallerVerifier platformInstallerVerifier(QString expectedSigner);

// Windows: Ollama's own installer, fetched into a fresh private temporary folder, that exact file
// verified, then started directly (no shell) and silently; started as its service or serve command.
class WindowsOllamaInstaller : public LocalRuntimeInstaller {
public:
    WindowsOllamaInstaller(std::shared_ptr<ProcessRunner> runner, InstallerVerifier verify, RuntimeDownloadPages pages = {},
                           QString temporaryRoot = {});

    QCoro::Task<bool> isInstalled() override;
    QCoro::AsyncGenerator<InstallProgress> install() override;
    QCoro::Task<void> startService(std::optional<int> port) override;
    std::optional<QString> installConsentText() const override;

private:
    std::shared_ptr<ProcessRunner> runner_;
    InstallerVerifier verify_;
    RuntimeDownloadPages pages_;
    QString temporaryRoot_;  // where the private folder is made; empty: the system's temporary folder
};

// Windows: LM Studio through the package manager, winget.
class WindowsLmStudioInstaller : public LmStudioInstaller {
public:
    WindowsLmStudioInstaller(std::shared_ptr<ProcessRunner> runner, PlatformInfo platform, RuntimeDownloadPages pages = {},
                             QString localAppData = {});

    QCoro::Task<bool> isInstalled() override;
    QCoro::AsyncGenerator<InstallProgress> install() override;
    std::optional<QString> installConsentText() const override;
    QCoro::Task<bool> appPresent();
    void launchApp();
    QString appPath() const;

protected:
    void beforeMissingToolFailure() override { launchApp(); }

private:
    QString localAppData_;  // empty: the LOCALAPPDATA of the environment
};

// winget's code for "no applicable update": the package is already there.
inline constexpr quint32 wingetNoApplicableUpdate = 0x8A15002Bu;

}  // namespace idealoom
