/*
 * Drives the shutdown sequence and the model unloading behind it through fakes, so that the order
 * of the calls is what gets checked. The closing tests hand closeAfterFreeingModel a set of
 * actions that append to one list, optionally throwing, and compare that list with the expected
 * one. The unloading tests put two fake runtimes into a StateScope; both write to one shared
 * journal, so asking, declining, sweeping and giving up show as a single ordered list of calls.
 * The last test joins both halves by using the real exit unload as the recorder's unload step.
 */
#include "ai/session/model_unloading.h"

#include <gtest/gtest.h>

#include <QElapsedTimer>
#include <QJsonObject>
#include <QStringList>
#include <stdexcept>

#include "ai/runtime/last_loaded_model.h"
#include "ai/runtime/runtime_clients.h"
#include "ai/runtime/runtime_fakes_fixture.h"
#include "ai/session/ai_settings_provider.h"
#include "ai/session/model_activity.h"
#include "core/crypto/active_master_key.h"
#include "core/crypto/crypto_fixture.h"
#include "core/crypto/master_key.h"
#include "platform/state/state_scope.h"
#include "support/async_helpers.h"

namespace idealoom {
namespace {

// Covers only the unload and hide steps. A failing report is set up separately through
// failReportAt, because the sequence treats it differently.
enum class Fault { none, unloadThrows, hideThrows, bothThrow };

struct QuitCase {
    const char* name;
    Fault fault;
};

// Records every step the sequence takes, in order.
struct QuitRecorder {
    // Each action appends its entry before it may throw, so a step that failed still shows up here
    // as attempted.
    QStringList steps;
    Fault fault = Fault::none;
    // Compared with the bare step name, such as "painted", not with the recorded entry "report
    // painted". Left unset it matches none of the reported steps, so no report throws.
    QString failReportAt;

