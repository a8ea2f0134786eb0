/*
 * Checks when a local runtime should be set up, and drives the set-up sheet through its states. A
 * table of inputs covers shouldProvisionLocalRuntime(), while the widget tests start a real
 * LocalRuntimeProvisioner over a scripted runtime and a fake installer and show its sheet in the
 * fixture's window. A test clicks a button or opens a gate, waits for the provisioner's phase or
 * stage to change, lets Qt process events, and then reads the widgets. The runtime and installer
 * are scripted before start(), because the run begins there.
 */
#include "features/settings/provision_sheet.h"

#include <gtest/gtest.h>

#include <QLabel>
#include <QPushButton>

#include "ai/downloads/download_queue_fixture.h"
#include "ai/models/model_registry.h"
#include "ai/ui/runtime_error_card.h"
#include "features/settings/settings_fixture.h"
#include "platform/theme/color_scheme.h"
#include "platform/ui/bottom_sheet.h"
#include "support/program_theme.h"
#include "support/screenshot.h"

namespace idealoom {
namespace {

using testing::waitUntil;

// One row of the truth table. The four flags are filled by position in the order
// shouldProvisionLocalRuntime() takes them, so a new flag has to go in the same place in both;
// `provisions` is the expected answer.
struct ProvisionCase {
    const char* name;
    bool canDownload, hasActiveJob, isInstalled, isCurated;
    const char* providerId;
    bool provisions;
};

class ShouldProvision : public ::testing::TestWithParam<ProvisionCase> {};

TEST_P(ShouldProvision, OnlyACuratedMissingModelOfALocalRuntimeThatCanDownload) {
    const ProvisionCase& c = GetParam();
    EXPECT_EQ(shouldProvisionLocalRuntime(c.canDownload, c.hasActiveJob, c.isInstalled, c.isCurated,
                                          QString::fromLatin1(c.providerId)),
              c.provisions);
}

// The first two rows are the accepted cases, one per local runtime. Each of the other five changes
// a single input of one of them, so a failing row names the condition that broke:
// "remoteLmStudio", for example, is "missingCuratedLmStudio" with canDownload turned off.
INSTANTIATE_TEST_SUITE_P(
    Inputs, ShouldProvision,
    ::testing::Values(ProvisionCase{"missingCuratedOllama", true, false, false, true, "ollama", true},
                      ProvisionCase{"missingCuratedLmStudio", true, false, false, true, "lmstudio", true},
                      ProvisionCase{"alreadyInstalled", true, false, true, true, "ollama", false},
                      ProvisionCase{"downloadStillActive", true, true, false, true, "ollama", false},
                      ProvisionCase{"remoteLmStudio", false, false, false, true, "lmstudio", false},
                      ProvisionCase{"notCurated", true, false, false, false, "ollama", false},
                      ProvisionCase{"notALocalRuntime", true, false, false, true, "openai", false}),
    [](const auto& caseInfo) { return std::string(caseInfo.param.name); });

// The sheet over a provisioner of a scripted runtime and the fake installer, in the fixture's window.
class ProvisionSheetTest : public testing::SettingsScreenFixture {
protected:
    // The base SetUp comes first because it creates the installer, the window and the overlay host
    // used here.
    void SetUp() override {
        SettingsScreenFixture::SetUp();
        runtime = std::make_shared<testing::ScriptedRuntime>(true);
        // The last argument replaces the provisioner's delay with a coroutine that finishes at
        // once, so nothing it waits for that way costs real time.
        provisioner = std::make_unique<LocalRuntimeProvisioner>(
            runtime, installer, PlatformInfo::host(), providerById(QStringLiteral("ollama")),
            [](std::chrono::milliseconds) -> QCoro::Task<void> { co_return; });
        // isVisible() is true only when every ancestor is shown as well, so visible() would report
        // false for the whole sheet without this.
        window->show();
    }

    // Cancels the run first, then deletes the window and with it the sheet, and lets the base
    // class finish last. The base class resets the window too, which does nothing by then.
    void TearDown() override {
        provisioner->cancel();
        window.reset();
        // A sheet still open goes with the window and answers a turn or more later, writing into
        // `closed`: that must land while the fixture is still here.
        if (started_) {
            // Skipped when no sheet was opened, since `closed` would then stay false until the
            // wait ran out.
            EXPECT_TRUE(waitUntil([this] { return closed; })) << "the sheet never closed";
        }
        // Work still queued by the closing sheet runs here, while the provisioner it was given by
        // reference exists.
        testing::drainEvents();
        provisioner.reset();
        SettingsScreenFixture::TearDown();
    }

