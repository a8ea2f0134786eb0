/*
 * Tests the passphrase strength score and the screen that sets up or asks for credentials, with no
 * database behind it. The fixture swaps in a plugin registry whose file dialog answers with a
 * preset path, and FakeActions stands where the encryption session would be: it records what the
 * screen submits and answers with a preset status or failure. A test sets those answers, builds
 * the screen with make(), types and submits, and then reads the error text, the busy state and the
 * recorded credentials. Since submitting runs as a coroutine, events are drained before the
 * results are read.
 */
#include <gtest/gtest.h>

#include <QApplication>
#include <QCheckBox>
#include <QLabel>
#include <QLineEdit>
#include <QProgressBar>
#include <QPushButton>
#include <QTemporaryDir>
#include <QTest>
#include <QToolButton>

#include "features/security/unlock_screen.h"
#include "platform/plugins/plugin_registry.h"
#include "platform/theme/theme_controller.h"
#include "support/async_helpers.h"
#include "support/screenshot.h"

namespace idealoom {
namespace {

// The name becomes the suffix of the test's name, so it must be unique and free of spaces and
// punctuation.
struct StrengthCase {
    const char* name;
    QString text;
    double expected;
};

class StrengthTest : public ::testing::TestWithParam<StrengthCase> {};

TEST_P(StrengthTest, Scores) { EXPECT_DOUBLE_EQ(estimatePassphraseStrength(GetParam().text), GetParam().expected); }

// The expected values fit UTF-16 units × (3 + character classes) / 80, held to at most 1. Ten
// lower-case letters give 10 × 4 / 80 = 0.5, and "abc123" with two classes gives 6 × 5 / 80 =
// 0.375. Twelve characters of all four classes would give 84 / 80 and are cut to 1. The astral
// character is a surrogate pair, so it counts as two units and scores 0.1.
INSTANTIATE_TEST_SUITE_P(
    Cases, StrengthTest,
    ::testing::Values(StrengthCase{"empty", "", 0.0}, StrengthCase{"tenLower", "abcdefghij", 0.5},
                      StrengthCase{"nineLower", "abcdefghi", 0.45}, StrengthCase{"sixteenLower", QString(16, 'a'), 0.8},
                      StrengthCase{"allFourClampedToOne", "aB3$aB3$aB3$", 1.0},
                      StrengthCase{"spacesAreTheFourthClass", "    ", 0.2},
                      StrengthCase{"nonAsciiIsTheFourthClass", QString::fromUtf8("äöü"), 3 * 4 / 80.0},
                      StrengthCase{"astralCountsTwoUnits", QString::fromUtf8("\xF0\x9F\x94\x91"), 2 * 4 / 80.0},
                      StrengthCase{"twoClasses", "abc123", 6 * 5 / 80.0}),
    [](const auto& caseInfo) { return std::string(caseInfo.param.name); });

// Credentials are recorded before the outcome is decided, so received counts failed attempts as
// well. An empty list proves that the screen refused by itself, and the count shows whether one
// key press submitted twice.
class FakeActions : public CredentialActions {
public:
    QCoro::Task<void> createPassphrase(Credentials c) override {
        received.push_back(c);
        if (failWith)
            throw std::runtime_error(failWith);
        // Makes the function a coroutine, so the exception above is kept in the task and comes out
        // where the screen awaits it. Without this line it would be thrown by the call itself.
        co_return;
    }
    QCoro::Task<UnlockStatus> unlock(Credentials c) override {
        received.push_back(c);
        co_return status;
    }
    std::vector<Credentials> received;
    UnlockStatus status = UnlockStatus::success;
    // Null means success; otherwise it is the message of the exception that createPassphrase()
    // throws.
    const char* failWith = nullptr;
};

class KeyFileDialogs : public platform::FileDialogs {
public:
    std::optional<QString> openFile(const QString&, const QList<platform::FileTypeGroup>&, const QString&) override {
        return path;
    }
    std::optional<QString> saveFile(const QString&, const QString&, const QList<platform::FileTypeGroup>&,
                                    const QString&) override {
        return std::nullopt;
    }
    std::optional<QString> chooseFolder(const QString&) override { return std::nullopt; }
    // An empty value answers as a cancelled dialog.
    std::optional<QString> path;
};

class CredentialScreenTest : public ::testing::Test {
protected:
    void SetUp() override {
        auto dialogs = std::make_unique<KeyFileDialogs>();
        dialogs_ = dialogs.get();
        registry_.registerFileDialogs(std::move(dialogs));
        // current() gives access to the global pointer itself, which is why it can be assigned.
        // The former registry is kept so that TearDown() can put it back.
        previous_ = platform::PluginRegistry::current();
        platform::PluginRegistry::current() = &registry_;
    }
    // registry_ ends with the fixture, so the global pointer must not go on pointing at it.
    void TearDown() override { platform::PluginRegistry::current() = previous_; }

