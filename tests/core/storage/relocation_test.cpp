#include <unistd.h>
#include <QDirIterator>
#include <QJsonObject>

#include "core/storage/app_settings_file.h"
#include "core/storage/data_settings_notifier.h"
#include "core/storage/database_migration_service.h"
#include "core/storage/encryption_fixture.h"

namespace idealoom::testing {
namespace {

class RelocationTest : public EncryptionFixture {
public:
    using EncryptionFixture::folder;
    using EncryptionFixture::writeBytes;

protected:
    void SetUp() override {
        EncryptionFixture::SetUp();
        destination = QDir(folder).filePath(QStringLiteral("../moved ' here"));
        key = patternKey(7);
        // A copy: the slot destroys the key it gives up, and the test reads with its own.
        ActiveMasterKey::set(MasterKey::fromBytes(key->bytes()));
    }

public:
    // A complete encrypted data folder: database, key header and settings.
    void makeDataFolder() {
        makeEncryptedDatabase(*key);
        writeBytes(QStringLiteral("crypto_header.json"), "header bytes");
        settled(AppSettingsFile::write(QJsonObject{{QStringLiteral("theme_mode"), QStringLiteral("dark")}}));
        header = bytes(QStringLiteral("crypto_header.json"));
        settings = bytes(QStringLiteral("settings.enc"));
    }

protected:
    // Whether `where` holds the whole data set, readable under the key.
    bool holdsEverything(const QString& where) const {
        return noteCount(key.get(), where) == 3 && bytes(QStringLiteral("crypto_header.json"), where) == header &&
               bytes(QStringLiteral("settings.enc"), where) == settings;
    }

