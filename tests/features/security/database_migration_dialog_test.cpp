/*
 * Tests the dialog that moves the database to another folder, from its error texts to whole moves
 * on disk. A table checks migrationErrorText by itself; the other tests open the dialog over a
 * small window, click its buttons by object name and follow its state. The dialog's answer arrives
 * through a detached coroutine that writes into the fixture, so a test waits for answered_ before
 * reading answer_. Library digests taken before and after show whether the maps survived, and
 * hooks at named relocation steps inject failures or act in the middle of a move.
 */
#include "features/security/database_migration_dialog.h"

#include <QJsonObject>
#include <QPushButton>
#include <QSettings>

#include "core/storage/app_settings_file.h"

#include "core/storage/data_settings_notifier.h"
#include "core/storage/map_store.h"
#include "features/security/security_fixture.h"
#include "platform/async/detached.h"
#include "support/program_theme.h"
#include "support/screenshot.h"

namespace idealoom::testing {
namespace {

// Differs from kOldPassphrase, so which passphrase unlocks tells which folder's database is in
// use.
const QString kOtherPassphrase = QStringLiteral("the other folder's passphrase");

// One expected message. make is a factory, so the exception is built when the test runs and not
// when the table is registered; it may return null, as the None row does.
struct ErrorRow {
    const char* name;
    std::function<std::shared_ptr<DatabaseMigrationException>()> make;
    const char* text;
};

class MigrationErrorTextTest : public ::testing::TestWithParam<ErrorRow> {};

TEST_P(MigrationErrorTextTest, NamesTheFailure) {
    const auto error = GetParam().make();
    // For the None row get() is a null pointer, which has to give "Unknown error" and not a crash.
    EXPECT_EQ(migrationErrorText(error.get()), GetParam().text);
}

// Returns a factory for an exception of type E. The arguments are captured by copy, so the factory
// stays valid after this call returns and can be called more than once.
template <typename E, typename... A>
std::function<std::shared_ptr<DatabaseMigrationException>()> made(A... arguments) {
    return [=] { return std::make_shared<E>(arguments...); };
}

// Builds the base exception with only a code and no sizes or path. The rows using it check the
// general sentence for that code, in which the message "plain" must not appear.
std::function<std::shared_ptr<DatabaseMigrationException>()> coded(MigrationErrorCode code) {
    return [code] { return std::make_shared<DatabaseMigrationException>(QStringLiteral("plain"), code); };
}

// Sizes step up by 1024: 1536 bytes read as 1.5 KB, 1024 * 1024 as 1.0 MB, and 1023 is still below
// the first step, so it stays 1023 B. The Unknown row passes no code, and there the exception's
// own message is shown unchanged. The last argument turns each row's name into the test name, so
// the names must be unique and free of spaces.
INSTANTIATE_TEST_SUITE_P(
    Codes, MigrationErrorTextTest,
    ::testing::Values(
        ErrorRow{"None", [] { return std::shared_ptr<DatabaseMigrationException>(); }, "Unknown error"},
        ErrorRow{"DiskFull", made<DiskFullException>(qint64(1536), qint64(1024 * 1024)),
                 "Not enough disk space. Required: 1.5 KB, Available: 1.0 MB"},
        ErrorRow{"DiskFullPlain", coded(MigrationErrorCode::diskFull), "Insufficient disk space at destination"},
        ErrorRow{"Permission", made<PermissionDeniedException>(QStringLiteral("x"), QStringLiteral("/mnt/a b")),
                 "Permission denied: Cannot access /mnt/a b"},
        ErrorRow{"PermissionPlain", coded(MigrationErrorCode::permissionDenied),
                 "Permission denied. Check directory access rights."},
        ErrorRow{"Locked", made<SourceDatabaseLockedException>(),
                 "Database is currently in use. Please close the app and try again."},
        ErrorRow{"DestinationExists", coded(MigrationErrorCode::destinationExists),
                 "Database already exists at destination."},
        ErrorRow{"Corruption",
                 made<DatabaseCorruptionDetected>(QStringLiteral("x"), qint64(1023), qint64(1024) * 1024 * 1024),
                 "File size mismatch after copy. Source: 1023 B, Copied: 1.0 GB"},
        ErrorRow{"CorruptionPlain", coded(MigrationErrorCode::databaseCorruption),
                 "Database may be corrupted after copy. Migration aborted."},
        ErrorRow{"Network", coded(MigrationErrorCode::networkPathUnavailable),
                 "Network path is unavailable. Check your connection."},
        ErrorRow{"Unknown", made<DatabaseMigrationException>(QStringLiteral("Source database not found at /a")),
                 "Source database not found at /a"}),
    [](const ::testing::TestParamInfo<ErrorRow>& caseInfo) { return std::string(caseInfo.param.name); });

// Holds the window, the target folder and the dialog's answer for one test. Tests first set up a
// library in folder, then call openDialog, and must not read answer_ until answered_ is true.
class MigrationDialogTest : public SecurityFixture {
protected:
    void SetUp() override {
        SecurityFixture::SetUp();
        // A sibling of the library's folder, not yet created. The space and the quotes in its name
        // make the tests fail if a path is passed on without proper quoting.
        target = QDir(QFileInfo(folder).absolutePath()).filePath(QStringLiteral("moved 'here'"));
    }
    // A dialog still open when its window goes answers with nothing, a turn of the event loop
    // later: that answer is written into answer_ and answered_, so it must land before they go.
    void TearDown() override {
        window_.reset();
        // Without an opened dialog answered_ stays false for good, so waiting is only right after
        // openDialog.
        if (asked_) {
            EXPECT_TRUE(waitUntil([this] { return answered_; })) << "the dialog never answered";
        }
        SecurityFixture::TearDown();
    }

