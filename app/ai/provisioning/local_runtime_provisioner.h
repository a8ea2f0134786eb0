#pragma once

#include <QString>
#include <chrono>
#include <functional>
#include <memory>
#include <optional>
#include <qcoro/qcorotask.h>

#include "ai/host/platform_info.h"
#include "ai/models/known_providers.h"
#include "ai/provisioning/local_runtime_installer.h"
#include "platform/state/family.h"
#include "platform/state/provider.h"
#include "platform/state/state_holder.h"

namespace idealoom {

class LocalRuntimeClient;

// The step a provisioning run is at, or how it ended. awaitingConsent: the runtime is missing and
// the run waits for the user to agree to what will be installed. Compared only for equality.
enum class ProvisionPhase { idle, checking, awaitingConsent, installing, starting, ready, failed, canceled };

// ready and needsDownload come first: the settings screen relies on it.
enum class ProvisionOutcome { ready, needsDownload, failed, canceled };

struct ProvisionState {
    ProvisionPhase phase = ProvisionPhase::idle;
    QString model;
    bool installed = false;  // always true for a remote base URL
    bool running = false;
    bool modelPresent = false;
    // The current installation or start step; while awaitingConsent, what will be installed.
    QString stage;
    std::optional<QString> error;
    std::optional<QString> details;

    // The flags, phase and stage keep their values unless given; the model is always kept; error and
    // details take what is given, so they become none when left out.
    struct Changes {
        std::optional<ProvisionPhase> phase{};
        std::optional<bool> installed{};
        std::optional<bool> running{};
        std::optional<bool> modelPresent{};
        std::optional<QString> stage{};
        std::optional<QString> error{};
        std::optional<QString> details{};
    };
    ProvisionState copyWith(const Changes& changes) const;

    bool operator==(const ProvisionState&) const = default;
};

// Waits for a time; tests shorten it.
using ProvisionDelay = std::function<QCoro::Task<void>(std::chrono::milliseconds)>;

// Makes one runtime ready before its model is used: checks it is installed (installing it, after
// the user's consent, where the program can), starts it when it does not answer, waits until it
// does, and looks for the model. One per provider id, kept for the program's run.
class LocalRuntimeProvisioner : public platform::StateHolder<ProvisionState> {
    Q_OBJECT
public:
    static constexpr int startPolls = 40;
    static constexpr std::chrono::milliseconds pollGap{250};

    LocalRuntimeProvisioner(std::shared_ptr<LocalRuntimeClient> client, std::shared_ptr<LocalRuntimeInstaller> installer,
                            PlatformInfo platform, KnownAiProvider provider, ProvisionDelay delay = {});

    // Only a failure of the installer's isInstalled reaches the caller; every other failure is the
    // outcome failed with the state's error set.
    QCoro::Task<ProvisionOutcome> provision(QString baseUrl, QString model);
    // The run in progress ends as canceled at its next look at the flag (also while it waits for consent).
    void cancel();
    // The user agrees to the installation the state's stage names.
    void approveInstall();

signals:
    void consentAnswered();

private:
    // Each step answers the run's outcome when it ends the run, none when the run goes on.
    QCoro::Task<std::optional<ProvisionOutcome>> ensureInstalled(
        std::shared_ptr<LocalRuntimeInstaller> installer, KnownAiProvider provider);
    QCoro::Task<std::optional<ProvisionOutcome>> ensureRunning(
        std::shared_ptr<LocalRuntimeClient> client, std::shared_ptr<LocalRuntimeInstaller> installer,
        KnownAiProvider provider, ProvisionDelay delay, QString baseUrl, bool local);
    QCoro::Task<bool> waitForConsent();
    ProvisionOutcome fail(const QString& message);
    ProvisionOutcome canceled();

    std::shared_ptr<LocalRuntimeClient> client_;
    std::shared_ptr<LocalRuntimeInstaller> installer_;
    PlatformInfo platform_;
    KnownAiProvider provider_;
    ProvisionDelay delay_;
    bool cancelled_ = false;
    bool consentGiven_ = false;
};

// The port a runtime's server start is given for a base URL: the one it names, else its scheme's
// default (80 for http, 443 for https); none when the URL does not parse.
std::optional<int> servicePortFor(const QString& baseUrl);

using LocalRuntimeInstallerHolder = platform::StateHolder<std::shared_ptr<LocalRuntimeInstaller>>;
using LocalRuntimeInstallerFamily = platform::Family<QString, LocalRuntimeInstallerHolder>;
using LocalRuntimeProvisionerFamily = platform::Family<QString, LocalRuntimeProvisioner>;

// "lmstudio" gives LM Studio's installer for this machine, every other id Ollama's; none on a
// system without one.
extern const platform::Provider<LocalRuntimeInstallerFamily> localRuntimeInstallerProvider;
// One provisioner per provider id, from that id's runtime client and installer.
extern const platform::Provider<LocalRuntimeProvisionerFamily> localRuntimeProvisionerProvider;

}  // namespace idealoom
