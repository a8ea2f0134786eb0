/*
 * Drives the provisioner through its phases: check, install, start, poll for an answer, then look
 * for the model. ProvisionRig connects it to a scripted client and installer, swaps the real wait
 * for one that only takes notes, and collects the phases it passes through. A table covers the
 * ordinary paths, and separate tests cover ports, failed starts, cancelling and the user's
 * consent. The last test talks HTTP to a fake Ollama and to a closed port.
 */
#include "ai/provisioning/local_runtime_provisioner.h"

#include <gtest/gtest.h>

#include <QStringList>
#include <deque>
#include <stdexcept>

#include "ai/messages/download_error_text.h"
#include "ai/runtime/ollama_client.h"
#include "support/async_helpers.h"
#include "support/fake_ollama_fixture.h"

namespace idealoom {
namespace {

using std::chrono::milliseconds;

// A runtime whose reachability answers come from a list (the last one repeats).
class ReachabilityScript : public LocalRuntimeClient {
public:
    // Must hold at least one answer, because isReachable reads the front unconditionally. {false,
    // true} answers no once and yes from then on.
    std::deque<bool> reachable{true};
    bool modelPresent = false;
    int reachabilityQuestions = 0;
    QStringList modelQuestions;

    QCoro::Task<bool> isReachable(QString) override {
        ++reachabilityQuestions;
        const bool answer = reachable.front();
        // The last answer is kept, so one false stands for a runtime that never comes up, however
        // often it is asked.
        if (reachable.size() > 1)
            reachable.pop_front();
        co_return answer;
    }
    QCoro::Task<bool> hasModel(QString, QString model) override {
        modelQuestions << model;
        co_return modelPresent;
    }
    // The remaining overrides give fixed, empty answers; only reachability and the model's
    // presence can be scripted.
    QCoro::Task<std::map<QString, std::int64_t>> installedSizes(QString) override { co_return {}; }
    QCoro::Task<QStringList> loadedModels(QString) override { co_return {}; }
    QCoro::Task<bool> unloadModel(QString, QString) override { co_return false; }
    QCoro::AsyncGenerator<PullProgress> pullModel(QString, QString, platform::CancelToken) override { co_return; }
    DownloadProbeSupport probeSupportFor(const QString&) override { return DownloadProbeSupport::none; }
    QCoro::Task<std::vector<RuntimeDownloadSnapshot>> probeActiveDownloads(QString) override { co_return {}; }
};

// An installer that records what it is asked and plays the steps it is given.
class FakeInstaller : public LocalRuntimeInstaller {
public:
    // Stays as set even after install() has run. That does no harm, because the provisioner asks
    // once per run and does not ask again after installing.
    bool installed = true;
    QStringList steps{QStringLiteral("downloading installer"), QStringLiteral("running installer")};
    std::optional<QString> failAfterSteps;  // the install fails with this after its steps
    std::optional<QString> startFailure;
    // Without a text the run installs without asking; with one it has to wait for approval first.
    std::optional<QString> consent;
    std::function<void(const QString&)> onStep;  // called as each step is emitted
    int isInstalledQuestions = 0;
    int installRuns = 0;
    QStringList stepsRun;
    // The port of each start request, noted before a scripted failure is thrown, so failed starts
    // are counted too.
    std::vector<std::optional<int>> starts;