    // Starts a run and opens its sheet, as Save does.
    void start() {
        // The task is kept rather than awaited, so that the test can act while the run is under
        // way and ask for its outcome later.
        run.emplace(provisioner->provision(baseUrl, model));
        sheet = new LocalRuntimeProvisionSheet(model, baseUrl, QStringLiteral("ollama"), *provisioner);
        platform::SheetOptions options;
        // The sheet can't be dismissed from outside, so `closed` turns true through the sheet's
        // own ending or the loss of its window.
        options.dismissible = false;
        // Cleared before the coroutine is spawned, so that a close it records can't be
        // overwritten.
        closed = false;
        started_ = true;
        // The lambda captures nothing and takes all it needs as parameters. Parameters are copied
        // into the coroutine's frame, whereas captures would die with the temporary lambda while
        // the coroutine is still suspended on the sheet.
        platform::spawnDetached([](platform::OverlayHost* on, QWidget* content, platform::SheetOptions o,
                                   bool* done) -> QCoro::Task<void> {
            co_await platform::showBottomSheet<int>(on, content, std::move(o));
            *done = true;
        }(host, sheet, options, &closed));
        // Gives the sheet a turn to appear, so that tests can look at it straight after start().
        QApplication::processEvents();
    }

    // A missing key fails the test inside find() and comes back as null.
    ProvisionStepRow* row(const char* key) const { return find<ProvisionStepRow>(QString::fromLatin1(key)); }
    // Whether a widget of that key is shown (both button rows have a Cancel).
    bool visible(const QString& key) const {
        // Goes through all the matches, because findChild() would stop at the first one even if it
        // sits in the hidden row.
        for (QWidget* widget : window->findChildren<QWidget*>(key)) {
            if (widget->isVisible())
                return true;
        }
        return false;
    }

