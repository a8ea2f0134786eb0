/*
 * Exercises the connection, statement and value types directly on a keyed temporary database. Each
 * test starts from a new file with one empty table, so row counts and the fixed ids hold whatever
 * order the tests run in. The tests go from values stored and read back, through prepared
 * statements and the cache that reuses them by SQL text, to nested transactions, with the change
 * notices they send, and the tables a delete reaches. The cache and the transaction depth are
 * state held by the connection, so several tests check them between steps.
 */
#include <gtest/gtest.h>

#include <limits>

#include "core/storage/database_error.h"
#include "core/storage/database_fixture.h"

namespace idealoom::testing {
namespace {

// The typed layer on a real encrypted file of its own, without the database object above it.
class SqlConnectionTest : public ::testing::Test {
protected:
    // The key has to be applied after opening and before the first statement that touches the
    // file, since the table must be created under it. A failed assertion here keeps the test body
    // from running.
    void SetUp() override {
        ASSERT_TRUE(folder.isValid());
        connection = SqlConnection::open(folder.filePath(QStringLiteral("layer.db")));
        applyRawKey(*connection, *keyOf(3));
        // Column v has no declared type, so SQLite converts nothing on insert and a value keeps
        // the kind it was bound with. The primary key on id is what makes a second 'a' fail.
        connection->executeScript(QStringLiteral("CREATE TABLE t (id TEXT PRIMARY KEY, v)"));
    }

    // COUNT(*) yields one row even for an empty table, so front() is valid here.
    qint64 rows() {
        return connection->select(QStringLiteral("SELECT COUNT(*) FROM t")).front().at(0).toInteger();
    }