    QCoro::Task<bool> isInstalled() override {
        ++isInstalledQuestions;
        co_return installed;
    }
    // As a generator it goes on only when the consumer asks for the next step. If the consumer
    // stops early, the later steps never reach stepsRun, which is how the cancel test sees that
    // the rest did not happen.
    QCoro::AsyncGenerator<InstallProgress> install() override {
        ++installRuns;
        co_yield InstallProgress{QStringLiteral("checking")};
        for (const QString& step : steps) {
            stepsRun << step;
            // Called before the step is yielded, so a cancel made here is already set when the
            // provisioner receives the step.
            if (onStep)
                onStep(step);
            co_yield InstallProgress{step};
        }
        if (failAfterSteps)
            throw OllamaInstallException(*failAfterSteps);
        co_yield InstallProgress{QStringLiteral("done"), true};
    }
    QCoro::Task<void> startService(std::optional<int> port) override {
        starts.push_back(port);
        if (startFailure)
            throw OllamaInstallException(*startFailure);
        co_return;
    }
    std::optional<QString> installConsentText() const override { return consent; }
};

// The two addresses pick the two branches: a local runtime may be installed and started, a remote
// one is only asked whether it answers.
const QString kLocal = QStringLiteral("http://localhost:11434/v1");
const QString kRemote = QStringLiteral("http://192.168.1.20:11434/v1");

// A provisioner with its scripted surroundings. The callbacks hold this, so a rig must stay where
// it was built. The subscription is declared last and therefore destroyed first, before the phase
// list it writes to and the provisioner it watches.
struct ProvisionRig {
    std::shared_ptr<ReachabilityScript> client = std::make_shared<ReachabilityScript>();
    std::shared_ptr<FakeInstaller> installer = std::make_shared<FakeInstaller>();
    std::vector<milliseconds> waits;
    std::function<void(int)> onWait;  // given the number of waits so far
    std::unique_ptr<LocalRuntimeProvisioner> provisioner;
    QList<ProvisionPhase> phases;
    platform::Subscription watch;

    explicit ProvisionRig(bool withInstaller = true) {
        provisioner = std::make_unique<LocalRuntimeProvisioner>(
            client, withInstaller ? std::static_pointer_cast<LocalRuntimeInstaller>(installer) : nullptr, PlatformInfo::host(),
            providerById(QStringLiteral("ollama")), [this](milliseconds wait) -> QCoro::Task<void> {
                // Only records the requested time and returns at once, so a run with forty polls
                // takes no real ten seconds.
                waits.push_back(wait);
                if (onWait)
                    onWait(int(waits.size()));
                co_return;
            });
        // Keeps a phase once while it lasts: several state changes within "installing", such as
        // new stage texts, leave one entry.
        watch = provisioner->watch(nullptr, [this](const ProvisionState& state) {
            if (phases.isEmpty() || phases.last() != state.phase)
                phases << state.phase;
        });
    }