    const QString baseUrl = QStringLiteral("http://127.0.0.1:11434/v1");
    // Must be a curated Ollama model: the title check dereferences the registry entry found for
    // this id.
    const QString model = QStringLiteral("qwen2.5:7b");
    std::shared_ptr<testing::ScriptedRuntime> runtime;
    std::unique_ptr<LocalRuntimeProvisioner> provisioner;
    std::optional<QCoro::Task<ProvisionOutcome>> run;
    // Turns null by itself when the sheet is deleted with its window.
    QPointer<LocalRuntimeProvisionSheet> sheet;
    bool closed = false;

private:
    bool started_ = false;
};

// The fake installer starts out as installed, so with the model present too there is no step left
// to carry out. Both counters staying at 0 shows that the run only checked.
TEST_F(ProvisionSheetTest, ARuntimeWithEverythingInPlaceSkipsToReadyAndCloses) {
    runtime->hasModelAnswers[model] = testing::ScriptedRuntime::Answer::yes;
    start();
    ASSERT_TRUE(waitUntil([&] { return closed; }));
    EXPECT_EQ(provisioner->value().phase, ProvisionPhase::ready);
    EXPECT_EQ(installer->installs, 0);
    EXPECT_EQ(installer->starts, 0);
}

TEST_F(ProvisionSheetTest, StepsWhileItRunsThenSkippedOnesAndReady) {
    runtime->hasModelAnswers[model] = testing::ScriptedRuntime::Answer::yes;
    testing::Gate hold;
    installer->installed = true;
    runtime->reachable = true;
    // Hold the run inside the model check so the sheet shows the skipped steps before closing.
    struct SlowRuntime : testing::ScriptedRuntime {
        // Answers yes for any model, but not before the gate opens, which keeps the run suspended
        // at the model step.
        SlowRuntime() : ScriptedRuntime(true) {}
        testing::Gate* gate = nullptr;
        QCoro::Task<bool> hasModel(QString, QString) override {
            co_await testing::passThrough(gate);
            co_return true;
        }
    };
    auto slow = std::make_shared<SlowRuntime>();
    slow->gate = &hold;
    // Takes the place of the provisioner from SetUp, so that this run asks the slow runtime. It
    // has to happen before start(), which hands the provisioner to the sheet by reference.
    provisioner = std::make_unique<LocalRuntimeProvisioner>(slow, installer, PlatformInfo::host(),
                                                            providerById(QStringLiteral("ollama")));
    start();
    // The title uses the registry's display name, while the label below it shows the raw model id.
    EXPECT_EQ(find<QLabel>(QStringLiteral("provision-title"))->text(),
              QStringLiteral("Setting up ") + curatedFor(QStringLiteral("ollama"), model)->displayName);
    EXPECT_EQ(find<QLabel>(QStringLiteral("provision-model-id"))->text(), model);
    EXPECT_EQ(row("phase-installed")->label(), QStringLiteral("Ollama installed"));
    EXPECT_EQ(row("phase-running")->label(), QStringLiteral("Service reachable"));
    EXPECT_EQ(row("phase-model")->label(), QStringLiteral("Model qwen2.5:7b downloaded"));
    EXPECT_EQ(row("phase-ready")->label(), QStringLiteral("Ready"));
    // The two steps before the model check are already settled here, although the run itself is
    // still held at the gate.
    EXPECT_TRUE(row("phase-installed")->isSkipped());
    EXPECT_TRUE(row("phase-running")->isSkipped());
    EXPECT_TRUE(visible(QStringLiteral("phase-installed-skipped")));
    EXPECT_EQ(find<QLabel>(QStringLiteral("phase-installed-skipped"))->text(), QStringLiteral("Skipped (already present)"));
    EXPECT_FALSE(row("phase-ready")->isDone());
    EXPECT_TRUE(visible(QStringLiteral("provision-cancel-button")));
    // From here the model check can answer yes, which lets the run reach ready and the sheet close
    // by itself.
    hold.open();
    ASSERT_TRUE(waitUntil([&] { return closed; }));
    EXPECT_EQ(provisioner->value().phase, ProvisionPhase::ready);
    EXPECT_TRUE(provisioner->value().modelPresent);
}

TEST_F(ProvisionSheetTest, AMissingRuntimeIsInstalledOnlyAfterConsent) {
    installer->installed = false;
    testing::Gate hold;
    // The fake installer stops at this gate after its last listed stage, so "downloading
    // installer" stays on screen long enough to be checked.
    installer->hold = &hold;
    start();
    ASSERT_TRUE(waitUntil([&] { return provisioner->value().phase == ProvisionPhase::awaitingConsent; }));
    QApplication::processEvents();
    EXPECT_TRUE(visible(QStringLiteral("provision-consent")));
    EXPECT_EQ(find<QLabel>(QStringLiteral("provision-consent-text"))->text(), *installer->consent);
    EXPECT_EQ(installer->installs, 0) << "nothing runs before the user agrees";
    EXPECT_FALSE(row("phase-installed")->isDone());

    QTest::mouseClick(find<QPushButton>(QStringLiteral("provision-install-button")), Qt::LeftButton);
    // Waits for the stage rather than the phase, because the stage text shows that the installer
    // has reached the point just before the gate.
    ASSERT_TRUE(
        waitUntil([&] { return provisioner->value().stage == QStringLiteral("downloading installer"); }));
    QApplication::processEvents();
    EXPECT_FALSE(visible(QStringLiteral("provision-consent")));
    EXPECT_TRUE(row("phase-installed")->isActive());
    EXPECT_TRUE(visible(QStringLiteral("phase-installed-spinner")));
    EXPECT_EQ(find<QLabel>(QStringLiteral("phase-installed-detail"))->text(), QStringLiteral("downloading installer"));
    EXPECT_TRUE(visible(QStringLiteral("phase-installed-progress")));

    hold.open();
    ASSERT_TRUE(waitUntil([&] { return closed; }));
    EXPECT_EQ(installer->installs, 1);
    // Installed by this run: done, not "already present".
    EXPECT_EQ(provisioner->value().phase, ProvisionPhase::ready);
    // Ready describes the runtime, not the model: the model was not scripted as present, so the
    // phase is ready while the outcome below is needsDownload.
    EXPECT_FALSE(provisioner->value().modelPresent);
    ASSERT_TRUE(run);
    // Moves the task out of `run`, so its outcome can be taken once.
    EXPECT_EQ(testing::awaitTask(std::move(*run)), ProvisionOutcome::needsDownload);
}

TEST_F(ProvisionSheetTest, AFailedInstallShowsItsErrorWithRetryAndCancel) {
    installer->installed = false;
    // Without a consent text there is nothing to ask, and the run goes straight to installing.
    installer->consent.reset();
    installer->failWith = QStringLiteral("Installer exited with code 1603: fatal install error");
    start();
    ASSERT_TRUE(waitUntil([&] { return provisioner->value().phase == ProvisionPhase::failed; }));
    QApplication::processEvents();
    auto* error = sheet->findChild<RuntimeErrorCard*>();
    ASSERT_NE(error, nullptr);
    EXPECT_TRUE(error->isVisible());
    // The card shows a readable message in place of the raw installer text with its exit code.
    EXPECT_EQ(error->message(), QStringLiteral("Installer encountered a fatal error."));
    EXPECT_TRUE(visible(QStringLiteral("provision-retry-button")));
    QTest::mouseClick(find<QPushButton>(QStringLiteral("provision-retry-button")), Qt::LeftButton);
    // The phase is already failed when Retry is clicked, so the phase alone would end this wait at
    // once. The count of 2 proves that a second attempt was made; it fails as well because
    // failWith stays set.
    ASSERT_TRUE(waitUntil(
        [&] { return installer->installs == 2 && provisioner->value().phase == ProvisionPhase::failed; }));
    EXPECT_FALSE(closed) << "a retry keeps the sheet";
    // Both button rows have a button of this name, so the one on screen is picked out.
    for (auto* button : sheet->findChildren<QPushButton*>(QStringLiteral("provision-cancel-button"))) {
        if (button->isVisible())
            QTest::mouseClick(button, Qt::LeftButton);
    }
    ASSERT_TRUE(waitUntil([&] { return closed; }));
}

// The sheet in its consent, installing and failed states, light and dark, wide and narrow.
struct ProvisionLookCase {
    bool dark;
    int width;
};

class ProvisionSheetLook : public ProvisionSheetTest,
                           public ::testing::WithParamInterface<ProvisionLookCase> {};

// Walks one run through three states with a single script: consent is asked first, the gate then
// holds the install, and opening it lets failWith throw.
TEST_P(ProvisionSheetLook, ConsentInstallingAndFailed) {
    testing::ProgramTheme theme;
    theme.setMode(GetParam().dark);
    // The window was made in SetUp, before this theme was set, so it is given the new palette by
    // hand.
    window->setPalette(QApplication::palette());
    window->resize(GetParam().width, 720);
    installer->installed = false;
    testing::Gate hold;
    installer->hold = &hold;
    installer->failWith = QStringLiteral("Installer exited with code 1603: fatal install error");
    start();
    ASSERT_TRUE(waitUntil([&] { return provisioner->value().phase == ProvisionPhase::awaitingConsent; }));
    QApplication::processEvents();
    // Keeps the pictures of the four cases apart: dark at 560 gives
    // "provision_sheet_consent_dark_560".
    const QString suffix = QStringLiteral("_%1_%2").arg(GetParam().dark ? "dark" : "light").arg(GetParam().width);
    testing::saveScreenshot(window.get(), QStringLiteral("provision_sheet_consent") + suffix);
    auto* install = find<QPushButton>(QStringLiteral("provision-install-button"));
    const QImage image = install->grab().toImage();
    const auto scheme = platform::ColorScheme::fromSeed(QColor::fromRgba(platform::idealoomSeedColor),
                                                        GetParam().dark ? platform::Brightness::dark
                                                                        : platform::Brightness::light);
    // name() yields "#rrggbb", so the comparison leaves alpha out.
    EXPECT_EQ(image.pixelColor(image.rect().center()).name(), scheme.primary.name()) << "a filled Install button";
    EXPECT_LE(sheet->width(), GetParam().width);

    QTest::mouseClick(install, Qt::LeftButton);
    ASSERT_TRUE(
        waitUntil([&] { return provisioner->value().stage == QStringLiteral("downloading installer"); }));
    QApplication::processEvents();
    testing::saveScreenshot(window.get(), QStringLiteral("provision_sheet_installing") + suffix);
    EXPECT_TRUE(visible(QStringLiteral("phase-installed-progress")));

    hold.open();
    // The sheet is still open when the test ends in this state; TearDown cancels the run and waits
    // for it to close.
    ASSERT_TRUE(waitUntil([&] { return provisioner->value().phase == ProvisionPhase::failed; }));
    QApplication::processEvents();
    testing::saveScreenshot(window.get(), QStringLiteral("provision_sheet_failed") + suffix);
    EXPECT_TRUE(visible(QStringLiteral("provision-retry-button")));
}

INSTANTIATE_TEST_SUITE_P(Looks, ProvisionSheetLook,
                         ::testing::Values(ProvisionLookCase{false, 1280}, ProvisionLookCase{true, 1280},
                                           ProvisionLookCase{false, 560}, ProvisionLookCase{true, 560}),
                         [](const auto& caseInfo) {
                             // GoogleTest accepts only letters, digits and underscores here, and
                             // names must be unique: the second case becomes "dark_1280".
                             return std::string(caseInfo.param.dark ? "dark" : "light") + "_" +
                                    std::to_string(caseInfo.param.width);
                         });

}  // namespace
}  // namespace idealoom