    // The lambdas capture this, so the recorder has to outlive the closing coroutine. Fault and
    // failReportAt are read when a step runs, not when the actions are built.
    QuitActions actions() {
        QuitActions a;
        a.reportStep = [this](QString step) -> QCoro::Task<void> {
            steps << QStringLiteral("report ") + step;
            if (step == failReportAt)
                throw std::runtime_error("log is gone");
            co_return;
        };
        a.beforeClose = [this]() -> QCoro::Task<void> {
            steps << QStringLiteral("before close");
            co_return;
        };
        a.unloadModels = [this](platform::StateScope&) -> QCoro::Task<void> {
            steps << QStringLiteral("unload");
            if (fault == Fault::unloadThrows || fault == Fault::bothThrow)
                throw std::runtime_error("runtime hung up");
            co_return;
        };
        a.hideWindow = [this] {
            steps << QStringLiteral("hide");
            if (fault == Fault::hideThrows || fault == Fault::bothThrow)
                throw std::runtime_error("no window to hide");
        };
        a.destroyWindow = [this] { steps << QStringLiteral("destroy"); };
        return a;
    }
};

// Each of the work steps is followed by its own report, except destroy, which comes last with
// nothing after it. "report closing" is the one report that precedes any work.
const QStringList kFullSequence{"report closing", "before close", "report painted", "unload", "report unloaded",
                                "hide", "report hidden", "destroy"};

class QuitSequence : public ::testing::TestWithParam<QuitCase> {};

// Whatever the unload and the hide do, every step runs and the window is destroyed.
TEST_P(QuitSequence, RunsEveryStepInOrder) {
    platform::StateScope scope;
    QuitRecorder recorder;
    recorder.fault = GetParam().fault;
    const auto outcome = testing::waitForOutcome(closeAfterFreeingModel(recorder.actions(), scope));
    // An exception from the unload or the hide must be absorbed by the sequence: it neither
    // reaches the caller nor shortens the list below.
    EXPECT_FALSE(outcome.error.has_value());
    EXPECT_EQ(recorder.steps, kFullSequence);
}

// The case names become test name suffixes, which GoogleTest restricts to letters, digits and
// underscores and requires to be unique.
INSTANTIATE_TEST_SUITE_P(Faults, QuitSequence,
                         ::testing::Values(QuitCase{"nothingFails", Fault::none},
                                           QuitCase{"unloadFails", Fault::unloadThrows},
                                           QuitCase{"hideFails", Fault::hideThrows},
                                           QuitCase{"unloadAndHideFail", Fault::bothThrow}),
                         [](const auto& caseInfo) { return std::string(caseInfo.param.name); });

// Unlike a failing unload or hide, a failing report is not absorbed. Throwing at "painted" ends
// the sequence there, so neither unload, hide nor destroy follows.
TEST(QuitSequenceReport, FailingReportReachesTheCallerAndStopsThere) {
    platform::StateScope scope;
    QuitRecorder recorder;
    recorder.failReportAt = QStringLiteral("painted");
    const auto outcome = testing::waitForOutcome(closeAfterFreeingModel(recorder.actions(), scope));
    EXPECT_EQ(outcome.error, "log is gone");
    EXPECT_EQ(recorder.steps, (QStringList{"report closing", "before close", "report painted"}));
}

TEST(QuitSequenceReport, WithoutAGivenUnloadNothingIsContacted) {
    platform::StateScope scope;
    QuitRecorder recorder;
    QuitActions actions = recorder.actions();
    // An empty function means the unload step is skipped, while its report still comes.
    actions.unloadModels = nullptr;
    const auto outcome = testing::waitForOutcome(closeAfterFreeingModel(std::move(actions), scope));
    EXPECT_FALSE(outcome.error.has_value());
    QStringList expected = kFullSequence;
    // Removes only entries equal to "unload". "report unloaded" stays, so seven of the eight
    // entries are expected.
    expected.removeAll("unload");
    EXPECT_EQ(recorder.steps, expected);
}

// The label leads even when it is no known local runtime, as with "custom". The local ones follow
// with ollama before lmstudio, and the label is not repeated among them.
TEST(UnloadCandidateProviders, TheLabelFirstThenTheOtherLocalRuntimes) {
    EXPECT_EQ(unloadCandidateProviders("lmstudio"), (QStringList{"lmstudio", "ollama"}));
    EXPECT_EQ(unloadCandidateProviders("ollama"), (QStringList{"ollama", "lmstudio"}));
    EXPECT_EQ(unloadCandidateProviders("custom"), (QStringList{"custom", "ollama", "lmstudio"}));
}

using testing::FakeRuntimeClient;
using Answer = FakeRuntimeClient::Answer;

// The same address is passed on whichever runtime is asked, so the expected calls to lmstudio
// carry it too.
const QString kUnloadOllamaUrl = QStringLiteral("http://localhost:11434/v1");

// Two fake runtimes behind the client family of a scope of their own, a settings file and a log.
class UnloadTest : public testing::CryptoFixture {
protected:
    void SetUp() override {
        CryptoFixture::SetUp();
        std::array<unsigned char, 32> bytes;
        bytes.fill(5);
        ActiveMasterKey::set(MasterKey::fromBytes(bytes));
        // Both fakes now write to one journal, which is what makes the order of calls across the
        // two runtimes comparable.
        lmstudio->journal = ollama->journal;
        // The holders share ownership of the fakes, so answers a test sets later reach the code
        // under test. Any id other than "lmstudio" gets the ollama fake.
        scope.overrideWith(localRuntimeClientProvider,
                           std::make_unique<LocalRuntimeClientFamily>([this](const QString& id) {
                               return std::make_unique<LocalRuntimeClientHolder>(
                                   id == "lmstudio" ? std::shared_ptr<LocalRuntimeClient>(lmstudio)
                                                    : std::shared_ptr<LocalRuntimeClient>(ollama));
                           }));
    }
    void TearDown() override {
        // Work abandoned at a time limit ends before the scope it reads goes.
        ollama->release->open();
        lmstudio->release->open();
        // Opening the gates only allows hanging calls to go on. Running the event loop here lets
        // their coroutines finish while the scope member still exists.
        testing::drainEvents();
        CryptoFixture::TearDown();
    }

    // Uses the short limits, so a hanging fake costs milliseconds. By default the other runtimes
    // are asked as well when the labelled one does not free the model.
    bool unload(const QString& model, const QString& label, bool askEveryRuntime = true) {
        return testing::awaitTask(
            unloadModelAtEndpoint(scope, kUnloadOllamaUrl, model, label, askEveryRuntime, fast));
    }
    QStringList calls() const { return *ollama->journal; }
    static AiSettings settingsOf(const QString& provider, const QString& baseUrl, const QString& model) {
        AiSettings settings = AiSettings::initial();
        settings.providerId = provider;
        settings.baseUrl = baseUrl;
        settings.model = model;
        settings.loaded = true;
        return settings;
    }
    // The base URL is the local one whatever the provider, so a test that passes "openai" differs
    // in the provider id and model only.
    void storeSettings(const QString& provider, const QString& model) {
        scope.overrideWith(aiSettingsProvider, std::make_unique<AiSettingsNotifier>(
                                                   scope, settingsOf(provider, kUnloadOllamaUrl, model)));
    }

