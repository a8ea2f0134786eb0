/*
 * Checks that MapRowsWriter puts a whole imported map into the database in one transaction, or
 * nothing of it. Rows go from model objects to companion records, then in slices or a reusable
 * batch to the writer, whose steps run on worker threads while the test's own connection looks on.
 * The order is begin, any number of inserts, then commit or rollback. Other tests count the pages
 * read to find unplaced nodes, compare stored values with their records, and lock the key before
 * and after a writer is made.
 */
#include <gtest/gtest.h>

#include <algorithm>
#include <functional>
#include <string>
#include <thread>
#include <vector>

#include "core/crypto/state_error.h"
#include "core/models/model_samples_fixture.h"
#include "core/storage/database_fixture.h"
#include "core/storage/invalid_data_error.h"
#include "core/storage/map_rows_writer.h"
#include "core/storage/map_store.h"
#include "core/storage/model_companions.h"

namespace idealoom::testing {
namespace {

// Each step on a thread of its own, as the import runs them on pooled workers.
void onWorker(const std::function<void()>& step) {
    // An exception that leaves a thread's function ends the process, so it is caught here, carried
    // over and thrown again on the calling thread. That is what lets a test wrap onWorker in
    // EXPECT_THROW.
    std::exception_ptr failure;
    std::thread worker([&] {
        try {
            step();
        } catch (...) {
            failure = std::current_exception();
        }
    });
    // Joining before the check makes reading failure safe from a race and keeps the steps strictly
    // one after another.
    worker.join();
    if (failure)
        std::rethrow_exception(failure);
}

// The rows of a map with one sheet and `count` nodes.
struct MapRows {
    explicit MapRows(int count) {
        const LocalDateTime when = samples::at("2024-05-01T10:00:00.000");
        std::vector<MindMapNode> models;
        // Ids run from n0, so a count of 3 gives n0, n1 and n2. The sheet names n0 as its root, so
        // count must be at least 1 for that node to exist.
        for (int i = 0; i < count; ++i)
            models.push_back(MindMapNode({.id = QStringLiteral("n%1").arg(i),
                                          .mapId = QStringLiteral("m1"),
                                          .sheetId = QStringLiteral("s1"),
                                          .text = QStringLiteral("Idea %1").arg(i),
                                          .createdAt = when,
                                          .modifiedAt = when}));
        const MindMap model({.id = QStringLiteral("m1"),
                             .title = QStringLiteral("Imported"),
                             .sourceFormat = SourceFormat::freeplane,
                             .createdAt = when,
                             .modifiedAt = when,
                             .sheets = {Sheet({.id = QStringLiteral("s1"),
                                               .mapId = QStringLiteral("m1"),
                                               .title = QStringLiteral("Sheet"),
                                               .rootNodeId = QStringLiteral("n0")})},
                             .nodes = ModelList<MindMapNode>(std::move(models))});
        map = mapToCompanion(model);
        for (const Sheet& sheet : model.sheets()) sheets.push_back(sheetToCompanion(sheet));
        for (const MindMapNode& node : model.nodes()) nodes.push_back(nodeToCompanion(node));
    }
    MapsCompanion map;
    std::vector<SheetsCompanion> sheets;
    // Slices look into this vector through a span, so the MapRows object must outlive each slice
    // made from it and the vector must not grow meanwhile.
    std::vector<NodesCompanion> nodes;
};

enum class Ending { commit, rollback, failedSliceThenRollback, droppedUnfinished };

struct EndingCase {
    const char* name;
    Ending ending;
    // Whether the map, its sheet and its nodes are expected in the database afterwards; they stay
    // or go together.
    bool rowsStay;
};

class MapRowsWriterTest : public DatabaseTest, public ::testing::WithParamInterface<EndingCase> {};

TEST_P(MapRowsWriterTest, RowsAppearOnlyWithTheCommitAndAllOfThem) {
    const EndingCase& ending = GetParam();
    // The interface thread's connection is open and in use, as in the program.
    EXPECT_TRUE(valueOf(db->maps().all()).empty());
    // One writer serves the whole test, though each onWorker call gives it a new thread: its
    // transaction has to carry over from one thread to the next.
    std::unique_ptr<MapRowsWriter> writer = db->mapRowsWriter();
    const MapRows rows(1500);
    onWorker([&] {
        writer->begin();
        MapRowsSlice first;
        first.sheets = rows.sheets;
        first.nodes = std::span(rows.nodes).first(1000);
        writer->insert(first);
    });
    onWorker([&] {
        MapRowsSlice rest;
        // The first slice took n0 to n999, so this one holds the remaining 500, n1000 to n1499.
        rest.nodes = std::span(rows.nodes).subspan(1000);
        writer->insert(rest);
        if (ending.ending == Ending::failedSliceThenRollback) {
            MapRowsSlice again;
            // This is n0 again, already written by the first slice. The failure does not end the
            // transaction: the map's row is still inserted after it, and only the rollback below
            // discards everything.
            again.nodes = std::span(rows.nodes).first(1);
            EXPECT_THROW(writer->insert(again), std::exception) << "a node id taken twice";
        }
        const std::vector<MapsCompanion> maps{rows.map};
        MapRowsSlice last;
        // The map's row goes in last, after the sheet and the nodes that name it by id.
        last.maps = maps;
        writer->insert(last);
    });
    // Written but not committed: the interface thread's connection sees none of it.
    EXPECT_TRUE(valueOf(db->maps().all()).empty());
    EXPECT_EQ(
        valueOf(db->customSelect(QStringLiteral("SELECT COUNT(*) FROM nodes"))).front().at(0).toInteger(), 0);
    switch (ending.ending) {
        case Ending::commit:
            onWorker([&] { writer->commit(); });
            break;
        case Ending::rollback:
        case Ending::failedSliceThenRollback:
            onWorker([&] { writer->rollback(); });
            break;
        case Ending::droppedUnfinished:
            // No commit or rollback is called here, so the writer's destruction alone has to give
            // up the open transaction.
            onWorker([&] { writer.reset(); });
            break;
    }
    // The dropped case has left the pointer empty; the other three still hold a finished writer to
    // question.
    if (writer) {
        EXPECT_FALSE(writer->inTransaction());
        EXPECT_THROW(writer->commit(), StateError) << "a finished writer writes nothing more";
    }
    const qint64 expectedNodes = ending.rowsStay ? 1500 : 0;
    EXPECT_EQ(valueOf(db->maps().all()).size(), ending.rowsStay ? 1U : 0U);
    EXPECT_EQ(
        valueOf(db->customSelect(QStringLiteral("SELECT COUNT(*) FROM nodes"))).front().at(0).toInteger(),
        expectedNodes);
    EXPECT_EQ(count(QStringLiteral("sheets")), ending.rowsStay ? 1 : 0);
    EXPECT_EQ(count(QStringLiteral("nodes")), expectedNodes);
}

INSTANTIATE_TEST_SUITE_P(Endings, MapRowsWriterTest,
                         ::testing::Values(EndingCase{"commit", Ending::commit, true},
                                           EndingCase{"rollback", Ending::rollback, false},
                                           EndingCase{"failedSliceThenRollback",
                                                      Ending::failedSliceThenRollback, false},
                                           EndingCase{"droppedUnfinished", Ending::droppedUnfinished, false}),
                         [](const auto& caseInfo) { return std::string(caseInfo.param.name); });

// The import asks, inside its transaction, which nodes it left unplaced. On the encrypted file each
// page read is decrypted: the answer must come from the few unpositioned nodes, not from every node
// of the map.
TEST_F(DatabaseTest, UnplacedNodesAreFoundWithoutReadingEveryNode) {
    MapRows rows(2000);
    for (std::size_t i = 1; i < rows.nodes.size(); ++i) {
        // Node n7 is left without a position. The loop starts at 1, so n0 has none either, and the
        // other 1998 nodes get both a parent and a position.
        if (i == 7)
            continue;
        rows.nodes[i].parentId = std::optional<QString>(QStringLiteral("n0"));
        rows.nodes[i].positionX = std::optional<double>(static_cast<double>(i));
        rows.nodes[i].positionY = std::optional<double>(2.0);
    }
    // With a parent but no position, n7 is the unplaced node. The root n0 has neither, and the
    // expected count of 1 shows that it is not reported.
    rows.nodes[7].parentId = std::optional<QString>(QStringLiteral("n0"));
    const std::vector<MapsCompanion> maps{rows.map};
    {
        // The block ends the writer's life before the database object is replaced below.
        std::unique_ptr<MapRowsWriter> writer = db->mapRowsWriter();
        writer->begin();
        MapRowsSlice all;
        all.sheets = rows.sheets;
        all.nodes = rows.nodes;
        all.maps = maps;
        writer->insert(all);
        writer->commit();
    }
    // A fresh database object starts with an empty page cache.
    db = makeDatabase();
    // This first query makes the new object open its connection, so the pages read for opening
    // fall before the count starts.
    valueOf(db->customSelect(QStringLiteral("SELECT 1")));
    const qint64 before = db->pageCounts().misses;
    const std::vector<NodeStore::UnpositionedNodes> left =
        valueOf(db->nodes().unpositioned(QStringLiteral("m1")));
    // The counter only runs up, so the difference is what the one query cost. Counting pages
    // instead of time keeps the limit independent of the machine's speed.
    const qint64 read = db->pageCounts().misses - before;
    ASSERT_EQ(left.size(), 1U);
    EXPECT_EQ(left.front().count, 1);
    EXPECT_LT(read, 40) << "pages read for one unplaced node among 2000";
}

// A node row with one kind of value changed: what the writer binds must be what the record gives.
struct BatchValueCase {
    // Appears in failure messages, and one test also finds a case by this name.
    const char* name;
    std::function<void(NodesCompanion&)> change;
};

const std::vector<BatchValueCase>& batchValueCases() {
    // The list is built once and each call returns the same vector, so begin() and end() from
    // separate calls belong together.
    static const std::vector<BatchValueCase> cases{
        {"asMade", [](NodesCompanion&) {}},
        {"textsOutsideTheBasicPlane",
         [](NodesCompanion& row) {
             // Characters and bytes differ here: this text is 11 UTF-16 units but 16 bytes in
             // UTF-8, as the clef takes 4, the check mark 3 and the u with dots 2. A length taken
             // in the wrong unit would cut it short.
             row.nodeText = QStringLiteral("\U0001D11E clef \u2713 \u00fc");
             row.noteHtml = std::optional<QString>(QStringLiteral("<p>\U0001F600</p>"));
         }},
        {"emptyTextsAreNotNull",
         [](NodesCompanion& row) {
             // A default QString has no data behind it, and SQLite stores NULL when it is bound a
             // null pointer. This text must still arrive as an empty one, unlike noteHtml, which
             // really has no value.
             row.nodeText = QString();
             row.detailHtml = std::optional<QString>(QStringLiteral(""));
             row.noteHtml = std::optional<QString>();
         }},
        {"presentNullAndAbsentColumns",
         [](NodesCompanion& row) {
             // An explicit NULL and an absent column are different states of a record, and rows
             // with each share a batch with rows that carry values.
             row.link = ColumnValue<std::optional<QString>>::sqlNull();
             row.positionX = ColumnValue<std::optional<double>>::absent();
             row.positionY = ColumnValue<std::optional<double>>::absent();
         }},
        {"numbersAndFlags",
         [](NodesCompanion& row) {
             row.positionX = std::optional<double>(-12.625);
             // Far beyond the range of a 64-bit integer, so it survives only as a floating-point
             // value.
             row.positionY = std::optional<double>(1e300);
             row.collapsed = true;
             // A date before 1970, which is negative when held as a count from the Unix epoch.
             row.modifiedAt = samples::at("1969-07-20T20:17:40.000");
         }},
        {"blobs",
         [](NodesCompanion& row) { row.embedding = std::optional<QByteArray>(QByteArray("\0\x01\xff", 3)); }},
        {"emptyBlobIsNotNull",
         [](NodesCompanion& row) { row.embedding = std::optional<QByteArray>(QByteArray()); }},
        {"longText",
         [](NodesCompanion& row) {
             // Seven characters repeated 4000 times make 28,000, or 36,000 bytes in UTF-8. If the
             // batch has to grow for it, the rows added earlier must keep their values.
             row.noteHtml = std::optional<QString>(QStringLiteral("<p>\u00e9t\u00e9 ").repeated(4000));
         }},
    };
    return cases;
}

// Every value of the stored row, by column name, equals what the record gives for it.
void expectStoredAsGiven(SqlConnection& raw, const NodesCompanion& row, const std::string& name) {
    const std::vector<SqlRow> stored =
        raw.select(QStringLiteral("SELECT * FROM nodes WHERE id = ?"), {SqlValue(row.id.value())});
    // A failed ASSERT leaves only this helper, so the caller's loop still checks the remaining
    // rows.
    ASSERT_EQ(stored.size(), 1U) << name;
    // Matched by column name, so the table's column order does not matter. Columns that the record
    // does not list are not compared.
    for (const auto& [column, value] : row.toColumns())
        EXPECT_EQ(stored.front().value(column), value) << name << ": " << column.toStdString();
}

// The batch's rows, bound without copies and reused after clear(), read back as the records
// give them, whatever the kinds of value; a record that fails its check adds nothing.
TEST_F(DatabaseTest, BatchedRowsAreStoredAsTheirRecordsGiveThem) {
    EXPECT_TRUE(valueOf(db->maps().all()).empty());
    // Two nodes for each of the eight cases make 16, n0 to n15. The case is picked by i modulo 8,
    // so n0 to n7 and n8 to n15 each hold every case once.
    const MapRows rows(static_cast<int>(2 * batchValueCases().size()));
    std::vector<NodesCompanion> nodes = rows.nodes;
    for (std::size_t i = 0; i < nodes.size(); ++i)
        batchValueCases()[i % batchValueCases().size()].change(nodes[i]);
    NodesCompanion withoutId = nodes.front();
    // A row without its id is what the batch must refuse.
    withoutId.id = ColumnValue<QString>::absent();
    const std::vector<NodesCompanion> refused{withoutId};

    std::unique_ptr<MapRowsWriter> writer = db->mapRowsWriter();
    const std::size_t half = batchValueCases().size();
    const std::vector<MapsCompanion> maps{rows.map};
    onWorker([&] {
        writer->begin();
        MapRowsBatch batch;
        MapRowsSlice first;
        first.sheets = rows.sheets;
        first.nodes = std::span(nodes).first(half);
        batch.add(first);
        MapRowsSlice bad;
        bad.nodes = refused;
        EXPECT_THROW(batch.add(bad), InvalidDataError);
        // One sheet and eight nodes make 9. The batch stays usable after the refusal and is
        // inserted as it stands.
        EXPECT_EQ(batch.rowCount(), 1 + half) << "the refused record added nothing";
        writer->insert(batch);
        // The second half goes through the same batch, written over the first half's bytes.
        batch.clear();
        MapRowsSlice second;
        second.nodes = std::span(nodes).subspan(half);
        // The map's row travels in the second half, so the reused batch carries another mix of
        // tables than before.
        second.maps = maps;
        batch.add(second);
        writer->insert(batch);
        writer->commit();
    });
    EXPECT_EQ(count(QStringLiteral("nodes")), static_cast<qint64>(nodes.size()));
    EXPECT_EQ(count(QStringLiteral("sheets")), 1);
    EXPECT_EQ(valueOf(db->maps().all()).size(), 1U);
    // Reads through a connection of its own after the commit, so the values come from the file and
    // not from anything the writer still holds.
    const std::unique_ptr<SqlConnection> raw = openRaw();
    for (std::size_t i = 0; i < nodes.size(); ++i)
        expectStoredAsGiven(*raw, nodes[i], batchValueCases()[i % batchValueCases().size()].name);
    const auto emptyBlob = std::find_if(
        batchValueCases().begin(), batchValueCases().end(),
        [](const BatchValueCase& batchCase) { return std::string(batchCase.name) == "emptyBlobIsNotNull"; });
    // The position in the case list is also the node's index in the first half: the empty blob is
    // case 6, so the row is n6.
    const auto emptyBlobRow = static_cast<std::size_t>(emptyBlob - batchValueCases().begin());
    // SQLite itself is asked for the stored type, so the check does not depend on how SqlValue
    // compares an empty blob with NULL.
    EXPECT_EQ(raw->select(QStringLiteral("SELECT typeof(embedding) FROM nodes WHERE id = ?"),
                          {SqlValue(nodes[emptyBlobRow].id.value())})
                  .front()
                  .at(0),
              SqlValue(QStringLiteral("blob")))
        << "an empty blob stays a blob";
}

TEST_F(DatabaseTest, AMapRowsWriterNeedsTheKeyWhenMadeAndWhenBegun) {
    EXPECT_TRUE(valueOf(db->maps().all()).empty());
    ActiveMasterKey::clear();
    // Without an active key the writer cannot even be made; the refusal does not wait for begin().
    EXPECT_THROW(db->mapRowsWriter(), StateError);
    ActiveMasterKey::set(keyOf(1));
    std::unique_ptr<MapRowsWriter> writer = db->mapRowsWriter();
    // Locked before the worker opened: the slot destroys the key the writer was given, so it
    // opens nothing.
    ActiveMasterKey::clear();
    EXPECT_THROW(onWorker([&] { writer->begin(); }), StateError);
    EXPECT_FALSE(writer->inTransaction());
    ActiveMasterKey::set(keyOf(1));
    // A new writer is needed although the same key is active again, because the earlier one was
    // given a key that has since been destroyed.
    writer = db->mapRowsWriter();
    onWorker([&] { writer->begin(); });
    EXPECT_TRUE(writer->inTransaction());
    // Closes the transaction on a worker, as the other steps do, so none is open when the test
    // ends.
    onWorker([&] { writer->rollback(); });
}

}  // namespace
}  // namespace idealoom::testing
