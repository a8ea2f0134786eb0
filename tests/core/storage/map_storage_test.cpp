/*
 * Drives the database object through saving, updating, reading and deleting mind maps and their
 * nodes, then checks the stored rows. Input comes either from whole model maps or from bare node
 * records that hold just the required columns. The calls are asynchronous, so they go through
 * helpers that wait for completion, hand back the value or return the error text, which is empty
 * on success. Raw SQL adds what the calls under test do not write, and triggers make a chosen row
 * fail so that rollback can be seen. Listeners are attached after the setup writes, so that just
 * the writes of interest are recorded.
 */
#include <gtest/gtest.h>

#include <QSet>
#include <functional>
#include <limits>

#include "core/models/mind_map.h"
#include "core/models/model_samples_fixture.h"
#include "core/storage/database_fixture.h"
#include "core/storage/model_companions.h"

namespace idealoom::testing {
namespace {

using samples::at;

// Builds a map whose sheets, edge, style and boundary ids carry a prefix taken from the map id:
// "other" gives "other-s1" and "other-e1", while "m1" gives plain "s1" and "e1". Node ids get no
// prefix, so a test that needs two maps with separate nodes has to pass its own list.
MindMap sampleMap(const QString& mapId = QStringLiteral("m1"), ModelList<MindMapNode> nodes = {},
                  bool decorated = true) {
    // An empty list stands for "use the samples", so passing one explicitly does not produce a map
    // without nodes.
    if (nodes.empty())
        nodes = ModelList<MindMapNode>(
            {samples::fullNode(), samples::minimalNode(QStringLiteral("n2"), QStringLiteral("s2"))});
    // Maps other than m1 get ids of their own, so that saving them never takes over m1's rows.
    const QString p = mapId == QStringLiteral("m1") ? QString() : mapId + u'-';
    std::vector<MindMapEdge> edges;
    std::vector<NamedStyle> styles;
    std::vector<Boundary> frames;
    if (decorated) {
        // The end points stay "n1" and "n2" whatever the map id or the nodes passed in. The delete
        // test saves nodes under other ids, and the save is still expected to succeed.
        edges.push_back(MindMapEdge({.id = p + "e1",
                                     .mapId = mapId,
                                     .sheetId = p + "s1",
                                     .sourceId = "n1",
                                     .targetId = "n2",
                                     .label = "rel",
                                     .style = samples::fullArrowLinkStyle()}));
        styles.push_back(NamedStyle(
            {.id = p + "st1", .mapId = mapId, .name = "Heading", .style = samples::fullNodeStyle()}));
        frames.push_back(
            Boundary({.id = p + "b1", .mapId = mapId, .sheetId = p + "s1", .nodeIds = {"n1", "n2"}}));
    }
    // The fraction .999 is there to show what happens to parts of a second, and the sheets are
    // listed in reverse display order so that a sorted read differs from the order given.
    return MindMap({
        .id = mapId,
        .title = "Plans",
        .sourceFormat = SourceFormat::xmind,
        .createdAt = at("2024-05-01T10:15:30.999"),
        .modifiedAt = at("2024-05-02T08:00:00.000"),
        .sheets =
            {Sheet(
                 {.id = p + "s2", .mapId = mapId, .title = "Second", .rootNodeId = "n2", .displayOrder = 1}),
             Sheet(
                 {.id = p + "s1", .mapId = mapId, .title = "First", .rootNodeId = "n1", .displayOrder = 0})},
        .nodes = std::move(nodes),
        .edges = ModelList<MindMapEdge>(std::move(edges)),
        .namedStyles = ModelList<NamedStyle>(std::move(styles)),
        .boundaries = ModelList<Boundary>(std::move(frames)),
    });
}

// Fills the id, map, sheet and both timestamps, which an insert needs, and leaves the other
// columns absent. The fixed time of 1000 seconds lets a test notice a new stamp. No map or sheet
// row is created along with it.
NodesCompanion plainNode(const QString& id, const QString& mapId = QStringLiteral("m1")) {
    NodesCompanion record;
    record.id = id;
    record.mapId = mapId;
    record.sheetId = QStringLiteral("s1");
    record.createdAt = LocalDateTime::fromSecsSinceEpoch(1000);
    record.modifiedAt = LocalDateTime::fromSecsSinceEpoch(1000);
    return record;
}

// Adds a lookup of one stored node by id to the shared database fixture, for tests that compare
// single columns.
class MapStorageTest : public DatabaseTest {
protected:
    // Reads the nodes of map m1 and scans them for the id, so a node of another map counts as
    // missing. It throws instead of returning an empty row, which ends the test with the id in the
    // message rather than with misleading column mismatches.
    DbNode nodeRow(const QString& id) {
        for (const DbNode& node : valueOf(db->nodesForMap(QStringLiteral("m1")))) {
            if (node.id == id)
                return node;
        }
        throw std::runtime_error("no node row " + id.toStdString());
    }
};

TEST_F(MapStorageTest, SavedMapReadsBackTableByTable) {
    complete(db->saveMindMap(sampleMap()));

    const auto maps = valueOf(db->allMaps());
    // The size checks before an index are ASSERTs because reading element 0 of an empty vector
    // would be undefined behaviour; an EXPECT would carry on into it.
    ASSERT_EQ(maps.size(), 1u);
    EXPECT_EQ(maps[0].title, QStringLiteral("Plans"));
    EXPECT_EQ(maps[0].sourceFormat, QStringLiteral("xmind"));
    // The model held 30.999 seconds and the row holds 30, so the fraction is cut off; rounding
    // would have given 31.
    EXPECT_EQ(maps[0].createdAt, at("2024-05-01T10:15:30.000")) << "whole seconds are stored";
    EXPECT_FALSE(maps[0].lastOpened.has_value());
    EXPECT_EQ(maps[0].propertiesJson, MapProperties::defaultValue().toJsonText());

    const auto sheets = valueOf(db->sheetsForMap(QStringLiteral("m1")));
    ASSERT_EQ(sheets.size(), 2u);
    // The model lists s2 first, so finding s1 here shows that the read sorts by display order and
    // does not return insertion order.
    EXPECT_EQ(sheets[0].id, QStringLiteral("s1")) << "ordered by display order";
    EXPECT_EQ(sheets[1].rootNodeId, QStringLiteral("n2"));

    const DbNode full = nodeRow(QStringLiteral("n1"));
    EXPECT_EQ(full.parentId, QStringLiteral("p1"));
    EXPECT_EQ(full.positionX, 14.0);
    EXPECT_TRUE(full.collapsed);
    EXPECT_EQ(full.positionSide, QStringLiteral("topOrLeft"));
    EXPECT_EQ(full.nodeType, QStringLiteral("summary"));
    EXPECT_EQ(full.styleJson, QString::fromLatin1(samples::fullNodeStyleJson));
    EXPECT_EQ(full.edgeStyleJson, QString::fromLatin1(samples::fullEdgeStyleJson));
    EXPECT_EQ(full.iconsJson, QStringLiteral(R"(["star","flag"])"));
    // The key "k" occurs twice with different values. Attributes are therefore stored as an array
    // of pairs; a JSON object keyed by name would keep just one of them.
    EXPECT_EQ(full.attributesJson, QStringLiteral(R"([{"key":"k","value":"v"},{"key":"k","value":"w"}])"));
    EXPECT_EQ(full.cloudJson, QString::fromLatin1(samples::fullCloudStyleJson));
    EXPECT_EQ(full.summaryOfJson, QStringLiteral(R"(["n2","n3"])"));
    EXPECT_EQ(full.localisedStyleRef, QStringLiteral("Heading"));
    EXPECT_FALSE(full.taskJson.has_value());
    // A save from the model leaves the embedding NULL; it gets there through a call of its own, as
    // the next test shows.
    EXPECT_FALSE(full.embedding.has_value());

    // The sparse node shows two ways of storing "nothing": an unset optional becomes NULL, whereas
    // an empty list becomes the text "[]". Code that reads these columns has to keep them apart.
    const DbNode plain = nodeRow(QStringLiteral("n2"));
    EXPECT_FALSE(plain.edgeStyleJson.has_value());
    EXPECT_FALSE(plain.cloudJson.has_value());
    EXPECT_FALSE(plain.parentId.has_value());
    EXPECT_FALSE(plain.positionX.has_value());
    EXPECT_EQ(plain.iconsJson, QStringLiteral("[]"));
    EXPECT_EQ(plain.tagsJson, QStringLiteral("[]"));
    EXPECT_EQ(plain.attributesJson, QStringLiteral("[]"));
    EXPECT_EQ(plain.summaryOfJson, QStringLiteral("[]"));
    // A model node without special styling still writes its default style as JSON. A row inserted
    // from a bare record has NULL in this column instead.
    EXPECT_EQ(plain.styleJson, QString::fromLatin1(samples::defaultNodeStyleJson));

    const auto edges = valueOf(db->edgesForSheet(QStringLiteral("s1")));
    ASSERT_EQ(edges.size(), 1u);
    EXPECT_EQ(edges[0].label, QStringLiteral("rel"));
    EXPECT_EQ(edges[0].styleJson, QString::fromLatin1(samples::fullArrowLinkStyleJson));
    const auto styles = valueOf(db->namedStylesForMap(QStringLiteral("m1")));
    ASSERT_EQ(styles.size(), 1u);
    EXPECT_EQ(styles[0].styleJson, QString::fromLatin1(samples::fullNodeStyleJson));
    const auto frames = valueOf(db->boundariesForSheet(QStringLiteral("s1")));
    ASSERT_EQ(frames.size(), 1u);
    EXPECT_EQ(frames[0].nodeIdsJson, QStringLiteral(R"(["n1","n2"])"));
    EXPECT_FALSE(frames[0].title.has_value());
    EXPECT_FALSE(frames[0].styleJson.has_value());
    // The one edge belongs to s1, so an empty result for s2 shows that the read filters by sheet
    // and not just by map.
    EXPECT_TRUE(valueOf(db->edgesForSheet(QStringLiteral("s2"))).empty());
}

// Treats a second save as insert-or-update: rows with known ids change in place, columns the model
// does not carry stay as they were, and rows missing from the model are left alone.
TEST_F(MapStorageTest, SavingAgainUpdatesInPlaceKeepsEmbeddingsAndDeletesNothing) {
    complete(db->saveMindMap(sampleMap()));
    // The length is passed explicitly because the data begins with zero bytes; without it the
    // array would end at the first one and be empty.
    complete(db->embeddings().store(QStringLiteral("n1"), QByteArray("\x00\x00\x80\x3f", 4)));

    // The second save carries n1 alone, with a new text. If saving replaced the row, the embedding
    // would be lost, and if it synchronised the whole node list, n2 would disappear.
    const MindMapNode renamed = samples::fullNode().copyWith({.text = QStringLiteral("Hello again")});
    complete(db->saveMindMap(sampleMap(QStringLiteral("m1"), ModelList<MindMapNode>({renamed}))));

    const DbNode row = nodeRow(QStringLiteral("n1"));
    EXPECT_EQ(row.nodeText, QStringLiteral("Hello again"));
    EXPECT_EQ(row.embedding, QByteArray("\x00\x00\x80\x3f", 4));
    EXPECT_EQ(count(QStringLiteral("nodes")), 2) << "the node left out of the model stays stored";
    EXPECT_EQ(count(QStringLiteral("maps")), 1);
}

TEST_F(MapStorageTest, MapWithoutDecorationsStoresOnlyMapSheetsAndNodes) {
    // The empty node list falls back to the two sample nodes, hence the count of 2 below; the
    // false flag drops the edge, the named style and the boundary.
    complete(db->saveMindMap(sampleMap(QStringLiteral("m1"), {}, false)));
    EXPECT_EQ(count(QStringLiteral("maps")), 1);
    EXPECT_EQ(count(QStringLiteral("sheets")), 2);
    EXPECT_EQ(count(QStringLiteral("nodes")), 2);
    for (const char* table : {"edges", "named_styles", "boundaries"})
        EXPECT_EQ(count(QString::fromLatin1(table)), 0) << table;
}

TEST_F(MapStorageTest, FailingStepRollsTheWholeSaveBack) {
    complete(db->embeddings().clearAll());
    // Refuses the second sample node after the first has been offered. In SQLite, RAISE(ABORT)
    // undoes the failing statement but keeps earlier ones of the same transaction, so empty tables
    // afterwards mean that the save rolled back its own transaction.
    valueOf(
        db->customStatement(QStringLiteral("CREATE TRIGGER refuse_n2 BEFORE INSERT ON nodes WHEN NEW.id = "
                                           "'n2' BEGIN SELECT RAISE(ABORT, 'refused'); END")));
    EXPECT_TRUE(failureOf(db->saveMindMap(sampleMap())).contains(QStringLiteral("refused")));
    for (const char* table : {"maps", "sheets", "nodes", "edges"})
        EXPECT_EQ(count(QString::fromLatin1(table)), 0) << table;
    // Writes the map row by itself, which the trigger on nodes does not touch. It would show a
    // transaction left open or a connection left in an error state.
    complete(db->upsertMap(mapToCompanion(sampleMap())));
    EXPECT_EQ(count(QStringLiteral("maps")), 1) << "the connection stays usable after the rollback";
}

TEST_F(MapStorageTest, InvalidRecordInABatchWritesNothing) {
    complete(db->embeddings().clearAll());
    NodesCompanion broken = plainNode(QStringLiteral("n9"));
    // Absent means the column is not given at all, which differs from giving it as NULL. For a
    // required column without a value, the record is refused.
    broken.createdAt = ColumnValue<LocalDateTime>::absent();
    // The valid n8 stands before the broken record, so a batch that wrote rows as it went without
    // undoing them would leave a count of 1.
    const QString error = failureOf(db->upsertNodes({plainNode(QStringLiteral("n8")), broken}));
    EXPECT_TRUE(error.contains(QStringLiteral("createdAt: This value was required"))) << error.toStdString();
    EXPECT_EQ(count(QStringLiteral("nodes")), 0);
}

// Writes the same id twice with different sets of columns and checks which values survive. Columns
// given in the second record win, and columns it leaves absent keep what the first one stored.
TEST_F(MapStorageTest, InsertOrUpdateKeepsTheColumnsItWasNotGiven) {
    NodesCompanion first = plainNode(QStringLiteral("n1"));
    first.noteHtml = std::optional<QString>(QStringLiteral("<p>kept</p>"));
    first.embedding = std::optional<QByteArray>(QByteArray(8, '\x01'));
    complete(db->upsertNode(first));

    // Every insert-or-update carries the required columns (it may turn into an insert).
    NodesCompanion second = plainNode(QStringLiteral("n1"));
    // Required columns are part of the update as well, so the creation time does move from 1000 to
    // 2000. A caller that wants to keep it must pass the old value.
    second.createdAt = LocalDateTime::fromSecsSinceEpoch(2000);
    second.nodeText = QStringLiteral("Changed");
    // Assigning nullopt makes the column present with the value NULL, unlike noteHtml and
    // embedding, which the second record does not mention and which therefore survive.
    second.detailHtml = std::nullopt;
    complete(db->upsertNode(second));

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
    EXPECT_FALSE(failureOf(db->upsertNode(idOnly)).isEmpty());
}

// The record gives just its required columns, so the values read back are those the table itself
// supplies.
TEST_F(MapStorageTest, MinimalNodeRowTakesTheDeclaredDefaults) {
    complete(db->upsertNode(plainNode(QStringLiteral("n1"))));
    const DbNode row = nodeRow(QStringLiteral("n1"));
    // QString compares a null string equal to an empty one, so this check accepts either form.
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
    complete(db->saveMindMap(MindMap(
        {.id = "m0", .createdAt = at("2024-01-01T00:00:00"), .modifiedAt = at("2024-01-01T00:00:00")})));
    // Leaves out display_order so that the table fills it in. The row names map m1, for which this
    // test stores no map row, and the insert is expected to work all the same.
    valueOf(db->customStatement(QStringLiteral(
        "INSERT INTO sheets (id, map_id, title, root_node_id) VALUES ('s9', 'm1', 't', 'n1')")));
    EXPECT_EQ(valueOf(db->sheetsForMap(QStringLiteral("m1"))).front().displayOrder, 0);
    // Needs the node row stored above: a CHECK runs for rows being changed, so the same UPDATE on
    // an empty table would succeed.
    EXPECT_FALSE(failureOf(db->customStatement(QStringLiteral("UPDATE nodes SET collapsed = 2"))).isEmpty())
        << "the CHECK refuses 2";
}

TEST_F(MapStorageTest, AllMapsListsLatestOpenedFirstThenNeverOpenedInStoredOrder) {
    EXPECT_TRUE(valueOf(db->allMaps()).empty());
    // The empty lists fall back to the same two sample nodes for all three maps. That does not
    // matter here, as just the map rows are compared.
    for (const char* id : {"a", "b", "c"})
        complete(db->saveMindMap(sampleMap(QString::fromLatin1(id), ModelList<MindMapNode>({}), false)));
    // Goes through the map row directly to set the opening time. Storage order is a, b, c; b now
    // has a time and moves to the front, while a and c have none and keep their order.
    MapsCompanion opened = mapToCompanion(sampleMap(QStringLiteral("b"), {}, false));
    opened.lastOpened = std::optional<LocalDateTime>(LocalDateTime::fromSecsSinceEpoch(5000));
    complete(db->upsertMap(opened));

    QStringList order;
    for (const DbMap& map : valueOf(db->allMaps())) order.append(map.id);
    EXPECT_EQ(order, (QStringList{"b", "a", "c"}));
    // An unknown id gives an empty optional, not a failed call.
    EXPECT_FALSE(valueOf(db->mapById(QStringLiteral("zzz"))).has_value());
}

TEST_F(MapStorageTest, RenameChangesTitleAndModifiedTimeOnly) {
    complete(db->saveMindMap(sampleMap()));
    // The result is the number of rows changed, so an unknown map gives 0 without an error.
    EXPECT_EQ(valueOf(db->renameMap(QStringLiteral("unknown"), QStringLiteral("X"))), 0);
    // Taken in whole seconds, the precision of the stored time. The comparison below is "at least"
    // because the rename may fall in the same second.
    const qint64 before = LocalDateTime::now().toSecsSinceEpoch();
    EXPECT_EQ(valueOf(db->renameMap(QStringLiteral("m1"), QStringLiteral("Renamed"))), 1);
    const DbMap map = *valueOf(db->mapById(QStringLiteral("m1")));
    EXPECT_EQ(map.title, QStringLiteral("Renamed"));
    EXPECT_GE(map.modifiedAt.toSecsSinceEpoch(), before);
    EXPECT_EQ(map.createdAt, at("2024-05-01T10:15:30"));
    EXPECT_EQ(map.sourceFormat, QStringLiteral("xmind"));
}

// Stores two maps with rows in every table that belongs to a map, deletes one, and compares both
// sides table by table. The same loop run for both makes a delete with too wide a condition
// visible.
TEST_F(MapStorageTest, DeleteMapRemovesEverythingOfThatMapOnly) {
    for (const QString& mapId : {QStringLiteral("m1"), QStringLiteral("other")}) {
        std::vector<MindMapNode> nodes;
        // The map id goes into the node id ("m1n1", "othern1"), because two maps sharing n1 would
        // end up with a single row.
        for (const char* id : {"n1", "n2"})
            nodes.push_back(samples::minimalNode(mapId + QString::fromLatin1(id)).copyWith({.mapId = mapId}));
        complete(db->saveMindMap(sampleMap(mapId, ModelList<MindMapNode>(std::move(nodes)))));
        // The number in ?1 lets one bound value fill several places: for m1 the row gets id "m1c",
        // node "m1n1" and map "m1".
        valueOf(db->customStatement(
            QStringLiteral(
                "INSERT INTO ai_contributions VALUES (?1 || 'c', ?1 || 'n1', ?1, 'note', 'qwen', 1, NULL)"),
            {mapId}));
        valueOf(db->customStatement(
            QStringLiteral("INSERT INTO node_chat_messages (id, map_id, node_id, role, content, created_at) "
                           "VALUES (?1 || 'q', ?1, ?1 || 'n1', 'user', 'hi', 1)"),
            {mapId}));
        valueOf(db->customStatement(
            QStringLiteral("INSERT INTO map_chat_messages (id, map_id, role, content, created_at) "
                           "VALUES (?1 || 'r', ?1, 'user', 'hi', 1)"),
            {mapId}));
    }
    // Attached after both maps are stored, so that the setup writes are not among the recorded
    // updates.
    TableUpdates told;
    db->addTableUpdateListener([&](const TableUpdates& updates) { told += updates; });

    EXPECT_EQ(valueOf(db->deleteMap(QStringLiteral("m1"))), 1);
    // The returned count covers map rows, not the dependent ones: 1 for the first call, then 0
    // because the map is already gone.
    EXPECT_EQ(valueOf(db->deleteMap(QStringLiteral("m1"))), 0);
    const std::vector<std::pair<const char*, qint64>> otherRows{{"node_chat_messages", 1},
                                                                {"map_chat_messages", 1},
                                                                {"ai_contributions", 1},
                                                                {"boundaries", 1},
                                                                {"edges", 1},
                                                                {"named_styles", 1},
                                                                {"nodes", 2},
                                                                {"sheets", 2}};
    for (const auto& [table, rows] : otherRows) {
        EXPECT_EQ(count(QString::fromLatin1(table), QStringLiteral("map_id = 'm1'")), 0) << table;
        EXPECT_EQ(count(QString::fromLatin1(table), QStringLiteral("map_id = 'other'")), rows) << table;
    }
    EXPECT_EQ(count(QStringLiteral("maps")), 1);

    // Gathers the tables reported as deleted from. They are sorted so that the comparison does not
    // depend on the order in which the updates are held.
    QStringList deleted;
    for (const TableUpdate& update : told) {
        if (update.kind == UpdateKind::delete_)
            deleted.append(update.table);
    }
    deleted.sort();
    EXPECT_EQ(deleted, (QStringList{"ai_contributions", "boundaries", "edges", "map_chat_messages", "maps",
                                    "named_styles", "node_chat_messages", "nodes", "sheets"}))
        << "each table once, told after the commit";
}

// Deleting a node does not cascade to its children: the child stays and still names the deleted
// parent, and contributions recorded for the parent stay too. Code that removes a subtree has to
// delete its nodes itself.
TEST_F(MapStorageTest, DeleteNodeRemovesThatRowAlone) {
    complete(db->upsertNode(plainNode(QStringLiteral("parent"))));
    NodesCompanion child = plainNode(QStringLiteral("child"));
    child.parentId = std::optional<QString>(QStringLiteral("parent"));
    complete(db->upsertNode(child));
    valueOf(db->customStatement(QStringLiteral(
        "INSERT INTO ai_contributions VALUES ('c1', 'parent', 'm1', 'child_node', 'qwen', 1, 'x')")));

    complete(db->deleteNode(QStringLiteral("parent")));
    EXPECT_EQ(count(QStringLiteral("nodes")), 1);
    EXPECT_EQ(nodeRow(QStringLiteral("child")).parentId, QStringLiteral("parent"));
    EXPECT_TRUE(valueOf(db->contributions().nodeHasAny(QStringLiteral("parent"))));
}

// The walk over the nodes table in slices: each slice at most the asked number of rows, gaps in
// the rowids skipped, every row met once; the rows come without their embedding, and the map
// loader's read likewise.
TEST_F(MapStorageTest, SlicesOfTheNodesTableCoverEveryRowOnceWithoutEmbeddings) {
    // Inserts n0 to n22 and removes six of them, leaving 17 rows. At four rows a slice, at least
    // five slices are needed.
    std::vector<NodesCompanion> records;
    for (int i = 0; i < 23; ++i) {
        NodesCompanion record = plainNode(QStringLiteral("n%1").arg(i));
        // Every row gets an embedding, so a row without one in the reads below means the read left
        // it out, not that none was stored.
        record.embedding = std::optional<QByteArray>(QByteArray(1536, '\x03'));
        records.push_back(record);
    }
    complete(db->upsertNodes(records));
    // Five neighbouring rows go, a gap longer than a slice, plus a single one near the end. Slices
    // computed by adding 4 to the rowid could come back empty in the large gap.
    valueOf(db->customStatement(
        QStringLiteral("DELETE FROM nodes WHERE id IN ('n3', 'n4', 'n5', 'n6', 'n7', 'n20')")));

    QStringList seen;
    // Starts at the smallest value, below the rowids in use. The position is exclusive at the
    // start of a slice and inclusive at its end; otherwise the row at a border would be met twice
    // or skipped.
    qint64 after = std::numeric_limits<qint64>::min();
    int slices = 0;
    while (const std::optional<qint64> end = valueOf(db->nodeSliceEnd(after, 4))) {
        // An end that does not advance would repeat the same slice for ever. This check and the
        // cap of 30 slices, more than the rows ever inserted, turn such a fault into a failed
        // test.
        ASSERT_GT(*end, after);
        const std::vector<DbNode> rows = valueOf(db->nodesInRowRange(after, *end));
        EXPECT_LE(rows.size(), 4u);
        for (const DbNode& row : rows) {
            seen.append(row.id);
            EXPECT_FALSE(row.embedding.has_value());
        }
        after = *end;
        ASSERT_LT(++slices, 30);
    }
    EXPECT_EQ(seen.size(), 17);
    // Both counts are needed: 17 entries could hide a repeated row beside a skipped one, and 17
    // distinct ids could hide repeats.
    EXPECT_EQ(QSet<QString>(seen.begin(), seen.end()).size(), 17);
    EXPECT_FALSE(valueOf(db->nodeSliceEnd(after, 4)).has_value());

    const std::vector<DbNode> loaded = valueOf(db->nodesForMapWithoutEmbeddings(QStringLiteral("m1")));
    ASSERT_EQ(loaded.size(), 17u);
    for (const DbNode& row : loaded) EXPECT_FALSE(row.embedding.has_value());
    EXPECT_EQ(valueOf(db->nodesForMap(QStringLiteral("m1"))).front().embedding, QByteArray(1536, '\x03'))
        << "the full read keeps them";
}

TEST_F(MapStorageTest, NodePositionsSetBothCoordinatesAndNothingElse) {
    complete(db->upsertNodes({plainNode(QStringLiteral("n1")), plainNode(QStringLiteral("n2"))}));
    // Covers a full pair, a pair with one missing coordinate and an id without a row. The last
    // must neither fail nor insert a node, which the count of 2 confirms.
    complete(db->storeNodePositions({{QStringLiteral("n1"), {12.5, -3.0}},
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

    // Replaces the missing x of n2, left NULL by the call above, with 4.
    complete(db->storeComputedPositions({{QStringLiteral("n2"), {4.0, 5.0}}}));
    EXPECT_EQ(nodeRow(QStringLiteral("n2")).positionX, 4.0);

    // With the database closed, a statement would fail. An empty error text therefore shows that
    // empty input returns before reaching the database.
    complete(db->close());
    EXPECT_EQ(failureOf(db->storeNodePositions({})), QString()) << "an empty map runs no statement";
    EXPECT_EQ(failureOf(db->storeComputedPositions({})), QString());
    EXPECT_EQ(failureOf(db->upsertNodes({})), QString());
}

// Whole-map reads alternate the direction in which they walk the table (so that a repeated read
// finds pages the last one left cached); siblings keep their stored order all the same.
TEST_F(MapStorageTest, RepeatedMapReadsKeepTheStoredOrder) {
    // Deliberately not in id order: sorting by id would give n1, n2, n3, n4, and an unreversed
    // backward walk would give n2, n4, n1, n3.
    const QStringList stored{"n3", "n1", "n4", "n2"};
    std::vector<NodesCompanion> records;
    for (const QString& id : stored) records.push_back(plainNode(id));
    // Belongs to another map and must not turn up in the reads of m1.
    records.push_back(plainNode(QStringLiteral("other"), QStringLiteral("m2")));
    complete(db->upsertNodes(records));
    const auto ids = [](const std::vector<DbNode>& rows) {
        QStringList found;
        for (const DbNode& row : rows) found.append(row.id);
        return found;
    };
    // Repeats the reads because an order that depends on the direction of the walk may look right
    // the first time and wrong later.
    for (int read = 0; read < 3; ++read) {
        EXPECT_EQ(ids(valueOf(db->nodesForMap(QStringLiteral("m1")))), stored) << "read " << read;
        EXPECT_EQ(ids(valueOf(db->nodesForMapWithoutEmbeddings(QStringLiteral("m1")))), stored)
            << "read " << read;
    }
}

// Each batch of updates changes one row per statement; a statement that fails on a later row
// (here a trigger that stops it the way a failed check does) leaves the rows before it unchanged too.
struct UpdateBatchCase {
    // Becomes the last part of the test name, so it must be unique among the cases and use
    // letters, digits or underscores.
    const char* name;
    // Run twice in each case, first refused and then allowed, so it has to work again on the same
    // two rows.
    std::function<QCoro::Task<void>(AppDatabase&)> write;
};

// Takes the parameter through the interface class because the fixture already derives from the
// GoogleTest base; TestWithParam would bring in a second one.
class FailingUpdateBatchTest : public MapStorageTest,
                               public ::testing::WithParamInterface<UpdateBatchCase> {};

TEST_P(FailingUpdateBatchTest, KeepsTheRowsBeforeTheFailureUnchanged) {
    complete(db->upsertNodes({plainNode(QStringLiteral("n1")), plainNode(QStringLiteral("n2"))}));
    // RAISE(FAIL) stops at the refused row but, unlike ABORT, keeps the changes made before it. An
    // unchanged n1 must therefore come from the batch undoing its work, not from SQLite doing so
    // for the statement.
    valueOf(db->customStatement(
        QStringLiteral("CREATE TRIGGER refuse_n2 BEFORE UPDATE ON nodes WHEN OLD.id = 'n2' "
                       "BEGIN SELECT RAISE(FAIL, 'refused'); END")));
    EXPECT_TRUE(failureOf(GetParam().write(*db)).contains(QStringLiteral("refused")));
    // Describes the starting state in all the columns the four cases write between them, so one
    // condition serves each case. Both rows must still match it.
    EXPECT_EQ(count(QStringLiteral("nodes"),
                    QStringLiteral("node_text = '' AND position_x IS NULL AND embedding IS NULL AND "
                                   "modified_at = 1000")),
              2);
    valueOf(db->customStatement(QStringLiteral("DROP TRIGGER refuse_n2")));
    complete(GetParam().write(*db));
    // The same condition must now match no row. A new case has to change at least one of these
    // columns in both nodes, or it fails here.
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
                            // Each batch must include n2, since the trigger refuses that row and
                            // no other.
                            for (const QString id : {QStringLiteral("n1"), QStringLiteral("n2")}) {
                                NodesCompanion record = plainNode(id);
                                record.nodeText = QStringLiteral("renamed");
                                record.modifiedAt = LocalDateTime::fromSecsSinceEpoch(2000);
                                records.push_back(record);
                            }
                            return d.upsertNodes(records);
                        }},
        UpdateBatchCase{"StoreComputedPositions",
                        [](AppDatabase& d) {
                            return d.storeComputedPositions(
                                {{QStringLiteral("n1"), {1.0, 2.0}}, {QStringLiteral("n2"), {3.0, 4.0}}});
                        }},
        UpdateBatchCase{"StoreMissingPositions",
                        [](AppDatabase& d) -> QCoro::Task<void> {
                            // Both nodes have no position yet, also on the second run, because the
                            // refused one was undone. The map is a local of this coroutine and so
                            // stays alive until the awaited write has finished.
                            const NodePositions positions{{QStringLiteral("n1"), {1.0, 2.0}},
                                                          {QStringLiteral("n2"), {3.0, 4.0}}};
                            // Awaiting here and dropping any result gives this case the same
                            // Task<void> type as the others; a lambda coroutine needs that return
                            // type spelled out.
                            auto storing = d.storeMissingPositions(positions);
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

TEST_F(MapStorageTest, PresentNullClearsAColumnWhileAbsentLeavesIt) {
    NodesCompanion first = plainNode(QStringLiteral("n1"));
    first.noteHtml = std::optional<QString>(QStringLiteral("<p>a</p>"));
    first.link = std::optional<QString>(QStringLiteral("https://x"));
    complete(db->upsertNode(first));
    NodesCompanion second = plainNode(QStringLiteral("n1"));
    // Present with NULL, so the stored note is cleared. The link is not mentioned in this record
    // and keeps its old value.
    second.noteHtml = std::nullopt;
    complete(db->upsertNode(second));
    const DbNode row = nodeRow(QStringLiteral("n1"));
    EXPECT_FALSE(row.noteHtml.has_value());
    EXPECT_EQ(row.link, QStringLiteral("https://x"));
}

TEST_F(MapStorageTest, ChangeNotificationsWidenDeletesAndWaitForTheCommit) {
    // Runs before the listener is attached, so whatever it reports stays out of the recorded
    // updates.
    complete(db->embeddings().clearAll());
    TableUpdates told;
    db->addTableUpdateListener([&](const TableUpdates& updates) { told += updates; });

    // A plain SELECT changes nothing; the next comparison would show an extra entry if it were
    // reported.
    valueOf(db->customStatement(QStringLiteral("SELECT 1")));
    complete(db->upsertNode(plainNode(QStringLiteral("n1"))));
    EXPECT_EQ(told, (TableUpdates{{QStringLiteral("nodes"), UpdateKind::insert}}));
    told.clear();
    // Writes an identical record again. It is reported as an update because the row exists, even
    // though no value differs.
    complete(db->upsertNode(plainNode(QStringLiteral("n1"))));
    EXPECT_EQ(told, (TableUpdates{{QStringLiteral("nodes"), UpdateKind::update}}));
    told.clear();

    complete(db->deleteNode(QStringLiteral("n1")));
    // The chat table is reported although this test stores no message in it: the notice names the
    // tables a node deletion may affect, not rows found there.
    EXPECT_EQ(told, (TableUpdates{{QStringLiteral("nodes"), UpdateKind::delete_},
                                  {QStringLiteral("node_chat_messages"), UpdateKind::delete_}}));
    told.clear();

    NodesCompanion broken = plainNode(QStringLiteral("n3"));
    // An explicit NULL in a required column, in contrast to a column left absent. The valid n2
    // comes first, so its insert would be reported if notices did not wait for the commit.
    broken.sheetId = ColumnValue<QString>::sqlNull();
    EXPECT_FALSE(failureOf(db->upsertNodes({plainNode(QStringLiteral("n2")), broken})).isEmpty());
    EXPECT_TRUE(told.isEmpty()) << "nothing is told of a rolled-back batch";
}

}  // namespace
}  // namespace idealoom::testing
