/*
 * Drives the security tab through simulated mouse and key input, over a real encrypted library in
 * a data folder. The shared path is setUpLibrary(), then a window with the tab on its screen
 * stack, then input to widgets found by object name, then a wait for a notice, an error or a
 * change of state. Results are judged on the disk and in the credential store as well as on
 * screen: most passphrase tests end in digestAfterUnlocking(), which starts afresh and compares
 * what the library reads as. The scope must exist before a tab is built, because the tab takes it
 * in its constructor.
 */
#include "features/security/security_tab.h"

#include <QAbstractButton>
#include <QCheckBox>
#include <QLineEdit>
#include <QPushButton>
#include <QScrollArea>
#include <QToolButton>

#include "core/crypto/active_master_key.h"
#include "core/storage/app_settings_file.h"
#include "core/storage/import_activity.h"
#include "features/security/security_fixture.h"
#include "platform/ui/modal_overlay.h"
#include "support/program_theme.h"
#include "support/screenshot.h"

namespace idealoom::testing {
namespace {

const QString kBackupName = QStringLiteral("idealoom.db.plain.bak");

// Answers the open-file dialog with a path chosen by the test (none: cancelled).
class ChosenFile : public platform::FileDialogs {
public:
    // Read at the moment the dialog would open, so a test sets it before it clicks the button that
    // asks for a file.
    std::optional<QString> path;
    std::optional<QString> openFile(const QString&, const QList<platform::FileTypeGroup>&, const QString&) override {
        return path;
    }
    std::optional<QString> saveFile(const QString&, const QString&, const QList<platform::FileTypeGroup>&,
                                    const QString&) override {
        return std::nullopt;
    }
    std::optional<QString> chooseFolder(const QString&) override { return std::nullopt; }
};

class SecurityTabTest : public SecurityFixture {
protected:
    // The plain pointer is taken before the move, since the unique_ptr is null afterwards. The
    // registry owns the dialogs; the test keeps the pointer just to set the path it answers with.
    void SetUp() override {
        SecurityFixture::SetUp();
        auto dialogs = std::make_unique<ChosenFile>();
        chosenFile_ = dialogs.get();
        platform::PluginRegistry::current()->registerFileDialogs(std::move(dialogs));
    }
    // The import activity is reached through a free function and not through the fixture's scope,
    // so it is put back here. Otherwise a test that stopped early at an ASSERT could leave the
    // change tile disabled for the next one.
    void TearDown() override {
        importActivity().set(ImportActivity{});
        SecurityFixture::TearDown();
    }

    // Needs scope_, so setUpLibrary() or start() comes first. showWindow() replaces the previous
    // window, so pointers to widgets of an earlier tab must not be used after this call. It
    // returns once the tab has its first answers; a test of the loading state builds the tab
    // itself.
    SecurityTab* openTab(QSize size = {1280, 720}) {
        auto* tab = new SecurityTab(*scope_);
        showWindow(tab, size);
        EXPECT_TRUE(waitUntil([tab] { return !tab->isLoading(); }));
        return tab;
    }
    // The ASSERTs leave this helper and not the test that called it: a missing or hidden widget is
    // reported as a failure, no click is sent, and the test goes on with its next line.
    void click(const char* name) {
        auto* widget = find(name);
        ASSERT_NE(widget, nullptr) << name;
        ASSERT_TRUE(widget->isVisible()) << name;
        // A check box takes clicks on its box and label only, at its start.
        const QPoint at = qobject_cast<QCheckBox*>(widget) ? QPoint(8, widget->height() / 2) : widget->rect().center();
        QTest::mouseClick(widget, Qt::LeftButton, {}, at);
    }
    // Clears the field first, so the text replaces what an earlier attempt left. The characters
    // arrive as key events and pass through the same handling as a user's typing.
    void type(const char* name, const QString& text) {
        auto* field = find<QLineEdit>(name);
        ASSERT_NE(field, nullptr) << name;
        field->clear();
        QTest::keyClicks(field, text);
    }
    // A missing dialog, a hidden label and an empty label all read as the empty text, so a test
    // can wait for a non-empty answer without first checking that the dialog is there.
    QString dialogError() const {
        auto* label = find<QLabel>("change_passphrase_error");
        return label && label->isVisible() ? label->text() : QString();
    }
    // Opens the change dialog from its tile and fills both fields.
    void openChangeDialog(const QString& passphrase, const QString& confirmation) {
        // The dialog is waited for, as type() would fail on fields that do not exist yet.
        click("security_change_passphrase");
        ASSERT_TRUE(waitUntil([this] { return find("change_passphrase_dialog") != nullptr; }));
        type("change_passphrase_new", passphrase);
        type("change_passphrase_confirm", confirmation);
    }
    // The whole text must match, so a different notice runs into the timeout and gives false.
    bool waitForNotice(const QString& text) {
        return waitUntil([&] { return noticeText() == text; });
    }
    // absolutePath() drops the last part of the folder's path, so the key file is placed beside
    // the data folder and not among the files the tests look for in it. The QFile closes as the
    // function returns, which puts the bytes on disk before the tab reads them.
    QString writeKeyFile(const QByteArray& bytes) const {
        const QString keyFile = path(QStringLiteral("my.key"), QFileInfo(folder).absolutePath());
        QFile file(keyFile);
        EXPECT_TRUE(file.open(QIODevice::WriteOnly));
        file.write(bytes);
        return keyFile;
    }

