/*
 * Tests the start-up screens as a user meets them: EncryptionGate watches an EncryptionSession and
 * swaps its current screen between setting up, unlocking, the load error and the unlocked program.
 * The fixture puts a gate with a plain label as the unlocked program into a real window, types
 * into its fields and waits for the next screen by object name. Since a swap replaces the screen,
 * widgets are looked up anew through currentScreen after each change. The last test builds two
 * screens directly, without a gate.
 */
#include <gtest/gtest.h>

#include <QLabel>
#include <QLineEdit>
#include <QPushButton>
#include <QTest>
#include <QVBoxLayout>

#include "core/storage/encryption_fixture.h"
#include "features/security/encryption_gate.h"
#include "features/security/encryption_session.h"
#include "features/security/start_up_screens.h"
#include "platform/state/state_scope.h"
#include "platform/theme/theme_controller.h"
#include "platform/ui/overlay_host.h"
#include "support/async_helpers.h"
#include "support/program_theme.h"
#include "support/screenshot.h"

namespace idealoom {
namespace {

class EncryptionGateTest : public testing::EncryptionFixture {
protected:
    void SetUp() override {
        EncryptionFixture::SetUp();
        // Without animations a check does not have to wait for a transition to finish.
        platform::OverlayHost::setAnimationsEnabled(false);
        window_.resize(900, 800);
        auto* layout = new QVBoxLayout(&window_);
        layout->setContentsMargins(0, 0, 0, 0);
        platform::OverlayHost::install(&window_);
        scope_ = std::make_unique<platform::StateScope>();
        session_ = &encryptionSessionProvider.in(*scope_);
        // The gate is given a function that builds the unlocked program. The label's object name
        // is what waitForScreen looks for.
        gate_ = new EncryptionGate(*session_, [](QWidget* parent) {
            auto* shell = new QLabel(QStringLiteral("Unlocked"), parent);
            shell->setObjectName(QStringLiteral("unlocked_app"));
            return shell;
        });
        layout->addWidget(gate_);
        window_.show();
    }
    void TearDown() override {
        // The gate refers to the session, which lives in the scope, so the gate goes first.
        // window_ is a member and outlives both; deleting the gate also takes it out of the
        // window's layout.
        delete gate_;
        scope_.reset();
        EncryptionFixture::TearDown();
    }
    // Waits (turning the event loop) until the gate shows a screen with this name.
    bool waitForScreen(const char* name) {
        return testing::waitForScreen([this] { return gate_->currentScreen(); }, name);
    }
    // Fills in the current screen and submits it. confirm must be true only on the set-up screen,
    // which has the second field. Fields are cleared first, because a refused attempt can leave
    // its text behind.
    void enterAndSubmit(const QString& passphrase, bool confirm) {
        auto* screen = gate_->currentScreen();
        auto* field = screen->findChild<QLineEdit*>("credential_passphrase");
        field->clear();
        QTest::keyClicks(field, passphrase);
        if (confirm) {
            auto* again = screen->findChild<QLineEdit*>("credential_confirm");
            again->clear();
            QTest::keyClicks(again, passphrase);
        }
        QTest::mouseClick(screen->findChild<QPushButton*>("credential_submit"), Qt::LeftButton);
    }
    // Gives an empty string when the label is absent as well as when it is hidden, so a non-empty
    // result means the user can see an error.
    QString credentialError() const {
        auto* label = gate_->currentScreen()->findChild<QLabel*>("credential_error");
        return label && label->isVisible() ? label->text() : QString();
    }