    // Declared before the connection so that it is destroyed after it: the database is closed
    // before its folder is removed.
    QTemporaryDir folder;
    std::unique_ptr<SqlConnection> connection;
};

struct ValueCase {
    const char* name;
    SqlValue value;
    // Stated apart from the value, so the kind read back is checked against a fixed expectation
    // and not against the value's own kind.
    SqlValue::Kind storedKind;
};

class SqlValueRoundTripTest : public SqlConnectionTest, public ::testing::WithParamInterface<ValueCase> {};

// Every case gets a fixture of its own, so the fixed id 'a' never collides.
TEST_P(SqlValueRoundTripTest, ValueComesBackInItsKind) {
    const ValueCase& row = GetParam();
    connection->execute(QStringLiteral("INSERT INTO t VALUES ('a', ?)"), {row.value});
    const SqlValue back = connection->select(QStringLiteral("SELECT v FROM t")).front().at(0);
    EXPECT_EQ(back.kind(), row.storedKind);
    EXPECT_EQ(back, row.value);
}

// The cases sit where a conversion would show. The largest qint64 has no exact double, while
// -0.125 has one, so comparing it for equality is sound. A default QString or QByteArray must come
// back as empty text or blob, not as NULL. The blob's length is passed explicitly because its
// first byte is zero.
INSTANTIATE_TEST_SUITE_P(
    Kinds, SqlValueRoundTripTest,
    ::testing::Values(
        ValueCase{"Null", SqlValue(), SqlValue::Kind::null},
        ValueCase{"LargestInteger", SqlValue(std::numeric_limits<qint64>::max()), SqlValue::Kind::integer},
        ValueCase{"NegativeInteger", SqlValue(qint64{-42}), SqlValue::Kind::integer},
        ValueCase{"Real", SqlValue(-0.125), SqlValue::Kind::real},
        ValueCase{"NonAsciiText", SqlValue(QStringLiteral("Grüße → 日本")), SqlValue::Kind::text},
        ValueCase{"EmptyText", SqlValue(QString()), SqlValue::Kind::text},
        ValueCase{"BlobWithZeros", SqlValue(QByteArray("\x00\xff\x00", 3)), SqlValue::Kind::blob},
        ValueCase{"EmptyBlobIsNoNull", SqlValue(QByteArray()), SqlValue::Kind::blob}),
    [](const ::testing::TestParamInfo<ValueCase>& caseInfo) { return std::string(caseInfo.param.name); });

TEST(SqlValueTest, ReadersConvertBetweenKindsLikeTheStorageRules) {
    EXPECT_EQ(SqlValue(3.99).toInteger(), 3);
    // Conversion cuts toward zero; rounding down would give -4.
    EXPECT_EQ(SqlValue(-3.99).toInteger(), -3);
    EXPECT_EQ(SqlValue(QStringLiteral(" 17 ")).toInteger(), 17);
    // Text without a leading number reads as 0 and does not throw.
    EXPECT_EQ(SqlValue(QStringLiteral("x")).toInteger(), 0);
    EXPECT_EQ(SqlValue(qint64{12}).toText(), QStringLiteral("12"));
    // 0x141 & 0xff is 0x41, so one byte remains.
    EXPECT_EQ(SqlValue(QString(QChar(0x141))).toBlob(), QByteArray("\x41")) << "low 8 bits of the code";
    EXPECT_EQ(SqlValue(QByteArray("\x01\x02", 2)).debugText(), QStringLiteral("[1, 2]"));
}

TEST_F(SqlConnectionTest, StatementsAreTypedAndRejectBadSqlWithTheLibrarysError) {
    SqlStatement insert = connection->prepare(QStringLiteral("INSERT INTO t VALUES (?, ?)"));
    // Parameters are numbered from 1, but result columns from 0.
    insert.bindText(1, QStringLiteral("a"));
    insert.bindReal(2, 2.5);
    EXPECT_EQ(insert.run(), 1);

    SqlStatement select = connection->prepare(QStringLiteral("SELECT id, v, NULL AS nothing FROM t"));
    ASSERT_TRUE(select.step());
    EXPECT_EQ(select.columnName(2), QStringLiteral("nothing"));
    EXPECT_EQ(select.text(0), QStringLiteral("a"));
    EXPECT_EQ(select.real(1), 2.5);
    EXPECT_TRUE(select.isNull(2));
    EXPECT_FALSE(select.step());

    try {
        connection->execute(QStringLiteral("INSERT INTO t VALUES ('a', 1)"));
        FAIL() << "a second row with the same key";
    } catch (const DatabaseError& error) {
        // The low byte holds SQLite's primary code. An extended code such as 1555, for a primary
        // key conflict, also gives 19 under the mask.
        EXPECT_EQ(error.code() & 0xff, 19) << "SQLITE_CONSTRAINT";
    }
    EXPECT_THROW(connection->prepare(QStringLiteral("SELEKT 1")), DatabaseError);
}

TEST_F(SqlConnectionTest, CachedStatementInUseIsNotResetUnderItsReader) {
    for (const char* id : {"a", "b", "c"})
        connection->execute(QStringLiteral("INSERT INTO t VALUES (?, 1)"), {QString::fromLatin1(id)});
    const QString sql = QStringLiteral("SELECT id FROM t ORDER BY id");
    SqlStatement outer = connection->prepare(sql);
    ASSERT_TRUE(outer.step());
    // Sharing one statement would rewind the outer reader, and its next step would give 'a' again,
    // not 'b'.
    EXPECT_EQ(connection->select(sql).size(), 3u) << "the same text while the first is still stepping";
    ASSERT_TRUE(outer.step());
    EXPECT_EQ(outer.text(0), QStringLiteral("b"));
}

// A statement reused from the cache gives what a fresh one gives, with its earlier bindings gone.
TEST_F(SqlConnectionTest, CachedStatementIsReusedAndGivesWhatAFreshOneGives) {
    for (const char* id : {"a", "b", "c"})
        connection->execute(QStringLiteral("INSERT INTO t VALUES (?, ?)"),
                            {QString::fromLatin1(id), SqlValue(qint64{7})});
    const QString sql = QStringLiteral("SELECT id, v FROM t WHERE id >= ? ORDER BY id");
    // Taken after the inserts, so that their cached statement does not count towards the
    // difference.
    const qsizetype before = connection->cachedStatementCount();
    const auto first = connection->select(sql, {QStringLiteral("b")});
    // The second run binds 'a' where the first bound 'b', so a leftover binding would return two
    // rows and not three.
    const auto again = connection->select(sql, {QStringLiteral("a")});
    EXPECT_EQ(connection->cachedStatementCount(), before + 1) << "one prepared statement for the text";
    ASSERT_EQ(first.size(), 2u);
    ASSERT_EQ(again.size(), 3u);
    EXPECT_EQ(first.front().at(0).toText(), QStringLiteral("b"));
    EXPECT_EQ(again.front().at(0).toText(), QStringLiteral("a"));

    SqlStatement fresh = connection->prepareOnce(sql);
    fresh.bindText(1, QStringLiteral("a"));
    std::vector<QString> freshIds;
    while (fresh.step()) freshIds.push_back(fresh.text(0));
    std::vector<QString> cachedIds;
    for (const SqlRow& row : again) cachedIds.push_back(row.at(0).toText());
    EXPECT_EQ(cachedIds, freshIds);

    // Unbound, the reused statement compares with NULL: no binding of the last use survives.
    EXPECT_TRUE(connection->select(sql).empty());
}

TEST_F(SqlConnectionTest, StatementCacheIsEmptiedByKeyingAndByClosing) {
    connection->select(QStringLiteral("SELECT COUNT(*) FROM t"));
    connection->select(QStringLiteral("SELECT id FROM t"));
    // Makes sure there is something to empty, or the zero below would prove nothing.
    ASSERT_GE(connection->cachedStatementCount(), 2);

    // The same key as in SetUp, so the file stays readable afterwards.
    applyRawKey(*connection, *keyOf(3));
    EXPECT_EQ(connection->cachedStatementCount(), 0) << "nothing prepared before a key outlives it";
    EXPECT_EQ(rows(), 0) << "and the connection goes on working";

    // A statement still stepping is left to its reader and goes with the connection.
    connection->execute(QStringLiteral("INSERT INTO t VALUES ('a', 1), ('b', 2)"));
    SqlStatement reading = connection->prepare(QStringLiteral("SELECT id FROM t ORDER BY id"));
    ASSERT_TRUE(reading.step());
    connection->clearStatementCache();
    ASSERT_TRUE(reading.step());
    EXPECT_EQ(reading.text(0), QStringLiteral("b"));
    // Gives up the reader's statement before the connection is closed.
    reading = SqlStatement(nullptr, nullptr, false);

    connection->close();
    EXPECT_EQ(connection->cachedStatementCount(), 0);
    EXPECT_THROW(connection->prepare(QStringLiteral("SELECT 1")), DatabaseError);
}

TEST_F(SqlConnectionTest, NestedTransactionRollsBackOnlyItsOwnPartAndTellsNothingOfIt) {
    connection->setDeleteCascades({});
    TableUpdates told;
    connection->addTableUpdateListener([&](const TableUpdates& updates) { told += updates; });
    connection->transaction([&] {
        connection->execute(QStringLiteral("INSERT INTO t VALUES ('kept', 1)"));
        connection->noteWrite(QStringLiteral("t"), UpdateKind::insert);
        // The inner exception is caught inside the outer body, so the outer transaction goes on
        // and commits 'kept' with its insert notice, while 'dropped' and the update notice vanish.
        EXPECT_THROW(connection->transaction([&] {
            connection->execute(QStringLiteral("INSERT INTO t VALUES ('dropped', 1)"));
            connection->noteWrite(QStringLiteral("t"), UpdateKind::update);
            throw std::runtime_error("inner failure");
        }),
                     std::runtime_error);
        EXPECT_TRUE(told.isEmpty()) << "nothing is told before the outer commit";
    });
    EXPECT_EQ(rows(), 1);
    EXPECT_EQ(told, (TableUpdates{{QStringLiteral("t"), UpdateKind::insert}}));
    EXPECT_EQ(connection->transactionDepth(), 0);

    EXPECT_THROW(connection->transaction([&] {
        connection->execute(QStringLiteral("DELETE FROM t"));
        throw std::runtime_error("outer failure");
    }),
                 std::runtime_error);
    EXPECT_EQ(rows(), 1);
}

TEST_F(SqlConnectionTest, DeleteReachFollowsCascadesTransitivelyEachTableOnce) {
    connection->setDeleteCascades(
        {{QStringLiteral("maps"), {QStringLiteral("sheets"), QStringLiteral("nodes")}},
         {QStringLiteral("sheets"), {QStringLiteral("nodes"), QStringLiteral("edges")}},
         {QStringLiteral("nodes"), {QStringLiteral("chats")}}});
    // Tables come level by level: maps gives sheets and nodes, sheets adds edges, nodes adds
    // chats. Nodes is reached twice but listed once.
    EXPECT_EQ(connection->deleteReach(QStringLiteral("maps")),
              (QStringList{"maps", "sheets", "nodes", "edges", "chats"}));
    // A table without cascades reaches only itself.
    EXPECT_EQ(connection->deleteReach(QStringLiteral("edges")), QStringList{QStringLiteral("edges")});
}

}  // namespace
}  // namespace idealoom::testing
