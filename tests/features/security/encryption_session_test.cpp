/*
 * Drives the encryption session through program starts, set-up, unlock, lock, passphrase change
 * and folder switching, on real files in a test folder. The shared fixture makes a start by
 * replacing the scope that owns the session and emptying the process-wide key slot, so the folder
 * and the credential store are what one start hands to the next. Faults are injected at named
 * steps, as a failure, a simulated crash, a full disk or a killed child process. After most of
 * these faults a fresh start must find the notes and the settings readable under a single
 * passphrase. Hooks, time limits and import activity are global too and are reset between tests.
 */
#include "features/security/encryption_session.h"

#include <QJsonObject>
#include <QProcess>
#include <sys/stat.h>
#include <cstdlib>

#include "core/crypto/active_master_key.h"
#include "core/storage/app_settings_file.h"
#include "core/storage/encryption_fixture.h"
#include "core/storage/encryption_migration.h"
#include "core/storage/import_activity.h"
#include "platform/state/state_scope.h"
#include "support/child_test_process.h"
#include "support/file_size_limit.h"

namespace idealoom::testing {
namespace {

const QString kOld = QStringLiteral("old passphrase");
const QString kNew = QStringLiteral("new passphrase");
// Compared whole with the state's message, so a change of wording in the session must be made here
// as well. The next two texts are searched for inside the load error instead and may be a part of
// it.
const QString kSavedCredentials =
    QStringLiteral("Your saved credentials could not open the database. Please re-enter your passphrase.");
const QString kHeaderBesidePlaintext = QStringLiteral(
    "The database in this directory is not encrypted, but a credentials header is present — most likely written by "
    "a previous app build that lacked encryption support. It cannot be opened with these credentials. Choose a "
    "different data directory, or reset to the default location.");

const QString kDatabaseMissing = QStringLiteral("The database file is missing from this folder");

// Base of the tests here: owns the scope in which the session lives and offers the steps that
// stand for a program start and a finished set-up.
class SessionTest : public EncryptionFixture {
protected:
    // Import activity, time limit and decision pause live outside the scope and would leak into
    // the next test. The scope goes before the base class's own tear-down, so the session is gone
    // when the base class cleans up.
    void TearDown() override {
        importActivity().set(ImportActivity{});
        encryption_session_testing::setStartupTimeLimit(std::nullopt);
        encryption_session_testing::setDecisionPause({});
        scope_.reset();
        EncryptionFixture::TearDown();
    }

    // A fresh program start: a new scope, hence a new session and database holder.
    EncryptionSession& start() {
        // The slot is emptied before the provider creates the session, because a remembered key
        // may fill it during start-up; clearing it later could wipe a key that this start had just
        // loaded. References to the previous session are invalid from here on.
        scope_ = std::make_unique<platform::StateScope>();
        ActiveMasterKey::clear();
        EncryptionSession& session = encryptionSessionProvider.in(*scope_);
        waitWhileLoading(session);
        return session;
    }

    // Spins the event loop until the start-up decision is made. A timeout is recorded as a failure
    // but doesn't stop the test, so the caller still gets its session.
    static void waitWhileLoading(EncryptionSession& session) {
        // At most 10 s: the key derivation runs on a worker, and the machine may be busy.
        EXPECT_TRUE(QTest::qWaitFor([&] { return session.value().phase != EncryptionPhase::loading; }, 10000))
            << "still loading after 10 s";
    }

    // Set-up with the old passphrase over a plaintext database, and one setting.
    EncryptionSession& setUpFolder(bool remember = false) {
        // Returns with the session unlocked and the key in the slot. The setting is written only
        // after the passphrase exists, so it belongs to the data that must survive later key
        // changes. The reference is good until the scope is reset or replaced.
        makePlaintextDatabase();
        EncryptionSession& session = start();
        settled(session.createPassphrase(kOld, std::nullopt, remember));
        settled(AppSettingsFile::write(QJsonObject{{QStringLiteral("theme_mode"), QStringLiteral("dark")}}));
        return session;
    }

    // After a fresh start: which passphrase unlocks, and whether the notes and settings read under it.
    QString passphraseThatOpensEverything() {
        // Each candidate gets its own start, so a refused first attempt can't influence the
        // second. The result is always text to compare with a passphrase: if the old one unlocks
        // but a note is gone, it is "old passphrase without all data", which equals neither
        // passphrase and names the trouble in the test output.
        for (const QString& candidate : {kOld, kNew}) {
            EncryptionSession& session = start();
            // A start that ends anywhere but at the unlock screen, even unlocked by a remembered
            // key, is reported by its phase number, since then no passphrase can be tried.
            if (session.value().phase != EncryptionPhase::needsUnlock)
                return QStringLiteral("phase %1").arg(static_cast<int>(session.value().phase));
            if (settled(session.unlock(candidate, std::nullopt, false)) != UnlockStatus::success)
                continue;
            // The plaintext database made by the fixture holds three notes; a count of -1 is what
            // these tests expect when the file can't be read with the given key.
            const bool notes = noteCount(ActiveMasterKey::current().get()) == 3;
            const QJsonObject settings = settled(AppSettingsFile::read());
            const bool themeKept = settings.value(QStringLiteral("theme_mode")).toString() == QLatin1String("dark");
            return notes && themeKept ? candidate : candidate + QStringLiteral(" without all data");
        }
        return QStringLiteral("neither");
    }