    // The screen reports to actions_, so a test may change status or failWith after this call and
    // still see the effect. It is shown at once because isVisible() is false for the parts of a
    // screen that is not.
    std::unique_ptr<CredentialScreen> make(CredentialScreen::Mode mode, bool requiresKeyFile = false) {
        auto screen = std::make_unique<CredentialScreen>(mode, requiresKeyFile, actions_);
        screen->resize(720, 900);
        screen->show();
        return screen;
    }
    template <typename T>
    static T* find(QWidget* screen, const char* name) {
        return screen->findChild<T*>(name);
    }
    static void type(QWidget* screen, const char* field, const QString& text) {
        auto* edit = find<QLineEdit>(screen, field);
        edit->clear();
        QTest::keyClicks(edit, text);
    }
    // Draining the events lets the submission run to its result, so the caller can check the error
    // text straight away.
    static void submit(QWidget* screen) {
        QTest::mouseClick(find<QPushButton>(screen, "credential_submit"), Qt::LeftButton);
        testing::drainEvents();
    }

    FakeActions actions_;
    platform::PluginRegistry registry_;
    platform::PluginRegistry* previous_ = nullptr;
    // Owned by registry_; kept here to set the path that the next file dialog answers with.
    KeyFileDialogs* dialogs_ = nullptr;
};

// The order is empty, key file, mismatch, strength. Each step cures just the fault reported last:
// at the second submit the confirmation is still empty and nine letters are too weak, yet the
// missing key file is what is named. The change dialog of the security tab has another order, with
// the key file last.
TEST_F(CredentialScreenTest, SetupRefusesInTheFixedOrder) {
    auto screen = make(CredentialScreen::Mode::setup);
    find<QCheckBox>(screen.get(), "credential_use_key_file")->setChecked(true);
    submit(screen.get());
    EXPECT_EQ(screen->errorText(), "Enter a passphrase.");

    type(screen.get(), "credential_passphrase", "abcdefghi");
    submit(screen.get());
    EXPECT_EQ(screen->errorText(), "Select your key file.");

    // Unticking the box drops the need for a key file, which lets the check of the confirmation
    // come into view.
    find<QCheckBox>(screen.get(), "credential_use_key_file")->setChecked(false);
    type(screen.get(), "credential_confirm", "other");
    submit(screen.get());
    EXPECT_EQ(screen->errorText(), "Passphrases do not match.");

    type(screen.get(), "credential_confirm", "abcdefghi");
    submit(screen.get());
    EXPECT_EQ(screen->errorText(),
              "Passphrase is too weak. Use a longer mix of letters, numbers and symbols (or add a key file).");
    // Not one of the four refusals reached the actions.
    EXPECT_TRUE(actions_.received.empty());
}

TEST_F(CredentialScreenTest, SetupPassesTheUntrimmedPassphraseAndStaysBusy) {
    auto screen = make(CredentialScreen::Mode::setup);
    type(screen.get(), "credential_passphrase", " correct horse ");
    type(screen.get(), "credential_confirm", " correct horse ");
    find<QCheckBox>(screen.get(), "credential_remember")->setChecked(true);
    QTest::keyClick(find<QLineEdit>(screen.get(), "credential_confirm"), Qt::Key_Return);
    testing::drainEvents();
    ASSERT_EQ(actions_.received.size(), 1u);
    // The spaces at both ends must arrive as typed: trimming them would derive the key from
    // another passphrase than the one entered.
    EXPECT_EQ(actions_.received[0].passphrase, " correct horse ");
    EXPECT_TRUE(actions_.received[0].remember);
    EXPECT_FALSE(actions_.received[0].keyFile.has_value());
    // Success does not release the screen, so a second submit cannot start while it waits to be
    // replaced. A failure does release it, as the next test shows.
    EXPECT_TRUE(screen->isBusy());
    EXPECT_FALSE(find<QPushButton>(screen.get(), "credential_submit")->isEnabled());
}

// Ten letters score 0.5 and pass the strength check; with nine the screen would refuse by itself
// and the failure would never be reached. The exception's text follows the fixed words, and the
// screen is usable again.
TEST_F(CredentialScreenTest, FailureShowsCouldNotUnlock) {
    actions_.failWith = "disk full";
    auto screen = make(CredentialScreen::Mode::setup);
    type(screen.get(), "credential_passphrase", "abcdefghij");
    type(screen.get(), "credential_confirm", "abcdefghij");
    submit(screen.get());
    EXPECT_EQ(screen->errorText(), "Could not unlock: disk full");
    EXPECT_FALSE(screen->isBusy());
}

TEST_F(CredentialScreenTest, UnlockShowsNoSetupPartsAndReportsWrongCredentials) {
    actions_.status = UnlockStatus::wrongCredentials;
    auto screen = make(CredentialScreen::Mode::unlock);
    // The set-up parts exist in this mode too and are merely hidden, so find() returns them and
    // isVisible() is what tells the modes apart.
    EXPECT_FALSE(find<QProgressBar>(screen.get(), "credential_strength")->isVisible());
    EXPECT_FALSE(find<QLineEdit>(screen.get(), "credential_confirm")->isVisible());
    EXPECT_FALSE(find<QWidget>(screen.get(), "credential_warning")->isVisible());
    // Four letters would be refused at set-up. Unlocking does not judge strength, so they reach
    // the actions, and the error comes from the status answered there.
    type(screen.get(), "credential_passphrase", "weak");
    submit(screen.get());
    EXPECT_EQ(screen->errorText(), "Wrong passphrase. Try again.");
    EXPECT_FALSE(screen->isBusy());
}

TEST_F(CredentialScreenTest, EyeButtonShowsAndHidesBothFields) {
    auto screen = make(CredentialScreen::Mode::setup);
    auto* passphrase = find<QLineEdit>(screen.get(), "credential_passphrase");
    auto* confirm = find<QLineEdit>(screen.get(), "credential_confirm");
    auto* eye = find<QToolButton>(screen.get(), "credential_toggle_obscure");
    EXPECT_EQ(passphrase->echoMode(), QLineEdit::Password);
    EXPECT_EQ(confirm->echoMode(), QLineEdit::Password);
    // The eye is a child of the field, so its geometry is in the field's coordinates.
    // mapToParent() turns its centre into those of the field's parent, where it can be compared
    // with the field's own geometry.
    EXPECT_TRUE(passphrase->geometry().contains(passphrase->mapToParent(eye->geometry().center())));
    QTest::mouseClick(eye, Qt::LeftButton);
    EXPECT_EQ(passphrase->echoMode(), QLineEdit::Normal);
    EXPECT_EQ(confirm->echoMode(), QLineEdit::Normal);
    QTest::mouseClick(eye, Qt::LeftButton);
    EXPECT_EQ(confirm->echoMode(), QLineEdit::Password);
}

// Tab walks the fields as they stand, the eye never among them; Ctrl+H works it from either field.
TEST_F(CredentialScreenTest, TabGoesFromFieldToFieldAndTheEyeAnswersItsShortcut) {
    for (const CredentialScreen::Mode mode :
         {CredentialScreen::Mode::setup, CredentialScreen::Mode::unlock}) {
        const bool setup = mode == CredentialScreen::Mode::setup;
        auto screen = make(mode);
        // Focus belongs to the active window, so the screen is made active before the test asks
        // where Tab went.
        QApplication::setActiveWindow(screen.get());
        auto* passphrase = find<QLineEdit>(screen.get(), "credential_passphrase");
        auto* confirm = find<QLineEdit>(screen.get(), "credential_confirm");
        ASSERT_EQ(screen->focusWidget(), passphrase) << "the passphrase takes the focus when shown";
        QTest::keyClicks(passphrase, QStringLiteral("correct horse"));
        QTest::keyClick(passphrase, Qt::Key_Tab);
        // The confirmation is hidden when unlocking, so Tab goes on to the key file box. The cast
        // gives both branches a common type, as the two widget classes do not convert to each
        // other.
        QWidget* next =
            setup ? static_cast<QWidget*>(confirm) : find<QCheckBox>(screen.get(), "credential_use_key_file");
        ASSERT_EQ(screen->focusWidget(), next)
            << "Tab went to " << screen->focusWidget()->objectName().toStdString();
        if (!setup)
            continue;
        QTest::keyClicks(confirm, QStringLiteral("correct horse"));
        QTest::keyClick(confirm, Qt::Key_H, Qt::ControlModifier);
        EXPECT_EQ(passphrase->echoMode(), QLineEdit::Normal);
        EXPECT_EQ(confirm->echoMode(), QLineEdit::Normal);
        auto* eye = find<QToolButton>(screen.get(), "credential_toggle_obscure");
        EXPECT_EQ(eye->accessibleName(), "Hide passphrase");
        EXPECT_EQ(eye->toolTip(), "Hide passphrase (Ctrl+H)");
        QTest::keyClick(confirm, Qt::Key_Tab);
        EXPECT_EQ(screen->focusWidget(), find<QCheckBox>(screen.get(), "credential_use_key_file"));
        // Neither Ctrl+H nor Tab may leave a character in the field.
        EXPECT_EQ(confirm->text(), QStringLiteral("correct horse"));
    }
}

// Outside a dialog Qt's buttons answer Space only; here Return presses the focused button, and
// from a check box the main one. The passphrase field still submits once, not twice.
TEST_F(CredentialScreenTest, ReturnPressesTheFocusedButtonOrTheMainOne) {
    // A wrong passphrase releases the screen after each attempt, so it can be submitted again and
    // again. Success would leave it busy after the first.
    actions_.status = UnlockStatus::wrongCredentials;
    auto screen = make(CredentialScreen::Mode::unlock);
    QApplication::setActiveWindow(screen.get());
    type(screen.get(), "credential_passphrase", "x");
    const auto returnOn = [&](QWidget* target) {
        target->setFocus();
        QTest::keyClick(target, Qt::Key_Return);
        testing::drainEvents();
    };
    returnOn(find<QLineEdit>(screen.get(), "credential_passphrase"));
    EXPECT_EQ(actions_.received.size(), 1u);
    returnOn(find<QPushButton>(screen.get(), "credential_submit"));
    EXPECT_EQ(actions_.received.size(), 2u) << "Return on the focused Unlock button";
    returnOn(find<QCheckBox>(screen.get(), "credential_remember"));
    EXPECT_EQ(actions_.received.size(), 3u) << "Return on a check box presses the main button";
    EXPECT_FALSE(find<QCheckBox>(screen.get(), "credential_remember")->isChecked());
    // A path that cannot be read makes the outcome visible: its error appears only if Return on
    // the select button really ran the file dialog.
    dialogs_->path = "/nonexistent/key.bin";
    find<QCheckBox>(screen.get(), "credential_use_key_file")->setChecked(true);
    returnOn(find<QPushButton>(screen.get(), "credential_select_key_file"));
    EXPECT_TRUE(screen->errorText().startsWith("Could not read the selected key file: "))
        << "the file dialog ran";
    // Still three: Return on the select button opens the dialog and must not submit as well.
    EXPECT_EQ(actions_.received.size(), 3u);
}

TEST_F(CredentialScreenTest, RequiredKeyFileIsCheckedReadAndPassedOn) {
    QTemporaryDir dir;
    const QString keyPath = dir.filePath("second.key");
    QFile key(keyPath);
    ASSERT_TRUE(key.open(QIODevice::WriteOnly));
    key.write("key-bytes");
    // Closed here so that the bytes are on disk before the screen reads the file.
    key.close();
    dialogs_->path = keyPath;
    actions_.status = UnlockStatus::wrongCredentials;

    // With a required key file the box is ticked and locked, so the user cannot submit without one
    // by unticking it.
    auto screen = make(CredentialScreen::Mode::unlock, true);
    auto* box = find<QCheckBox>(screen.get(), "credential_use_key_file");
    EXPECT_TRUE(box->isChecked());
    EXPECT_FALSE(box->isEnabled());
    QTest::mouseClick(find<QPushButton>(screen.get(), "credential_select_key_file"), Qt::LeftButton);
    testing::drainEvents();
    // Only the start of the label and the end of the button's text are compared, which leaves room
    // for anything shown beside them.
    EXPECT_TRUE(find<QLabel>(screen.get(), "credential_key_file_name")->text().startsWith("second.key"));
    EXPECT_TRUE(find<QPushButton>(screen.get(), "credential_select_key_file")->text().endsWith("Change key file"));
    type(screen.get(), "credential_passphrase", "x");
    submit(screen.get());
    ASSERT_EQ(actions_.received.size(), 1u);
    // The screen passes on the content of the file, not its path.
    EXPECT_EQ(actions_.received[0].keyFile, QByteArray("key-bytes"));
    EXPECT_EQ(screen->errorText(), "Wrong passphrase or key file. Try again.");
}

TEST_F(CredentialScreenTest, UnreadableKeyFileKeepsTheEarlierChoice) {
    dialogs_->path = "/nonexistent/key.bin";
    auto screen = make(CredentialScreen::Mode::setup);
    find<QCheckBox>(screen.get(), "credential_use_key_file")->setChecked(true);
    QTest::mouseClick(find<QPushButton>(screen.get(), "credential_select_key_file"), Qt::LeftButton);
    testing::drainEvents();
    EXPECT_TRUE(screen->errorText().startsWith("Could not read the selected key file: "));
    // No file had been chosen before, so the label must still say so after the failed read.
    EXPECT_EQ(find<QLabel>(screen.get(), "credential_key_file_name")->text(), "No file selected");
}

TEST_F(CredentialScreenTest, ScreenshotsInLightAndDark) {
    // Without animations a new theme has its final colours at once, so neither the screenshots nor
    // the lightness can catch it halfway.
    platform::ThemeController::setAnimationsEnabled(false);
    platform::ThemeController theme;
    theme.apply(*qApp);
    for (auto mode : {platform::ThemeMode::light, platform::ThemeMode::dark}) {
        theme.setMode(mode);
        const QString suffix = mode == platform::ThemeMode::light ? "light" : "dark";
        auto setup = make(CredentialScreen::Mode::setup);
        type(setup.get(), "credential_passphrase", "abcdefghijkl");
        testing::saveScreenshot(setup.get(), "credential_setup_" + suffix);
        // The comparison works both ways: the mean lightness must be below one half in the dark
        // theme and not below it in the light one.
        EXPECT_EQ(testing::meanLightness(setup.get()) < 0.5, mode == platform::ThemeMode::dark);
        auto unlock = make(CredentialScreen::Mode::unlock);
        unlock->setSessionMessage("The remembered key no longer opens the database. Enter your passphrase.");
        testing::drainEvents();
        testing::saveScreenshot(unlock.get(), "credential_unlock_" + suffix);
        auto* message = unlock->findChild<QLabel*>("credential_message_text");
        ASSERT_NE(message, nullptr);
        EXPECT_TRUE(message->isVisible());
        EXPECT_TRUE(message->text().startsWith("The remembered key"));
        EXPECT_EQ(testing::meanLightness(unlock.get()) < 0.5, mode == platform::ThemeMode::dark);
    }
    // The theme was applied to the application, which outlives this test, so light is put back for
    // the tests that follow.
    theme.setMode(platform::ThemeMode::light);
}

}  // namespace
}  // namespace idealoom