    // The first limit bounds a request to one runtime, the second a whole unload at quit. The
    // tests with an hour in the first place rely on that split.
    const UnloadTimings fast{std::chrono::milliseconds(40), std::chrono::milliseconds(120)};
    std::shared_ptr<FakeRuntimeClient> ollama = std::make_shared<FakeRuntimeClient>("ollama");
    std::shared_ptr<FakeRuntimeClient> lmstudio = std::make_shared<FakeRuntimeClient>("lmstudio");
    // Declared after the fakes and therefore destroyed before them, since the client family it
    // holds reaches them through this.
    platform::StateScope scope;
};

// A failure counts like a decline: the next runtime is asked. The journal has no "list" entry,
// which shows that success ends the search before the sweep.
TEST_F(UnloadTest, TheOtherRuntimeFreesTheModelAndNoSweepRuns) {
    ollama->unloadAnswers["m"] = Answer::fail;
    lmstudio->unloadAnswers["m"] = Answer::yes;
    EXPECT_TRUE(unload("m", "ollama"));
    EXPECT_EQ(calls(), (QStringList{"ollama unload m at " + kUnloadOllamaUrl,
                                    "lmstudio unload m at " + kUnloadOllamaUrl}));
    const QString log = logText();
    EXPECT_TRUE(log.contains("[unload] m at " + kUnloadOllamaUrl + " (labelled ollama)"));
    EXPECT_TRUE(log.contains("[unload] ollama failed: "));
    EXPECT_TRUE(log.contains("[unload] freed by lmstudio"));
}

// No answer is set for "m", and the fake then declines. With askEveryRuntime false neither
// lmstudio nor the sweep follows.
TEST_F(UnloadTest, WithoutAskingEveryRuntimeADeclineEndsIt) {
    EXPECT_FALSE(unload("m", "ollama", false));
    EXPECT_EQ(calls(), QStringList{"ollama unload m at " + kUnloadOllamaUrl});
    EXPECT_TRUE(logText().contains("[unload] not freed by ollama, and not chasing further"));
}

TEST_F(UnloadTest, WhenBothDeclineTheSweepEmptiesEveryRuntime) {
    ollama->loaded = {"a", "b"};
    ollama->unloadAnswers["b"] = Answer::yes;
    lmstudio->loaded = {"c"};
    // The sweep lists each runtime and tries what it holds, in the same order as the first round.
    // c and a are declined, yet freeing b alone is enough for a true result.
    EXPECT_TRUE(unload("m", "lmstudio"));
    EXPECT_EQ(
        calls(),
        (QStringList{"lmstudio unload m at " + kUnloadOllamaUrl, "ollama unload m at " + kUnloadOllamaUrl,
                     "lmstudio list at " + kUnloadOllamaUrl, "lmstudio unload c at " + kUnloadOllamaUrl,
                     "ollama list at " + kUnloadOllamaUrl, "ollama unload a at " + kUnloadOllamaUrl,
                     "ollama unload b at " + kUnloadOllamaUrl}));
    const QString log = logText();
    EXPECT_TRUE(log.contains("[unload] lmstudio holds c"));
    EXPECT_TRUE(log.contains("[unload] ollama holds a, b"));
    EXPECT_TRUE(log.contains("[unload] freed b by ollama"));
}

// The hang meets the 40 ms limit twice, once in the direct unload and once while listing. Both
// times lmstudio still gets its turn.
TEST_F(UnloadTest, ARuntimeThatNeverAnswersIsPassedOverAfterItsTime) {
    ollama->unloadAnswers["m"] = Answer::hang;
    ollama->listAnswer = Answer::hang;
    lmstudio->loaded = {};
    EXPECT_FALSE(unload("m", "ollama"));
    const QString log = logText();
    EXPECT_TRUE(log.contains("[unload] ollama failed: "));
    EXPECT_TRUE(log.contains("[unload] ollama sweep failed: "));
    EXPECT_TRUE(log.contains("[unload] lmstudio holds nothing"));
    EXPECT_TRUE(log.contains("[unload] nothing freed"));
}

TEST_F(UnloadTest, TheUnloadingActivityShowsWhileItRunsAndEndsAfterAFailure) {
    ollama->unloadAnswers["m"] = Answer::hang;
    auto& activity = modelActivityProvider.in(scope);
    // An hour as the request limit keeps the hang from being cut short, so the activity can be
    // examined while the unload is still pending.
    auto running = testing::settle(
        unloadModelAtEndpoint(scope, kUnloadOllamaUrl, "m", "ollama", false, {std::chrono::hours(1), {}}));
    // Asserted rather than expected, because the next lines dereference the optional.
    ASSERT_TRUE(activity.value().has_value());
    EXPECT_EQ(activity.value()->kind, ModelActivityKind::unloading);
    EXPECT_EQ(activity.value()->modelName, "m");
    ollama->release->open();
    QCoro::waitFor(std::move(running));
    EXPECT_FALSE(activity.value().has_value());
}

TEST_F(UnloadTest, AtQuitTheLastModelOnlyWhenTheSettingsUseIt) {
    // The blanks around the stored name must not make it a different model: the recorded name has
    // none, and still only one unload is expected. Its decline is not chased to lmstudio either.
    storeSettings("ollama", " qwen2.5:7b ");
    lastLoadedModelProvider.in(scope).record(settingsOf("ollama", kUnloadOllamaUrl, "qwen2.5:7b"));
    testing::awaitTask(unloadLocalModelOnExit(scope, fast));
    EXPECT_EQ(calls(), QStringList{"ollama unload qwen2.5:7b at " + kUnloadOllamaUrl});
}

TEST_F(UnloadTest, AtQuitAnotherSettingsModelFollowsAskingEveryRuntime) {
    storeSettings("ollama", "mistral:7b");
    lastLoadedModelProvider.in(scope).record(settingsOf("lmstudio", kUnloadOllamaUrl, "qwen/qwen2.5-7b"));
    // The yes ends the second unload at its first runtime. The first one, declined by lmstudio,
    // goes no further, which leaves two calls in total.
    ollama->unloadAnswers["mistral:7b"] = Answer::yes;
    testing::awaitTask(unloadLocalModelOnExit(scope, fast));
    EXPECT_EQ(calls(), (QStringList{"lmstudio unload qwen/qwen2.5-7b at " + kUnloadOllamaUrl,
                                    "ollama unload mistral:7b at " + kUnloadOllamaUrl}));
}

// The stored address is still the local one, so the address alone must not cause a runtime to be
// contacted.
TEST_F(UnloadTest, AtQuitWithNothingLoadedAndNoLocalRuntimeNothingIsAsked) {
    storeSettings("openai", "gpt-4o");
    testing::awaitTask(unloadLocalModelOnExit(scope, fast));
    EXPECT_TRUE(calls().isEmpty());
}

// Both unloads hang: each is abandoned after its time, and the quit goes on.
TEST_F(UnloadTest, AtQuitARuntimeThatNeverAnswersHoldsTheQuitOnlyForItsTime) {
    storeSettings("ollama", "mistral:7b");
    lastLoadedModelProvider.in(scope).record(settingsOf("ollama", kUnloadOllamaUrl, "qwen2.5:7b"));
    ollama->unloadAnswers = {{"qwen2.5:7b", Answer::hang}, {"mistral:7b", Answer::hang}};
    // With an hour per request, only the 100 ms limit on each unload can end the wait.
    const UnloadTimings slowRuntimes{std::chrono::hours(1), std::chrono::milliseconds(100)};
    QuitRecorder recorder;
    QuitActions actions = recorder.actions();
    // Captures by reference, so slowRuntimes has to stay alive until the wait below is over.
    actions.unloadModels = [&](platform::StateScope& read) { return unloadLocalModelOnExit(read, slowRuntimes); };
    QElapsedTimer clock;
    clock.start();
    const auto outcome = testing::waitForOutcome(closeAfterFreeingModel(std::move(actions), scope));
    EXPECT_FALSE(outcome.error.has_value());
    // Two abandoned unloads take about 200 ms. The bound leaves room for a slow machine while
    // staying far below the hour-long request limit.
    EXPECT_LT(clock.elapsed(), 2000);
    EXPECT_EQ(recorder.steps.last(), "destroy");
    EXPECT_EQ(calls(), (QStringList{"ollama unload qwen2.5:7b at " + kUnloadOllamaUrl,
                                    "ollama unload mistral:7b at " + kUnloadOllamaUrl}));
    EXPECT_TRUE(logText().contains("[exit] unload of qwen2.5:7b did not complete: "));
}

}  // namespace
}  // namespace idealoom
