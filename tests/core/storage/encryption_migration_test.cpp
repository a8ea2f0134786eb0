/*
 * Checks EncryptionMigration on real files in the fixture's temporary folder, judging by the bytes
 * on disk and by whether idealoom.db opens under a given key. The first encryption takes its key
 * from the active slot and leaves the old file as a .plain.bak. A change of key is handed both
 * keys and leaves .rot.bak copies, which finalizeRotation deletes and rollbackRotationIfPending
 * puts back. The slot is shared by the whole process, and the fixture empties it around each test,
 * so a test that needs an active key sets it first.
 */
#include "core/storage/encryption_migration.h"

#include <QJsonObject>

#include "core/storage/app_settings_file.h"
#include "core/storage/encryption_fixture.h"

namespace idealoom::testing {
namespace {

class EncryptionMigrationTest : public EncryptionFixture {};

TEST_F(EncryptionMigrationTest, TellsPlaintextFromEncrypted) {
    EXPECT_FALSE(settled(EncryptionMigration::plaintextDatabaseExists()));
    EXPECT_FALSE(settled(EncryptionMigration::encryptedDatabaseExists()));
    // Ten digits are no database at all, yet they count as encrypted, and no key is active here.
    // The answer means only that a file is there and is not plaintext SQLite, not that some key
    // opens it.
    writeBytes(QStringLiteral("idealoom.db"), "0123456789");
    EXPECT_FALSE(settled(EncryptionMigration::plaintextDatabaseExists()));
    EXPECT_TRUE(settled(EncryptionMigration::encryptedDatabaseExists()));
    // SQLite would open the ten bytes already under this name instead of creating a new database,
    // so they have to go first.
    QFile::remove(path(QStringLiteral("idealoom.db")));
    makePlaintextDatabase();
    EXPECT_TRUE(settled(EncryptionMigration::plaintextDatabaseExists()));
}

// The data folder's name holds a single quote: the path reaches ATTACH as a bound parameter.
TEST_F(EncryptionMigrationTest, FirstEncryptionKeepsByteIdenticalBackup) {
    // Without the quote in the folder name the test would still pass but no longer show that such
    // a path works.
    ASSERT_TRUE(folder.contains(u'\''));
    makePlaintextDatabase();
    const QByteArray plain = bytes(QStringLiteral("idealoom.db"));
    const auto key = patternKey(3);
    ActiveMasterKey::set(key);
    bool swappedAfterCheck = false;
    const auto backup = settled(EncryptionMigration::runIfNeeded([&]() -> QCoro::Task<void> {
        // Both names must exist while the callback runs: the encrypted copy is already written and
        // the plaintext has not been moved yet. The swap has to wait for this task to finish.
        swappedAfterCheck = exists(QStringLiteral("idealoom.db.enc.tmp")) && exists(QStringLiteral("idealoom.db"));
        co_return;
    }));
    ASSERT_TRUE(backup);
    EXPECT_EQ(*backup, path(QStringLiteral("idealoom.db.plain.bak")));
    EXPECT_TRUE(swappedAfterCheck);
    EXPECT_EQ(bytes(QStringLiteral("idealoom.db.plain.bak")), plain);
    EXPECT_EQ(noteCount(key.get()), 3);
    // A count of -1 means the file did not open. Three notes under the key, and -1 both without a
    // key and under patternKey(4), together show that the file is encrypted and under exactly this
    // key.
    EXPECT_EQ(noteCount(nullptr), -1);
    EXPECT_EQ(noteCount(patternKey(4).get()), -1);
    // SQLite finds its side files by the database's name, so one left from the plaintext file
    // would be taken as belonging to the encrypted one.
    for (const char* left : {"idealoom.db.enc.tmp", "idealoom.db-wal", "idealoom.db-shm", "idealoom.db-journal"})
        EXPECT_FALSE(exists(QString::fromLatin1(left))) << left;
    EXPECT_TRUE(settled(EncryptionMigration::hasBackup()));
    settled(EncryptionMigration::deleteBackup());
    EXPECT_FALSE(settled(EncryptionMigration::hasBackup()));
}

TEST_F(EncryptionMigrationTest, FirstEncryptionLeavesMissingOrEncryptedAlone) {
    const auto key = patternKey(3);
    ActiveMasterKey::set(key);
    bool called = false;
    auto beforeSwap = [&]() -> QCoro::Task<void> {
        called = true;
        co_return;
    };
    // With no idealoom.db there is nothing to encrypt: the result is empty, and the callback stays
    // uncalled in this case and the next.
    EXPECT_FALSE(settled(EncryptionMigration::runIfNeeded(beforeSwap)));
    makeEncryptedDatabase(*key);
    // Bytes are compared because a note count would miss a needless second encryption: it would
    // still be 3 under the same key.
    const QByteArray encrypted = bytes(QStringLiteral("idealoom.db"));
    EXPECT_FALSE(settled(EncryptionMigration::runIfNeeded(beforeSwap)));
    EXPECT_FALSE(called);
    EXPECT_EQ(bytes(QStringLiteral("idealoom.db")), encrypted);
}

TEST_F(EncryptionMigrationTest, FirstEncryptionNeedsAnActiveKey) {
    makePlaintextDatabase();
    EXPECT_EQ(failureText(EncryptionMigration::runIfNeeded()),
              QStringLiteral("Encryption migration requires an unlocked master key"));
    EXPECT_EQ(noteCount(nullptr), 3);
}

TEST_F(EncryptionMigrationTest, FailedFirstEncryptionLeavesPlaintextUntouched) {
    makePlaintextDatabase();
    const QByteArray plain = bytes(QStringLiteral("idealoom.db"));
    ActiveMasterKey::set(patternKey(3));
    // Only this step throws, so whatever follows the error runs normally. The missing backup shows
    // that the plaintext was not yet moved aside at this point.
    failAt("encrypt.check");
    EXPECT_FALSE(failureText(EncryptionMigration::runIfNeeded()).isEmpty());
    EXPECT_EQ(bytes(QStringLiteral("idealoom.db")), plain);
    EXPECT_FALSE(exists(QStringLiteral("idealoom.db.plain.bak")));
}

TEST_F(EncryptionMigrationTest, TrialOpenWithAnotherKeyAnswersFalseAndLogs) {
    makeEncryptedDatabase(*patternKey(5));
    // No key is active yet, and the answer is a plain false rather than an exception.
    EXPECT_FALSE(settled(EncryptionMigration::canOpenWithActiveKey()));
    ActiveMasterKey::set(patternKey(6));
    EXPECT_FALSE(settled(EncryptionMigration::canOpenWithActiveKey()));
    // Only the fixed start of the message is compared, up to the bracket that opens the varying
    // part.
    EXPECT_TRUE(logText().contains(QStringLiteral("encryption: active key cannot open database (")));
    ActiveMasterKey::set(patternKey(5));
    EXPECT_TRUE(settled(EncryptionMigration::canOpenWithActiveKey()));
}

TEST_F(EncryptionMigrationTest, RekeyingKeepsBackupsUntilFinalised) {
    const auto oldKey = patternKey(5);
    const auto newKey = patternKey(6);
    makeEncryptedDatabase(*oldKey);
    writeBytes(QStringLiteral("crypto_header.json"), "old header");
    ActiveMasterKey::set(patternKey(5));
    settled(AppSettingsFile::write(QJsonObject{{QStringLiteral("theme_mode"), QStringLiteral("dark")}}));
    // Taken before the key change, since the backup must hold the settings as they were under the
    // old key.
    const QByteArray settings = bytes(QStringLiteral("settings.enc"));

    const QString marker = settled(EncryptionMigration::reencryptDatabase(*newKey, *oldKey));
    // The returned path is the database's own backup, and its presence is what marks a change as
    // pending.
    EXPECT_EQ(marker, path(QStringLiteral("idealoom.db.rot.bak")));
    EXPECT_EQ(noteCount(newKey.get()), 3);
    EXPECT_EQ(bytes(QStringLiteral("crypto_header.json.rot.bak")), "old header");
    EXPECT_EQ(bytes(QStringLiteral("settings.enc.rot.bak")), settings);

    settled(EncryptionMigration::finalizeRotation());
    for (const char* gone : {"idealoom.db.rot.bak", "crypto_header.json.rot.bak", "settings.enc.rot.bak"})
        EXPECT_FALSE(exists(QString::fromLatin1(gone))) << gone;
    EXPECT_EQ(noteCount(newKey.get()), 3);
}

TEST_F(EncryptionMigrationTest, RollbackRestoresDatabaseHeaderAndSettings) {
    const auto oldKey = patternKey(5);
    const auto newKey = patternKey(6);
    makeEncryptedDatabase(*oldKey);
    writeBytes(QStringLiteral("crypto_header.json"), "old header");
    // These are plain words, not real encrypted settings, and no key is active: the key change and
    // the rollback both have to carry the file as bytes.
    writeBytes(QStringLiteral("settings.enc"), "old settings");
    settled(EncryptionMigration::reencryptDatabase(*newKey, *oldKey));
    writeBytes(QStringLiteral("crypto_header.json"), "new header");
    writeBytes(QStringLiteral("settings.enc"), "new settings");

    settled(EncryptionMigration::rollbackRotationIfPending());
    EXPECT_EQ(noteCount(oldKey.get()), 3);
    EXPECT_EQ(bytes(QStringLiteral("crypto_header.json")), "old header");
    EXPECT_EQ(bytes(QStringLiteral("settings.enc")), "old settings");
    for (const char* gone : {"idealoom.db.rot.bak", "crypto_header.json.rot.bak", "settings.enc.rot.bak"})
        EXPECT_FALSE(exists(QString::fromLatin1(gone))) << gone;
}

TEST_F(EncryptionMigrationTest, RollbackWithOnlyDatabaseBackupKeepsHeader) {
    const auto oldKey = patternKey(5);
    makeEncryptedDatabase(*oldKey);
    // Builds by hand a change that has a database backup but none for the header. The rollback
    // must bring the database back and leave the header alone, not delete it for want of a backup.
    ASSERT_TRUE(QFile::rename(path(QStringLiteral("idealoom.db")), path(QStringLiteral("idealoom.db.rot.bak"))));
    makeEncryptedDatabase(*patternKey(6));
    writeBytes(QStringLiteral("crypto_header.json"), "current header");
    settled(EncryptionMigration::rollbackRotationIfPending());
    EXPECT_EQ(noteCount(oldKey.get()), 3);
    EXPECT_EQ(bytes(QStringLiteral("crypto_header.json")), "current header");
}

// A change killed while the copy under the new key was being exported leaves the copy and its
// rollback journal; the start's clean-up removes both, whether the change got as far as moving the
// old database aside or not.
class InterruptedExportLeftoverTest : public EncryptionMigrationTest,
                                      public ::testing::WithParamInterface<bool> {};

TEST_P(InterruptedExportLeftoverTest, TheStartRemovesTheCopyAndItsJournal) {
    const auto oldKey = patternKey(5);
    makeEncryptedDatabase(*oldKey);
    writeBytes(QStringLiteral("crypto_header.json"), "header");
    if (GetParam()) {
        // A copy, not a rename, so idealoom.db opens under the old key in both cases and the final
        // count is 3 either way.
        ASSERT_TRUE(
            QFile::copy(path(QStringLiteral("idealoom.db")), path(QStringLiteral("idealoom.db.rot.bak"))));
    }
    writeBytes(QStringLiteral("idealoom.db.rekey.tmp"), "half a copy");
    writeBytes(QStringLiteral("idealoom.db.rekey.tmp-journal"), "its journal");
    settled(EncryptionMigration::rollbackRotationIfPending());
    for (const char* gone :
         {"idealoom.db.rekey.tmp", "idealoom.db.rekey.tmp-journal", "idealoom.db.rot.bak"}) {
        EXPECT_FALSE(exists(QString::fromLatin1(gone))) << gone;
    }
    EXPECT_EQ(noteCount(oldKey.get()), 3);
    EXPECT_EQ(bytes(QStringLiteral("crypto_header.json")), "header");
}

INSTANTIATE_TEST_SUITE_P(RotationMarker, InterruptedExportLeftoverTest, ::testing::Bool(),
                         [](const ::testing::TestParamInfo<bool>& row) {
                             return std::string(row.param ? "OldDatabaseAside" : "BeforeTheSwap");
                         });

TEST_F(EncryptionMigrationTest, RekeyingRefusesWhileAnEarlierChangeIsPending) {
    const auto oldKey = patternKey(5);
    makeEncryptedDatabase(*oldKey);
    // The file's presence alone blocks a new change, whatever it holds. Overwriting it could
    // destroy the last copy from before the earlier change.
    writeBytes(QStringLiteral("idealoom.db.rot.bak"), "earlier backup");
    EXPECT_TRUE(failureText(EncryptionMigration::reencryptDatabase(*patternKey(6), *oldKey)).contains("pending"));
    EXPECT_EQ(bytes(QStringLiteral("idealoom.db.rot.bak")), "earlier backup");
    EXPECT_EQ(noteCount(oldKey.get()), 3);
}

TEST_F(EncryptionMigrationTest, DeletingDatabaseFilesKeepsHeader) {
    makeEncryptedDatabase(*patternKey(5));
    for (const char* name : {"idealoom.db-wal", "idealoom.db-shm", "idealoom.db-journal", "settings.enc",
                             "settings.json", "crypto_header.json"})
        writeBytes(QString::fromLatin1(name), "x");
    settled(EncryptionMigration::deleteDatabaseFiles());
    for (const char* gone : {"idealoom.db", "idealoom.db-wal", "idealoom.db-shm", "idealoom.db-journal",
                             "settings.enc", "settings.json"})
        EXPECT_FALSE(exists(QString::fromLatin1(gone))) << gone;
    // The header is not part of the database files and outlives their deletion.
    EXPECT_TRUE(exists(QStringLiteral("crypto_header.json")));
}

}  // namespace
}  // namespace idealoom::testing
