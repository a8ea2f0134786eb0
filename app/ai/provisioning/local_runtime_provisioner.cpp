/*
 * Makes a runtime usable in a chain of coroutine steps: provision() clears the run's flags,
 * installs when the base URL is local, starts the server if it does not answer, then looks for the
 * model. Each step publishes its progress by setting a changed copy of the held state, and hands
 * back an outcome only when the run must stop. cancel() and approveInstall() just set a flag and
 * emit a signal; the running coroutine reads those flags between its waits. Since the holder can
 * go during a wait, the steps check for that before touching members again. The providers at the
 * end build installers and provisioners per provider id.
 */
#include "ai/provisioning/local_runtime_provisioner.h"

#include <QPointer>
#include <QUrl>

#include "ai/host/process_runner.h"
#include "ai/runtime/local_runtime_client.h"
#include "ai/runtime/runtime_clients.h"
#include "core/logging/logger.h"
#include "platform/async/signal_wait.h"
#include "platform/async/time_limit.h"
#include "platform/state/state_scope.h"

namespace idealoom {

ProvisionState ProvisionState::copyWith(const Changes& changes) const {
    ProvisionState next = *this;
    next.phase = changes.phase.value_or(phase);
    next.installed = changes.installed.value_or(installed);
    next.running = changes.running.value_or(running);
    next.modelPresent = changes.modelPresent.value_or(modelPresent);
    next.stage = changes.stage.value_or(stage);
    next.error = changes.error;
    next.details = changes.details;
    return next;
}

std::optional<int> servicePortFor(const QString& baseUrl) {
    // Strict parsing rejects a malformed address instead of repairing it. An address without a
    // scheme is refused too: "localhost:11434" parses with "localhost" as the scheme and no host,
    // so it gives none.
    const QUrl url(baseUrl.trimmed(), QUrl::StrictMode);
    if (!url.isValid() || url.host().isEmpty())
        return std::nullopt;
    const QString scheme = url.scheme().toLower();
    const int fallback = scheme == QLatin1String("https") ? 443 : scheme == QLatin1String("http") ? 80 : -1;
    const int port = url.port(fallback);
    if (port < 0)
        return std::nullopt;
    return port;
}

// An empty delay is replaced by platform::delay here, so the polling loop can call delay_ without
// testing it.
LocalRuntimeProvisioner::LocalRuntimeProvisioner(std::shared_ptr<LocalRuntimeClient> client,
                                                 std::shared_ptr<LocalRuntimeInstaller> installer, PlatformInfo platform,
                                                 KnownAiProvider provider, ProvisionDelay delay)
    : client_(std::move(client)),
      installer_(std::move(installer)),
      platform_(platform),
      provider_(std::move(provider)),
      delay_(delay ? std::move(delay) : ProvisionDelay(&platform::delay)) {}

// The flag is set before the signal because a run waiting for consent wakes on the signal and then
// reads the flag. At any other point the signal changes nothing and the run meets the flag later.
void LocalRuntimeProvisioner::cancel() {
    cancelled_ = true;
    emit consentAnswered();
}

// An approval given after the run has begun but before it asks still counts, since
// waitForConsent() reads the flag before it waits. One given before provision() is lost, as the
// run clears it.
void LocalRuntimeProvisioner::approveInstall() {
    consentGiven_ = true;
    emit consentAnswered();
}

// Uses members, so a coroutine must know the holder still exists before calling it. A disposed
// holder still gets the log line but no new state.
ProvisionOutcome LocalRuntimeProvisioner::fail(const QString& message) {
    logWarn(QStringLiteral("[proc] provisioning %1 failed: %2").arg(provider_.name, message));
    if (!isDisposed())
        set(value().copyWith({.phase = ProvisionPhase::failed, .error = message, .details = message}));
    return ProvisionOutcome::failed;
}

ProvisionOutcome LocalRuntimeProvisioner::canceled() {
    if (!isDisposed())
        set(value().copyWith({.phase = ProvisionPhase::canceled}));
    return ProvisionOutcome::canceled;
}

QCoro::Task<bool> LocalRuntimeProvisioner::waitForConsent() {
    QPointer<LocalRuntimeProvisioner> self(this);
    // The signal says only that something was answered, so the flags are read again after each
    // wake.
    while (self && !self->consentGiven_ && !self->cancelled_)
        co_await platform::nextSignal(self.data(), &LocalRuntimeProvisioner::consentAnswered);
    // Cancelling wins when both flags are set.
    co_return self && self->consentGiven_ && !self->cancelled_;
}

QCoro::Task<ProvisionOutcome> LocalRuntimeProvisioner::provision(QString baseUrl, QString model) {
    QPointer<LocalRuntimeProvisioner> self(this);
    // The run keeps what it uses: the holder may go while it waits.
    const auto client = client_;
    const auto installer = installer_;
    const KnownAiProvider provider = provider_;
    const ProvisionDelay delay = delay_;
    // Covers both ways the holder can end during a wait: destroyed, which clears the QPointer, or
    // disposed while the object still exists. It must be asked after a wait and before members are
    // used.
    const auto gone = [&self] { return !self || self->isDisposed(); };

    const bool local = isLocalUrl(baseUrl);
    cancelled_ = false;
    consentGiven_ = false;
    // A fresh state instead of copyWith() drops the flags and error of an earlier run, and is the
    // way to set the model, which Changes cannot carry.
    ProvisionState start;
    start.phase = ProvisionPhase::checking;
    start.model = model;
    set(start);

    if (local) {
        auto installing = ensureInstalled(installer, provider);
        if (const std::optional<ProvisionOutcome> outcome = co_await installing)
            co_return *outcome;
    } else {
        set(value().copyWith({.installed = true}));
    }

    // Catches a cancel that came during the installed check or after the last installation step,
    // neither of which ensureInstalled() looks for.
    if (cancelled_)
        co_return canceled();

    auto starting = ensureRunning(client, installer, provider, delay, baseUrl, local);
    if (const std::optional<ProvisionOutcome> outcome = co_await starting)
        co_return *outcome;

    // A missing model is no failure: the phase still becomes ready, and modelPresent and the
    // outcome needsDownload tell the difference.
    const bool present = co_await client->hasModel(baseUrl, model);
    if (gone())
        co_return present ? ProvisionOutcome::ready : ProvisionOutcome::needsDownload;
    set(value().copyWith({.modelPresent = present}));
    set(value().copyWith({.phase = ProvisionPhase::ready}));
    co_return present ? ProvisionOutcome::ready : ProvisionOutcome::needsDownload;
}

QCoro::Task<std::optional<ProvisionOutcome>> LocalRuntimeProvisioner::ensureInstalled(
    std::shared_ptr<LocalRuntimeInstaller> installer, KnownAiProvider provider) {
    QPointer<LocalRuntimeProvisioner> self(this);
    const auto gone = [&self] { return !self || self->isDisposed(); };
    // The installer is null on systems without one, which ends the run here before any call
    // through it.
    if (!installer)
        co_return fail(QStringLiteral("Local ") + provider.name +
                       QStringLiteral(" installer is unavailable on this platform."));
    const bool installed = co_await installer->isInstalled();
    if (gone())
        co_return ProvisionOutcome::canceled;
    set(value().copyWith({.installed = installed}));
    if (installed)
        co_return std::nullopt;
    // An installer without a consent text, such as the Linux ones, goes straight to install()
    // without asking.
    if (const std::optional<QString> consent = installer->installConsentText()) {
        set(value().copyWith({.phase = ProvisionPhase::awaitingConsent, .stage = *consent}));
        const bool agreed = co_await waitForConsent();
        if (gone())
            co_return ProvisionOutcome::canceled;
        if (!agreed)
            co_return canceled();
    }
    set(value().copyWith(
        {.phase = ProvisionPhase::installing, .stage = QStringLiteral("starting installer")}));
    try {
        auto steps = installer->install();
        // Each increment lets the installer run on to its next item, so leaving the loop early
        // keeps later steps from running. A cancel during a long step is noticed when the next
        // item arrives.
        for (auto it = co_await steps.begin(); it != steps.end(); co_await ++it) {
            if (gone())
                co_return ProvisionOutcome::canceled;
            if (cancelled_)
                co_return canceled();
            set(value().copyWith({.stage = (*it).stage}));
        }
    } catch (const std::exception& error) {
        // fail() needs the holder, so without one the outcome is returned with no log line or
        // state.
        if (gone())
            co_return ProvisionOutcome::failed;
        co_return fail(QString::fromUtf8(error.what()));
    }
    if (gone())
        co_return ProvisionOutcome::canceled;
    set(value().copyWith({.installed = true}));
    co_return std::nullopt;
}

QCoro::Task<std::optional<ProvisionOutcome>> LocalRuntimeProvisioner::ensureRunning(
    std::shared_ptr<LocalRuntimeClient> client, std::shared_ptr<LocalRuntimeInstaller> installer,
    KnownAiProvider provider, ProvisionDelay delay, QString baseUrl, bool local) {
    QPointer<LocalRuntimeProvisioner> self(this);
    const auto gone = [&self] { return !self || self->isDisposed(); };
    bool reachable = co_await client->isReachable(baseUrl);
    if (gone())
        co_return ProvisionOutcome::canceled;
    set(value().copyWith({.running = reachable}));
    if (reachable)
        co_return std::nullopt;

    // This must stay ahead of startService(): a remote run skips ensureInstalled(), so its
    // installer may be null.
    if (!local)
        co_return fail(QStringLiteral("Could not reach remote ") + provider.name + QStringLiteral(" at ") +
                       baseUrl);
    set(value().copyWith({.phase = ProvisionPhase::starting, .stage = QStringLiteral("starting service")}));
    try {
        co_await installer->startService(servicePortFor(baseUrl));
    } catch (const std::exception& error) {
        if (gone())
            co_return ProvisionOutcome::failed;
        co_return fail(QString::fromUtf8(error.what()));
    }
    if (gone())
        co_return ProvisionOutcome::canceled;
    // Waits before each look because startService() completes once the command is given, not when
    // the server answers. With 40 polls 250 ms apart the waits add up to 10 seconds, plus the time
    // the checks take.
    for (int poll = 0; poll < startPolls && !reachable && !cancelled_; ++poll) {
        co_await delay(pollGap);
        if (gone())
            co_return ProvisionOutcome::canceled;
        if (cancelled_)
            break;
        reachable = co_await client->isReachable(baseUrl);
        if (gone())
            co_return ProvisionOutcome::canceled;
    }
    // Tested before reachable, because a cancelled loop usually ends with the server unreachable
    // and would otherwise be reported as a failure.
    if (cancelled_)
        co_return canceled();
    if (!reachable)
        co_return fail(provider.name + QStringLiteral(" did not become reachable after install."));
    set(value().copyWith({.running = true}));
    co_return std::nullopt;
}

const platform::Provider<LocalRuntimeInstallerFamily> localRuntimeInstallerProvider{[] {
    return std::make_unique<LocalRuntimeInstallerFamily>([](const QString& providerId) {
        std::shared_ptr<ProcessRunner> runner = makeRealProcessRunner();
        auto installer = providerId == QLatin1String("lmstudio") ? LmStudioInstaller::forPlatform(PlatformInfo::host(), runner)
                                                                 : OllamaInstaller::forPlatform(PlatformInfo::host(), runner);
        // The held pointer may be null; the provisioner turns that into a failed outcome for a
        // local URL.
        return std::make_unique<LocalRuntimeInstallerHolder>(std::move(installer));
    });
}};

const platform::Provider<LocalRuntimeProvisionerFamily> localRuntimeProvisionerProvider{[](platform::StateScope& scope) {
    // The scope is captured by reference and used whenever a new id is asked for, so it must
    // outlive this family's use.
    return std::make_unique<LocalRuntimeProvisionerFamily>([&scope](const QString& providerId) {
        return std::make_unique<LocalRuntimeProvisioner>(localRuntimeClientFor(scope, providerId),
                                                         localRuntimeInstallerProvider.in(scope).get(providerId).value(),
                                                         PlatformInfo::host(), providerById(providerId));
    });
}};

}  // namespace idealoom
