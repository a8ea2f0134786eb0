/*
 * Checks how node rows are stored, read back and queued for later writing, against a real
 * database. The first tests cover direct writes: partial records, batches that hold or fail as a
 * whole, reads in slices and change notifications. The later ones queue positions or writes, turn
 * the event loop so that slices are written inside one open transaction, and compare two views:
 * reads through the store, which give queued values at once, and reads past it, which give
 * committed values alone. Order matters in those tests, since a write or a caller's own SQL
 * statement first brings the queue to its end.
 */
#include <gtest/gtest.h>

#include <QElapsedTimer>
#include <QSet>
#include <QTimer>
#include <functional>
#include <limits>

#include "core/models/mind_map.h"
#include "core/models/model_samples_fixture.h"
#include "core/storage/contribution_store.h"
#include "core/storage/database_fixture.h"
#include "core/storage/embedding_store.h"
#include "core/storage/map_store.h"
#include "core/storage/write_failure.h"
#include "platform/state/state_scope.h"

namespace idealoom::testing {
namespace {

using samples::at;

// Gives values to the columns an insert cannot do without and leaves the others absent, so the
// table's defaults or the stored values apply to them. Both stamps are 1000, which lets later
// checks spot a touched row by comparing modified_at with 1000.
NodesCompanion plainNode(const QString& id, const QString& mapId = QStringLiteral("m1")) {
    NodesCompanion record;
    record.id = id;
    record.mapId = mapId;
    record.sheetId = QStringLiteral("s1");
    record.createdAt = LocalDateTime::fromSecsSinceEpoch(1000);
    record.modifiedAt = LocalDateTime::fromSecsSinceEpoch(1000);
    return record;
}

using NodeStoreTest = DatabaseTest;

TEST_F(NodeStoreTest, InvalidRecordInABatchWritesNothing) {
    complete(db->embeddings().clearAll());
    NodesCompanion broken = plainNode(QStringLiteral("n9"));
    // Absent differs from NULL: the record says nothing about the column, and the insert check
    // names it in its error.
    broken.createdAt = ColumnValue<LocalDateTime>::absent();
    // The valid n8 stands before the broken record, so a count of zero shows that a good row is
    // not kept when a later one in the batch is refused.
    const QString error = failureOf(db->nodes().upsertAll({plainNode(QStringLiteral("n8")), broken}));
    EXPECT_TRUE(error.contains(QStringLiteral("createdAt: This value was required"))) << error.toStdString();
    EXPECT_EQ(count(QStringLiteral("nodes")), 0);
}

TEST_F(NodeStoreTest, InsertOrUpdateKeepsTheColumnsItWasNotGiven) {
    NodesCompanion first = plainNode(QStringLiteral("n1"));
    first.noteHtml = std::optional<QString>(QStringLiteral("<p>kept</p>"));
    first.embedding = std::optional<QByteArray>(QByteArray(8, '\x01'));
    complete(db->nodes().upsert(first));

    // Every insert-or-update carries the required columns (it may turn into an insert).
    NodesCompanion second = plainNode(QStringLiteral("n1"));
    // Differs from the 1000 that plainNode sets, so the check below can tell that a required
    // column given again is overwritten and not merely demanded.
    second.createdAt = LocalDateTime::fromSecsSinceEpoch(2000);
    second.nodeText = QStringLiteral("Changed");
    // Assigning nullopt makes the column present with NULL. The second record does not mention
    // noteHtml or embedding at all, and those two must survive.
    second.detailHtml = std::nullopt;
    complete(db->nodes().upsert(second));

    const DbNode row = nodeRow(QStringLiteral("n1"));
    EXPECT_EQ(row.nodeText, QStringLiteral("Changed"));
    EXPECT_EQ(row.noteHtml, QStringLiteral("<p>kept</p>"));
    EXPECT_EQ(row.embedding, QByteArray(8, '\x01'));
    EXPECT_FALSE(row.detailHtml.has_value());
    EXPECT_EQ(row.createdAt, LocalDateTime::fromSecsSinceEpoch(2000));
    EXPECT_EQ(count(QStringLiteral("nodes")), 1);

    // An update record given id alone fails the insert check: a new row would lack its required values.
    NodesCompanion idOnly;
    idOnly.id = QStringLiteral("n1");
    EXPECT_FALSE(failureOf(db->nodes().upsert(idOnly)).isEmpty());
}

TEST_F(NodeStoreTest, MinimalNodeRowTakesTheDeclaredDefaults) {
    complete(db->nodes().upsert(plainNode(QStringLiteral("n1"))));
    const DbNode row = nodeRow(QStringLiteral("n1"));
    EXPECT_EQ(row.nodeText, QString());
    EXPECT_FALSE(row.collapsed);
    EXPECT_EQ(row.positionSide, QStringLiteral("bottomOrRight"));
    EXPECT_EQ(row.nodeType, QStringLiteral("normal"));
    EXPECT_FALSE(row.styleJson.has_value());
    EXPECT_FALSE(row.embedding.has_value());

    SheetsCompanion sheet;
    sheet.id = QStringLiteral("s1");
    sheet.mapId = QStringLiteral("m1");
    sheet.title = QStringLiteral("Main");
    sheet.rootNodeId = QStringLiteral("n1");
    complete(db->maps().save(MindMap(
        {.id = "m0", .createdAt = at("2024-01-01T00:00:00"), .modifiedAt = at("2024-01-01T00:00:00")})));
    // Raw SQL that leaves out display_order, so the 0 expected below can come only from the
    // default declared in the table, not from a value filled in by a record type.
    valueOf(db->customStatement(QStringLiteral(
        "INSERT INTO sheets (id, map_id, title, root_node_id) VALUES ('s9', 'm1', 't', 'n1')")));
    EXPECT_EQ(valueOf(db->maps().sheetsOf(QStringLiteral("m1"))).front().displayOrder, 0);
    // SQLite evaluates a CHECK for each row it changes, so this needs the row n1 stored above; on
    // an empty table the UPDATE would succeed without testing anything.
    EXPECT_FALSE(failureOf(db->customStatement(QStringLiteral("UPDATE nodes SET collapsed = 2"))).isEmpty())
        << "the CHECK refuses 2";
}

TEST_F(NodeStoreTest, DeleteNodeRemovesThatRowAlone) {
    complete(db->nodes().upsert(plainNode(QStringLiteral("parent"))));
    NodesCompanion child = plainNode(QStringLiteral("child"));
    child.parentId = std::optional<QString>(QStringLiteral("parent"));
    complete(db->nodes().upsert(child));
    // The INSERT names no columns, so its values follow the column order of ai_contributions; a
    // column added to that table or moved in it breaks this statement.
    valueOf(db->customStatement(QStringLiteral(
        "INSERT INTO ai_contributions VALUES ('c1', 'parent', 'm1', 'child_node', 'qwen', 1, 'x')")));

    complete(db->nodes().remove(QStringLiteral("parent")));
    EXPECT_EQ(count(QStringLiteral("nodes")), 1);
    // Removal does not cascade: the child keeps a parentId that now points at no row, and the
    // contribution recorded for the parent stays as well. Callers that want a whole subtree gone
    // have to remove its other rows themselves.
    EXPECT_EQ(nodeRow(QStringLiteral("child")).parentId, QStringLiteral("parent"));
    EXPECT_TRUE(valueOf(db->contributions().nodeHasAny(QStringLiteral("parent"))));
}

// The walk over the nodes table in slices: each slice at most the asked number of rows, gaps in
// the rowids skipped, every row met once; the rows come without their embedding, and the map
// loader's read likewise.
TEST_F(NodeStoreTest, SlicesOfTheNodesTableCoverEveryRowOnceWithoutEmbeddings) {
    std::vector<NodesCompanion> records;
    for (int i = 0; i < 23; ++i) {
        NodesCompanion record = plainNode(QStringLiteral("n%1").arg(i));
        record.embedding = std::optional<QByteArray>(QByteArray(1536, '\x03'));
        records.push_back(record);
    }
    complete(db->nodes().upsertAll(records));
    // Six of the 23 rows go, which leaves 17. The gap n3 to n7 is five rows wide, wider than a
    // slice of four, so a walk that merely added 4 to the last rowid would meet an empty range
    // here.
    valueOf(db->customStatement(
        QStringLiteral("DELETE FROM nodes WHERE id IN ('n3', 'n4', 'n5', 'n6', 'n7', 'n20')")));

    QStringList seen;
    // The lower bound is exclusive and the upper one inclusive: each slice's end becomes the next
    // slice's start without repeating a row. Starting at the smallest 64-bit value leaves out no
    // rowid a table would normally hold.
    qint64 after = std::numeric_limits<qint64>::min();
    int slices = 0;
    // sliceEnd gives the last rowid of the next slice, or nothing once no row lies beyond the
    // given one, which is what ends the walk.
    while (const std::optional<qint64> end = valueOf(db->nodes().sliceEnd(after, 4))) {
        // An end that did not move forward would make this loop run forever, so the test stops at
        // once.
        ASSERT_GT(*end, after);
        const std::vector<DbNode> rows = valueOf(db->nodes().inRowRange(after, *end));
        EXPECT_LE(rows.size(), 4u);
        for (const DbNode& row : rows) {
            seen.append(row.id);
            EXPECT_FALSE(row.embedding.has_value());
        }
        after = *end;
        // A second guard against an endless walk: 17 rows in slices of four need at least five
        // rounds, so 30 leaves ample room.
        ASSERT_LT(++slices, 30);
    }
    EXPECT_EQ(seen.size(), 17);
    // The list and the set must both hold 17 ids. A row met twice would lengthen the list alone,
    // and a row missed would shorten both.
    EXPECT_EQ(QSet<QString>(seen.begin(), seen.end()).size(), 17);
    EXPECT_FALSE(valueOf(db->nodes().sliceEnd(after, 4)).has_value());

    const std::vector<DbNode> loaded = valueOf(db->nodes().ofMapWithoutEmbeddings(QStringLiteral("m1")));
    ASSERT_EQ(loaded.size(), 17u);
    for (const DbNode& row : loaded) EXPECT_FALSE(row.embedding.has_value());
    EXPECT_EQ(valueOf(db->nodes().ofMap(QStringLiteral("m1"))).front().embedding, QByteArray(1536, '\x03'))
        << "the full read keeps them";
}

TEST_F(NodeStoreTest, NodePositionsSetBothCoordinatesAndNothingElse) {
    complete(db->nodes().upsertAll({plainNode(QStringLiteral("n1")), plainNode(QStringLiteral("n2"))}));
    // Covers three kinds of entry: both coordinates given, one absent, and an id without a row.
    // The last must be passed over without an insert, which the count of 2 below confirms.
    complete(db->nodes().storePositions({{QStringLiteral("n1"), {12.5, -3.0}},
                                         {QStringLiteral("n2"), {std::nullopt, 7.0}},
                                         {QStringLiteral("gone"), {1.0, 1.0}}}));
    const DbNode n1 = nodeRow(QStringLiteral("n1"));
    EXPECT_EQ(n1.positionX, 12.5);
    EXPECT_EQ(n1.positionY, -3.0);
    EXPECT_EQ(n1.modifiedAt, LocalDateTime::fromSecsSinceEpoch(1000)) << "no new stamp";
    const DbNode n2 = nodeRow(QStringLiteral("n2"));
    EXPECT_FALSE(n2.positionX.has_value()) << "an absent coordinate stores NULL";
    EXPECT_EQ(n2.positionY, 7.0);
    EXPECT_EQ(count(QStringLiteral("nodes")), 2);

    complete(db->nodes().storeComputedPositions({{QStringLiteral("n2"), {4.0, 5.0}}}));
    EXPECT_EQ(nodeRow(QStringLiteral("n2")).positionX, 4.0);

    // The database is closed first so that an empty error means something: a call that still tried
    // to run a statement would now be expected to report a failure.
    complete(db->close());
    EXPECT_EQ(failureOf(db->nodes().storePositions({})), QString()) << "an empty map runs no statement";
    EXPECT_EQ(failureOf(db->nodes().storeComputedPositions({})), QString());
    EXPECT_EQ(failureOf(db->nodes().upsertAll({})), QString());
}

// Whole-map reads alternate the direction in which they walk the table (so that a repeated read
// finds pages the last one left cached); siblings keep their stored order all the same.
TEST_F(NodeStoreTest, RepeatedMapReadsKeepTheStoredOrder) {
    // Deliberately neither ascending nor descending by id, so a read that sorted by id, or
    // returned rows in reverse, would not match.
    const QStringList stored{"n3", "n1", "n4", "n2"};
    std::vector<NodesCompanion> records;
    for (const QString& id : stored) records.push_back(plainNode(id));
    // A row of a second map in the same table, which the reads of m1 must leave out.
    records.push_back(plainNode(QStringLiteral("other"), QStringLiteral("m2")));
    complete(db->nodes().upsertAll(records));
    const auto ids = [](const std::vector<DbNode>& rows) {
        QStringList found;
        for (const DbNode& row : rows) found.append(row.id);
        return found;
    };
    for (int read = 0; read < 3; ++read) {
        EXPECT_EQ(ids(valueOf(db->nodes().ofMap(QStringLiteral("m1")))), stored) << "read " << read;
        EXPECT_EQ(ids(valueOf(db->nodes().ofMapWithoutEmbeddings(QStringLiteral("m1")))), stored)
            << "read " << read;
    }
}

// Each batch of updates changes one row per statement; a statement that fails on a later row
// (here a trigger that stops it the way a failed check does) leaves the rows before it unchanged too.
struct UpdateBatchCase {
    // Becomes the suffix of the test's name, so it has to be unique within the suite and made of
    // letters, digits or underscores, as GoogleTest requires.
    const char* name;
    // Takes the database as an argument because the cases are built before any fixture has opened
    // one. The test runs it twice, first to fail and then to succeed, so it must be repeatable.
    std::function<QCoro::Task<void>(AppDatabase&)> write;
};

class FailingUpdateBatchTest : public DatabaseTest, public ::testing::WithParamInterface<UpdateBatchCase> {};

TEST_P(FailingUpdateBatchTest, KeepsTheRowsBeforeTheFailureUnchanged) {
    complete(db->nodes().upsertAll({plainNode(QStringLiteral("n1")), plainNode(QStringLiteral("n2"))}));
    // RAISE(FAIL) stops the statement at n2 but, unlike ABORT, does not undo what that statement
    // had already changed. If n1 is unchanged afterwards, the batch itself has taken its work
    // back.
    valueOf(db->customStatement(
        QStringLiteral("CREATE TRIGGER refuse_n2 BEFORE UPDATE ON nodes WHEN OLD.id = 'n2' "
                       "BEGIN SELECT RAISE(FAIL, 'refused'); END")));
    EXPECT_TRUE(failureOf(GetParam().write(*db)).contains(QStringLiteral("refused")));
    // A row counts only while all of these columns still have their first values. Each case
    // changes at least one of them, so the same condition serves for all the cases: 2 means
    // nothing was changed, 0 means both rows were.
    EXPECT_EQ(count(QStringLiteral("nodes"),
                    QStringLiteral("node_text = '' AND position_x IS NULL AND embedding IS NULL AND "
                                   "modified_at = 1000")),
              2);
    valueOf(db->customStatement(QStringLiteral("DROP TRIGGER refuse_n2")));
    // The same write again without the trigger. Without this half, a write that never changed
    // anything would pass the check above.
    complete(GetParam().write(*db));
    EXPECT_EQ(count(QStringLiteral("nodes"), QStringLiteral("node_text = '' AND position_x IS NULL AND "
                                                            "embedding IS NULL AND modified_at = 1000")),
              0)
        << "both rows change once nothing refuses";
}

INSTANTIATE_TEST_SUITE_P(
    Batches, FailingUpdateBatchTest,
    ::testing::Values(
        UpdateBatchCase{"UpsertNodes",
                        [](AppDatabase& d) {
                            std::vector<NodesCompanion> records;
                            for (const QString id : {QStringLiteral("n1"), QStringLiteral("n2")}) {
                                NodesCompanion record = plainNode(id);
                                record.nodeText = QStringLiteral("renamed");
                                record.modifiedAt = LocalDateTime::fromSecsSinceEpoch(2000);
                                records.push_back(record);
                            }
                            return d.nodes().upsertAll(records);
                        }},
        UpdateBatchCase{"StoreComputedPositions",
                        [](AppDatabase& d) {
                            return d.nodes().storeComputedPositions(
                                {{QStringLiteral("n1"), {1.0, 2.0}}, {QStringLiteral("n2"), {3.0, 4.0}}});
                        }},
        UpdateBatchCase{"StoreMissingPositions",
                        [](AppDatabase& d) -> QCoro::Task<void> {
                            // This case is itself a coroutine, so positions lives in its frame and
                            // stays valid until the awaited task has ended.
                            const NodePositions positions{{QStringLiteral("n1"), {1.0, 2.0}},
                                                          {QStringLiteral("n2"), {3.0, 4.0}}};
                            auto storing = d.nodes().storeMissingPositions(positions);
                            co_await storing;
                        }},
        UpdateBatchCase{"UpdateNodeEmbeddings",
                        [](AppDatabase& d) {
                            return d.embeddings().storeAll({{QStringLiteral("n1"), QByteArray(8, '\x01')},
                                                            {QStringLiteral("n2"), QByteArray(8, '\x02')}});
                        }}),
    [](const ::testing::TestParamInfo<UpdateBatchCase>& caseInfo) {
        return std::string(caseInfo.param.name);
    });

TEST_F(NodeStoreTest, PresentNullClearsAColumnWhileAbsentLeavesIt) {
    NodesCompanion first = plainNode(QStringLiteral("n1"));
    first.noteHtml = std::optional<QString>(QStringLiteral("<p>a</p>"));
    first.link = std::optional<QString>(QStringLiteral("https://x"));
    complete(db->nodes().upsert(first));
    NodesCompanion second = plainNode(QStringLiteral("n1"));
    // A present NULL clears the note, while link is not set in this record and so keeps its value.
    second.noteHtml = std::nullopt;
    complete(db->nodes().upsert(second));
    const DbNode row = nodeRow(QStringLiteral("n1"));
    EXPECT_FALSE(row.noteHtml.has_value());
    EXPECT_EQ(row.link, QStringLiteral("https://x"));
}

TEST_F(NodeStoreTest, ChangeNotificationsWidenDeletesAndWaitForTheCommit) {
    complete(db->embeddings().clearAll());
    TableUpdates told;
    // Gathers what is told across calls; the test clears it between steps so that each comparison
    // sees the changes of one step.
    db->addTableUpdateListener([&](const TableUpdates& updates) { told += updates; });

    // A statement that only reads must tell nothing. This is checked along with the next step,
    // since the exact comparison there would fail on any extra entry.
    valueOf(db->customStatement(QStringLiteral("SELECT 1")));
    complete(db->nodes().upsert(plainNode(QStringLiteral("n1"))));
    EXPECT_EQ(told, (TableUpdates{{QStringLiteral("nodes"), UpdateKind::insert}}));
    told.clear();
    // The same record again: the id now exists, so the same call is told as an update instead of
    // an insert.
    complete(db->nodes().upsert(plainNode(QStringLiteral("n1"))));
    EXPECT_EQ(told, (TableUpdates{{QStringLiteral("nodes"), UpdateKind::update}}));
    told.clear();

    complete(db->nodes().remove(QStringLiteral("n1")));
    // Removing a node is also told as a delete on node_chat_messages, although this test never
    // stored a message, so listeners on that table must expect notices without a changed row.
    EXPECT_EQ(told, (TableUpdates{{QStringLiteral("nodes"), UpdateKind::delete_},
                                  {QStringLiteral("node_chat_messages"), UpdateKind::delete_}}));
    told.clear();

    NodesCompanion broken = plainNode(QStringLiteral("n3"));
    // Present but NULL, unlike an absent column. The valid n2 comes first in the batch, so a
    // notice sent row by row would show up in told.
    broken.sheetId = ColumnValue<QString>::sqlNull();
    EXPECT_FALSE(failureOf(db->nodes().upsertAll({plainNode(QStringLiteral("n2")), broken})).isEmpty());
    EXPECT_TRUE(told.isEmpty()) << "nothing is told of a rolled-back batch";
}

// Nodes n0 … n<count-1> of map m1 at (i, i), and positions that put each at (i + 1000, -i).
class QueuedPositionsTest : public NodeStoreTest {
protected:
    // Ids follow the index and the rows are stored in that order, so in a fresh table the first
    // row read is n0 and the last is n<count-1>; several tests rely on front() and back() for
    // this.
    void storeNodes(int count) {
        std::vector<NodesCompanion> records;
        for (int i = 0; i < count; ++i) {
            NodesCompanion record = plainNode(QStringLiteral("n%1").arg(i));
            record.positionX = std::optional<double>(i);
            record.positionY = std::optional<double>(i);
            records.push_back(record);
        }
        complete(db->nodes().upsertAll(records));
    }
    // For example n3 goes from (3, 3) to (1003, -3). Checks on n0 have to use x, because its y
    // becomes -0.0, which compares equal to the old 0.0.
    static NodePositions moved(int count) {
        NodePositions positions;
        for (int i = 0; i < count; ++i)
            positions.emplace_back(QStringLiteral("n%1").arg(i), NodePosition{i + 1000.0, -double(i)});
        return positions;
    }
    // Runs the event loop until the queue is written (at most 20 s); the number of timer ticks of
    // the loop meanwhile.
    int runUntilWritten() {
        int ticks = 0;
        QTimer ticker;
        QObject::connect(&ticker, &QTimer::timeout, [&] { ++ticks; });
        // A timer of interval 0 fires whenever the loop has dealt with its other events, so the
        // ticks show whether the loop kept turning or was held up by one long write.
        ticker.start(0);
        QElapsedTimer waited;
        waited.start();
        // The time limit turns a queue that is never finished into a failed check instead of a
        // test that hangs.
        while (db->nodes().hasQueuedPositions() && waited.elapsed() < 20000)
            QCoreApplication::processEvents(QEventLoop::AllEvents, 5);
        EXPECT_FALSE(db->nodes().hasQueuedPositions()) << "the queue was not written within 20 s";
        return ticks;
    }
    // Reads past the store, so it gives what is committed and not what is queued; it even works
    // after the database is closed. A NULL coordinate becomes nullopt.
    std::optional<double> storedX(const QString& id) const {
        const SqlValue x = scalar(QStringLiteral("SELECT position_x FROM nodes WHERE id = ?"), {id});
        return x.isNull() ? std::nullopt : std::optional<double>(x.toReal());
    }
};

// Rows read by rowid in a few statements: each found row with its own rowid, once, in rowid order,
// with the place queued for it; rowids without a row give nothing.
TEST_F(QueuedPositionsTest, RowsReadByRowidComeWithTheirRowidsAndQueuedPlaces) {
    constexpr int rows = 300;
    storeNodes(rows);
    // Filled before the deletion below, so it still holds the rowids of n5 and n200. Iterating a
    // QHash follows no particular order, which means the rowids are asked for unsorted and the
    // read has to bring them into order.
    QHash<qint64, QString> idOf;
    for (const SqlRow& row : valueOf(db->customSelect(QStringLiteral("SELECT rowid, id FROM nodes"))))
        idOf.insert(row.at(0).toInteger(), row.at(1).toText());
    ASSERT_EQ(idOf.size(), rows);
    valueOf(db->customStatement(QStringLiteral("DELETE FROM nodes WHERE id IN ('n5', 'n200')")));
    // Queued after the DELETE on purpose: a statement of the caller's own has the queue written
    // first, so the other order would leave nothing queued for the read to add. The entry for the
    // deleted n5 must not bring that row back.
    db->nodes().queuePositions(moved(10));
    std::vector<qint64> asked;
    for (auto it = idOf.cbegin(); it != idOf.cend(); ++it) asked.push_back(it.key());
    // One rowid asked for twice, which must still give its row once.
    asked.push_back(asked.front());
    // With rowids from 1 to 300, any of them plus 1000 lies beyond the last row, whichever key the
    // hash happens to give last.
    asked.push_back(idOf.keys().last() + 1000);

    const std::vector<std::pair<qint64, DbNode>> found = db->nodes().byRowidsWithoutEmbedding(asked);
    // 302 rowids are asked for: 300 stored ones, a repeat and one without a row. Taking off the
    // repeat, the unknown one and the two deleted rows leaves 298.
    ASSERT_EQ(found.size(), std::size_t(rows - 2));
    for (std::size_t i = 0; i < found.size(); ++i) {
        const auto& [rowid, row] = found[i];
        // Strictly greater than the one before, which checks ascending order and the absence of
        // repeats together; the first is compared with 0.
        EXPECT_GT(rowid, i > 0 ? found[i - 1].first : 0);
        EXPECT_EQ(row.id, idOf.value(rowid));
        EXPECT_NE(row.id, QStringLiteral("n5"));
        EXPECT_NE(row.id, QStringLiteral("n200"));
        // The digits after the n give back the index: n7 was queued and must read 1007, n12 was
        // not and must still read 12.
        const int n = row.id.mid(1).toInt();
        EXPECT_EQ(row.positionX, std::optional<double>(n < 10 ? n + 1000.0 : n)) << row.id.toStdString();
    }
    EXPECT_TRUE(db->nodes().hasQueuedPositions()) << "the read wrote the queue";
}

// Queued positions are what every read gives at once; another connection sees them only once the
// queue's one transaction commits, which happens while the event loop goes on.
TEST_F(QueuedPositionsTest, AreReadAtOnceAndCommittedTogetherWhileTheLoopRuns) {
    storeNodes(6000);
    db->nodes().queuePositions(moved(6000));
    EXPECT_TRUE(db->nodes().hasQueuedPositions());
    EXPECT_EQ(nodeRow(QStringLiteral("n5999")).positionX, 6999.0);
    EXPECT_EQ(valueOf(db->nodes().ofMapWithoutEmbeddings(QStringLiteral("m1"))).back().positionY, -5999.0);
    // A map opened meanwhile reads its rows in slices: they give the queue as well.
    std::vector<DbNode> sliced;
    // No upper bound is given, so this one slice runs to the end of the table and has to hold all
    // 6000 rows.
    complete(db->nodes().convertMapSlice(
        QStringLiteral("m1"), std::numeric_limits<qint64>::min(), std::nullopt,
        [](DbNode&& row) { return std::move(row); }, sliced));
    ASSERT_EQ(sliced.size(), 6000u);
    EXPECT_EQ(sliced.back().positionY, -5999.0);
    EXPECT_EQ(storedX(QStringLiteral("n5999")), 5999.0) << "nothing committed yet";

    // Slices write part of the queue inside the open transaction: still nothing committed.
    const auto end = valueOf(db->nodes().sliceEnd(std::numeric_limits<qint64>::min(), 10000));
    QElapsedTimer waited;
    waited.start();
    // Leaves the loop as soon as the count drops, that is after the first slice, while the
    // transaction is still open. The two assertions after it make sure the queue is partly
    // written, neither untouched nor finished.
    while (db->nodes().queuedPositionCount() == 6000 && waited.elapsed() < 20000)
        QCoreApplication::processEvents(QEventLoop::AllEvents, 5);
    ASSERT_GT(db->nodes().queuedPositionCount(), 0u) << "one slice wrote all of it; make the test larger";
    ASSERT_LT(db->nodes().queuedPositionCount(), 6000u);
    EXPECT_EQ(storedX(QStringLiteral("n0")), 0.0);
    EXPECT_EQ(storedX(QStringLiteral("n5999")), 5999.0);
    // Here some places are already in the open transaction and the others only in the queue; the
    // read must give the new ones in either case.
    const auto rows = valueOf(db->nodes().inRowRange(std::numeric_limits<qint64>::min(), end.value()));
    EXPECT_EQ(rows.front().positionX, 1000.0);

    EXPECT_GT(runUntilWritten(), 1) << "the loop ran between the slices";
    EXPECT_EQ(storedX(QStringLiteral("n0")), 1000.0);
    EXPECT_EQ(storedX(QStringLiteral("n5999")), 6999.0);
}

// A read between the slices joins their open transaction, but a write must not: a kill would take
// it along. It waits while the rest of the queue is written and committed, and is then committed
// on its own, after the positions.
TEST_F(QueuedPositionsTest, AWriteBetweenTheSlicesIsCommittedOnItsOwnAfterThem) {
    storeNodes(6000);
    db->nodes().queuePositions(moved(6000));
    QElapsedTimer waited;
    waited.start();
    while (db->nodes().queuedPositionCount() == 6000 && waited.elapsed() < 20000)
        QCoreApplication::processEvents(QEventLoop::AllEvents, 5);
    // Remembered so that the check after the next read can show that reading neither writes nor
    // drops part of the queue.
    const std::size_t left = db->nodes().queuedPositionCount();
    ASSERT_GT(left, 0u) << "one slice wrote all of it; make the test larger";
    EXPECT_EQ(nodeRow(QStringLiteral("n5999")).positionX, 6999.0);
    EXPECT_EQ(db->nodes().queuedPositionCount(), left) << "a read left the queue as it was";

    // Carries no position, so it must not disturb the place queued for n3: the row has to end with
    // both the new text and x = 1003.
    NodesCompanion renamed = plainNode(QStringLiteral("n3"));
    renamed.nodeText = QStringLiteral("Renamed meanwhile");
    // Returns only after the rest of the queue and then this row are committed, which is why the
    // checks that follow need not turn the loop.
    complete(db->nodes().upsert(renamed));
    EXPECT_FALSE(db->nodes().hasQueuedPositions());
    EXPECT_EQ(scalar(QStringLiteral("SELECT node_text FROM nodes WHERE id = 'n3'")).toText(),
              QStringLiteral("Renamed meanwhile"));
    EXPECT_EQ(storedX(QStringLiteral("n5999")), 6999.0);
    EXPECT_EQ(storedX(QStringLiteral("n3")), 1003.0);
}

// In the order things were asked for: a row written whole after the queue keeps its own place, a
// node removed and put back does not get what was queued before its removal, a later queue wins
// over an earlier one, and a statement of the caller's own sees what was queued.
TEST_F(QueuedPositionsTest, LaterWritesWinAsIfTheQueueWereWrittenFirst) {
    storeNodes(4);
    db->nodes().queuePositions(moved(4));
    NodesCompanion row = plainNode(QStringLiteral("n1"));
    row.positionX = std::optional<double>(-7.0);
    row.positionY = std::optional<double>(-8.0);
    // This record gives a position of its own, so it replaces the queued 1001 for n1; the upsert
    // in the test before gave none and left the queued place alone.
    complete(db->nodes().upsert(row));
    complete(db->nodes().remove(QStringLiteral("n2")));
    // Put back without a position. If the entry from before the removal were still applied, n2
    // would read 1002 instead of NULL.
    complete(db->nodes().upsert(plainNode(QStringLiteral("n2"))));
    db->nodes().queuePositions({{QStringLiteral("n3"), {1.0, 2.0}}});
    EXPECT_EQ(nodeRow(QStringLiteral("n1")).positionX, -7.0);
    EXPECT_FALSE(nodeRow(QStringLiteral("n2")).positionX.has_value());
    EXPECT_EQ(nodeRow(QStringLiteral("n3")).positionX, 1.0);

    // The caller's own SQL reads the table directly, so queued values have to be in it before the
    // statement runs; otherwise n0 would still read 0.
    const auto own =
        valueOf(db->customSelect(QStringLiteral("SELECT position_x FROM nodes WHERE id = 'n0'")));
    EXPECT_EQ(own.front().at(0).toReal(), 1000.0);
    runUntilWritten();
    EXPECT_EQ(storedX(QStringLiteral("n0")), 1000.0);
    EXPECT_EQ(storedX(QStringLiteral("n1")), -7.0);
    EXPECT_FALSE(storedX(QStringLiteral("n2")).has_value());
    EXPECT_EQ(storedX(QStringLiteral("n3")), 1.0);
}

// A write of the queue that fails takes back all of it, says so, and reads give what is stored.
TEST_F(QueuedPositionsTest, AFailedWriteTakesAllOfItBackAndSaysSo) {
    storeNodes(50);
    // The notice is held in global state and not in this test's database, so it is cleared here,
    // where an old one would satisfy the check, and again at the end so that later tests don't
    // find it.
    writeFailureNoticeProvider.in(platform::StateScope::global()).set(std::nullopt);
    // RAISE(ABORT) undoes only the statement that hit it and leaves the transaction open. The rows
    // before n40 go back to their old places only because the whole queue is rolled back.
    valueOf(db->customStatement(
        QStringLiteral("CREATE TRIGGER fail_n40 BEFORE UPDATE ON nodes WHEN OLD.id = 'n40' "
                       "BEGIN SELECT RAISE(ABORT, 'injected failure'); END")));
    // Taken before the queue exists, so the question asked with it below spans both the queuing
    // and the rollback. An answer without a value means the changes cannot be listed one by one.
    const quint64 mark = db->nodes().rowMark();
    db->nodes().queuePositions(moved(50));
    runUntilWritten();
    EXPECT_EQ(storedX(QStringLiteral("n0")), 0.0);
    // The same value through the store: the queued places are dropped too, so readers don't go on
    // seeing positions that were never saved.
    EXPECT_EQ(nodeRow(QStringLiteral("n0")).positionX, 0.0);
    const std::optional<QString> notice =
        writeFailureNoticeProvider.in(platform::StateScope::global()).value();
    ASSERT_TRUE(notice.has_value());
    EXPECT_TRUE(notice->startsWith(QStringLiteral("Could not save the new places of the nodes")))
        << notice->toStdString();
    EXPECT_FALSE(db->nodes().changesSince(mark).has_value()) << "readers read everything again";
    writeFailureNoticeProvider.in(platform::StateScope::global()).set(std::nullopt);
}

// Rows written in slices behind queued positions, in the queue's one transaction: another
// connection sees none of them until it commits. A read through the store meanwhile, or a write,
// first has all of them written and committed: the read sees the whole of them, the write lands
// after them.
class QueuedWritesTest : public QueuedPositionsTest, public ::testing::WithParamInterface<bool> {};

TEST_P(QueuedWritesTest, AreSeenWholeOrNotAtAllAndAWriteMeanwhileLandsAfter) {
    const bool writeMeanwhile = GetParam();
    constexpr int rows = 4000;
    storeNodes(rows);
    // Positions for n0 to n99 only; the queued writes begin at n100, so the two kinds of work
    // share the transaction without touching the same rows.
    db->nodes().queuePositions(moved(100));
    // Shared by the queued function, which is kept and called again for each slice, and the test,
    // which watches it to see how far the writing has come.
    auto next = std::make_shared<int>(100);
    // Called once per slice until it returns true. With a budget it may stop early and go on at
    // *next in the following call; without one it has to finish all that is left.
    db->nodes().queueWrites([this, next](std::optional<qint64> budgetMs) {
        QElapsedTimer clock;
        clock.start();
        while (*next < rows) {
            NodesCompanion row = plainNode(QStringLiteral("n%1").arg(*next));
            row.nodeText = QStringLiteral("In the batch");
            // An upsert made from inside the queued function goes into the queue's open
            // transaction. The same call from outside, further down, has to wait until that
            // transaction is committed.
            complete(db->nodes().upsert(row));
            ++*next;
            // Looked at after a row is written, never before, so even a budget of 0 moves each
            // call forward by a row and the queue is sure to end.
            if (budgetMs && clock.elapsed() >= *budgetMs)
                break;
        }
        return *next >= rows;
    });
    QElapsedTimer waited;
    waited.start();
    while (*next == 100 && waited.elapsed() < 20000)
        QCoreApplication::processEvents(QEventLoop::AllEvents, 5);
    // Some rows but not all: the test is about the state between two slices, and the checks after
    // this would prove nothing before the first or after the last.
    ASSERT_GT(*next, 100);
    ASSERT_LT(*next, rows) << "one slice wrote all of it; make the test larger";
    ASSERT_TRUE(db->nodes().hasQueuedWrites());
    EXPECT_EQ(count(QStringLiteral("nodes"), QStringLiteral("node_text = 'In the batch'")), 0);
    EXPECT_EQ(storedX(QStringLiteral("n0")), 0.0) << "nothing committed yet";

    if (writeMeanwhile) {
        NodesCompanion renamed = plainNode(QStringLiteral("n3999"));
        renamed.nodeText = QStringLiteral("Renamed meanwhile");
        complete(db->nodes().upsert(renamed));
    } else {
        EXPECT_EQ(nodeRow(QStringLiteral("n3999")).nodeText, QStringLiteral("In the batch"));
    }
    EXPECT_FALSE(db->nodes().hasQueuedWrites());
    EXPECT_EQ(*next, rows);
    // The batch writes n100 to n3999, which is 3900 rows. The write meanwhile then gives n3999
    // another text, so 3899 remain.
    EXPECT_EQ(count(QStringLiteral("nodes"), QStringLiteral("node_text = 'In the batch'")),
              writeMeanwhile ? rows - 101 : rows - 100);
    EXPECT_EQ(scalar(QStringLiteral("SELECT node_text FROM nodes WHERE id = 'n3999'")).toText(),
              writeMeanwhile ? QStringLiteral("Renamed meanwhile") : QStringLiteral("In the batch"));
    EXPECT_EQ(storedX(QStringLiteral("n0")), 1000.0);
}

INSTANTIATE_TEST_SUITE_P(ReadOrWrite, QueuedWritesTest, ::testing::Values(false, true),
                         [](const auto& caseInfo) { return caseInfo.param ? "Write" : "Read"; });

// How queued writes end for those who wait for them: written, dropped for a failure, or written
// by the closing of the database.
enum class QueueEnd { written, failed, closed };

class QueuedWrittenTest : public QueuedPositionsTest, public ::testing::WithParamInterface<QueueEnd> {};

// A waiter ends with the queue, is told of its failure, and one let go before the end leaves
// nothing behind that the end would resume.
TEST_P(QueuedWrittenTest, WaitersEndWithTheQueueAndOneLetGoIsLeftAlone) {
    const QueueEnd end = GetParam();
    storeNodes(1);
    auto slices = std::make_shared<int>(0);
    // Writes one row per call, w1, w2 and w3, so with a budget it takes three slices. Without a
    // budget it must finish at once and returns true after a single row, so how many rows a close
    // leaves depends on when it comes.
    db->nodes().queueWrites([this, slices, end](std::optional<qint64> budgetMs) {
        ++*slices;
        // Fails on the third call, when two rows are already written in the open transaction.
        if (end == QueueEnd::failed && *slices == 3)
            throw std::runtime_error("injected failure");
        complete(db->nodes().upsert(plainNode(QStringLiteral("w%1").arg(*slices))));
        return !budgetMs || *slices >= 3;
    });
    ASSERT_TRUE(db->nodes().hasQueuedWrites());
    // Held in an optional so that the wait can be destroyed while it is still pending. The end of
    // the queue must not resume it, as its coroutine no longer exists by then.
    std::optional<QCoro::Task<void>> letGo(db->queuedWritten());
    ASSERT_FALSE(letGo->isReady());
    letGo.reset();
    bool ended = false;
    std::exception_ptr failure;
    // The lambda object is gone at the end of this statement, while the coroutine goes on. It
    // therefore captures nothing and takes what it needs as parameters, which are kept in the
    // coroutine's frame; the locals they refer to outlive the wait as long as it ends within the
    // test.
    auto waiter = [](AppDatabase& database, bool& done, std::exception_ptr& error) -> QCoro::Task<void> {
        try {
            // The failure count is read as the wait begins, before the queued function has failed.
            // Only the failed case is expected to throw here.
            co_await database.queuedWritten(database.nodes().queueFailureCount());
        } catch (...) {
            error = std::current_exception();
        }
        // Reached after success and failure alike, so the loop below ends in either case and
        // failure alone tells them apart.
        done = true;
    }(*db, ended, failure);
    EXPECT_FALSE(ended);
    if (end == QueueEnd::closed)
        db->closeNow();
    QElapsedTimer waited;
    waited.start();
    while (!ended && waited.elapsed() < 20000) QCoreApplication::processEvents(QEventLoop::AllEvents, 5);
    ASSERT_TRUE(ended);
    EXPECT_EQ(failure != nullptr, end == QueueEnd::failed);
    EXPECT_FALSE(db->nodes().hasQueuedWrites());
    if (end == QueueEnd::failed) {
        // The failed queue leaves its notice in global state, which would otherwise be carried
        // into later tests.
        writeFailureNoticeProvider.in(platform::StateScope::global()).set(std::nullopt);
    } else if (end == QueueEnd::written) {
        // The pattern matches the rows of the queued function and not n0 from storeNodes. The
        // count is checked only where all three slices are known to have run.
        EXPECT_EQ(scalar(QStringLiteral("SELECT COUNT(*) FROM nodes WHERE id LIKE 'w%'")).toInteger(), 3);
    }
}

INSTANTIATE_TEST_SUITE_P(Ends, QueuedWrittenTest,
                         ::testing::Values(QueueEnd::written, QueueEnd::failed, QueueEnd::closed),
                         [](const auto& caseInfo) {
                             // The text is appended to the test's name, so each value needs one of
                             // its own.
                             switch (caseInfo.param) {
                                 case QueueEnd::written:
                                     return "Written";
                                 case QueueEnd::failed:
                                     return "Failed";
                                 default:
                                     return "Closed";
                             }
                         });

// Closing writes the queue first.
TEST_F(QueuedPositionsTest, ClosingWritesWhatIsQueued) {
    storeNodes(10);
    db->nodes().queuePositions(moved(10));
    // The loop is not turned by hand before this, so the places can reach the file only as part of
    // closing.
    complete(db->close());
    EXPECT_EQ(storedX(QStringLiteral("n9")), 1009.0);
}

// The queue's commit waits for a reader on another connection to finish; the window's loop goes on
// meanwhile (here it is what ends the reader), and the positions are committed after it.
TEST_F(QueuedPositionsTest, TheLoopGoesOnWhileTheirCommitWaitsForAReader) {
    storeNodes(50);
    const std::unique_ptr<SqlConnection> reader = openRaw();
    reader->executeScript(QStringLiteral("BEGIN"));
    // BEGIN alone takes no lock in SQLite; it is this first read that starts the reader's hold on
    // the database, which lasts until its COMMIT.
    ASSERT_EQ(reader->select(QStringLiteral("SELECT count(*) FROM nodes")).front().at(0).toInteger(), 50);
    db->nodes().queuePositions(moved(50));
    bool queuedWhenTheReaderEnded = false;
    // Context object of the timer below. If an assertion leaves the test early, it is destroyed
    // first, since it is declared after the locals that the callback refers to, and the callback
    // can then no longer run.
    const QObject timerScope;
    // Ends the reader at 400 ms, well after the 200 ms the loop below turns, so the checks in
    // between see the commit still waiting. The callback can run only if the loop is not blocked
    // by that commit.
    QTimer::singleShot(400, &timerScope, [&] {
        queuedWhenTheReaderEnded = db->nodes().hasQueuedPositions();
        reader->executeScript(QStringLiteral("COMMIT"));
    });
    QElapsedTimer waited;
    waited.start();
    while (waited.elapsed() < 200) QCoreApplication::processEvents(QEventLoop::AllEvents, 5);
    ASSERT_TRUE(db->nodes().hasQueuedPositions()) << "the commit did not wait for the reader";
    // An empty count with hasQueuedPositions still true is the state between the last slice and
    // the commit: all is written and nothing is committed yet.
    EXPECT_EQ(db->nodes().queuedPositionCount(), 0u) << "every slice was written before the commit";

    runUntilWritten();
    EXPECT_TRUE(queuedWhenTheReaderEnded) << "the loop stood still while the commit waited";
    EXPECT_EQ(storedX(QStringLiteral("n0")), 1000.0);
    EXPECT_EQ(storedX(QStringLiteral("n49")), 1049.0);
}

// The queue's transaction widens the page cache for its pages; however it ends (its commit aside,
// written at once for a statement that needs the file, or failed) the cache is back to its size.
TEST_F(QueuedPositionsTest, LeaveThePageCacheAtItsSizeHoweverTheirTransactionEnds) {
    storeNodes(6000);
    // Measuring is not neutral: this is a statement of the caller's own, so it has any queue
    // written and committed before it answers. The size inside the open transaction cannot be seen
    // this way.
    const auto cacheSize = [&] {
        return valueOf(db->customSelect(QStringLiteral("PRAGMA cache_size"))).front().at(0).toInteger();
    };
    const qint64 usual = cacheSize();
    // Turns the loop until the first slice is written, so that the queue's transaction is open
    // when it returns true; false means that this did not happen within 20 s.
    const auto sliced = [&] {
        QElapsedTimer waited;
        waited.start();
        while (db->nodes().queuedPositionCount() == 6000 && waited.elapsed() < 20000)
            QCoreApplication::processEvents(QEventLoop::AllEvents, 5);
        return db->nodes().queuedPositionCount() < 6000;
    };

    db->nodes().queuePositions(moved(6000));
    runUntilWritten();
    EXPECT_EQ(cacheSize(), usual) << "after the commit aside";

    // The same places as those just stored, which are queued and written all the same, so the
    // second round has a full queue again.
    db->nodes().queuePositions(moved(6000));
    ASSERT_TRUE(sliced());
    // Called while the transaction is open: the statement itself brings the queue to its end, and
    // the size it reports must already be the usual one.
    EXPECT_EQ(cacheSize(), usual) << "after the queue was written for a statement of the caller's own";
    EXPECT_FALSE(db->nodes().hasQueuedPositions());

    // The failing row comes late among the 6000, so much of the queue can be written before the
    // rollback. Created while nothing is queued, the trigger affects only the round that follows.
    valueOf(db->customStatement(
        QStringLiteral("CREATE TRIGGER fail_n5000 BEFORE UPDATE ON nodes WHEN OLD.id = 'n5000' "
                       "BEGIN SELECT RAISE(ABORT, 'injected failure'); END")));
    writeFailureNoticeProvider.in(platform::StateScope::global()).set(std::nullopt);
    db->nodes().queuePositions(moved(6000));
    runUntilWritten();
    // Makes sure that the write really failed; otherwise the last size check would only repeat the
    // case of a normal commit.
    EXPECT_TRUE(writeFailureNoticeProvider.in(platform::StateScope::global()).value().has_value());
    EXPECT_EQ(cacheSize(), usual) << "after the failed write";
    writeFailureNoticeProvider.in(platform::StateScope::global()).set(std::nullopt);
}

}  // namespace
}  // namespace idealoom::testing