    ChosenFile* chosenFile_ = nullptr;
};

TEST_F(SecurityTabTest, ShowsTheStoredStateAndDeletesTheBackup) {
    setUpLibrary(/*remember=*/true);
    writeBytes(kBackupName, "plain copy");
    // Set after the set-up, so the reads held back are those of the tab. Without the hold the
    // answers could arrive before the loading state is looked at.
    storage->holdReads = true;
    // openTab() would not do here: it waits for loading to end, which cannot happen until
    // answerHeldReads() is called.
    auto* tab = new SecurityTab(*scope_);
    showWindow(tab);
    EXPECT_TRUE(find("security_loading")->isVisible()) << "only the indicator until the first answers are in";
    EXPECT_FALSE(find("security_status_card")->isVisible());
    storage->answerHeldReads();
    ASSERT_TRUE(waitUntil([tab] { return !tab->isLoading(); }));
    EXPECT_FALSE(find("security_loading")->isVisible());
    EXPECT_EQ(find<QLabel>("security_status_title")->text(), "Database encryption is ON");
    EXPECT_TRUE(find<QAbstractButton>("security_remember")->isChecked());
    ASSERT_TRUE(find("security_backup_card")->isVisible());

    click("security_delete_backup");
    ASSERT_TRUE(waitForNotice("Plaintext backup deleted."));
    // The file, the card and the tab's own flag are checked apart, since a card that merely hides
    // would leave the plaintext copy on disk.
    EXPECT_FALSE(exists(kBackupName));
    EXPECT_FALSE(find("security_backup_card")->isVisible());
    EXPECT_FALSE(tab->hasBackup());
}

// The switch writes the credential store and then shows what the store holds, also when the
// store refuses.
TEST_F(SecurityTabTest, RememberSwitchShowsWhatTheStoreHolds) {
    setUpLibrary();
    auto* tab = openTab();
    auto* remember = find<QAbstractButton>("security_remember");
    EXPECT_FALSE(remember->isChecked());
    EXPECT_FALSE(find("security_backup_card")->isVisible());

    click("security_remember");
    // The store is written asynchronously, so the test waits for the tab's state before it looks
    // at the switch and the entries.
    ASSERT_TRUE(waitUntil([&] { return tab->isRemembered(); }));
    EXPECT_TRUE(remember->isChecked());
    EXPECT_EQ(storage->entries.size(), 1);

    // The remembered key opens the next start by itself, and the tab shows it.
    EXPECT_EQ(start().value().phase, EncryptionPhase::unlocked);
    // start() has reset the window, so the tab and its switch are built and looked up again; the
    // earlier pointers are no longer valid.
    tab = openTab();
    remember = find<QAbstractButton>("security_remember");
    ASSERT_TRUE(remember->isChecked());
    click("security_remember");
    ASSERT_TRUE(waitUntil([&] { return !tab->isRemembered(); }));
    EXPECT_FALSE(remember->isChecked());
    EXPECT_TRUE(storage->entries.isEmpty());

    // A store that refuses the key leaves the switch off.
    storage->failAll = true;
    // A refused write leaves isRemembered() at false, as it was before the click, so there is no
    // change of state to wait for. The refreshed signal marks the point at which the tab has read
    // the store again.
    int refreshes = 0;
    QObject::connect(tab, &SecurityTab::refreshed, tab, [&] { ++refreshes; });
    click("security_remember");
    ASSERT_TRUE(waitUntil([&] { return refreshes > 0; }));
    EXPECT_FALSE(remember->isChecked());
    storage->failAll = false;
    EXPECT_TRUE(storage->entries.isEmpty());
}

// Typed as a user types it: Tab from the new passphrase reaches its confirmation, never the eye,
// and the change goes through; Ctrl+H in either field shows both, as on the set-up screen.
TEST_F(SecurityTabTest, TabGoesFromTheNewPassphraseToItsConfirmation) {
    setUpLibrary();
    openTab();
    click("security_change_passphrase");
    ASSERT_TRUE(waitUntil([this] { return find("change_passphrase_dialog") != nullptr; }));
    auto* first = find<QLineEdit>("change_passphrase_new");
    auto* confirm = find<QLineEdit>("change_passphrase_confirm");
    // No field takes the focus when the dialog opens, so the first Tab is sent to whatever the
    // window has focused, and it has to lead into the new passphrase.
    QWidget* start = window_->focusWidget();
    ASSERT_NE(start, nullptr);
    QTest::keyClick(start, Qt::Key_Tab);
    ASSERT_EQ(window_->focusWidget(), first);
    QTest::keyClicks(first, QStringLiteral("abcdefghij"));
    QTest::keyClick(first, Qt::Key_Tab);
    ASSERT_EQ(window_->focusWidget(), confirm)
        << "Tab went to " << window_->focusWidget()->objectName().toStdString();
    QTest::keyClicks(confirm, QStringLiteral("abcdefghij"));
    QTest::keyClick(confirm, Qt::Key_H, Qt::ControlModifier);
    EXPECT_EQ(first->echoMode(), QLineEdit::Normal);
    EXPECT_EQ(confirm->echoMode(), QLineEdit::Normal);
    EXPECT_EQ(find<QToolButton>("change_passphrase_toggle_obscure")->accessibleName(), "Hide passphrase");
    QTest::keyClick(confirm, Qt::Key_Tab);
    EXPECT_EQ(window_->focusWidget(), find("change_passphrase_use_key_file"));
    // QTest sends the key straight to the given widget, so Return reaches the confirmation
    // although the focus has moved on to the key file box. It submits the dialog without a click
    // on the button.
    QTest::keyClick(confirm, Qt::Key_Return);
    ASSERT_TRUE(waitForNotice("Passphrase changed."));
    EXPECT_EQ(digestAfterUnlocking(QStringLiteral("abcdefghij")), libraryDigest_);
}

// The name becomes the suffix of the test's name, so it must be unique and made of letters, digits
// or underscores. keyFileBox ticks the key file box without choosing a file, and error is the
// exact text expected.
struct RefusalRow {
    const char* name;
    QString passphrase;
    QString confirmation;
    bool keyFileBox;
    QString error;
};

class ChangeRefusalTest : public SecurityTabTest, public ::testing::WithParamInterface<RefusalRow> {};

// The checks run in the order empty, mismatch, strength, missing key file; a refusal writes
// nothing.
TEST_P(ChangeRefusalTest, RefusesBeforeTouchingAnything) {
    setUpLibrary();
    // Kept as raw bytes, so that even a rewrite with the same meaning would show up in the
    // comparison below.
    const QByteArray header = bytes(QStringLiteral("crypto_header.json"));
    openTab();
    openChangeDialog(GetParam().passphrase, GetParam().confirmation);
    if (GetParam().keyFileBox)
        click("change_passphrase_use_key_file");
    click("change_passphrase_submit");
    ASSERT_TRUE(waitUntil([this] { return !dialogError().isEmpty(); }));
    EXPECT_EQ(dialogError(), GetParam().error);
    // A refusal gives the button back, so the user can correct the fields and submit again.
    EXPECT_TRUE(find("change_passphrase_submit")->isEnabled());
    EXPECT_EQ(bytes(QStringLiteral("crypto_header.json")), header);
    // A failed unlock gives a text such as "status 1", which cannot begin with "4 maps, 160
    // nodes". The prefix alone therefore proves that the old passphrase still opens the library.
    EXPECT_TRUE(digestAfterUnlocking(kOldPassphrase).startsWith(expectedLibraryDigest()));
}

// All four rows tick the key file box and choose no file, so the first three show that their own
// check comes before that one. The mismatching pair has eleven letters and differs in the last,
// which leaves length out of the matter. Nine letters stop at the strength check; ten pass it and
// reach the missing key file.
INSTANTIATE_TEST_SUITE_P(
    Checks, ChangeRefusalTest,
    ::testing::Values(RefusalRow{"Empty", "", "", true, "Enter a new passphrase."},
                      RefusalRow{"Mismatch", "abcdefghijk", "abcdefghijx", true, "Passphrases do not match."},
                      RefusalRow{"NineLettersTooWeakBeforeKeyFile", "abcdefghi", "abcdefghi", true,
                                 "Passphrase is too weak."},
                      RefusalRow{"TenLettersNeedTheKeyFile", "abcdefghij", "abcdefghij", true, "Select a key file."}),
    [](const ::testing::TestParamInfo<RefusalRow>& caseInfo) { return std::string(caseInfo.param.name); });

// rememberedBefore says whether the set-up stores the key in the credential store; withKeyFile
// adds a key file to the new credentials.
struct ChangeRow {
    const char* name;
    bool withKeyFile;
    bool rememberedBefore;
};

class PassphraseChangeTest : public SecurityTabTest, public ::testing::WithParamInterface<ChangeRow> {};

// From the tile to the next start: the old credentials are refused, the new ones open every map
// and node, the settings read back, and the key is no longer remembered.
TEST_P(PassphraseChangeTest, NewCredentialsOpenEveryMapAndOldOnesAreRefused) {
    setUpLibrary(GetParam().rememberedBefore);
    // Written under the old passphrase and read back at the end under the new one, to show that
    // the settings survive the change.
    settled(AppSettingsFile::write(QJsonObject{{QStringLiteral("theme_mode"), QStringLiteral("dark")}}));
    auto* tab = openTab();
    ASSERT_EQ(tab->isRemembered(), GetParam().rememberedBefore);
    const QString tenLetters = QStringLiteral("abcdefghij");
    openChangeDialog(tenLetters, tenLetters);
    auto* toggle = find<QToolButton>("change_passphrase_toggle_obscure");
    EXPECT_EQ(toggle->accessibleName(), "Show passphrase");
    EXPECT_EQ(toggle->toolTip(), "Show passphrase (Ctrl+H)");
    EXPECT_EQ(find<QLineEdit>("change_passphrase_confirm")->echoMode(), QLineEdit::Password);
    click("change_passphrase_toggle_obscure");
    EXPECT_EQ(toggle->accessibleName(), "Hide passphrase");
    EXPECT_EQ(find<QLineEdit>("change_passphrase_confirm")->echoMode(), QLineEdit::Normal);
    // Stays empty in the row without a key file, and is then handed as it is to
    // digestAfterUnlocking(), which takes an empty optional as no key file.
    std::optional<QByteArray> keyFile;
    if (GetParam().withKeyFile) {
        // The length is given outright: 15 characters of text, counting the space at the end, and
        // two control bytes make 17. The content is thus binary, not plain text.
        keyFile = QByteArray("key file bytes \x01\x02", 17);
        click("change_passphrase_use_key_file");
        EXPECT_EQ(find<QLabel>("change_passphrase_key_file_name")->text(), "No file selected");
        chosenFile_->path = writeKeyFile(*keyFile);
        click("change_passphrase_select_key_file");
        ASSERT_TRUE(waitUntil([this] { return find<QLabel>("change_passphrase_key_file_name")->text() == "my.key"; }));
    }
    click("change_passphrase_submit");
    ASSERT_TRUE(waitForNotice("Passphrase changed."));
    // A null result means that the dialog is gone from the window, not just hidden.
    EXPECT_EQ(find("change_passphrase_dialog"), nullptr);
    EXPECT_FALSE(find<QAbstractButton>("security_remember")->isChecked());
    EXPECT_TRUE(storage->entries.isEmpty()) << "the change forgets the remembered key";
    // These are working files of the change; none of them may remain once it has reported success.
    for (const char* stale : {"idealoom.db.rot.bak", "crypto_header.json.rot.bak", "idealoom.db.rekey.tmp"})
        EXPECT_FALSE(exists(QString::fromLatin1(stale))) << stale;

    // digestAfterUnlocking() makes a fresh start each time, so a refused attempt cannot affect the
    // next. A refusal comes back as "status" and the number of the enum value, which can never
    // equal a digest.
    EXPECT_EQ(digestAfterUnlocking(kOldPassphrase), QStringLiteral("status %1").arg(int(UnlockStatus::wrongCredentials)));
    if (keyFile) {
        EXPECT_EQ(digestAfterUnlocking(tenLetters), QStringLiteral("status %1").arg(int(UnlockStatus::wrongCredentials)))
            << "the key file is part of the new credentials";
    }
    EXPECT_EQ(digestAfterUnlocking(tenLetters, keyFile), libraryDigest_);
    EXPECT_EQ(settled(AppSettingsFile::read()).value(QStringLiteral("theme_mode")).toString(), "dark");
}

// Two rows cover both values of both flags: a remembered key with a passphrase alone, and a key
// that was not remembered with a key file.
INSTANTIATE_TEST_SUITE_P(Credentials, PassphraseChangeTest,
                         ::testing::Values(ChangeRow{"Passphrase", false, true}, ChangeRow{"WithKeyFile", true, false}),
                         [](const ::testing::TestParamInfo<ChangeRow>& caseInfo) { return std::string(caseInfo.param.name); });

// The change swaps the database file for a re-encrypted copy: with an import still saving into the
// old file, its rows would be left behind. The tile waits, says why, and comes back afterwards.
TEST_F(SecurityTabTest, TheChangeWaitsWhileAnImportIsSaved) {
    setUpLibrary();
    importActivity().set(ImportActivity{.stage = ImportActivity::Stage::saving, .fileName = "big.mm"});
    openTab();
    auto* tile = find<QAbstractButton>("security_change_passphrase");
    EXPECT_FALSE(tile->isEnabled());
    EXPECT_EQ(tile->toolTip(),
              "The import is still being saved; the passphrase can be changed once it is done");
    saveScreenshot(window_.get(), "security_tab_during_import");
    click("security_change_passphrase");
    EXPECT_EQ(find("change_passphrase_dialog"), nullptr);

    // The tile is checked right after this call with no turn of the event loop between, so it has
    // to follow the import activity at once, in the tab that is already open.
    importActivity().set(ImportActivity{});
    EXPECT_TRUE(tile->isEnabled());
    EXPECT_TRUE(tile->toolTip().isEmpty());
    openChangeDialog(kNewPassphrase, kNewPassphrase);
    click("change_passphrase_submit");
    ASSERT_TRUE(waitForNotice("Passphrase changed."));
    EXPECT_EQ(digestAfterUnlocking(kNewPassphrase), libraryDigest_);
}

// A change that fails late reports "Failed: " in the dialog, which stays for another try, and the
// old passphrase still opens everything.
TEST_F(SecurityTabTest, FailedChangeStaysInTheDialogAndKeepsTheOldPassphrase) {
    setUpLibrary();
    openTab();
    // The fault is armed before the submit and strikes at the step named "change.reopen". Its own
    // text, "injected fault", is what the dialog shows after "Failed: ".
    failAt("change.reopen");
    openChangeDialog(kNewPassphrase, kNewPassphrase);
    click("change_passphrase_submit");
    ASSERT_TRUE(waitUntil([this] { return !dialogError().isEmpty(); }));
    EXPECT_EQ(dialogError(), "Failed: injected fault");
    EXPECT_TRUE(find("change_passphrase_submit")->isEnabled());
    EXPECT_TRUE(find("change_passphrase_cancel")->isEnabled());
    // Disarmed before the dialog is closed and the library opened again, so that nothing after
    // this point meets the fault.
    clearFaults();
    click("change_passphrase_cancel");
    ASSERT_TRUE(waitUntil([this] { return find("change_passphrase_dialog") == nullptr; }));
    EXPECT_TRUE(noticeText().isEmpty());
    // The full digest is compared, not just the counts, so changed titles, texts or notes would be
    // noticed too.
    EXPECT_EQ(digestAfterUnlocking(kOldPassphrase), libraryDigest_);
}

// Dismissing the dialog while the change runs does not stop it: the new passphrase applies, and
// the tab, answered nothing, shows no message.
TEST_F(SecurityTabTest, DismissedWhileChangingTheChangeStillCompletes) {
    setUpLibrary();
    openTab();
    openChangeDialog(kNewPassphrase, kNewPassphrase);
    // The hook runs inside the change and is told the step, which gives the test a moment when the
    // dialog is certainly busy. Other steps pass through untouched. Dismissing from here removes
    // the dialog while the change still has work to do.
    encryption_fault_testing::setHook([this](std::string_view step) {
        if (step != "change.reopen")
            return;
        EXPECT_TRUE(find<QPushButton>("change_passphrase_submit")->text().isEmpty()) << "busy while it runs";
        EXPECT_FALSE(find("change_passphrase_cancel")->isEnabled());
        platform::ModalOverlay::enclosing(find("change_passphrase_dialog"))->dismiss();
    });
    click("change_passphrase_submit");
    // Neither condition is enough alone: the dialog goes in the middle of the change, and the
    // .rot.bak file is also absent before the change has begun.
    ASSERT_TRUE(waitUntil([this] { return !exists(QStringLiteral("idealoom.db.rot.bak")) && find("change_passphrase_dialog") == nullptr; }));
    clearFaults();
    // Gives a late notice the chance to appear, so that the check for an empty text below means
    // something.
    testing::drainEvents();
    EXPECT_TRUE(noticeText().isEmpty());
    EXPECT_EQ(digestAfterUnlocking(kNewPassphrase), libraryDigest_);
}

TEST_F(SecurityTabTest, LockNowClosesEveryScreenAboveTheGate) {
    setUpLibrary();
    showWindow(new QLabel(QStringLiteral("Library")));
    // Pushed by hand, because openTab() would build a new window with the tab directly above the
    // gate, and there would be no screen between them to close.
    auto* tab = new SecurityTab(*scope_);
    navigator_->push(tab);
    ASSERT_TRUE(waitUntil([tab] { return !tab->isLoading(); }));
    // The gate, the "Library" label and the tab make three; after the lock a depth of 1 leaves the
    // gate alone.
    ASSERT_EQ(navigator_->depth(), 3);
    click("security_lock_now");
    ASSERT_TRUE(waitUntil([this] { return navigator_->depth() == 1; }));
    EXPECT_EQ(navigator_->current()->objectName(), "gate");
    EXPECT_EQ(session().value().phase, EncryptionPhase::needsUnlock);
    // Going back to the gate is not enough: the session must ask for the passphrase again and the
    // master key must be gone from memory.
    EXPECT_FALSE(ActiveMasterKey::isUnlocked());
}

// The name is used twice, as the suffix of the test's name and in the screenshot's file name;
// width is the window's width, at a fixed height of 720.
struct ShotRow {
    const char* name;
    bool dark;
    int width;
};

class SecurityTabScreenshotTest : public SecurityTabTest, public ::testing::WithParamInterface<ShotRow> {};

// The tab with its backup card, and the change dialog with an error, in both themes and at a
// narrow window: everything inside the window, the card in the error-container colour.
TEST_P(SecurityTabScreenshotTest, TabAndDialog) {
    setUpLibrary();
    writeBytes(kBackupName, "plain copy");
    ProgramTheme theme;
    theme.setMode(GetParam().dark);
    openTab({GetParam().width, 720});
    const QString base = QStringLiteral("security_tab_%1").arg(QString::fromLatin1(GetParam().name));
    saveScreenshot(window_.get(), base);
    auto* card = find("security_backup_card");
    ASSERT_TRUE(card->isVisible());
    auto* scroll = find<QScrollArea>("security_list");
    for (const char* name : {"security_status_card", "security_remember", "security_change_passphrase",
                             "security_lock_now", "security_backup_card", "security_delete_backup"}) {
        QWidget* widget = find(name);
        // The box is taken in the coordinates of the scroll area's viewport, so the check means
        // that the widget is wholly in view without scrolling, also at a width of 560.
        const QRect box(widget->mapTo(scroll->viewport(), QPoint()), widget->size());
        EXPECT_TRUE(scroll->viewport()->rect().contains(box)) << name << " lies outside the tab";
    }
    const QImage image = window_->grab().toImage();
    // Six pixels in from the card's left edge at half its height. The points index the image
    // directly, which holds while one widget unit is one image pixel.
    const QPoint inCard = card->mapTo(window_.get(), QPoint(6, card->height() / 2));
    const QColor cardColour = image.pixelColor(inCard);
    const QColor windowColour = image.pixelColor(2, 2);
    EXPECT_NE(cardColour, windowColour) << "the backup card is tinted";
    EXPECT_GT(cardColour.red(), cardColour.blue()) << "in the error container's red";

    // "short" fails the strength check, which runs before the one for a missing key file. The
    // ticked box and the error are therefore on show together, which gives the dialog its extra
    // rows.
    openChangeDialog(QStringLiteral("short"), QStringLiteral("short"));
    click("change_passphrase_use_key_file");
    click("change_passphrase_submit");
    ASSERT_TRUE(waitUntil([this] { return !dialogError().isEmpty(); }));
    // The error makes the panel taller, and its place follows a turn of the event loop later; a
    // screenshot taken at once could show the buttons cut off.
    ASSERT_TRUE(waitForSettledPanel("change_passphrase_panel", "change_passphrase_submit"));
    saveScreenshot(window_.get(), base + QStringLiteral("_dialog"));
    auto* dialog = find("change_passphrase_dialog");
    EXPECT_LE(dialog->width(), GetParam().width);
    for (const char* name : {"change_passphrase_new", "change_passphrase_confirm", "change_passphrase_use_key_file",
                             "change_passphrase_select_key_file", "change_passphrase_error",
                             "change_passphrase_submit", "change_passphrase_cancel"})
        EXPECT_TRUE(find(name)->isVisible()) << name;
    EXPECT_EQ(dialogError(), "Passphrase is too weak.");
    // The typing above does not disturb this check, since QTest sends keys to a field without
    // giving it the focus.
    EXPECT_FALSE(find("change_passphrase_new")->hasFocus()) << "no field takes the focus by itself";
}

INSTANTIATE_TEST_SUITE_P(Looks, SecurityTabScreenshotTest,
                         ::testing::Values(ShotRow{"light", false, 1280}, ShotRow{"dark", true, 1280},
                                           ShotRow{"light_narrow", false, 560}, ShotRow{"dark_narrow", true, 560}),
                         [](const ::testing::TestParamInfo<ShotRow>& caseInfo) { return std::string(caseInfo.param.name); });

}  // namespace
}  // namespace idealoom::testing