    QWidget window_;
    std::unique_ptr<platform::StateScope> scope_;
    EncryptionSession* session_ = nullptr;
    EncryptionGate* gate_ = nullptr;
};

TEST_F(EncryptionGateTest, SetUpUnlockedLockedAndUnlockedAgain) {
    ASSERT_TRUE(waitForScreen("credential_screen"));
    EXPECT_EQ(gate_->currentScreen()->findChild<QLabel*>("credential_headline")->text(), "Protect your data");
    EXPECT_NE(gate_->currentScreen()->findChild<QPushButton*>("recovery_choose_directory"), nullptr);
    // Nothing has failed on a first start, so a folder can be chosen but there is nothing to
    // retry.
    EXPECT_EQ(gate_->currentScreen()->findChild<QPushButton*>("recovery_retry"), nullptr);

    enterAndSubmit("short", true);
    // Turning the event loop once is enough for the weak passphrase, while a wrong one is given up
    // to 10 s further down.
    testing::drainEvents();
    EXPECT_TRUE(credentialError().startsWith("Passphrase is too weak."));

    enterAndSubmit("correct horse battery", true);
    ASSERT_TRUE(waitForScreen("unlocked_app"));

    // Locking has to finish before the unlock screen is awaited.
    testing::awaitTask(session_->lock());
    ASSERT_TRUE(waitForScreen("credential_screen"));
    EXPECT_EQ(gate_->currentScreen()->findChild<QLabel*>("credential_headline")->text(), "Unlock your data");
    enterAndSubmit("wrong horse battery", false);
    EXPECT_TRUE(QTest::qWaitFor([&] { return !credentialError().isEmpty(); }, 10000))
        << "no answer within 10 s";
    EXPECT_EQ(credentialError(), "Wrong passphrase. Try again.");
    enterAndSubmit("correct horse battery", false);
    ASSERT_TRUE(waitForScreen("unlocked_app"));
}

// A key header without its database: the screen names the folder and offers, after asking, to
// start with an empty database; the unlock screen follows.
TEST_F(EncryptionGateTest, MissingDatabaseOffersToStartEmptyAfterAsking) {
    // The fixture's session has already started in a folder without a key header. Gate and scope
    // are dropped in the same order as in TearDown, so that a new session decides again once the
    // header exists.
    delete gate_;
    gate_ = nullptr;
    scope_.reset();
    // Writes the key header without creating a database, which is the state under test.
    testing::awaitTask(KeyManager::initialize(QStringLiteral("correct horse battery"), std::nullopt));
    // Setting up leaves the key active; it is cleared so that the new session begins as it would
    // in a fresh start of the program.
    ActiveMasterKey::clear();
    scope_ = std::make_unique<platform::StateScope>();
    session_ = &encryptionSessionProvider.in(*scope_);
    gate_ = new EncryptionGate(*session_, [](QWidget* parent) { return new QLabel(QStringLiteral("Unlocked"), parent); });
    window_.layout()->addWidget(gate_);
    ASSERT_TRUE(waitForScreen("load_error_screen"));
    QWidget* screen = gate_->currentScreen();
    EXPECT_TRUE(screen->findChild<QLabel*>("load_error_message")->text().startsWith(
        "The database file is missing from this folder."));
    EXPECT_EQ(screen->findChild<QLabel*>("load_error_path")->text(), folder);
    auto* startEmpty = screen->findChild<QPushButton*>("recovery_start_empty");
    ASSERT_NE(startEmpty, nullptr);
    EXPECT_EQ(startEmpty->text(), "Start with an empty database");
    for (const char* other : {"recovery_retry", "recovery_choose_directory", "recovery_reset_directory"})
        EXPECT_NE(screen->findChild<QPushButton*>(other), nullptr) << other;

    testing::ProgramTheme theme;
    for (const bool dark : {false, true}) {
        theme.setMode(dark);
        testing::drainEvents();
        testing::saveScreenshot(&window_, dark ? "start_up_database_missing_dark" : "start_up_database_missing_light");
    }
    theme.restore();

    QTest::mouseClick(startEmpty, Qt::LeftButton);
    testing::drainEvents();
    // Searched from the window and not from the screen, because the question is laid over the
    // gate.
    auto* confirm = window_.findChild<QPushButton*>("dialog_confirm");
    ASSERT_NE(confirm, nullptr) << "starting empty is asked first";
    // Until the question is confirmed, the very same screen object must still be shown.
    EXPECT_EQ(gate_->currentScreen(), screen);
    QTest::mouseClick(confirm, Qt::LeftButton);
    ASSERT_TRUE(waitForScreen("credential_screen"));
    // The headline asks to unlock and not to set up: the key header was kept, so the earlier
    // passphrase still applies to the empty database.
    EXPECT_EQ(gate_->currentScreen()->findChild<QLabel*>("credential_headline")->text(), "Unlock your data");
}

TEST(StartUpScreens, LoadErrorShowsItsDefaultTextAndPathOnlyWhenGiven) {
    platform::StateScope scope;
    // The screens only read the session when an action runs.
    auto& anySession = encryptionSessionProvider.in(scope);
    // With neither message nor path the screen falls back to its default sentence and leaves the
    // path label out altogether, not just empty.
    LoadErrorScreen withoutPath(anySession, std::nullopt, std::nullopt);
    EXPECT_EQ(withoutPath.findChild<QLabel*>("load_error_message")->text(), "The database could not be opened.");
    EXPECT_EQ(withoutPath.findChild<QLabel*>("load_error_path"), nullptr);
    EXPECT_NE(withoutPath.findChild<QPushButton*>("recovery_retry"), nullptr);

    platform::ThemeController::setAnimationsEnabled(false);
    platform::ThemeController theme;
    // Applies the theme to the whole application, so the screens built below pick it up without
    // being told.
    theme.apply(*qApp);
    theme.setMode(platform::ThemeMode::dark);
    LoadErrorScreen withPath(anySession, QStringLiteral("The key header crypto_header.json is unreadable."),
                             QStringLiteral("/home/ann/.local/share/Idealoom"));
    // The screen stands in no window or layout here, so the picture's size has to be set by hand.
    withPath.resize(800, 700);
    EXPECT_EQ(withPath.findChild<QLabel*>("load_error_path")->text(), "/home/ann/.local/share/Idealoom");
    testing::saveScreenshot(&withPath, "start_up_load_error_dark");
    OrphanedDatabaseScreen orphaned(anySession);
    orphaned.resize(800, 700);
    testing::saveScreenshot(&orphaned, "start_up_orphaned_dark");
    // The dark theme reached the whole application, so without this it would stay on for tests
    // that run later in the same process.
    theme.setMode(platform::ThemeMode::light);
}

}  // namespace
}  // namespace idealoom
