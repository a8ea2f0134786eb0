/*
 * Checks how the application database is keyed, opened, refused and closed, using real files on
 * disk. Most tests build a database object, run a statement through one of its stores and compare
 * the failure text; opening is lazy, so the first statement opens the file. The active master key
 * is shared static state, so what it holds at that moment decides the outcome. Later tests cover
 * the library's cipher check, the data folder and its access rights, and the holder that hands
 * out, replaces and closes database objects.
 */
#include <gtest/gtest.h>
#include <sqlcipher/sqlite3.h>
#include <sys/stat.h>
#include <QDir>
#include <QSettings>

#include "core/crypto/state_error.h"
#include "core/fs/data_directory.h"
#include "core/storage/database_error.h"
#include "core/storage/database_fixture.h"
#include "core/storage/database_holder.h"
#include "core/storage/database_schema.h"
#include "core/storage/embedding_store.h"
#include "core/storage/map_store.h"
#include "core/storage/sql_cipher_unavailable_exception.h"
#include "platform/state/state_scope.h"

namespace idealoom::testing {
namespace {

// Compared for full equality with the failure text, so a change to the wording of the opening code
// has to be repeated here.
const QString lockedText = QStringLiteral("Database opened while locked: no master key in the session");

using DatabaseKeyingTest = DatabaseTest;

TEST_F(DatabaseKeyingTest, NewFileIsEncryptedAndOpensWithItsKeyOnly) {
    EXPECT_FALSE(QFile::exists(filePath())) << "building the database object opens nothing";
    EXPECT_EQ(valueOf(db->maps().all()).size(), 0u);
    db->closeNow();

    // A plain SQLite file starts with 16 known bytes, the 15 characters below plus a zero byte. An
    // encrypted file must not show them.
    const QByteArray head = fileHead(16);
    ASSERT_EQ(head.size(), 16);
    EXPECT_FALSE(head.startsWith("SQLite format 3"));

    EXPECT_EQ(openRaw()->select(QStringLiteral("PRAGMA user_version")).front().at(0).toInteger(),
              DatabaseSchema::version);
    // Applying a wrong key raises no error by itself in SQLCipher. The failure appears when a page
    // is first read, so the SELECT on sqlite_master is what makes the test meaningful.
    EXPECT_THROW(openRaw(keyOf(2))->select(QStringLiteral("SELECT COUNT(*) FROM sqlite_master")),
                 DatabaseError);
    // Opening without a key succeeds because SQLite reads nothing yet; that is why the open stays
    // outside EXPECT_THROW.
    auto unkeyed = SqlConnection::open(filePath());
    EXPECT_THROW(unkeyed->select(QStringLiteral("SELECT COUNT(*) FROM sqlite_master")), DatabaseError);
}

TEST_F(DatabaseKeyingTest, KeyIsTheRawKeyInLowerCaseHexWithLeadingZeros) {
    // keyOf(1) holds bytes 0x01, 0x08, 0x0f: a byte below 16 must keep its leading zero.
    complete(db->embeddings().clearAll());
    db->closeNow();
    QString hex;
    // Rebuilds the hex form independently of the production code. Byte i is 1 + 7i, so the text
    // begins 01080f; width 2 with fill '0' keeps the zero of 01, and the cast to unsigned makes
    // arg format a number, not a character.
    for (std::size_t i = 0; i < MasterKey::kLength; ++i)
        hex += QStringLiteral("%1").arg(static_cast<unsigned>(static_cast<unsigned char>(1 + i * 7)), 2, 16,
                                        QChar(u'0'));
    auto connection = SqlConnection::open(filePath());
    // The x'...' form hands SQLCipher the key bytes directly. A plain quoted string would be taken
    // as a passphrase and run through key derivation, giving a different key.
    connection->executeScript(QStringLiteral("PRAGMA key = \"x'%1'\"").arg(hex));
    EXPECT_EQ(connection->select(QStringLiteral("PRAGMA user_version")).front().at(0).toInteger(),
              DatabaseSchema::version);
}

TEST_F(DatabaseKeyingTest, WrongKeyFailsAtTheOpeningCheckAndTheFailureStays) {
    complete(db->embeddings().clearAll());
    // Drops the fixture's object after it has created the file, so the next object meets an
    // existing file encrypted under keyOf(1).
    db.reset();

    ActiveMasterKey::set(keyOf(9));
    auto wrong = makeDatabase();
    const QString first = failureOf(wrong->maps().all());
    EXPECT_TRUE(first.contains(QStringLiteral("not a database"))) << first.toStdString();

    // The right key is active again, yet the same text comes back: the object remembers its failed
    // opening. Recovery needs a new object, unlike the locked case in the next test.
    ActiveMasterKey::set(keyOf(1));
    EXPECT_EQ(failureOf(wrong->maps().all()), first)
        << "the same object keeps failing, even with the right key now";
    EXPECT_EQ(valueOf(makeDatabase()->maps().all()).size(), 0u)
        << "a new database object opens with the right key";
}

TEST_F(DatabaseKeyingTest, LockedOpeningFailsUntilAKeyIsThereAndIsNotSticky) {
    ActiveMasterKey::clear();
    EXPECT_EQ(failureOf(db->maps().all()), lockedText);
    EXPECT_FALSE(db->isOpen());

    // The destroyed key is still set as the active one, so the opening has to look at the state of
    // the key and not just at its presence.
    const auto destroyed = keyOf(1);
    ActiveMasterKey::set(destroyed);
    destroyed->destroy();
    EXPECT_EQ(failureOf(db->maps().all()), lockedText) << "a destroyed key counts as no key";

    ActiveMasterKey::set(keyOf(1));
    // An empty QString from failureOf means the statement succeeded.
    EXPECT_EQ(failureOf(db->maps().all()), QString()) << "the next statement tries the opening again";
    EXPECT_TRUE(db->isOpen());
}

TEST_F(DatabaseKeyingTest, LibraryWithoutEncryptionIsRefusedBeforeAnyPageIsWritten) {
    int checks = 0;
    auto plain = makeDatabase({.verifyEncryption = [&](SqlConnection&) {
        ++checks;
        requireCipherVersion(CipherVersionAnswer{.hasRow = false});
    }});
    const QString expected = QStringLiteral("SqlCipherUnavailableException: ") +
                             SqlCipherUnavailableException::plainLibraryMessage();
    EXPECT_EQ(failureOf(plain->maps().all()), expected);
    EXPECT_EQ(failureOf(plain->maps().all()), expected);
    EXPECT_EQ(checks, 2) << "not sticky: every statement tries again";
    // QFileInfo reports size 0 for a missing file as well, so this holds whether the file was left
    // empty or not created.
    EXPECT_EQ(QFileInfo(filePath()).size(), 0) << "nothing was written";
}

struct CipherAnswerCase {
    // Becomes the test name suffix, so it must be unique and made of letters, digits or
    // underscores.
    const char* name;
    CipherVersionAnswer answer;
    bool passes;
};

class CipherVersionCheckTest : public ::testing::TestWithParam<CipherAnswerCase> {};

TEST_P(CipherVersionCheckTest, OnlyANonBlankVersionPasses) {
    const CipherAnswerCase& row = GetParam();
    if (row.passes)
        EXPECT_NO_THROW(requireCipherVersion(row.answer));
    else
        EXPECT_THROW(requireCipherVersion(row.answer), SqlCipherUnavailableException);
}

// A missing row, a row without a value, blank text and a refusal are kept apart because each
// reaches the check by a different field. The accepted version has spaces around it, so padding
// must not cause a rejection.
INSTANTIATE_TEST_SUITE_P(
    Answers, CipherVersionCheckTest,
    ::testing::Values(
        CipherAnswerCase{"NoRow", {.hasRow = false}, false},
        CipherAnswerCase{"NullValue", {.hasRow = true}, false},
        CipherAnswerCase{"Blank", {.hasRow = true, .firstValue = QStringLiteral(" \t ")}, false},
        CipherAnswerCase{"Refused", {.refusal = QStringLiteral("no such pragma")}, false},
        CipherAnswerCase{"Version", {.hasRow = true, .firstValue = QStringLiteral(" 3.4.1 ")}, true}),
    [](const ::testing::TestParamInfo<CipherAnswerCase>& caseInfo) { return std::string(caseInfo.param.name); });

TEST(SqlCipherLibraryTest, LinkedLibraryIsSqlCipherOnSqlite3152) {
    EXPECT_STREQ(sqlite3_libversion(), "3.15.2");
    EXPECT_TRUE(QCoro::waitFor(isSqlCipherAvailable()));
    auto memory = SqlConnection::openInMemory();
    EXPECT_NO_THROW(assertSqlCipherActive(*memory));
}

// The counter covers the whole process, so it must be 1 even if an earlier test has already
// configured the loader.
TEST(SqlCipherLibraryTest, LoaderIsConfiguredOncePerProcess) {
    QCoro::waitFor(configureSqlCipher());
    QCoro::waitFor(configureSqlCipher());
    EXPECT_EQ(sql_cipher_internal::loaderConfigurationsForTests(), 1);
}

TEST_F(DatabaseKeyingTest, FailureToFindTheFolderStaysWithTheDatabaseObject) {
    int lookups = 0;
    // The return type is spelled out because a body that just throws would be deduced as void. The
    // counter shows that the second statement repeats the stored failure without a new lookup.
    auto broken = makeDatabase({.dataDirectory = [&]() -> QString {
        ++lookups;
        throw std::runtime_error("preferences unreadable");
    }});
    EXPECT_EQ(failureOf(broken->maps().all()), QStringLiteral("preferences unreadable"));
    EXPECT_EQ(failureOf(broken->maps().all()), QStringLiteral("preferences unreadable"));
    EXPECT_EQ(lookups, 1);
}

TEST_F(DatabaseKeyingTest, ClosedDatabaseAnswersWithAStateError) {
    // No statement has run yet, so this closes a database that was not opened; later statements
    // must still be refused.
    complete(db->close());
    EXPECT_EQ(failureOf(db->maps().all()), QStringLiteral("Database used after it was closed"));
}

class DataDirectoryPreferenceTest : public ::testing::Test {
protected:
    // The preference outlives a test, so it is removed here; otherwise a later test would be
    // pointed at a temporary folder that no longer exists.
    void TearDown() override {
        QSettings().remove(QStringLiteral("data_dir"));
        setDataDirectoryLookup({});
    }
    QTemporaryDir folder;
};

TEST_F(DataDirectoryPreferenceTest, MissingFolderIsMadeWithItsParentsAtTheFirstStatement) {
    const QString nested = folder.filePath(QStringLiteral("a/b/c"));
    QSettings().setValue(QStringLiteral("data_dir"), nested);
    ActiveMasterKey::set(keyOf(1));
    AppDatabase database;
    EXPECT_FALSE(QDir(nested).exists());
    EXPECT_EQ(valueOf(database.maps().all()).size(), 0u);
    EXPECT_TRUE(QFile::exists(nested + QStringLiteral("/idealoom.db")));
    database.closeNow();
    ActiveMasterKey::clear();
}

// Returns the permission bits alone, without the file type. A path that cannot be examined gives
// -1, which matches no expected mode, so a missing file fails the comparison.
int modeOf(const QString& path) {
    struct stat info {};
    return ::stat(QFile::encodeName(path).constData(), &info) == 0 ? static_cast<int>(info.st_mode & 0777) : -1;
}

// The database, its journal and a data folder the program makes are the owner's alone; a folder
// the user picked that already exists keeps its rights.
TEST_F(DataDirectoryPreferenceTest, TheDataFolderAndDatabaseAreTheOwnersAlone) {
    const QString made = folder.filePath(QStringLiteral("made/here"));
    QSettings().setValue(QStringLiteral("data_dir"), made);
    ActiveMasterKey::set(keyOf(1));
    AppDatabase database;
    EXPECT_EQ(valueOf(database.maps().all()).size(), 0u);
    EXPECT_EQ(modeOf(made), 0700);
    EXPECT_EQ(modeOf(made + QStringLiteral("/idealoom.db")), 0600);
    database.closeNow();

    auto raw = SqlConnection::open(made + QStringLiteral("/idealoom.db"));
    applyRawKey(*raw, *ActiveMasterKey::current());
    // The rollback journal exists while a write transaction is open, so its rights are checked
    // between BEGIN and ROLLBACK. The rollback also discards the scratch table.
    raw->executeScript(QStringLiteral("BEGIN; CREATE TABLE scratch(a); INSERT INTO scratch VALUES (1);"));
    EXPECT_EQ(modeOf(made + QStringLiteral("/idealoom.db-journal")), 0600);
    raw->executeScript(QStringLiteral("ROLLBACK;"));
    raw.reset();

    // A file an earlier build left readable by everyone is tightened when it is opened.
    ::chmod(QFile::encodeName(made + QStringLiteral("/idealoom.db")).constData(), 0644);
    // No key and no statement are needed: opening the connection is enough to tighten the rights
    // from 0644 to 0600.
    SqlConnection::open(made + QStringLiteral("/idealoom.db")).reset();
    EXPECT_EQ(modeOf(made + QStringLiteral("/idealoom.db")), 0600);

    const QString picked = folder.filePath(QStringLiteral("picked"));
    ASSERT_TRUE(QDir().mkpath(picked));
    ::chmod(QFile::encodeName(picked).constData(), 0755);
    QSettings().setValue(QStringLiteral("data_dir"), picked);
    EXPECT_EQ(dataDirectoryNow(), picked);
    EXPECT_EQ(modeOf(picked), 0755);
    ActiveMasterKey::clear();
}

class DatabaseHolderTest : public DatabaseTest {
protected:
    // As a member of the derived class, the holder is destroyed before the DatabaseTest members
    // its callback relies on.
    DatabaseHolder holder{[this] { return std::shared_ptr<AppDatabase>(makeDatabase()); }};
};

TEST_F(DatabaseHolderTest, ReadingWhileLockedBuildsADatabaseWhoseFirstStatementFails) {
    ActiveMasterKey::clear();
    std::shared_ptr<AppDatabase> database;
    // Handing out a database while locked must not throw; the error is left to the first
    // statement.
    ASSERT_NO_THROW(database = holder.database());
    EXPECT_EQ(failureOf(database->maps().all()), lockedText);
}

TEST_F(DatabaseHolderTest, InvalidationClosesTheOldDatabaseAndTheNextReadBuildsANewOne) {
    int changes = 0;
    auto watch = holder.watchChanges(nullptr, [&] { ++changes; });
    const std::shared_ptr<AppDatabase> first = holder.database();
    EXPECT_EQ(holder.database(), first);
    complete(first->embeddings().clearAll());

    // The local pointer keeps the first object alive, so isClosed shows that the holder closed it
    // explicitly and did not merely drop its reference. The count of 1 also shows that the earlier
    // reads announced no change.
    holder.invalidate();
    EXPECT_EQ(changes, 1);
    EXPECT_TRUE(first->isClosed());
    EXPECT_EQ(failureOf(first->maps().all()), QStringLiteral("Database used after it was closed"));
    const std::shared_ptr<AppDatabase> second = holder.database();
    EXPECT_NE(second, first);
    EXPECT_EQ(failureOf(second->maps().all()), QString());
}

TEST_F(DatabaseHolderTest, DisposalClosesTheHeldDatabase) {
    const std::shared_ptr<AppDatabase> held = holder.database();
    holder.dispose();
    EXPECT_TRUE(held->isClosed());
}

TEST(DatabaseProviderTest, ProgramScopeHoldsOneDatabaseHolder) {
    platform::StateScope scope;
    DatabaseHolder& holder = databaseProvider.in(scope);
    EXPECT_EQ(&databaseProvider.in(scope), &holder);
    // Obtaining the holder builds no database; that waits until the first call to database().
    EXPECT_FALSE(holder.holdsDatabase());
    EXPECT_EQ(holder.disposePolicy(), platform::DisposePolicy::keepAlive);
}

}  // namespace
}  // namespace idealoom::testing