    // Owns the session and its database holder. Resetting it stands for the program ending, but
    // leaves the key slot filled, which is why start() and prepare() clear that separately.
    std::unique_ptr<platform::StateScope> scope_;
};

// States of the data directory that a start can meet. prepare() builds them and FolderRow pairs
// each with the expected decision.
enum class Folder {
    empty,
    plaintextOnly,
    headerBesidePlaintext,
    encryptedWithoutHeader,
    rekeyBackupPresent,
    goodRememberedKey,
    rememberedKeyDoesNotOpen,
    rememberedKeyMalformed,
    headerUnreadable,
    headerTooCostly,
    databaseMissing,
    databaseEmpty,
    firstEncryptionCutBetweenRenames,
};

// One expected start-up decision. The message must match exactly, with nullopt meaning that there
// must be none, while the load error needs only to contain the given part.
struct FolderRow {
    const char* name;
    Folder folder;
    EncryptionPhase phase;
    std::optional<QString> message;
    QString loadErrorPart;  // empty: no load error
};

class StartupDecisionTest : public SessionTest, public ::testing::WithParamInterface<FolderRow> {
protected:
    // Leaves the folder as a real run would, with no key in the slot.
    void prepare(Folder state) {
        // Most states begin with a complete set-up and then damage one thing, so the row shows the
        // effect of that one difference.
        switch (state) {
        case Folder::empty:
            break;
        case Folder::plaintextOnly:
            makePlaintextDatabase();
            break;
        case Folder::headerBesidePlaintext:
            // The header comes from a real initialization, so it is a valid one; the mismatch lies
            // only in the database beside it being plaintext.
            settled(KeyManager::initialize(kOld, std::nullopt));
            makePlaintextDatabase();
            break;
        case Folder::encryptedWithoutHeader:
            setUpFolder();
            QFile::remove(path(QStringLiteral("crypto_header.json")));
            break;
        case Folder::rekeyBackupPresent:
            setUpFolder();
            // Stopping at the reopen step leaves the new files in place and the backup of the old
            // database still there. The failure text is dropped, as the state of the folder is
            // what counts.
            crashAt("change.reopen");
            failureText(encryptionSessionProvider.in(*scope_).changePassphrase(kNew, std::nullopt));
            clearFaults();
            // Without the backup the row would test an ordinary encrypted folder and pass for the
            // wrong reason.
            ASSERT_TRUE(exists(QStringLiteral("idealoom.db.rot.bak")));
            break;
        case Folder::goodRememberedKey:
            setUpFolder(true);
            break;
        case Folder::rememberedKeyDoesNotOpen:
            setUpFolder(true);
            // The remembered key stays well-formed but belongs to the replaced database. That
            // separates this state from the malformed entry below, which can't even be decoded and
            // for which no message is expected.
            QFile::remove(path(QStringLiteral("idealoom.db")));
            makeEncryptedDatabase(*patternKey(9));
            break;
        case Folder::rememberedKeyMalformed:
            setUpFolder(true);
            // Spaces and the exclamation mark are outside the base64 alphabet.
            storage->entries[kRememberedEntry] = QStringLiteral("not base64 at all!");
            break;
        case Folder::headerUnreadable:
            setUpFolder();
            // Cut off in the middle of the object, so it doesn't parse as JSON.
            writeBytes(QStringLiteral("crypto_header.json"), "{\"salt\": 12");
            break;
        case Folder::headerTooCostly: {
            // A gibibyte per attempt: far beyond anything the program writes.
            setUpFolder();
            QByteArray header = bytes(QStringLiteral("crypto_header.json"));
            // Relies on the exact spelling and spacing of the written header. If the text isn't
            // found, replace() changes nothing and the header stays good, so the row would end at
            // the unlock screen instead of in a load error.
            header.replace("\"memoryKiB\": 64", "\"memoryKiB\": 1048576");
            writeBytes(QStringLiteral("crypto_header.json"), header);
            break;
        }
        case Folder::databaseMissing:
            setUpFolder();
            // The session and its database holder are let go before the file is taken away, as
            // after a program end.
            scope_.reset();
            QFile::remove(path(QStringLiteral("idealoom.db")));
            break;
        case Folder::databaseEmpty:
            setUpFolder();
            scope_.reset();
            writeBytes(QStringLiteral("idealoom.db"), QByteArray());
            break;
        case Folder::firstEncryptionCutBetweenRenames:
            // The state between the two renames: the plaintext file already the backup, the checked
            // copy not yet in place.
            setUpFolder();
            scope_.reset();
            // Set-up has already left the plaintext backup, so moving the encrypted database back
            // to its temporary name is all it takes to rebuild this state. The row expects the
            // start to recover from it and ask for the passphrase.
            ASSERT_TRUE(QFile::rename(path(QStringLiteral("idealoom.db")), path(QStringLiteral("idealoom.db.enc.tmp"))));
            break;
        }
        // Ends the program run that built the state. The key must go as well, or the folder would
        // be judged with a key that a new process wouldn't have.
        scope_.reset();
        ActiveMasterKey::clear();
    }
};

// Checks one start per folder state: phase, message and load error, then whether the key slot
// agrees with the phase.
TEST_P(StartupDecisionTest, GivesPhaseAndMessage) {
    const FolderRow& row = GetParam();
    prepare(row.folder);
    EncryptionSession& session = start();
    const EncryptionSessionState& state = session.value();
    EXPECT_EQ(state.phase, row.phase);
    EXPECT_EQ(state.message, row.message);
    if (row.loadErrorPart.isEmpty()) {
        EXPECT_FALSE(state.loadError);
    } else {
        ASSERT_TRUE(state.loadError);
        EXPECT_TRUE(state.loadError->contains(row.loadErrorPart)) << state.loadError->toStdString();
        EXPECT_EQ(state.dataDirectory, folder);
    }
    // The slot may hold a key only in the unlocked phase; of the rows below, that is the good
    // remembered key alone.
    EXPECT_EQ(ActiveMasterKey::isUnlocked(), row.phase == EncryptionPhase::unlocked);
    // The excluded row has a database under a foreign key, which the old passphrase can't open.
    if (row.phase == EncryptionPhase::needsUnlock && row.folder != Folder::rememberedKeyDoesNotOpen) {
        // Whatever was interrupted, the old passphrase opens all of it again.
        EXPECT_EQ(settled(session.unlock(kOld, std::nullopt, false)), UnlockStatus::success);
        EXPECT_EQ(noteCount(ActiveMasterKey::current().get()), 3);
    }
}

// The first string of each row becomes part of the test name, so it is limited to letters, digits
// and underscores. Rows with an empty last field demand that there is no load error at all.
INSTANTIATE_TEST_SUITE_P(
    FolderStates, StartupDecisionTest,
    ::testing::Values(
        FolderRow{"emptyFolder", Folder::empty, EncryptionPhase::needsSetup, std::nullopt, {}},
        FolderRow{"plaintextDatabaseOnly", Folder::plaintextOnly, EncryptionPhase::needsSetup, std::nullopt, {}},
        FolderRow{"headerBesidePlaintext", Folder::headerBesidePlaintext, EncryptionPhase::loadError, std::nullopt,
                  kHeaderBesidePlaintext},
        FolderRow{"encryptedWithoutHeader", Folder::encryptedWithoutHeader, EncryptionPhase::orphanedDatabase,
                  std::nullopt, {}},
        FolderRow{"rekeyBackupPresent", Folder::rekeyBackupPresent, EncryptionPhase::needsUnlock, std::nullopt, {}},
        FolderRow{"goodRememberedKey", Folder::goodRememberedKey, EncryptionPhase::unlocked, std::nullopt, {}},
        FolderRow{"rememberedKeyDoesNotOpen", Folder::rememberedKeyDoesNotOpen, EncryptionPhase::needsUnlock,
                  kSavedCredentials, {}},
        FolderRow{"rememberedKeyMalformed", Folder::rememberedKeyMalformed, EncryptionPhase::needsUnlock,
                  std::nullopt, {}},
        FolderRow{"headerUnreadable", Folder::headerUnreadable, EncryptionPhase::loadError, std::nullopt,
                  QStringLiteral("crypto_header.json")},
        FolderRow{"headerTooCostly", Folder::headerTooCostly, EncryptionPhase::loadError, std::nullopt,
                  QStringLiteral("The credentials header crypto_header.json in this directory cannot be read")},
        FolderRow{"databaseMissing", Folder::databaseMissing, EncryptionPhase::loadError, std::nullopt,
                  kDatabaseMissing},
        FolderRow{"databaseEmpty", Folder::databaseEmpty, EncryptionPhase::loadError, std::nullopt,
                  kDatabaseMissing},
        FolderRow{"firstEncryptionCutBetweenRenames", Folder::firstEncryptionCutBetweenRenames,
                  EncryptionPhase::needsUnlock, std::nullopt, {}}),
    [](const ::testing::TestParamInfo<FolderRow>& caseInfo) { return std::string(caseInfo.param.name); });

// A key header whose database is gone is said so, with the way to start empty on purpose; the
// header stays, so a database restored later still opens with the same passphrase.
TEST_F(SessionTest, MissingDatabaseIsNamedAndStartingEmptyIsAChoice) {
    setUpFolder();
    scope_.reset();
    ASSERT_TRUE(QFile::remove(path(QStringLiteral("idealoom.db"))));
    EncryptionSession& session = start();
    ASSERT_EQ(session.value().phase, EncryptionPhase::loadError);
    EXPECT_TRUE(session.value().databaseMissing);
    EXPECT_EQ(session.value().dataDirectory, folder);
    EXPECT_FALSE(exists(QStringLiteral("idealoom.db"))) << "nothing was created behind the user's back";

    // Starting empty keeps the header, so the session goes on to the unlock screen and not to
    // set-up, and the old passphrase still fits.
    settled(session.startWithEmptyDatabase());
    ASSERT_EQ(session.value().phase, EncryptionPhase::needsUnlock);
    ASSERT_EQ(settled(session.unlock(kOld, std::nullopt, false)), UnlockStatus::success);
    EXPECT_TRUE(exists(QStringLiteral("crypto_header.json")));
}

// The credential store waits for the user to unlock the keyring: at the time limit the unlock
// screen says so and takes the passphrase; the keyring's late answer changes nothing.
TEST_F(SessionTest, KeyringWaitingForItsUnlockLeavesThePassphraseReachable) {
    setUpFolder(true);
    scope_.reset();
    // The read of the remembered key is left unanswered, so the start can end only through the
    // time limit, shortened here to 50 ms.
    storage->holdReads = true;
    encryption_session_testing::setStartupTimeLimit(std::chrono::milliseconds(50));
    EncryptionSession& session = start();
    ASSERT_EQ(session.value().phase, EncryptionPhase::needsUnlock);
    EXPECT_FALSE(session.value().loadError);
    ASSERT_TRUE(session.value().message);
    EXPECT_TRUE(session.value().message->startsWith(QStringLiteral("The system keyring is waiting to be unlocked")));

    ASSERT_EQ(settled(session.unlock(kOld, std::nullopt, false)), UnlockStatus::success);
    // Kept to compare the pointers and not the key bytes: a late answer that put an equal key into
    // the slot again would show as well.
    const auto unlockedKey = ActiveMasterKey::current();
    // The held answer carries a key that is valid for this database, and the events are drained so
    // that its effects, if there were any, have happened before the checks.
    storage->answerHeldReads();
    drainEvents();
    EXPECT_EQ(session.value().phase, EncryptionPhase::unlocked);
    EXPECT_EQ(ActiveMasterKey::current(), unlockedKey);
    EXPECT_TRUE(ActiveMasterKey::isUnlocked());
    EXPECT_EQ(noteCount(ActiveMasterKey::current().get()), 3);
}

TEST_F(SessionTest, RememberedKeyThatDoesNotOpenIsForgotten) {
    // The unlock screen with its message is covered by the table above; here the stored entry
    // itself must be gone, so that the next start doesn't stumble over it again.
    setUpFolder(true);
    ASSERT_TRUE(storage->entries.contains(kRememberedEntry));
    QFile::remove(path(QStringLiteral("idealoom.db")));
    makeEncryptedDatabase(*patternKey(9));
    start();
    EXPECT_FALSE(storage->entries.contains(kRememberedEntry));
    EXPECT_TRUE(logText().contains(QStringLiteral("encryption: cached key did not open DB, prompting unlock")));
}

TEST_F(SessionTest, SetUpEncryptsPlaintextAndKeepsItsBackup) {
    makePlaintextDatabase();
    // Read before the session starts, so the backup can be compared byte for byte with the file as
    // the user had it.
    const QByteArray plain = bytes(QStringLiteral("idealoom.db"));
    EncryptionSession& session = start();
    ASSERT_EQ(session.value().phase, EncryptionPhase::needsSetup);
    settled(session.createPassphrase(kOld, std::nullopt, false));
    EXPECT_EQ(session.value().phase, EncryptionPhase::unlocked);
    EXPECT_EQ(bytes(QStringLiteral("idealoom.db.plain.bak")), plain);
    // Without a key the notes must no longer be readable; with the key all three are there.
    EXPECT_EQ(noteCount(nullptr), -1);
    EXPECT_EQ(noteCount(ActiveMasterKey::current().get()), 3);
    EXPECT_TRUE(exists(QStringLiteral("crypto_header.json")));
}

// A set-up that fails in the database step writes no header; the retry then succeeds.
TEST_F(SessionTest, FailedSetUpLeavesNoHeaderAndRetrySucceeds) {
    makePlaintextDatabase();
    EncryptionSession& session = start();
    // Stops set-up at the check of the encrypted copy, before that copy replaces the plaintext
    // file, so the three notes still read without a key.
    failAt("encrypt.check");
    EXPECT_FALSE(failureText(session.createPassphrase(kOld, std::nullopt, false)).isEmpty());
    clearFaults();
    EXPECT_FALSE(exists(QStringLiteral("crypto_header.json")));
    EXPECT_FALSE(ActiveMasterKey::isUnlocked());
    EXPECT_EQ(noteCount(nullptr), 3);
    // A different passphrase is used for the retry, which shows that nothing left over from the
    // failed attempt binds the folder to the first one.
    settled(session.createPassphrase(kNew, std::nullopt, false));
    EXPECT_EQ(session.value().phase, EncryptionPhase::unlocked);
    EXPECT_EQ(noteCount(ActiveMasterKey::current().get()), 3);
}

TEST_F(SessionTest, SetUpRefusesASecondHeader) {
    setUpFolder();
    scope_.reset();
    EncryptionSession& session = start();
    // A second header would make the database unreadable under the first passphrase, so set-up
    // must refuse and leave the existing header working.
    EXPECT_TRUE(failureText(session.createPassphrase(kNew, std::nullopt, false)).contains("already exists"));
    EXPECT_EQ(settled(session.unlock(kOld, std::nullopt, false)), UnlockStatus::success);
}

// No credential store on this desktop: the data opens all the same and the state says so.
TEST_F(SessionTest, RememberFailureIsAWarningAfterUnlocking) {
    makePlaintextDatabase();
    // Every credential store operation fails from here on. Saving the key is asked for twice, at
    // set-up and at unlock, and both must succeed with a warning in the state; the lock in between
    // must work without the store too.
    storage->failAll = true;
    EncryptionSession& session = start();
    settled(session.createPassphrase(kOld, std::nullopt, true));
    EXPECT_EQ(session.value().phase, EncryptionPhase::unlocked);
    EXPECT_TRUE(session.value().rememberFailure.has_value());
    settled(session.lock());
    EXPECT_EQ(session.value().phase, EncryptionPhase::needsUnlock);
    EXPECT_EQ(settled(session.unlock(kOld, std::nullopt, true)), UnlockStatus::success);
    EXPECT_TRUE(session.value().rememberFailure.has_value());
}

TEST_F(SessionTest, WrongPassphraseChangesNothing) {
    setUpFolder();
    scope_.reset();
    EncryptionSession& session = start();
    int changes = 0;
    // Counts notifications, not just the final state, so a short detour through another phase
    // during the failed unlock would be noticed too.
    auto watch = session.watch(nullptr, [&] { ++changes; });
    EXPECT_EQ(settled(session.unlock(QStringLiteral("wrong"), std::nullopt, false)), UnlockStatus::wrongCredentials);
    EXPECT_EQ(changes, 0);
    EXPECT_FALSE(ActiveMasterKey::isUnlocked());
}

TEST_F(SessionTest, LockForgetsRememberedKey) {
    EncryptionSession& session = setUpFolder(true);
    settled(session.lock());
    EXPECT_FALSE(ActiveMasterKey::isUnlocked());
    // With the entry still stored this start would unlock by itself, as the good remembered key
    // does in the table above. Ending at the unlock screen therefore proves that locking removed
    // it.
    EXPECT_EQ(start().value().phase, EncryptionPhase::needsUnlock);
}

TEST_F(SessionTest, DiscardingOrphanLeavesSetUp) {
    setUpFolder();
    QFile::remove(path(QStringLiteral("crypto_header.json")));
    EncryptionSession& session = start();
    ASSERT_EQ(session.value().phase, EncryptionPhase::orphanedDatabase);
    // The settings were written under the same lost key, so they have to go together with the
    // database.
    settled(session.discardOrphanedDatabase());
    EXPECT_EQ(session.value().phase, EncryptionPhase::needsSetup);
    EXPECT_FALSE(exists(QStringLiteral("idealoom.db")));
    EXPECT_FALSE(exists(QStringLiteral("settings.enc")));
}

TEST_F(SessionTest, PassphraseChangeKeepsEverythingUnderTheNewKey) {
    EncryptionSession& session = setUpFolder(true);
    settled(session.changePassphrase(kNew, std::nullopt));
    // The stored key is the old one and wouldn't open the re-keyed database, so the change must
    // drop it.
    EXPECT_FALSE(storage->entries.contains(kRememberedEntry));
    EXPECT_FALSE(exists(QStringLiteral("idealoom.db.rot.bak")));
    EXPECT_FALSE(exists(QStringLiteral("settings.enc.rot.bak")));
    // The re-keyed copy (made by SQLite's ATTACH), the plaintext backup, header and settings alike.
    for (const QString& name : QDir(folder).entryList(QDir::Files | QDir::Hidden)) {
        // The keyword is needed because stat also names the function called below.
        struct stat info {};
        ASSERT_EQ(::stat(QFile::encodeName(path(name)).constData(), &info), 0);
        // The mask removes the file type: a regular file for its owner alone has mode 0100600,
        // which leaves 0600.
        EXPECT_EQ(info.st_mode & 0777, 0600u) << name.toStdString();
    }
    EXPECT_EQ(passphraseThatOpensEverything(), kNew);
}

// Each step of a passphrase change, stopped by a failure (the change rolls back at once) or by a
// crash (nothing after it runs), then a fresh start: all data opens under one of the two keys.
struct ChangeFault {
    const char* step;
    bool crash;
    QString expected;  // the passphrase that opens everything afterwards
};

// Runs a passphrase change with one fault per row and compares what opens afterwards with the
// row's expectation.
class PassphraseChangeFaultTest : public SessionTest, public ::testing::WithParamInterface<ChangeFault> {};

TEST_P(PassphraseChangeFaultTest, LeavesAllDataUnderOneKey) {
    const ChangeFault& fault = GetParam();
    EncryptionSession& session = setUpFolder();
    if (fault.crash)
        crashAt(fault.step);
    else
        failAt(fault.step);
    const QString failure = failureText(session.changePassphrase(kNew, std::nullopt));
    clearFaults();
    // A simulated crash leaves the session in no state worth asking, and a failure after the
    // marker is not reported to the caller. The session itself is therefore checked only for
    // failures that roll back.
    if (!fault.crash && fault.expected == kOld) {
        // The failed change reached the caller with the old key back in the slot.
        EXPECT_FALSE(failure.isEmpty());
        EXPECT_EQ(noteCount(ActiveMasterKey::current().get()), 3);
        EXPECT_EQ(settled(AppSettingsFile::read()).value(QStringLiteral("theme_mode")).toString(), "dark");
    }
    // Two different paths meet here: a failed change has already rolled back, while after a crash
    // this start has to do it.
    EXPECT_EQ(passphraseThatOpensEverything(), fault.expected);
}

// Ten steps, each with failure and crash, plus two rows for the last step give 22 rows. A fault at
// the marker step still expects the old passphrase, because the marker is then still in place.
std::vector<ChangeFault> changeFaults() {
    std::vector<ChangeFault> rows;
    for (const char* step : {"rekey.export", "rekey.check", "rekey.backupCompanions", "rekey.moveOldAside",
                             "rekey.removeJournals", "rekey.moveNewIn", "change.commitHeader", "change.writeSettings",
                             "change.reopen", "finalize.marker"}) {
        rows.push_back({step, false, kOld});
        rows.push_back({step, true, kOld});
    }
    // Once the marker is gone the change is made; a failure after it is only logged.
    rows.push_back({"finalize.backups", false, kNew});
    rows.push_back({"finalize.backups", true, kNew});
    return rows;
}

INSTANTIATE_TEST_SUITE_P(Steps, PassphraseChangeFaultTest, ::testing::ValuesIn(changeFaults()),
                         [](const ::testing::TestParamInfo<ChangeFault>& caseInfo) {
                             // Dots aren't allowed in test names: a failure at "rekey.export"
                             // becomes "failAt_rekey_export".
                             std::string name = std::string(caseInfo.param.crash ? "crashAt_" : "failAt_") + caseInfo.param.step;
                             for (char& c : name)
                                 if (c == '.')
                                     c = '_';
                             return name;
                         });

// The disk fills up at a step of a passphrase change, leaving room for files of a given size, and
// stays full through the rollback. The change either completes or reports the missing space with
// the old passphrase opening everything, in the session and after a restart.
enum class Outcome { fails, succeeds, either };

// The room is the size limit in bytes that is put on files from the named step on.
struct FullDiskRow {
    const char* step;
    std::uint64_t room;
    Outcome outcome;
};

class PassphraseChangeOnFullDiskTest : public SessionTest, public ::testing::WithParamInterface<FullDiskRow> {};

TEST_P(PassphraseChangeOnFullDiskTest, NeverLosesTheKeyHeader) {
    const FullDiskRow& row = GetParam();
    EncryptionSession& session = setUpFolder();
    std::unique_ptr<FileSizeLimit> limit;
    // The limit is created once, at the first arrival at the step, and is owned outside the hook,
    // so it outlasts the step and still holds during the rollback.
    encryption_fault_testing::setHook([&](std::string_view at) {
        if (!limit && at == row.step)
            limit = std::make_unique<FileSizeLimit>(row.room);
    });
    const QString failure = failureText(session.changePassphrase(kNew, std::nullopt));
    // Checked while the disk is still full: the rollback must have restored the old key, notes and
    // settings without needing the missing space.
    if (!failure.isEmpty()) {
        EXPECT_TRUE(failure.startsWith(QStringLiteral("Not enough disk space. Required: "))) << failure.toStdString();
        EXPECT_EQ(noteCount(ActiveMasterKey::current().get()), 3);
        EXPECT_EQ(settled(AppSettingsFile::read()).value(QStringLiteral("theme_mode")).toString(), "dark");
        EXPECT_FALSE(exists(QStringLiteral("idealoom.db.rot.bak")));
    }
    // The hook goes before the limit. If it were still set, it would see an empty limit and set it
    // up again as soon as the step came round.
    clearFaults();
    limit.reset();
    if (row.outcome == Outcome::fails) {
        EXPECT_FALSE(failure.isEmpty());
    }
    if (row.outcome == Outcome::succeeds) {
        EXPECT_TRUE(failure.isEmpty()) << failure.toStdString();
    }
    // The reported result decides which passphrase is expected, so a change that failed silently
    // or reported a failure after taking effect is caught in the "either" rows too.
    EXPECT_EQ(passphraseThatOpensEverything(), failure.isEmpty() ? kNew : kOld);
}

// Builds 39 rows: eight sizes for each of four early steps, three for the settings step and two
// for each of the last two steps.
std::vector<FullDiskRow> fullDiskRows() {
    std::vector<FullDiskRow> rows;
    // Up to the new header every step still has a file to write that needs more than 100 bytes
    // (the header alone is over 200).
    for (const char* step : {"rekey.export", "rekey.backupCompanions", "rekey.moveNewIn", "change.commitHeader"}) {
        // None of these sizes can hold the new header, so the change can't complete.
        for (std::uint64_t room : {0, 1, 100})
            rows.push_back({step, room, Outcome::fails});
        // Between 300 bytes and 16 KiB the result depends on how large the files happen to be, so
        // neither result is demanded.
        for (std::uint64_t room : {300, 1024, 4096, 16384})
            rows.push_back({step, room, Outcome::either});
        // 1 << 24 bytes are 16 MiB, enough for all files of this small test folder.
        rows.push_back({step, 1 << 24, Outcome::succeeds});
    }
    // The header is already written at this step, so only 0 and 1 byte are certain to be too
    // little for the settings.
    for (std::uint64_t room : {0, 1})
        rows.push_back({"change.writeSettings", room, Outcome::fails});
    rows.push_back({"change.writeSettings", 1 << 24, Outcome::succeeds});
    // With no room at all these late steps may still get through, so only the agreement of report
    // and data is checked for that size.
    for (const char* step : {"change.reopen", "finalize.marker"}) {
        rows.push_back({step, 0, Outcome::either});
        rows.push_back({step, 1 << 24, Outcome::succeeds});
    }
    return rows;
}

INSTANTIATE_TEST_SUITE_P(Levels, PassphraseChangeOnFullDiskTest, ::testing::ValuesIn(fullDiskRows()),
                         [](const ::testing::TestParamInfo<FullDiskRow>& caseInfo) {
                             // The size is part of the name because a step occurs in several rows
                             // and names must be unique: "rekey_export_room100".
                             std::string name = std::string(caseInfo.param.step) + "_room" +
                                                std::to_string(caseInfo.param.room);
                             for (char& c : name)
                                 if (c == '.')
                                     c = '_';
                             return name;
                         });

// An interrupted rollback at start is finished by the next start.
class RollbackCrashTest : public SessionTest, public ::testing::WithParamInterface<const char*> {};

// Uses three starts: the first is cut off during the change, the second during its rollback, and
// the third, inside the final check, must complete the rollback and open everything with the old
// passphrase.
TEST_P(RollbackCrashTest, NextStartFinishesIt) {
    EncryptionSession& session = setUpFolder();
    crashAt("change.reopen");
    failureText(session.changePassphrase(kNew, std::nullopt));
    // Set before the next start, since the rollback runs as part of it.
    crashAt(GetParam());
    scope_.reset();
    start();
    clearFaults();
    EXPECT_EQ(passphraseThatOpensEverything(), kOld);
}

INSTANTIATE_TEST_SUITE_P(Steps, RollbackCrashTest,
                         ::testing::Values("rollback.header", "rollback.settings", "rollback.database",
                                           "rollback.cleanup"),
                         [](const ::testing::TestParamInfo<const char*>& caseInfo) {
                             std::string name = caseInfo.param;
                             // Each step name has exactly one dot, which must be there: without it
                             // find() returns npos and replace() throws.
                             name.replace(name.find('.'), 1, "_");
                             return name;
                         });

// The folder has a good remembered key, so a late decision that was still applied would show as an
// unlocked session.
TEST_F(SessionTest, TimedOutDecisionIsDroppedWhenItFinishesLate) {
    setUpFolder(true);
    scope_.reset();
    Gate gate;
    // The waiting decision refers to the gate, a local of this test. It is opened and the events
    // are drained before the test ends, so that nothing waits on it afterwards.
    encryption_session_testing::setDecisionPause([&gate] { return passThrough(&gate); });
    encryption_session_testing::setStartupTimeLimit(std::chrono::milliseconds(20));
    EncryptionSession& session = start();
    ASSERT_EQ(session.value().phase, EncryptionPhase::loadError);
    EXPECT_EQ(session.value().loadError,
              QStringLiteral("Opening the database timed out. The directory may be unavailable or the database may be "
                             "locked by another process."));
    gate.open();
    drainEvents();
    EXPECT_EQ(session.value().phase, EncryptionPhase::loadError);
    EXPECT_FALSE(ActiveMasterKey::isUnlocked());
}

TEST_F(SessionTest, ReloadSupersedesARunningDecision) {
    setUpFolder(true);
    // Does by hand what start() does, because start() would wait for the loading phase to end
    // while the gate is still closed.
    scope_ = std::make_unique<platform::StateScope>();
    ActiveMasterKey::clear();
    Gate first;
    bool held = false;
    encryption_session_testing::setDecisionPause([&]() -> QCoro::Task<void> {
        // exchange() returns the old value: false for the first decision to get here, which then
        // waits, and true for later ones, which pass straight through.
        if (!std::exchange(held, true))
            co_await passThrough(&first);
    });
    EncryptionSession& session = encryptionSessionProvider.in(*scope_);
    auto reload = session.reload();
    // Opened before the reload is awaited, so the outdated decision finishes as well and has its
    // chance to disturb the result.
    first.open();
    settled(std::move(reload));
    drainEvents();
    EXPECT_EQ(session.value().phase, EncryptionPhase::unlocked);
    EXPECT_TRUE(ActiveMasterKey::isUnlocked());
}

// The trial open of a locked database gives up quickly instead of holding the interface thread.
TEST_F(SessionTest, LockedDatabaseEndsInLoadErrorAndKeepsRememberedKey) {
    setUpFolder(true);
    scope_.reset();
    // Copied while the slot is still filled, since start() empties it. The second connection needs
    // the key to read the encrypted file at all.
    const auto key = MasterKey::fromBytes(ActiveMasterKey::current()->bytes());
    auto holder = SqlConnection::open(path(QStringLiteral("idealoom.db")));
    applyRawKey(*holder, *key);
    holder->executeScript(QStringLiteral("BEGIN EXCLUSIVE"));
    EncryptionSession& session = start();
    EXPECT_EQ(session.value().phase, EncryptionPhase::loadError);
    // A locked file says nothing about whether the key fits, so the entry must stay, unlike after
    // a trial open that the key really failed.
    EXPECT_TRUE(storage->entries.contains(kRememberedEntry));
    holder->executeScript(QStringLiteral("ROLLBACK"));
}

// Locked while an import was saving: its transaction holds the file until the commit. The unlock
// waits for the import instead of giving up on a database it could not open.
TEST_F(SessionTest, UnlockDuringAnImportsSaveWaitsForItsCommit) {
    EncryptionSession& session = setUpFolder();
    auto importer = SqlConnection::open(path(QStringLiteral("idealoom.db")));
    // The importer gets its own copy of the key while the session is unlocked, because the lock on
    // the next line empties the slot.
    applyRawKey(*importer, *MasterKey::fromBytes(ActiveMasterKey::current()->bytes()));
    settled(session.lock());
    importer->executeScript(QStringLiteral("BEGIN EXCLUSIVE"));
    importActivity().set(ImportActivity{.stage = ImportActivity::Stage::saving, .fileName = "big.mm"});

    std::optional<UnlockStatus> status;
    // A named lambda and not a temporary: the coroutine reaches its captures through the lambda
    // object, which therefore has to live until the task has finished.
    const auto unlockAndKeep = [&]() -> QCoro::Task<void> {
        status = co_await session.unlock(kOld, std::nullopt, false);
    };
    auto unlocking = unlockAndKeep();
    // The slot is filled before the unlock is complete, so this marks the moment when the key is
    // accepted but the database is still held by the import. The phase must not have moved yet.
    ASSERT_TRUE(QTest::qWaitFor([] { return ActiveMasterKey::isUnlocked(); }, 10000));
    drainEvents();
    EXPECT_FALSE(status.has_value());
    EXPECT_EQ(session.value().phase, EncryptionPhase::needsUnlock);

    // The commit comes before the end of the import is announced, so the file is free by the time
    // the waiting unlock goes on.
    importer->executeScript(QStringLiteral("COMMIT"));
    importActivity().set(ImportActivity{});
    settled(std::move(unlocking));
    EXPECT_EQ(status, UnlockStatus::success);
    EXPECT_EQ(session.value().phase, EncryptionPhase::unlocked);
}

TEST_F(SessionTest, SwitchingFolderDecidesAgainThere) {
    setUpFolder();
    const QString other = QDir(folder).filePath(QStringLiteral("../elsewhere"));
    EncryptionSession& session = encryptionSessionProvider.in(*scope_);
    // Blanks around the path must be trimmed, but the path isn't otherwise changed: the stored
    // value is compared with the text that still contains "..".
    settled(session.switchDataDirectory(QStringLiteral("  ") + other + QStringLiteral(" ")));
    EXPECT_EQ(session.value().phase, EncryptionPhase::needsSetup);
    EXPECT_EQ(QSettings().value(QStringLiteral("data_dir")).toString(), other);
    // No directory means back to the default, here the folder set up above. The setting must be
    // removed and not stored as an empty value.
    settled(session.switchDataDirectory(std::nullopt));
    EXPECT_EQ(session.value().phase, EncryptionPhase::needsUnlock);
    EXPECT_FALSE(QSettings().contains(QStringLiteral("data_dir")));
}

// The child's half of ProcessKillTest: changes the passphrase in the folder it is given and ends
// the process on the spot at the named step, as a power cut would.
TEST_F(SessionTest, ChildChangesPassphraseUntilKilled) {
    const QString dir = qEnvironmentVariable("IDEALOOM_CRASH_DIR");
    // In an ordinary run of all tests the variable isn't set and the test is skipped.
    if (dir.isEmpty())
        GTEST_SKIP() << "runs only as the child process of ProcessKillTest";
    setDataDirectoryLookup([dir] { return dir; });
    const std::string step = qEnvironmentVariable("IDEALOOM_CRASH_STEP").toStdString();
    encryption_fault_testing::setHook([step](std::string_view at) {
        if (at == step)
            std::_Exit(70);
    });
    EncryptionSession& session = start();
    ASSERT_EQ(settled(session.unlock(kOld, std::nullopt, false)), UnlockStatus::success);
    settled(session.changePassphrase(kNew, std::nullopt));
    // Reached only if the change ran through without meeting the step; 71 keeps that apart from
    // the expected 70.
    std::_Exit(71);
}

struct KillRow {
    const char* step;
    QString expected;
};

class ProcessKillTest : public SessionTest, public ::testing::WithParamInterface<KillRow> {};

// Unlike the simulated crashes above, here a real process dies, so nothing it still held in memory
// can help the next start.
TEST_P(ProcessKillTest, NextStartOpensEverythingUnderOneKey) {
    setUpFolder();
    // The parent lets go of the database and the key before the child works on the same folder.
    scope_.reset();
    ActiveMasterKey::clear();
    QProcess child;
    QProcessEnvironment environment = ::testing::childTestEnvironment();
    environment.insert(QStringLiteral("IDEALOOM_CRASH_DIR"), folder);
    environment.insert(QStringLiteral("IDEALOOM_CRASH_STEP"), QString::fromLatin1(GetParam().step));
    child.setProcessEnvironment(environment);
    // Runs this same test program again, limited to the one test that plays the child.
    child.start(QCoreApplication::applicationFilePath(),
                {QStringLiteral("--gtest_filter=SessionTest.ChildChangesPassphraseUntilKilled")});
    ASSERT_TRUE(child.waitForFinished(120000));
    // A skipped child would exit with 0 and a completed change with 71; in both cases the kill
    // never happened and the check below would mean nothing.
    ASSERT_EQ(child.exitCode(), 70) << child.readAllStandardOutput().toStdString();
    EXPECT_EQ(passphraseThatOpensEverything(), GetParam().expected);
}

// Covers the steps from moving the old database aside onwards, with the same expectations as the
// simulated faults: the new passphrase holds only once the marker step is past.
INSTANTIATE_TEST_SUITE_P(Steps, ProcessKillTest,
                         ::testing::Values(KillRow{"rekey.moveOldAside", kOld}, KillRow{"rekey.moveNewIn", kOld},
                                           KillRow{"change.commitHeader", kOld}, KillRow{"change.writeSettings", kOld},
                                           KillRow{"change.reopen", kOld}, KillRow{"finalize.marker", kOld},
                                           KillRow{"finalize.backups", kNew}),
                         [](const ::testing::TestParamInfo<KillRow>& caseInfo) {
                             std::string name = caseInfo.param.step;
                             name.replace(name.find('.'), 1, "_");
                             return name;
                         });

// A crash at each step of the first set-up over a plaintext database, then a fresh start: the
// notes are either still plaintext (set-up is offered again) or encrypted under the passphrase.
class SetUpCrashTest : public SessionTest, public ::testing::WithParamInterface<const char*> {};

// Which of the two allowed states a step leads to isn't fixed; the phase after the restart selects
// the checks.
TEST_P(SetUpCrashTest, NotesSurviveUnderNoKeyOrThePassphrase) {
    makePlaintextDatabase();
    crashAt(GetParam());
    failureText(start().createPassphrase(kOld, std::nullopt, false));
    clearFaults();
    scope_.reset();
    EncryptionSession& session = start();
    if (session.value().phase == EncryptionPhase::needsSetup) {
        EXPECT_EQ(noteCount(nullptr), 3);
        EXPECT_FALSE(exists(QStringLiteral("crypto_header.json")));
        // Set-up must work again in the same folder, and another passphrase shows that the
        // interrupted one left no claim on it.
        settled(session.createPassphrase(kNew, std::nullopt, false));
        EXPECT_EQ(noteCount(ActiveMasterKey::current().get()), 3);
        return;
    }
    // An orphaned database would fail here: a crash must never leave encrypted notes without the
    // header that opens them.
    ASSERT_EQ(session.value().phase, EncryptionPhase::needsUnlock);
    ASSERT_EQ(settled(session.unlock(kOld, std::nullopt, false)), UnlockStatus::success);
    EXPECT_EQ(noteCount(ActiveMasterKey::current().get()), 3);
}

INSTANTIATE_TEST_SUITE_P(Steps, SetUpCrashTest,
                         ::testing::Values("encrypt.export", "encrypt.check", "encrypt.backupPlain",
                                           "encrypt.removeJournals", "encrypt.moveIn", "setup.commitHeader"),
                         [](const ::testing::TestParamInfo<const char*>& caseInfo) {
                             std::string name = caseInfo.param;
                             name.replace(name.find('.'), 1, "_");
                             return name;
                         });

}  // namespace
}  // namespace idealoom::testing