    // Opens the dialog over a stand-in settings screen; the answer lands in answer_.
    DatabaseMigrationDialog* openDialog(QSize size = {1280, 720}) {
        // An existing window is kept, and then size has no effect.
        if (!window_)
            showWindow(new QLabel(QStringLiteral("Settings")), size);
        // Reset before the coroutine starts, so that a later wait cannot be satisfied by an
        // earlier dialog's answer.
        answered_ = false;
        asked_ = true;
        // Everything comes in as a parameter and nothing as a capture: a coroutine copies its
        // parameters into its frame, while captures stay in the lambda object, which is gone once
        // openDialog returns. The two pointers at the end lead to fixture members, which is why
        // TearDown waits for the answer.
        auto ask = [](platform::StateScope* scope, QWidget* from, QString to, QString current,
                      std::optional<DatabaseMigrationDialogResult>* answer, bool* answered) -> QCoro::Task<void> {
            auto asked = DatabaseMigrationDialog::open(*scope, from, to, current);
            *answer = co_await asked;
            *answered = true;
        };
        // The coroutine runs on after this function returns. The wait's result is not checked
        // here: if no dialog appears, the lookup below gives the caller a null pointer.
        platform::spawnDetached(ask(scope_.get(), navigator_->current(), target, folder, &answer_, &answered_));
        waitUntil([this] { return find("migration_dialog") != nullptr; });
        return find<DatabaseMigrationDialog>("migration_dialog");
    }
    // A failed ASSERT leaves only this helper and not the calling test, so the test goes on and
    // its next wait reports the missing effect.
    void click(const char* name) {
        auto* button = find<QPushButton>(name);
        ASSERT_NE(button, nullptr) << name;
        ASSERT_TRUE(button->isVisible()) << name;
        QTest::mouseClick(button, Qt::LeftButton);
    }
    QString text(const char* name) const { return find<QLabel>(name)->text(); }
    static QString storedChoice() { return QSettings().value(QStringLiteral("data_dir")).toString(); }
    // Lists the data files present in a folder, in the fixed order of the names below, so callers
    // can compare with a literal list. Both the encrypted and the plain settings file are looked
    // for, which would expose a plain copy left behind.
    QStringList dataFilesIn(const QString& in) const {
        QStringList present;
        for (const char* name : {"idealoom.db", "crypto_header.json", "settings.enc", "settings.json"})
            if (QFile::exists(QDir(in).filePath(QString::fromLatin1(name))))
                present.append(QString::fromLatin1(name));
        return present;
    }
    // A database of its own under another passphrase in the target folder, with one map.
    QString prepareOtherDatabaseInTarget() {
        // Points the next start at the target for as long as this helper runs. The setting is
        // removed again at the end, so a following setUpLibrary works in the default folder;
        // callers therefore run this helper first.
        QSettings().setValue(QStringLiteral("data_dir"), target);
        EncryptionSession& there = start();
        settled(there.createPassphrase(kOtherPassphrase, std::nullopt, false));
        settled(database()->maps().save(sampleLibraryMap(9)));
        // Taken while this database is still open, for comparison after the switch.
        const QString digest = settled(libraryDigest(database()));
        QSettings().remove(QStringLiteral("data_dir"));
        return digest;
    }