    QString destination;
    std::shared_ptr<MasterKey> key;
    QByteArray header;
    QByteArray settings;
};

TEST_F(RelocationTest, MovesEveryDataFileAndStoresTheChoice) {
    makeDataFolder();
    writeBytes(QStringLiteral("idealoom.db.plain.bak"), "backup stays");
    DataSettingsNotifier notifier;
    const MigrationResult result = settled(notifier.migrateAndUpdatePath(destination, folder));
    ASSERT_TRUE(result.success) << (result.error ? result.error->message().toStdString() : "");
    EXPECT_FALSE(result.switched);
    EXPECT_TRUE(holdsEverything(destination));
    EXPECT_FALSE(exists(QStringLiteral("idealoom.db")));
    EXPECT_FALSE(exists(QStringLiteral("crypto_header.json")));
    EXPECT_TRUE(exists(QStringLiteral("idealoom.db.plain.bak")));
    EXPECT_EQ(notifier.value(), destination);
    EXPECT_EQ(QSettings().value(QStringLiteral("data_dir")).toString(), destination);
    EXPECT_FALSE(QDir(QDir(destination).filePath(QStringLiteral(".idealoom-relocating"))).exists());
    EXPECT_TRUE(logText().contains(QStringLiteral("[migrate] database moved to ") + destination));
}

TEST_F(RelocationTest, CarriesTheRollbackJournal) {
    makeDataFolder();
    writeBytes(QStringLiteral("idealoom.db-journal"), QByteArray());
    const MigrationResult result = settled(DatabaseMigrationService::migrateDatabase(destination, folder));
    ASSERT_TRUE(result.success);
    EXPECT_FALSE(exists(QStringLiteral("idealoom.db-journal")));
    EXPECT_TRUE(holdsEverything(destination));
}

TEST_F(RelocationTest, FolderWithDatabaseIsSwitchedToWithoutCopying) {
    makeDataFolder();
    QDir().mkpath(destination);
    makeEncryptedDatabase(*key, destination);
    DataSettingsNotifier notifier;
    const MigrationResult result = settled(notifier.migrateAndUpdatePath(destination, folder));
    EXPECT_TRUE(result.success);
    EXPECT_TRUE(result.switched);
    EXPECT_TRUE(holdsEverything(folder));
    EXPECT_FALSE(QFile::exists(QDir(destination).filePath(QStringLiteral("crypto_header.json"))));
    EXPECT_EQ(notifier.value(), destination);
}

// A copy that does not open under the active key is never put in place, and the source stays.
TEST_F(RelocationTest, CopyThatFailsItsCheckDeletesNothing) {
    makeDataFolder();
    ActiveMasterKey::set(patternKey(8));
    const MigrationResult result = settled(DatabaseMigrationService::migrateDatabase(destination, folder));
    ASSERT_FALSE(result.success);
    EXPECT_EQ(result.error->code(), MigrationErrorCode::databaseCorruption);
    EXPECT_TRUE(holdsEverything(folder));
    EXPECT_FALSE(QFile::exists(QDir(destination).filePath(QStringLiteral("idealoom.db"))));
}

struct ValidationRow {
    const char* name;
    std::function<void(RelocationTest&, QString& source, QString& target)> prepare;
    MigrationErrorCode code;
    QString messageStart;
};

class RelocationValidationTest : public RelocationTest, public ::testing::WithParamInterface<ValidationRow> {};

TEST_P(RelocationValidationTest, FailsWithTypedErrorAndTouchesNothing) {
    if (std::string(GetParam().name) == "readOnlyDestination" && ::geteuid() == 0)
        GTEST_SKIP() << "folder permissions do not bind root";
    QString source = folder;
    QString target = destination;
    GetParam().prepare(*this, source, target);
    const QStringList before = QDir(folder).entryList(QDir::Files);
    const MigrationResult result = settled(DatabaseMigrationService::migrateDatabase(target, source));
    ASSERT_FALSE(result.success);
    EXPECT_EQ(result.error->code(), GetParam().code);
    EXPECT_TRUE(result.error->message().startsWith(GetParam().messageStart)) << result.error->message().toStdString();
    EXPECT_EQ(QDir(folder).entryList(QDir::Files), before);
    EXPECT_TRUE(logText().contains(QStringLiteral("[migrate] moving the database failed")));
}

INSTANTIATE_TEST_SUITE_P(
    Cases, RelocationValidationTest,
    ::testing::Values(
        ValidationRow{"missingSource", [](RelocationTest&, QString& s, QString&) { s += QStringLiteral("/nope"); },
                      MigrationErrorCode::permissionDenied, QStringLiteral("Source directory does not exist: ")},
        ValidationRow{"emptySource", [](RelocationTest&, QString&, QString&) {}, MigrationErrorCode::permissionDenied,
                      QStringLiteral("Cannot read source directory: ")},
        ValidationRow{"noDatabase",
                      [](RelocationTest& fixture, QString&, QString&) {
                          fixture.writeBytes(QStringLiteral("crypto_header.json"), "h");
                      },
                      MigrationErrorCode::unknown, QStringLiteral("Source database not found at ")},
        ValidationRow{"samePath", [](RelocationTest& fixture, QString&, QString& d) {
                          fixture.makeDataFolder();
                          d = fixture.folder;
                      },
                      MigrationErrorCode::unknown, QStringLiteral("Source and destination paths are identical")},
        ValidationRow{"readOnlyDestination",
                      [](RelocationTest& fixture, QString&, QString& d) {
                          fixture.makeDataFolder();
                          QDir().mkpath(d);
                          QFile(d).setPermissions(QFileDevice::ReadOwner | QFileDevice::ExeOwner);
                      },
                      MigrationErrorCode::permissionDenied, QStringLiteral("Cannot write to destination directory: ")}),
    [](const ::testing::TestParamInfo<ValidationRow>& caseInfo) { return std::string(caseInfo.param.name); });

TEST_F(RelocationTest, NoCurrentFolderFailsAndChangesNothing) {
    DataSettingsNotifier notifier;
    const MigrationResult result = settled(notifier.migrateAndUpdatePath(destination, QString()));
    ASSERT_FALSE(result.success);
    EXPECT_EQ(result.error->message(), QStringLiteral("No current data directory set"));
    EXPECT_FALSE(QSettings().contains(QStringLiteral("data_dir")));
}

// A crash at each step of a move, then a fresh start reading the stored choice: the folder it
// names holds every file, readable under the key.
class RelocationCrashTest : public RelocationTest, public ::testing::WithParamInterface<const char*> {};

TEST_P(RelocationCrashTest, StoredFolderHoldsEverything) {
    makeDataFolder();
    DataSettingsNotifier notifier;
    crashAt(GetParam());
    settled(notifier.migrateAndUpdatePath(destination, folder));
    clearFaults();
    const QString chosen = QSettings().value(QStringLiteral("data_dir")).toString();
    EXPECT_TRUE(holdsEverything(chosen.isEmpty() ? folder : chosen)) << chosen.toStdString();
    // A second attempt after the interruption completes the move.
    const MigrationResult retry = settled(notifier.migrateAndUpdatePath(destination, folder));
    if (chosen.isEmpty()) {
        ASSERT_TRUE(retry.success);
        EXPECT_TRUE(holdsEverything(destination));
    }
}

INSTANTIATE_TEST_SUITE_P(Steps, RelocationCrashTest,
                         ::testing::Values("relocate.copy:idealoom.db", "relocate.copy:crypto_header.json",
                                           "relocate.copy:settings.enc", "relocate.verify",
                                           "relocate.place:crypto_header.json", "relocate.place:idealoom.db",
                                           "relocate.beforeCleanup", "relocate.cleanup:idealoom.db",
                                           "relocate.cleanup:settings.enc"),
                         [](const ::testing::TestParamInfo<const char*>& caseInfo) {
                             std::string name = caseInfo.param;
                             for (char& c : name)
                                 if (c == '.' || c == ':')
                                     c = '_';
                             return name;
                         });

// Every entry of a folder, hidden ones and those of sub-folders included.
QStringList entriesIn(const QString& path) {
    QStringList names;
    QDirIterator it(path, QDir::AllEntries | QDir::NoDotAndDotDot | QDir::Hidden | QDir::System,
                    QDirIterator::Subdirectories);
    while (it.hasNext()) names.append(QDir(path).relativeFilePath(it.next()));
    names.sort();
    return names;
}

void writeIn(const QString& folder, const QString& name, const QByteArray& content) {
    QFile file(QDir(folder).filePath(name));
    ASSERT_TRUE(file.open(QIODevice::WriteOnly | QIODevice::Truncate));
    ASSERT_EQ(file.write(content), content.size());
}

struct LeftoverRow {
    const char* name;
    const char* step;  // where the move was interrupted, before the destination became the choice
};

void PrintTo(const LeftoverRow& row, std::ostream* out) {
    *out << row.step;
}

// A move interrupted at a step, then the start's clean-up in the folder still in use: the
// destination keeps nothing of the move (no copy with the old key header, no staging folder, no
// probe file, no record), and the folder in use keeps everything. (A move interrupted once the
// choice was stored is the kill tests' part: an injected fault there does not stop the move.)
class InterruptedMoveLeftoverTest : public RelocationTest,
                                    public ::testing::WithParamInterface<LeftoverRow> {};

TEST_P(InterruptedMoveLeftoverTest, TheNextStartClearsTheDestination) {
    makeDataFolder();
    DataSettingsNotifier notifier;
    crashAt(GetParam().step);
    settled(notifier.migrateAndUpdatePath(destination, folder));
    clearFaults();
    ASSERT_FALSE(QSettings().contains(QStringLiteral("data_dir")));
    ASSERT_FALSE(entriesIn(destination).isEmpty()) << "the interruption left something to clear";

    settled(DatabaseMigrationService::finishInterruptedMove(folder));
    EXPECT_EQ(entriesIn(destination), QStringList());
    EXPECT_TRUE(holdsEverything(folder));
    EXPECT_EQ(entriesIn(folder),
              QStringList({QStringLiteral("crypto_header.json"), QStringLiteral("idealoom.db"),
                           QStringLiteral("settings.enc")}));
}

INSTANTIATE_TEST_SUITE_P(
    Steps, InterruptedMoveLeftoverTest,
    ::testing::Values(LeftoverRow{"Probing", "relocate.probe"},
                      LeftoverRow{"StagingTheDatabase", "relocate.copy:idealoom.db"},
                      LeftoverRow{"StagingDone", "relocate.record"},
                      LeftoverRow{"PlacingTheHeader", "relocate.place:crypto_header.json"},
                      LeftoverRow{"PlacingTheDatabase", "relocate.place:idealoom.db"},
                      LeftoverRow{"PlacedChoiceNotStored", "relocate.beforeCleanup"}),
    [](const ::testing::TestParamInfo<LeftoverRow>& row) { return std::string(row.param.name); });

// A move interrupted between its last two steps (the old folder's files are gone, the new folder is
// in use): the next start, in the new folder, leaves no record of the move in either folder.
TEST_F(RelocationTest, AMoveInterruptedAtItsLastStepLeavesNoRecordAfterTheNextStart) {
    makeDataFolder();
    DataSettingsNotifier notifier;
    crashAt("relocate.finish");
    settled(notifier.migrateAndUpdatePath(destination, folder));
    clearFaults();
    ASSERT_EQ(QSettings().value(QStringLiteral("data_dir")).toString(), destination);

    settled(DatabaseMigrationService::finishInterruptedMove(destination));
    EXPECT_EQ(entriesIn(folder), QStringList());
    EXPECT_EQ(entriesIn(destination),
              QStringList({QStringLiteral("crypto_header.json"), QStringLiteral("idealoom.db"),
                           QStringLiteral("settings.enc")}));
    EXPECT_TRUE(holdsEverything(destination));
}

struct RefusedMoveRow {
    const char* name;
    bool destinationIsAFile;  // else the copy does not open under the active key
    MigrationErrorCode code;
};

void PrintTo(const RefusedMoveRow& row, std::ostream* out) {
    *out << row.name;
}

// A move refused after it began (the copy does not open, the destination cannot be made) clears at
// once what it left: no record in the folder in use, nothing at the destination.
class RefusedMoveTest : public RelocationTest, public ::testing::WithParamInterface<RefusedMoveRow> {};

TEST_P(RefusedMoveTest, LeavesNothingBehind) {
    makeDataFolder();
    if (GetParam().destinationIsAFile)
        writeIn(QFileInfo(destination).absolutePath(), QFileInfo(destination).fileName(), "a file");
    else
        ActiveMasterKey::set(patternKey(8));
    const QStringList destinationBefore = entriesIn(destination);
    const MigrationResult result = settled(DatabaseMigrationService::migrateDatabase(destination, folder));
    ASSERT_FALSE(result.success);
    EXPECT_EQ(result.error->code(), GetParam().code) << result.error->message().toStdString();
    EXPECT_EQ(entriesIn(folder),
              QStringList({QStringLiteral("crypto_header.json"), QStringLiteral("idealoom.db"),
                           QStringLiteral("settings.enc")}));
    EXPECT_EQ(entriesIn(destination), destinationBefore);
    EXPECT_TRUE(holdsEverything(folder));
}

INSTANTIATE_TEST_SUITE_P(
    Cases, RefusedMoveTest,
    ::testing::Values(RefusedMoveRow{"CopyDoesNotOpen", false, MigrationErrorCode::databaseCorruption},
                      RefusedMoveRow{"DestinationIsAFile", true, MigrationErrorCode::permissionDenied}),
    [](const ::testing::TestParamInfo<RefusedMoveRow>& row) { return std::string(row.param.name); });

// The copy at the destination goes only while it is a copy: a library of its own there, which the
// move would have switched to, is kept whatever the source's record says.
TEST_F(RelocationTest, ALibraryOfItsOwnAtTheDestinationIsKept) {
    makeDataFolder();
    DataSettingsNotifier notifier;
    crashAt("relocate.place:idealoom.db");
    settled(notifier.migrateAndUpdatePath(destination, folder));
    clearFaults();
    // The user made the destination a library of its own since (its record of the move is gone).
    for (const QString& name : entriesIn(destination)) {
        if (name.startsWith(u'.'))
            QFile::remove(QDir(destination).filePath(name));
    }
    writeIn(destination, QStringLiteral("idealoom.db"), "a library of its own");
    settled(DatabaseMigrationService::finishInterruptedMove(folder));
    EXPECT_EQ(bytes(QStringLiteral("idealoom.db"), destination), "a library of its own");
    EXPECT_TRUE(holdsEverything(folder));
}

// A probe left by an interrupted check is removed by the next one, which leaves none of its own.
TEST_F(RelocationTest, ProbeFilesDoNotPileUp) {
    makeDataFolder();
    ASSERT_TRUE(QDir().mkpath(destination));
    writeIn(destination, QStringLiteral(".migration_test_1700000000000"), "test");
    writeIn(destination, QStringLiteral(".migration_test_notes"), "not a probe");
    DataSettingsNotifier notifier;
    const MigrationResult result = settled(notifier.migrateAndUpdatePath(destination, folder));
    ASSERT_TRUE(result.success) << (result.error ? result.error->message().toStdString() : "");
    EXPECT_EQ(entriesIn(destination),
              QStringList({QStringLiteral(".migration_test_notes"), QStringLiteral("crypto_header.json"),
                           QStringLiteral("idealoom.db"), QStringLiteral("settings.enc")}));
    EXPECT_EQ(entriesIn(folder), QStringList());
}

TEST_F(RelocationTest, SavingEmptyChoiceRemovesThePreference) {
    DataSettingsNotifier notifier;
    notifier.save(destination);
    EXPECT_EQ(QSettings().value(QStringLiteral("data_dir")).toString(), destination);
    notifier.reset();
    EXPECT_FALSE(QSettings().contains(QStringLiteral("data_dir")));
    EXPECT_EQ(notifier.value(), QString());
    EXPECT_EQ(DataSettingsNotifier().value(), QString());
}

}  // namespace
}  // namespace idealoom::testing
