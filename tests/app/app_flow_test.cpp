/*
 * Drives the whole program through its real window, from the first start over locking, unlocking
 * and recovery to quitting. A test usually prepares files in the temporary data folder, calls
 * start(), waits for a named screen and then clicks or types as a user would. Results are read
 * from the widgets, the state providers, the files on disk and the log. Much of the work is
 * asynchronous, so checks that depend on it follow waitUntil, waitForScreen, awaitTask or
 * drainEvents. Anything that must influence the start, such as stored settings, test hooks or a
 * failing key store, has to be in place before start().
 */
#include <gtest/gtest.h>

#include <QCheckBox>
#include <QDir>
#include <QJsonObject>
#include <QPushButton>
#include <QRegularExpression>
#include <QSettings>
#include <QTabBar>
#include <QTimer>
#include <QToolButton>

#include "ai/session/model_activity.h"
#include "app_entry.h"
#include "app_flow_fixture.h"
#include "core/crypto/active_master_key.h"
#include "core/crypto/key_manager.h"
#include "core/storage/app_settings_file.h"
#include "features/security/encryption_session.h"
#include "features/settings/display_settings.h"
#include "support/screenshot.h"

namespace idealoom::testing {
namespace {

const QString kPassphrase = QStringLiteral("correct horse battery");
const QString kWeak = QStringLiteral(
    "Passphrase is too weak. Use a longer mix of letters, numbers and symbols (or add a key file).");

// Picks the quit sequence's lines out of the log in the order they were written, so callers can
// check both their number and their order. A log without the marker gives an empty list.
QStringList exitLines(const QString& log) {
    QStringList lines;
    for (const QString& line : log.split(QLatin1Char('\n'))) {
        if (line.contains(QLatin1String("[exit] ")))
            lines << line;
    }
    return lines;
}

// Walks through the setup screen: two refusals that must leave no trace on disk, then a valid
// passphrase that creates the header and opens the shell.
TEST_F(AppFlowTest, FirstStartRefusesWeakAndMismatchedPassphrasesThenOpensTheShell) {
    start();
    ASSERT_TRUE(waitForScreen("credential_screen"));
    EXPECT_EQ(headline(), "Protect your data");
    EXPECT_FALSE(registry->windowManager()->isPreventClose());
    // These entries are typed for the screenshots and never submitted. typeInto clears the field
    // first, so the second round does not append to the first.
    for (auto mode : {platform::ThemeMode::light, platform::ThemeMode::dark}) {
        theme->setMode(mode);
        typeInto("credential_passphrase", QStringLiteral("abcdefghijkl"));
        typeInto("credential_confirm", QStringLiteral("abcdefghijkl"));
        saveScreenshot(window.get(), mode == platform::ThemeMode::light ? "app_setup_light" : "app_setup_dark");
    }
    theme->setMode(platform::ThemeMode::light);

    // Both fields hold the same text, so a mismatch cannot be the reason for this refusal.
    submitCredentials(QStringLiteral("short"), QStringLiteral("short"));
    EXPECT_EQ(credentialError(), kWeak);
    // The second entry differs in its last letter alone, "batterx" against "battery".
    submitCredentials(kPassphrase, QStringLiteral("correct horse batterx"));
    EXPECT_EQ(credentialError(), "Passphrases do not match.");
    // Neither refused attempt may have written the header, or the next start would ask to unlock
    // data that was never set up.
    EXPECT_FALSE(exists(QStringLiteral("crypto_header.json")));


    submitCredentials(kPassphrase, kPassphrase);
    ASSERT_TRUE(waitForScreen("unlocked_app"));
    EXPECT_TRUE(exists(QStringLiteral("crypto_header.json")));
    // It was false on the setup screen. Once unlocked, a close request is held back so that the
    // quit sequence can run first.
    EXPECT_TRUE(registry->windowManager()->isPreventClose());
}

// What every user does at the first start: passphrase, Tab, the passphrase again, Enter. The eye
// inside the field stays out of the Tab chain and answers its shortcut instead.
TEST_F(AppFlowTest, FirstStartByKeyboardAlone) {
    start();
    ASSERT_TRUE(waitForScreen("credential_screen"));
    // Keyboard focus needs an active window; without one, QApplication::focusWidget() can be null
    // and the key events below would have no target.
    QApplication::setActiveWindow(window.get());
    window->activateWindow();
    auto* passphrase = find<QLineEdit>("credential_passphrase");
    auto* confirm = find<QLineEdit>("credential_confirm");
    ASSERT_TRUE(waitUntil([&] { return passphrase->hasFocus(); })) << "the passphrase field has the focus";
    auto* eye = find<QWidget>("credential_toggle_obscure");
    EXPECT_EQ(eye->focusPolicy(), Qt::NoFocus);
    EXPECT_EQ(eye->accessibleName(), "Show passphrase");

    // Keys go to whatever has the focus, not to a named field, so a focus that strays makes the
    // test fail.
    QTest::keyClick(QApplication::focusWidget(), Qt::Key_H, Qt::ControlModifier);
    EXPECT_EQ(passphrase->echoMode(), QLineEdit::Normal);
    // One shortcut reveals both fields, although the focus is in the first.
    EXPECT_EQ(confirm->echoMode(), QLineEdit::Normal);
    EXPECT_EQ(eye->accessibleName(), "Hide passphrase");
    QTest::keyClick(QApplication::focusWidget(), Qt::Key_H, Qt::ControlModifier);
    EXPECT_EQ(passphrase->echoMode(), QLineEdit::Password);
    EXPECT_EQ(QApplication::focusWidget(), passphrase) << "the shortcut leaves the focus where it was";

    QTest::keyClicks(QApplication::focusWidget(), kPassphrase);
    QTest::keyClick(QApplication::focusWidget(), Qt::Key_Tab);
    // A single Tab must land here; if the eye were in the chain, the focus would stop there first.
    EXPECT_EQ(QApplication::focusWidget(), confirm);
    QTest::keyClicks(QApplication::focusWidget(), kPassphrase);
    QTest::keyClick(QApplication::focusWidget(), Qt::Key_Return);
    // Confirms that both entries arrived whole. If the unlock has already replaced the screen,
    // credentialError() returns an empty string and the check still holds.
    EXPECT_NE(credentialError(), "Passphrases do not match.");
    ASSERT_TRUE(waitForScreen("unlocked_app"));
}

// No working keyring: the data opens, and the user learns that the next start will ask again.
TEST_F(AppFlowTest, AFailedRememberIsToldNotSilent) {
    // Set before start(), so the store is already failing when the key is to be remembered.
    secrets->failAll = true;
    start();
    ASSERT_TRUE(waitForScreen("credential_screen"));
    screen()->findChild<QCheckBox*>("credential_remember")->setChecked(true);
    submitCredentials(kPassphrase, kPassphrase);
    ASSERT_TRUE(waitForScreen("unlocked_app"));
    // The notice may come after the shell has opened, so its label is waited for before its text
    // is read.
    ASSERT_TRUE(waitUntil([&] { return find<QLabel>("notice_text") != nullptr; }));
    const QString notice = find<QLabel>("notice_text")->text();
    EXPECT_EQ(notice, "The key could not be remembered on this device: secure storage write failed. The passphrase "
                      "will be asked for at the next start.");
    EXPECT_NE(find<QWidget>("notice_close"), nullptr) << "it stays until the user has read it";
    saveScreenshot(window.get(), "app_remember_failed_light");
    theme->setMode(platform::ThemeMode::dark);
    saveScreenshot(window.get(), "app_remember_failed_dark");
}

// The unlock screen after a lock, and the per-unlock loading of the stored display settings.
TEST_F(AppFlowTest, LockedSessionRefusesAWrongPassphraseAndAcceptsTheRightOne) {
    start();
    setUpWith(kPassphrase);
    waitUntil([] { return themeModeProvider().value() == ThemeMode::system; });
    // Writes to the settings file directly, past the provider. The provider therefore still says
    // system on the next line, and the dark seen after the second unlock can be traced to a fresh
    // load.
    awaitTask(AppSettingsFile::update([](QJsonObject& s) { s[QStringLiteral("theme_mode")] = QStringLiteral("dark"); }));
    EXPECT_EQ(themeModeProvider().value(), ThemeMode::system);

    awaitTask(encryptionSessionProvider().lock());
    ASSERT_TRUE(waitForScreen("credential_screen"));
    EXPECT_EQ(headline(), "Unlock your data");
    // The close guard may be released a little after the screen has changed, so this waits instead
    // of checking once.
    ASSERT_TRUE(waitUntil([&] { return !registry->windowManager()->isPreventClose(); }));
    // Unlocking needs one entry; the confirmation field exists but stays hidden.
    EXPECT_EQ(screen()->findChild<QLineEdit*>("credential_confirm")->isVisible(), false);

    submitCredentials(QStringLiteral("wrong horse battery"));
    // Checking a passphrase against stored data takes a while, unlike the setup refusals, whose
    // message is there right after the click.
    ASSERT_TRUE(waitUntil([&] { return !credentialError().isEmpty(); }));
    EXPECT_EQ(credentialError(), "Wrong passphrase. Try again.");
    saveScreenshot(window.get(), "app_unlock_wrong_light");
    theme->setMode(platform::ThemeMode::dark);
    saveScreenshot(window.get(), "app_unlock_wrong_dark");
    theme->setMode(platform::ThemeMode::light);

    submitCredentials(kPassphrase);
    ASSERT_TRUE(waitForScreen("unlocked_app"));
    EXPECT_TRUE(registry->windowManager()->isPreventClose());
    ASSERT_TRUE(waitUntil([] { return themeModeProvider().value() == ThemeMode::dark; }));
    // Lightness runs from 0 to 1, so a value under 0.2 shows that the dark mode reached the
    // application palette and not just the provider.
    EXPECT_LT(QApplication::palette().color(QPalette::Window).lightnessF(), 0.2);
}

// A normal locked start with stored settings: nothing tries the encrypted file before the unlock,
// so the log holds no error line; the stored look arrives with the unlock.
TEST_F(AppFlowTest, ALockedStartReadsTheSettingsOnlyOnceUnlocked) {
    // Builds what an earlier run would have left. The order matters: initialize makes the master
    // key active, the database and the settings are written while it is, and clearing it last
    // makes the program start locked.
    awaitTask(KeyManager::initialize(kPassphrase, std::nullopt));
    makeEncryptedDatabase(*ActiveMasterKey::current());
    awaitTask(AppSettingsFile::write(QJsonObject{{"theme_mode", "dark"}, {"ui_text_scale", 1.15}}));
    ActiveMasterKey::clear();
    start();
    ASSERT_TRUE(waitForScreen("credential_screen"));
    EXPECT_EQ(headline(), "Unlock your data");
    // Gives work queued by the start a chance to run, so that a premature read of the settings
    // would already have left its error in the log.
    drainEvents();
    const QString locked = logText();
    EXPECT_FALSE(locked.contains(" E ")) << locked.toStdString();
    // Until the unlock the providers hold their defaults, although the file says dark and 1.15.
    EXPECT_EQ(themeModeProvider().value(), ThemeMode::system);
    EXPECT_EQ(uiTextScaleProvider().value(), 1.0);

    submitCredentials(kPassphrase);
    ASSERT_TRUE(waitForScreen("unlocked_app"));
    ASSERT_TRUE(waitUntil([] { return themeModeProvider().value() == ThemeMode::dark; }));
    ASSERT_TRUE(waitUntil([] { return uiTextScaleProvider().value() == 1.15; }));
    EXPECT_FALSE(logText().contains(" E ")) << logText().toStdString();
}

// The stored Dark is no change the user watches: the library that the unlock brings up is dark
// from its first frame, with no blend from the light start-up screens.
TEST_F(AppFlowTest, TheStoredDarkThemeReachesTheLibraryWithoutALightFrame) {
    awaitTask(KeyManager::initialize(kPassphrase, std::nullopt));
    makeEncryptedDatabase(*ActiveMasterKey::current());
    awaitTask(AppSettingsFile::write(QJsonObject{{"theme_mode", "dark"}}));
    ActiveMasterKey::clear();
    // SetUp switches animations off, which would hide the very blend this test looks for.
    platform::ThemeController::setAnimationsEnabled(true);
    start();
    ASSERT_TRUE(waitForScreen("credential_screen"));
    const platform::ColorScheme dark = platform::ColorScheme::fromSeed(
        QColor::fromRgba(platform::idealoomSeedColor), platform::Brightness::dark);
    QList<platform::ColorScheme> shown;
    // Connected once the unlock screen is up, so the list holds the changes that come with the
    // unlock and none from the start.
    QObject::connect(theme, &platform::ThemeController::schemeChanged, theme,
                     [&shown](const platform::ColorScheme& scheme) { shown.append(scheme); });
    std::optional<platform::ColorScheme> whenLoaded;
    // Records the scheme in force at the moment the loaded mode is announced. A theme that
    // followed later would leave the light scheme here.
    auto watch = themeModeProvider().watch(theme, [&] { whenLoaded = theme->scheme(); });

    submitCredentials(kPassphrase);
    ASSERT_TRUE(waitForScreen("unlocked_app"));
    ASSERT_TRUE(waitUntil([] { return themeModeProvider().value() == ThemeMode::dark; }));
    ASSERT_TRUE(whenLoaded.has_value());
    EXPECT_EQ(whenLoaded->surface.name(), dark.surface.name())
        << "the stored mode lands with the frame that follows it";
    // Leaves time for a blend to emit its intermediate schemes; each would add an entry to the
    // list and break the count of one.
    QTest::qWait(300);
    ASSERT_EQ(shown.size(), 1) << "no blend steps between light and dark";
    EXPECT_EQ(shown.first().surface.name(), dark.surface.name());
    saveScreenshot(window.get(), "app_library_stored_dark");
}

// The encrypted settings cannot be read before the unlock, so the loaded mode is also kept in
// the clear preferences store, for the first frame of the next start.
TEST_F(AppFlowTest, TheLoadedThemeIsKeptForTheNextStart) {
    awaitTask(KeyManager::initialize(kPassphrase, std::nullopt));
    makeEncryptedDatabase(*ActiveMasterKey::current());
    awaitTask(AppSettingsFile::write(QJsonObject{{"theme_mode", "dark"}}));
    ActiveMasterKey::clear();
    start();
    ASSERT_TRUE(waitForScreen("credential_screen"));
    // SetUp removed this key, so the value found after the unlock was written by this run.
    EXPECT_FALSE(QSettings().contains(QStringLiteral("theme_mode")));
    submitCredentials(kPassphrase);
    ASSERT_TRUE(waitForScreen("unlocked_app"));
    // Waits for the load to finish, whatever its result, so that the value check below reports a
    // wrong mode itself.
    ASSERT_TRUE(waitUntil([] { return themeModeProvider().isSettled(); }));
    EXPECT_EQ(QSettings().value(QStringLiteral("theme_mode")).toString(), "dark");
    // Saving through the provider must renew the clear copy too, or the next start would open with
    // the old choice.
    awaitTask(themeModeProvider().save(ThemeMode::light));
    EXPECT_EQ(QSettings().value(QStringLiteral("theme_mode")).toString(), "light") << "a new choice";
}

// Dark chosen in an earlier run: this start is dark from its first frame, the unlock screen too,
// and the library follows with no change of look at all.
TEST_F(AppFlowTest, AChosenThemeIsOnTheFirstFrameOfTheNextStart) {
    awaitTask(KeyManager::initialize(kPassphrase, std::nullopt));
    makeEncryptedDatabase(*ActiveMasterKey::current());
    awaitTask(AppSettingsFile::write(QJsonObject{{"theme_mode", "dark"}}));
    ActiveMasterKey::clear();
    // Has to come after SetUp, which removes the key, and before start(), which creates the theme
    // controller.
    QSettings().setValue(QStringLiteral("theme_mode"), QStringLiteral("dark"));  // as that run left it
    start();
    // Checked right after start(), with no wait in between, so a dark look that arrived later
    // through the event loop would not pass.
    EXPECT_LT(QApplication::palette().color(QPalette::Window).lightnessF(), 0.2)
        << "dark before the first frame";
    ASSERT_TRUE(waitForScreen("credential_screen"));
    EXPECT_EQ(headline(), "Unlock your data");
    // The palette alone does not prove that the screen is drawn dark, so the screen itself is
    // measured as well.
    EXPECT_LT(meanLightness(screen()), 0.5);
    saveScreenshot(window.get(), "app_unlock_chosen_dark");
    QList<platform::ColorScheme> shown;
    QObject::connect(theme, &platform::ThemeController::schemeChanged, theme,
                     [&shown](const platform::ColorScheme& scheme) { shown.append(scheme); });
    submitCredentials(kPassphrase);
    ASSERT_TRUE(waitForScreen("unlocked_app"));
    // A dark value could be there before the file has been read, so waiting for the value would
    // prove nothing; the settled state marks the end of the load.
    ASSERT_TRUE(waitUntil([] { return themeModeProvider().isSettled(); })) << "the stored mode was loaded";
    drainEvents();
    EXPECT_EQ(themeModeProvider().value(), ThemeMode::dark);
    EXPECT_TRUE(shown.isEmpty()) << "the look changed " << shown.size() << " times after the unlock";
}

// A settings.enc that no longer opens (damaged, or another key's) must not block every later
// save: the Display tab's choice is saved, the old file kept aside, and the user told once.
TEST_F(AppFlowTest, AnUnreadableSettingsFileIsSetAsideAndSavingGoesOn) {
    start();
    setUpWith(kPassphrase);
    // Sixty-four equal bytes that cannot be opened with the session's key.
    const QByteArray damaged(64, 'x');
    writeBytes(QStringLiteral("settings.enc"), damaged);
    // The save meets the damaged file. It has to move that file aside and still complete, which
    // the checks on the folder and on the new file confirm.
    awaitTask(themeModeProvider().save(ThemeMode::dark));
    // The end of the name varies, so a wildcard finds the file, and the count of one rules out a
    // second copy.
    const QStringList aside = QDir(folder).entryList({QStringLiteral("settings.enc.unreadable-*")}, QDir::Files);
    ASSERT_EQ(aside.size(), 1);
    // The old content must survive byte for byte, since it might still be recoverable by other
    // means.
    EXPECT_EQ(bytes(aside[0]), damaged);
    EXPECT_EQ(awaitTask(AppSettingsFile::read()).value("theme_mode").toString(), "dark");
    ASSERT_TRUE(waitUntil([&] { return find<QLabel>("notice_text") != nullptr; }));
    EXPECT_EQ(find<QLabel>("notice_text")->text(),
              QStringLiteral("Your settings file could not be read and was set aside as ") + aside[0] +
                  QStringLiteral(". Settings are saved anew from now on."));
    saveScreenshot(window.get(), "app_settings_set_aside_dark");

    find<QToolButton>("notice_close")->click();
    // find() falls back to a hidden widget of the same name, so a null result means that the label
    // is gone, not just out of sight.
    ASSERT_TRUE(waitUntil([&] { return find<QLabel>("notice_text") == nullptr; }));
    // A second save, through another provider, now finds a readable file and must not raise the
    // notice again.
    awaitTask(uiTextScaleProvider().save(1.15));
    drainEvents();
    EXPECT_EQ(find<QLabel>("notice_text"), nullptr) << "told once";
}

// Repeated close requests must share one quit sequence, whose steps are then read back from the
// log.
TEST_F(AppFlowTest, ClosingTwiceQuicklyRunsTheQuitSequenceOnce) {
    start();
    setUpWith(kPassphrase);
    window->close();
    // No events are processed between the two calls, so the second request arrives while the first
    // is still being handled.
    window->close();
    ASSERT_TRUE(waitUntil([&] { return !window->isVisible(); }));
    EXPECT_TRUE(appShutdownProvider().value());
    // A close after the sequence has ended must not start another; extra lines would break the
    // count below.
    window->close();

    const QStringList lines = exitLines(logText());
    ASSERT_EQ(lines.size(), 4) << lines.join('\n').toStdString();
    // Takes a step's name and its elapsed time: "[exit] painted +12ms" gives "painted" and 12.
    static const QRegularExpression step(QStringLiteral(R"(\[exit\] (\w+) \+(\d+)ms$)"));
    QStringList steps;
    // Starts below zero so that a first step at +0ms passes. Later steps may share a millisecond
    // but may not go backwards.
    int previous = -1;
    for (const QString& line : lines) {
        const auto match = step.match(line);
        ASSERT_TRUE(match.hasMatch()) << line.toStdString();
        steps << match.captured(1);
        const int ms = match.captured(2).toInt();
        EXPECT_GE(ms, previous);
        previous = ms;
    }
    EXPECT_EQ(steps, (QStringList{"closing", "painted", "unloaded", "hidden"}));
}

// The runner's event loop, as its entry runs it: quitting while unlocked must end it, with code 0,
// once the sequence has hidden and destroyed the window.
TEST_F(AppFlowTest, QuitWhileUnlockedEndsTheEventLoopWithCodeZero) {
    // The fixture turns off quitting on the last closed window, so ending the loop is left to the
    // runner window, which is told here to do it.
    window->setQuitOnClose(true);
    start();
    setUpWith(kPassphrase);
    // Queued so that the close happens inside exec(). A quit requested before the loop runs has no
    // effect on it.
    QTimer::singleShot(0, window.get(), [this] { window->close(); });
    // If the loop has not ended after 10 seconds, this ends it with code 3, so the test fails
    // instead of hanging.
    QTimer stillRunning;
    stillRunning.setSingleShot(true);
    QObject::connect(&stillRunning, &QTimer::timeout, [] { QCoreApplication::exit(3); });
    stillRunning.start(10000);
    EXPECT_EQ(QApplication::exec(), 0) << "the process would stay alive, invisible, with the key in memory";
    EXPECT_FALSE(window->isVisible());
    EXPECT_EQ(exitLines(logText()).size(), 4);
}

// With the session locked there is nothing to unload, so closing skips the quit sequence.
TEST_F(AppFlowTest, WhileLockedTheWindowClosesAtOnce) {
    start();
    setUpWith(kPassphrase);
    awaitTask(encryptionSessionProvider().lock());
    ASSERT_TRUE(waitForScreen("credential_screen"));
    // Lets the release of the close guard, which may follow the screen change, take effect before
    // the window is closed.
    drainEvents();
    window->close();
    // Checked without a wait: the window must be gone when close() returns.
    EXPECT_FALSE(window->isVisible());
    EXPECT_FALSE(appShutdownProvider().value());
    // No step was logged, which tells a direct close from a very fast sequence.
    EXPECT_TRUE(exitLines(logText()).isEmpty());
}

TEST_F(AppFlowTest, OrphanedDatabaseIsKeptOnCancelAndDeletedOnConfirm) {
    // A database without KeyManager::initialize: the data is there, but no header to derive its
    // key from, so the program can offer no more than deletion.
    makeEncryptedDatabase(*patternKey(3));
    start();
    ASSERT_TRUE(waitForScreen("orphaned_database_screen"));
    saveScreenshot(window.get(), "app_orphaned_light");

    click("orphaned_delete");
    drainEvents();
    auto* title = find<QLabel>("dialog_title");
    ASSERT_NE(title, nullptr);
    EXPECT_EQ(title->text(), "Delete the database?");
    saveScreenshot(window.get(), "app_orphaned_confirm_light");
    click("dialog_cancel");
    drainEvents();
    // Cancelling must leave both the file and the screen untouched.
    EXPECT_TRUE(exists(QStringLiteral("idealoom.db")));
    EXPECT_EQ(screen()->objectName(), "orphaned_database_screen");

    click("orphaned_delete");
    drainEvents();
    EXPECT_EQ(find<QPushButton>("dialog_confirm")->text(), "Delete and start fresh");
    click("dialog_confirm");
    ASSERT_TRUE(waitForScreen("credential_screen"));
    // After the deletion the program is back at first setup, asking for a new passphrase rather
    // than for the old one.
    EXPECT_EQ(headline(), "Protect your data");
    EXPECT_FALSE(exists(QStringLiteral("idealoom.db")));
    EXPECT_FALSE(exists(QStringLiteral("crypto_header.json")));
}

// A file that cannot be deleted ends the busy state and leaves the screen as it was.
TEST_F(AppFlowTest, OrphanedDeletionThatFailsCanBeTriedAgain) {
    makeEncryptedDatabase(*patternKey(4));
    // Puts a folder with content where the settings file would be. A non-empty folder cannot be
    // removed like a file, so the deletion fails on it.
    ASSERT_TRUE(QDir(folder).mkpath(QStringLiteral("settings.enc/held")));
    start();
    ASSERT_TRUE(waitForScreen("orphaned_database_screen"));
    QWidget* shown = screen();
    click("orphaned_delete");
    drainEvents();
    click("dialog_confirm");
    auto* button = find<QPushButton>("orphaned_delete");
    // The logged error is the sign that the attempt has ended; checking the button earlier could
    // catch it while still busy.
    ASSERT_TRUE(waitUntil([&] { return logText().contains("[uncaught] unhandled asynchronous error"); }));
    drainEvents();
    // The same widget, not merely one of the same name, so the failure did not rebuild the screen.
    EXPECT_EQ(screen(), shown);
    EXPECT_TRUE(button->isEnabled());
    EXPECT_EQ(encryptionSessionProvider().value().phase, EncryptionPhase::orphanedDatabase);
}

// Goes through the three ways out of a failed load: trying again, choosing another folder and
// returning to the default one.
TEST_F(AppFlowTest, LoadErrorOffersRetryAnotherFolderAndTheDefault) {
    // Not valid JSON, so reading the header fails and the start ends in the error screen.
    writeBytes(QStringLiteral("crypto_header.json"), "{ not a header");
    start();
    ASSERT_TRUE(waitForScreen("load_error_screen"));
    EXPECT_TRUE(find<QLabel>("load_error_message")->text().contains("crypto_header.json"));
    EXPECT_EQ(find<QLabel>("load_error_path")->text(), folder);
    saveScreenshot(window.get(), "app_load_error_light");
    // Retrying ends on a new screen of the same name. Waiting for the name alone would succeed at
    // once on the old one, so the pointer is compared as well.
    QWidget* first = screen();

    click("recovery_retry");
    ASSERT_TRUE(waitUntil([&] { return screen() != first && screen()->objectName() == "load_error_screen"; }));

    // A cancelled chooser changes nothing.
    fileDialogs->nextFolder.reset();
    click("recovery_choose_directory");
    drainEvents();
    EXPECT_EQ(screen()->objectName(), "load_error_screen");
    EXPECT_TRUE(find<QPushButton>("recovery_choose_directory")->isEnabled());

    // A sibling of the data folder. filePath() keeps the ".." in the text, and the stored setting
    // is compared with that same text.
    const QString fresh = QDir(folder).filePath(QStringLiteral("../fresh"));
    ASSERT_TRUE(QDir().mkpath(fresh));
    fileDialogs->nextFolder = fresh;
    click("recovery_choose_directory");
    // The chosen folder is empty, so the program moves on to first setup there.
    ASSERT_TRUE(waitForScreen("credential_screen"));
    EXPECT_EQ(QSettings().value(QStringLiteral("data_dir")).toString(), fresh);
    EXPECT_EQ(screen()->findChild<QPushButton*>("recovery_retry"), nullptr);

    click("recovery_reset_directory");
    // Back in the default folder, the damaged header is still in place and gives the same error
    // again.
    ASSERT_TRUE(waitForScreen("load_error_screen"));
    EXPECT_FALSE(QSettings().contains(QStringLiteral("data_dir")));
}

// A slow start shows its notice and Retry; a Retry keeps the same screen and its notice.
TEST_F(AppFlowTest, SlowStartOffersRecoveryAndRetryKeepsTheLoadingScreen) {
    Gate decision;
    // Holds the start at its decision until the gate opens, which keeps the loading screen up for
    // as long as the checks need. Must be installed before start().
    encryption_session_testing::setDecisionPause([&decision] { return passThrough(&decision); });
    // A limit of zero makes the start count as slow straight away, so the test need not sit out
    // the real delay.
    start_up_screens_testing::setSlowAfter(0);
    start();
    ASSERT_TRUE(waitForScreen("loading_screen"));
    QWidget* loading = screen();
    ASSERT_TRUE(waitUntil([&] { return find<QLabel>("loading_slow_notice")->isVisible(); }));
    EXPECT_EQ(find<QLabel>("loading_slow_notice")->text(), "Taking longer than expected to open the database.");
    for (const char* name : {"recovery_retry", "recovery_choose_directory", "recovery_reset_directory"})
        EXPECT_TRUE(find<QPushButton>(name)->isVisible()) << name;
    saveScreenshot(window.get(), "app_loading_slow_light");

    click("recovery_retry");
    drainEvents();
    // The gate is still closed, so the retry is pending: the screen must be the same widget, and
    // choosing a folder is disabled meanwhile.
    EXPECT_EQ(screen(), loading);
    EXPECT_TRUE(find<QLabel>("loading_slow_notice")->isVisible());
    EXPECT_FALSE(find<QPushButton>("recovery_choose_directory")->isEnabled());

    decision.open();
    ASSERT_TRUE(waitForScreen("credential_screen"));
}

TEST_F(AppFlowTest, EntryLogsVersionAndChannelThenStartsTheRootView) {
    install_source_testing::reset();
    // Uses the real entry instead of start(), so the fixture's `app` and `theme` stay null.
    // Helpers that go through `app`, such as screen(), must not be called here.
    awaitTask(runApplication());
    window->show();
    ASSERT_TRUE(waitUntil([&] { return window->findChild<App*>("app_root") != nullptr; }));
    EXPECT_EQ(window->windowTitle(), windowTitle());

    const QString log = logText();
    const QString expectedChannel = installChannelLine(awaitTask(detectInstallSource()));
    // The newline is part of the search, so the line must end right after the title.
    const qsizetype version = log.indexOf(QStringLiteral("version  : ") + windowTitle() + QLatin1Char('\n'));
    const qsizetype channel = log.indexOf(expectedChannel + QLatin1Char('\n'));
    const qsizetype starting = log.indexOf(QStringLiteral("runApp   : starting"));
    // indexOf returns -1 when nothing is found. With the version at 0 or later and each position
    // greater than the one before, all three lines are present and in order.
    ASSERT_GE(version, 0) << log.toStdString();
    EXPECT_GT(channel, version);
    EXPECT_GT(starting, channel);
}

TEST_F(AppFlowTest, TextScaleReachesTheStartUpScreens) {
    // The desktop's factor and the program's own multiply: 1.25 * 1.2 = 1.5, so a base font of 10
    // points is shown at 15.
    start(1.25);
    uiTextScaleProvider().set(1.2);
    ASSERT_TRUE(waitForScreen("credential_screen"));
    const QFont base = theme->baseFont();
    EXPECT_DOUBLE_EQ(QApplication::font().pointSizeF(), base.pointSizeF() * 1.5);
    // A label with a font of its own might miss a change of the application font, so one is
    // checked directly.
    auto* intro = screen()->findChild<QLabel*>("credential_intro");
    EXPECT_DOUBLE_EQ(intro->font().pointSizeF(), base.pointSizeF() * 1.5);
}

// A switch made in the settings of the program's own window reaches every screen at once: the
// settings page shows it, and so does the library under it when Back uncovers it.
TEST_F(AppFlowTest, ASwitchInTheSettingsReachesTheLibraryOnTheWayBack) {
    start();
    setUpWith(kPassphrase);
    QWidget* library = find<QWidget>("library_screen");
    ASSERT_NE(library, nullptr);
    ASSERT_TRUE(waitUntil([&] { return library->isVisible(); }));
    // Opens the settings from the library and waits until they have covered it, then selects the
    // fourth tab (index 3) by clicking its centre. The wait for the theme button makes sure the
    // tab's page is showing before it is used.
    const auto openDisplayTab = [&] {
        QTest::mouseClick(find<QToolButton>("btn_ai_settings"), Qt::LeftButton);
        EXPECT_TRUE(waitUntil([&] { return !library->isVisible() && find<QTabBar>("settings-tabs"); }));
        auto* tabs = find<QTabBar>("settings-tabs");
        QTest::mouseClick(tabs, Qt::LeftButton, {}, tabs->tabRect(3).center());
        EXPECT_TRUE(waitUntil([&] {
            auto* dark = find<QPushButton>("theme-dark");
            return dark && dark->isVisible();
        }));
    };
    struct Switch {
        const char* segment;
        platform::Brightness brightness;
        const char* settingsShot;
        const char* libraryShot;
    };
    // The fixture's desktop is light, so dark comes first; the second round then starts from dark,
    // and both rounds make a real change.
    for (const Switch& to : {Switch{"theme-dark", platform::Brightness::dark, "app_settings_switched_dark",
                                    "app_library_after_dark_switch"},
                             Switch{"theme-light", platform::Brightness::light, "app_settings_switched_light",
                                    "app_library_after_light_switch"}}) {
        SCOPED_TRACE(to.segment);
        openDisplayTab();
        click(to.segment);
        const platform::ColorScheme scheme =
            platform::ColorScheme::fromSeed(QColor::fromRgba(platform::idealoomSeedColor), to.brightness);
        // Compared right after the click. SetUp turned theme animations off, so the scheme must
        // already be the final one.
        ASSERT_EQ(theme->scheme(), scheme);
        const QImage page = window->grab().toImage();
        // Four pixels above the bottom edge, at half the width, where the bare page background is
        // expected. The position comes from the image's own size, so no pixel ratio is needed.
        EXPECT_EQ(page.pixelColor(QPoint(page.width() / 2, page.height() - 4)).name(), scheme.surface.name());
        saveScreenshot(window.get(), to.settingsShot);

        QTest::mouseClick(find<QToolButton>("settings-back-button"), Qt::LeftButton);
        ASSERT_TRUE(waitUntil([&] { return library->isVisible(); }));
        // The library was hidden during the switch, so its button and background show whether
        // covered screens are recoloured too.
        QWidget* newMap = find<QWidget>("btn_new_map");
        ASSERT_NE(newMap, nullptr);
        const QImage button = newMap->grab().toImage();
        // Three pixels below the top edge, to read the button's fill and not its label.
        EXPECT_EQ(button.pixelColor(QPoint(button.width() / 2, 3)).name(), scheme.primary.name());
        const QImage back = window->grab().toImage();
        EXPECT_EQ(back.pixelColor(QPoint(back.width() / 2, back.height() - 4)).name(), scheme.surface.name());
        saveScreenshot(window.get(), to.libraryShot);
    }
}

}  // namespace
}  // namespace idealoom::testing