    QString target;
    // Empty both before the dialog closes and after a cancel; answered_ tells the two apart.
    std::optional<DatabaseMigrationDialogResult> answer_;
    bool answered_ = false;
    bool asked_ = false;
};

TEST_F(MigrationDialogTest, CancelChangesNothingAndAnswersNothing) {
    setUpLibrary();
    auto* dialog = openDialog();
    ASSERT_NE(dialog, nullptr);
    EXPECT_EQ(text("migration_title"), "Move Database");
    // The label may hold zero-width spaces (U+200B), which allow a line break without being seen.
    // They are taken out before the path is compared.
    EXPECT_EQ(text("migration_target").remove(QChar(0x200b)), target);
    click("migration_cancel");
    ASSERT_TRUE(waitUntil([this] { return answered_; }));
    EXPECT_FALSE(answer_.has_value());
    EXPECT_EQ(find("migration_dialog"), nullptr);
    EXPECT_TRUE(storedChoice().isEmpty());
    // Opening the dialog and cancelling must not create the folder either.
    EXPECT_FALSE(QDir(target).exists());
    EXPECT_EQ(settled(libraryDigest(database())), libraryDigest_);
}

// The whole move: the connection closed around it, every data file in the new folder and none
// left in the old one, the choice stored, and the library readable at once and after a restart.
TEST_F(MigrationDialogTest, MoveCarriesEveryMapToTheNewFolder) {
    setUpLibrary();
    // Written before the move so that there is a settings file to carry along; its value is read
    // back at the end.
    settled(AppSettingsFile::write(QJsonObject{{QStringLiteral("theme_mode"), QStringLiteral("dark")}}));
    // Keeps the old connection object alive, so its closed state can be checked after the session
    // has opened another.
    const std::shared_ptr<AppDatabase> before = database();
    auto* dialog = openDialog();
    click("migration_migrate");
    ASSERT_TRUE(waitUntil([dialog] { return dialog->state() == DatabaseMigrationDialog::State::success; }));
    EXPECT_TRUE(before->isClosed());
    EXPECT_EQ(text("migration_title"), "Migration Complete");
    EXPECT_EQ(text("migration_success_text"), "Migration successful!");
    EXPECT_FALSE(find("migration_cancel")->isVisible());
    click("migration_close");
    ASSERT_TRUE(waitUntil([this] { return answered_; }));
    ASSERT_TRUE(answer_.has_value());
    EXPECT_TRUE(answer_->migrated);
    EXPECT_FALSE(answer_->switched);

    EXPECT_EQ(storedChoice(), target);
    // Only settings.enc is expected: the settings travel encrypted, and no settings.json may turn
    // up beside them.
    EXPECT_EQ(dataFilesIn(target), QStringList({"idealoom.db", "crypto_header.json", "settings.enc"}));
    EXPECT_TRUE(dataFilesIn(folder).isEmpty()) << dataFilesIn(folder).join(u',').toStdString();
    // QDir::Hidden makes the listing include folders whose name begins with a dot, which would
    // otherwise be passed over.
    EXPECT_EQ(QDir(target).entryList(QDir::AllDirs | QDir::NoDotAndDotDot | QDir::Hidden), QStringList())
        << "no staging folder stays behind";
    EXPECT_EQ(session().value().phase, EncryptionPhase::unlocked);
    EXPECT_EQ(settled(libraryDigest(database())), libraryDigest_) << "the connection reopens in the new folder";
    // The key header moved along with the database, so the passphrase from before the move must
    // still open it.
    EXPECT_EQ(digestAfterUnlocking(kOldPassphrase), libraryDigest_);
    EXPECT_EQ(settled(AppSettingsFile::read()).value(QStringLiteral("theme_mode")).toString(), "dark");
}

// A folder that holds a database already is switched to: nothing copied, the start decided again
// there (it asks for that database's passphrase), and the old folder keeps its files.
TEST_F(MigrationDialogTest, FolderWithADatabaseIsSwitchedTo) {
    // The other database has to come first, because this helper changes data_dir and the session
    // while it works.
    const QString otherDigest = prepareOtherDatabaseInTarget();
    setUpLibrary();
    auto* dialog = openDialog();
    click("migration_migrate");
    ASSERT_TRUE(waitUntil([dialog] { return dialog->state() == DatabaseMigrationDialog::State::success; }));
    EXPECT_EQ(text("migration_title"), "Database Switched");
    EXPECT_EQ(text("migration_success_text"), QStringLiteral("Switched to existing database at ") + target);
    // A move ends unlocked, but a switch does not: the open key belongs to the old folder's
    // database, so the new one has to be unlocked first.
    EXPECT_EQ(session().value().phase, EncryptionPhase::needsUnlock);
    ProgramTheme theme;
    // Pictures are taken before Close is clicked, while the dialog still shows its success page.
    for (const bool dark : {false, true}) {
        theme.setMode(dark);
        EXPECT_TRUE(waitForSettledPanel("migration_dialog_panel", "migration_close"));
        saveScreenshot(window_.get(), QStringLiteral("migration_dialog_switched_%1").arg(dark ? "dark" : "light"));
    }
    click("migration_close");
    ASSERT_TRUE(waitUntil([this] { return answered_; }));
    ASSERT_TRUE(answer_.has_value());
    EXPECT_TRUE(answer_->switched);
    EXPECT_FALSE(answer_->migrated);

    EXPECT_EQ(storedChoice(), target);
    // This test wrote no settings, so the old folder holds just the database and its key header,
    // both untouched.
    EXPECT_EQ(dataFilesIn(folder), QStringList({"idealoom.db", "crypto_header.json"}));
    // The old passphrase is tried first, while the session is still locked. Its refusal shows that
    // the target's own key header is being used and was not overwritten.
    EXPECT_EQ(settled(session().unlock(kOldPassphrase, std::nullopt, false)), UnlockStatus::wrongCredentials);
    ASSERT_EQ(settled(session().unlock(kOtherPassphrase, std::nullopt, false)), UnlockStatus::success);
    EXPECT_EQ(settled(libraryDigest(database())), otherDigest);
    // With no stored choice the next start goes back to the default folder, where the first
    // library must still open.
    QSettings().remove(QStringLiteral("data_dir"));
    EXPECT_EQ(digestAfterUnlocking(kOldPassphrase), libraryDigest_) << "the old folder is whole";
}

// A failed move shows its error, keeps the old folder in use, and Retry runs the whole move
// again, closing the connection again first.
TEST_F(MigrationDialogTest, FailureShowsTheErrorAndRetryMovesAgain) {
    setUpLibrary();
    // Makes the move throw at its verify step, so the dialog has to recover from a move already
    // under way.
    failAt("relocate.verify");
    auto* dialog = openDialog();
    click("migration_migrate");
    ASSERT_TRUE(waitUntil([dialog] { return dialog->state() == DatabaseMigrationDialog::State::error; }));
    EXPECT_EQ(text("migration_title"), "Migration Failed");
    EXPECT_EQ(text("migration_error_text"), "Unknown error during migration: injected fault");
    EXPECT_TRUE(find("migration_retry")->isVisible());
    EXPECT_TRUE(find("migration_cancel")->isVisible());
    // The new folder may become the stored choice only after success; otherwise the next start
    // would look in a folder without a complete database.
    EXPECT_TRUE(storedChoice().isEmpty());
    // Keeps the connection opened after the failure, so the test can show below that Retry closes
    // this one too.
    const std::shared_ptr<AppDatabase> reopened = database();
    EXPECT_EQ(settled(libraryDigest(reopened)), libraryDigest_) << "reopened in the old folder";

    // Must come before Retry, or the same step would fail again.
    clearFaults();
    click("migration_retry");
    ASSERT_TRUE(waitUntil([dialog] { return dialog->state() == DatabaseMigrationDialog::State::success; }));
    EXPECT_TRUE(reopened->isClosed());
    EXPECT_EQ(text("migration_title"), "Migration Complete");
    EXPECT_EQ(storedChoice(), target);
    EXPECT_EQ(digestAfterUnlocking(kOldPassphrase), libraryDigest_);
}

// The window goes while the folder is switched (the program quits, say): the switch still takes
// effect and the session starts again in the new folder, and nothing touches the gone dialog. The
// move runs inside Migrate's call, so it is started directly: a click would have the window go
// inside the button's own handler.
TEST_F(MigrationDialogTest, AWindowClosedDuringTheSwitchStillStartsTheSessionThere) {
    prepareOtherDatabaseInTarget();
    setUpLibrary();
    // QPointer turns null when the dialog is destroyed, so the test can ask about it without
    // touching freed memory.
    QPointer<DatabaseMigrationDialog> dialog = openDialog();
    ASSERT_TRUE(dialog);
    // Destroys the window, and the dialog with it, from inside the running migrate call. Other
    // steps pass through without effect.
    encryption_fault_testing::setHook([this](std::string_view step) {
        if (step == "relocate.probe")
            window_.reset();
    });
    // The hook has already run when this returns, so it can be cleared right after and the dialog
    // must be gone without another turn of the event loop.
    platform::spawnDetached(dialog->migrate());
    clearFaults();
    EXPECT_TRUE(dialog.isNull());
    ASSERT_TRUE(waitUntil([this] { return answered_; }));
    // The answer is empty although the switch took effect: there was no dialog left to report it.
    EXPECT_FALSE(answer_.has_value());
    EXPECT_EQ(storedChoice(), target);
    ASSERT_TRUE(waitUntil([this] { return session().value().phase == EncryptionPhase::needsUnlock; }))
        << "the session was not started again in the folder switched to";
}

// One look to photograph. name becomes part of both the test name and the image names, so it must
// be unique; width is the window's width, with the height fixed at 720.
struct LookRow {
    const char* name;
    bool dark;
    int width;
};

// WithParamInterface adds only the parameter. TestWithParam would bring in a second
// ::testing::Test base beside the one from MigrationDialogTest.
class MigrationDialogScreenshotTest : public MigrationDialogTest, public ::testing::WithParamInterface<LookRow> {};

// Every state in both themes, at the full window and at a narrow one: the dialog inside the
// window, the error box light red with dark red letters, the check mark green.
TEST_P(MigrationDialogScreenshotTest, EveryState) {
    setUpLibrary();
    ProgramTheme theme;
    theme.setMode(GetParam().dark);
    const QString base = QStringLiteral("migration_dialog_%1_").arg(QString::fromLatin1(GetParam().name));
    auto* dialog = openDialog({GetParam().width, 720});
    // Waits for the panel to settle, saves a picture and checks that the panel lies wholly within
    // the window. lowest names a widget of the state being shown, which the wait is given together
    // with the panel.
    auto shoot = [&](const QString& state, const char* lowest) {
        EXPECT_TRUE(waitForSettledPanel("migration_dialog_panel", lowest)) << state.toStdString();
        saveScreenshot(window_.get(), base + state);
        QWidget* panel = find("migration_dialog_panel");
        ASSERT_NE(panel, nullptr);
        // The panel's rectangle in window coordinates, since its own position is relative to its
        // parent.
        const QRect box(panel->mapTo(window_.get(), QPoint()), panel->size());
        EXPECT_TRUE(window_->rect().contains(box)) << state.toStdString();
    };
    shoot(QStringLiteral("initial"), "migration_migrate");
    bool shotWhileMigrating = false;
    // At the first verify step this photographs the running move and then throws, so a single
    // click yields both the migrating and the error state. Later verify steps return early. The
    // hook refers to locals of this test and must be cleared before they go.
    encryption_fault_testing::setHook([&](std::string_view step) {
        if (step != "relocate.verify" || shotWhileMigrating)
            return;
        shotWhileMigrating = true;
        EXPECT_EQ(text("migration_title"), "Migrating Database");
        EXPECT_TRUE(find("migration_progress")->isVisible());
        for (const char* hidden : {"migration_migrate", "migration_cancel", "migration_retry", "migration_close"})
            EXPECT_FALSE(find(hidden)->isVisible()) << hidden;
        shoot(QStringLiteral("migrating"), "migration_progress");
        // Ends the first move in the error state that is photographed next.
        throw InjectedFault();
    });
    click("migration_migrate");
    ASSERT_TRUE(waitUntil([dialog] { return dialog->state() == DatabaseMigrationDialog::State::error; }));
    EXPECT_TRUE(shotWhileMigrating);
    // The Retry further down has to run without the hook to reach success.
    clearFaults();
    shoot(QStringLiteral("error"), "migration_retry");
    QWidget* box = find("migration_error_box");
    const QImage image = window_->grab().toImage();
    // Reads the painted background 4 pixels in from the box's top left corner. Image and widget
    // coordinates agree only at a device pixel ratio of 1.
    EXPECT_EQ(image.pixelColor(box->mapTo(window_.get(), QPoint(4, 4))), QColor("#FFEBEE"));
    // The letters are checked through the palette, because painted glyph edges are blended with
    // the background.
    EXPECT_EQ(find<QLabel>("migration_error_text")->palette().color(QPalette::WindowText), QColor("#B71C1C"));

    click("migration_retry");
    ASSERT_TRUE(waitUntil([dialog] { return dialog->state() == DatabaseMigrationDialog::State::success; }));
    shoot(QStringLiteral("success"), "migration_close");
    QLabel* check = find<QLabel>("migration_success_icon");
    // The same green is expected in the light and the dark theme.
    EXPECT_EQ(check->palette().color(QPalette::WindowText), QColor("#2E7D32"));
}

// Both themes at 1280 and at 560 wide; the narrow rows are the ones that put the check for the
// panel inside the window under strain.
INSTANTIATE_TEST_SUITE_P(Looks, MigrationDialogScreenshotTest,
                         ::testing::Values(LookRow{"light", false, 1280}, LookRow{"dark", true, 1280},
                                           LookRow{"light_narrow", false, 560}, LookRow{"dark_narrow", true, 560}),
                         [](const ::testing::TestParamInfo<LookRow>& caseInfo) { return std::string(caseInfo.param.name); });

}  // namespace
}  // namespace idealoom::testing