    ProvisionOutcome provision(const QString& url, const QString& model = QStringLiteral("qwen2.5:7b")) {
        const auto outcome = testing::waitForOutcome(provisioner->provision(url, model));
        // Failures are meant to arrive as an outcome and an error in the state. An exception that
        // escapes provision() is reported here, and the fallback below merely lets the test go on.
        EXPECT_FALSE(outcome.error.has_value()) << outcome.error->toStdString();
        return outcome.value.value_or(ProvisionOutcome::failed);
    }
    const ProvisionState& state() const { return provisioner->value(); }
};

using P = ProvisionPhase;

// One path through the provisioner, with its scripted answers first and what must come of them
// after. The expected error is compared with both the error and the details of the final state.
struct PathCase {
    const char* name;
    QString url;
    bool installed;
    std::deque<bool> reachable;  // answers to the reachability questions, in order
    bool modelPresent;
    std::optional<QString> installFailure;
    ProvisionOutcome outcome;
    QList<ProvisionPhase> phases;
    int waits;
    std::optional<QString> error;
};

class ProvisionPaths : public ::testing::TestWithParam<PathCase> {};

TEST_P(ProvisionPaths, FollowTheirPhasesToTheirOutcome) {
    const PathCase& c = GetParam();
    ProvisionRig rig;
    rig.installer->installed = c.installed;
    rig.installer->failAfterSteps = c.installFailure;
    rig.client->reachable = c.reachable;
    rig.client->modelPresent = c.modelPresent;

    EXPECT_EQ(rig.provision(c.url), c.outcome);
    EXPECT_EQ(rig.phases, c.phases);
    EXPECT_EQ(int(rig.waits.size()), c.waits);
    // Forty waits of 250 ms make the limit ten seconds for a runtime that does not answer.
    for (milliseconds wait : rig.waits)
        EXPECT_EQ(wait, milliseconds(250));
    EXPECT_EQ(rig.state().error, c.error);
    EXPECT_EQ(rig.state().details, c.error);
    EXPECT_EQ(rig.state().model, "qwen2.5:7b");
    const bool local = isLocalUrl(c.url);
    // A remote address must never lead to a question about, or an install on, this machine.
    EXPECT_EQ(rig.installer->isInstalledQuestions, local ? 1 : 0);
    EXPECT_EQ(rig.installer->installRuns, local && !c.installed ? 1 : 0);
    // Both outcomes mean that the runtime itself is up; they differ only in whether the model is
    // already there.
    if (c.outcome == ProvisionOutcome::ready || c.outcome == ProvisionOutcome::needsDownload) {
        EXPECT_TRUE(rig.state().installed);
        EXPECT_TRUE(rig.state().running);
        EXPECT_EQ(rig.state().modelPresent, c.outcome == ProvisionOutcome::ready);
    }
}

const QString kNeverReachable = QStringLiteral("Ollama did not become reachable after install.");

// The first reachability answer belongs to the check before the start, the others to the polls. So
// {false, false, false, true} means one question, a start, and three waits with a question after
// each. When the first answer is yes, even right after an install, the "starting" phase is left
// out and no wait happens.
INSTANTIATE_TEST_SUITE_P(
    Paths, ProvisionPaths,
    ::testing::Values(
        PathCase{"LocalInstalledReachableWithModel", kLocal, true, {true}, true, {}, ProvisionOutcome::ready, {P::checking, P::ready}, 0, {}},
        PathCase{"LocalInstalledReachableWithoutModel", kLocal, true, {true}, false, {}, ProvisionOutcome::needsDownload,
                 {P::checking, P::ready}, 0, {}},
        PathCase{"LocalStoppedAnswersOnTheThirdPoll", kLocal, true, {false, false, false, true}, true, {},
                 ProvisionOutcome::ready, {P::checking, P::starting, P::ready}, 3, {}},
        PathCase{"LocalNeverAnswersAfterFortyPolls", kLocal, true, {false}, true, {}, ProvisionOutcome::failed,
                 {P::checking, P::starting, P::failed}, 40, kNeverReachable},
        PathCase{"LocalNotInstalledThenInstalledAndRunning", kLocal, false, {true}, false, {}, ProvisionOutcome::needsDownload,
                 {P::checking, P::installing, P::ready}, 0, {}},
        PathCase{"LocalNotInstalledThenStarted", kLocal, false, {false, true}, true, {}, ProvisionOutcome::ready,
                 {P::checking, P::installing, P::starting, P::ready}, 1, {}},
        PathCase{"LocalInstallFails", kLocal, false, {true}, true, QStringLiteral("Installer exited with code 1602"),
                 ProvisionOutcome::failed, {P::checking, P::installing, P::failed}, 0,
                 QStringLiteral("Installer exited with code 1602")},
        PathCase{"RemoteReachable", kRemote, true, {true}, true, {}, ProvisionOutcome::ready, {P::checking, P::ready}, 0, {}},
        PathCase{"RemoteUnreachable", kRemote, true, {false}, true, {}, ProvisionOutcome::failed, {P::checking, P::failed}, 0,
                 QStringLiteral("Could not reach remote Ollama at ") + kRemote}),
    [](const auto& caseInfo) { return std::string(caseInfo.param.name); });

TEST(LocalRuntimeProvisioner, StartsTheServiceWithTheUrlsPortOnce) {
    ProvisionRig rig;
    // The first answer is no, which forces a start; the second ends the polling after one wait.
    rig.client->reachable = {false, true};
    rig.provision(QStringLiteral("http://127.0.0.1:1234/v1"));
    ASSERT_EQ(rig.installer->starts.size(), 1u);
    EXPECT_EQ(rig.installer->starts[0], 1234);
    EXPECT_EQ(rig.client->modelQuestions, QStringList{"qwen2.5:7b"});
}

TEST(LocalRuntimeProvisioner, WithoutAnInstallerALocalRuntimeFails) {
    ProvisionRig rig(false);
    EXPECT_EQ(rig.provision(kLocal), ProvisionOutcome::failed);
    EXPECT_EQ(rig.state().error, QStringLiteral("Local Ollama installer is unavailable on this platform."));
    // The scripted client would have answered yes, so this shows that the run fails before it asks
    // whether something is listening.
    EXPECT_EQ(rig.client->reachabilityQuestions, 0);
}

TEST(LocalRuntimeProvisioner, AFailedStartEndsTheRunWithItsText) {
    ProvisionRig rig;
    rig.client->reachable = {false};
    rig.installer->startFailure = QStringLiteral("Could not start ollama serve: No such file or directory");
    EXPECT_EQ(rig.provision(kLocal), ProvisionOutcome::failed);
    EXPECT_EQ(rig.state().error, rig.installer->startFailure);
    // When the start itself fails, polling would only delay the error, so no wait may have been
    // requested.
    EXPECT_TRUE(rig.waits.empty());
}

TEST(LocalRuntimeProvisioner, CancelBetweenInstallStepsStopsTheRestOfTheInstallation) {
    ProvisionRig rig;
    rig.installer->installed = false;
    rig.installer->steps = {QStringLiteral("downloading installer"), QStringLiteral("running installer"), QStringLiteral("last")};
    // Cancels from inside the first step. The provisioner still receives that step but does not
    // ask for the next, so "running installer" and "last" are never played.
    rig.installer->onStep = [&rig](const QString& step) {
        if (step == QLatin1String("downloading installer"))
            rig.provisioner->cancel();
    };
    EXPECT_EQ(rig.provision(kLocal), ProvisionOutcome::canceled);
    EXPECT_EQ(rig.installer->stepsRun, QStringList{"downloading installer"});
    EXPECT_EQ(rig.state().phase, ProvisionPhase::canceled);
    // The cancel also ends the run before the reachability check that would follow an install.
    EXPECT_EQ(rig.client->reachabilityQuestions, 0);
}

TEST(LocalRuntimeProvisioner, CancelDuringThePollsEndsWithinOnePoll) {
    ProvisionRig rig;
    rig.client->reachable = {false};
    // Cancels in the middle of the fifth wait. The provisioner has to look at the flag after a
    // wait and before it asks again, otherwise there would be a sixth question.
    rig.onWait = [&rig](int waits) {
        if (waits == 5)
            rig.provisioner->cancel();
    };
    EXPECT_EQ(rig.provision(kLocal), ProvisionOutcome::canceled);
    EXPECT_EQ(rig.waits.size(), 5u);
    EXPECT_EQ(rig.client->reachabilityQuestions, 5);  // the first question and four after the waits
    EXPECT_TRUE(rig.client->modelQuestions.isEmpty());
    EXPECT_EQ(rig.state().phase, ProvisionPhase::canceled);
}

TEST(LocalRuntimeProvisioner, ANewRunClearsTheCancelFlagAndTheLastError) {
    ProvisionRig rig;
    rig.client->reachable = {false};
    EXPECT_EQ(rig.provision(kRemote), ProvisionOutcome::failed);
    // Called while nothing is running. The flag this may leave behind must not stop the next run,
    // which is expected to get through to needsDownload.
    rig.provisioner->cancel();
    rig.client->reachable = {true};
    EXPECT_EQ(rig.provision(kLocal), ProvisionOutcome::needsDownload);
    EXPECT_FALSE(rig.state().error.has_value());
}

// The program never installs a runtime behind the user's back: where an installer would put
// something on the machine, the run first waits for the user's yes.
TEST(LocalRuntimeProvisioner, AsksBeforeInstallingAndInstallsOnlyOnYes) {
    for (const bool agree : {true, false}) {
        ProvisionRig rig;
        rig.installer->installed = false;
        rig.installer->consent = QStringLiteral("Ollama will be installed: …");
        // Kept without waiting for its result, since it cannot finish before the user has
        // answered. Processing the pending events then brings it to the consent question.
        auto run = rig.provisioner->provision(kLocal, QStringLiteral("qwen2.5:7b"));
        testing::drainEvents();
        EXPECT_EQ(rig.state().phase, ProvisionPhase::awaitingConsent);
        // The consent text travels as the state's stage, so whoever watches the state can show it.
        EXPECT_EQ(rig.state().stage, *rig.installer->consent);
        EXPECT_EQ(rig.installer->installRuns, 0);
        // Cancelling serves as the user's no: the waiting run must wake up and end as canceled,
        // not stay suspended.
        if (agree)
            rig.provisioner->approveInstall();
        else
            rig.provisioner->cancel();
        const auto outcome = testing::waitForOutcome(std::move(run));
        EXPECT_EQ(outcome.value, agree ? ProvisionOutcome::needsDownload : ProvisionOutcome::canceled);
        EXPECT_EQ(rig.installer->installRuns, agree ? 1 : 0);
    }
}

TEST(ServicePortFor, NamedPortElseTheSchemesDefault) {
    EXPECT_EQ(servicePortFor(QStringLiteral("http://127.0.0.1:1234/v1")), 1234);
    EXPECT_EQ(servicePortFor(QStringLiteral("http://localhost/v1")), 80);
    EXPECT_EQ(servicePortFor(QStringLiteral("https://localhost")), 443);
    // Text without a usable address gives no port, which startService accepts as "none named".
    EXPECT_EQ(servicePortFor(QStringLiteral("not a url")), std::nullopt);
}

// Over HTTP: the real Ollama client against the fake runtime, and against a port nobody listens on.
TEST(LocalRuntimeProvisioner, AgainstTheFakeOllama) {
    testing::FakeOllama fake;
    fake.setModels({{QStringLiteral("qwen2.5:7b"), 4683087332}});
    auto installer = std::make_shared<FakeInstaller>();
    // The client is the real one and only the wait is replaced, so the polls against the dead port
    // follow each other without a pause.
    LocalRuntimeProvisioner provisioner(std::make_shared<OllamaClient>(localRuntimeHttpClient()), installer,
                                        PlatformInfo::host(), providerById(QStringLiteral("ollama")),
                                        [](milliseconds) -> QCoro::Task<void> { co_return; });
    EXPECT_EQ(testing::waitForOutcome(provisioner.provision(fake.openAiBaseUrl(), QStringLiteral("qwen2.5:7b"))).value,
              ProvisionOutcome::ready);
    EXPECT_EQ(testing::waitForOutcome(provisioner.provision(fake.openAiBaseUrl(), QStringLiteral("mistral:7b"))).value,
              ProvisionOutcome::needsDownload);
    // Both runs found a server that answers, so neither had a reason to start one, although the
    // second lacked its model.
    EXPECT_TRUE(installer->starts.empty());

    quint16 deadPort = 0;
    {
        // Opened only to be given a port number. The server is gone at the end of this block, so
        // connections to that port should be refused.
        testing::FakeHttpServer gone;
        deadPort = gone.port();
    }
    const QString dead = QStringLiteral("http://127.0.0.1:%1/v1").arg(deadPort);
    EXPECT_EQ(testing::waitForOutcome(provisioner.provision(dead, QStringLiteral("qwen2.5:7b"))).value, ProvisionOutcome::failed);
    // One start for the whole failed run: the polls that follow ask again but do not start the
    // service again.
    EXPECT_EQ(installer->starts.size(), 1u);
    EXPECT_EQ(provisioner.value().error, kNeverReachable);
    // The sheet shows it through the runtime failure texts.
    EXPECT_EQ(friendlyLocalRuntimeError(provisioner.value().error, dead, "Ollama").second, kNeverReachable);
}

}  // namespace
}  // namespace idealoom
