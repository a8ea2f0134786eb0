/*
 * Checks the map store reached through the database object: saving a whole map, reading its parts,
 * listing, renaming and removing. Each test saves sample maps, waits for the asynchronous calls
 * and compares the rows with the model or with table counts. Raw SQL supplies chat and
 * contribution rows and a trigger that makes a save fail half-way. Writes and reads share one
 * database within a test, so the order of saves decides the stored order that the listing test
 * relies on.
 */
#include <gtest/gtest.h>

#include <QSet>
#include <functional>
#include <limits>

#include "core/models/mind_map.h"
#include "core/models/model_samples_fixture.h"
#include "core/storage/database_fixture.h"
#include "core/storage/embedding_store.h"
#include "core/storage/map_store.h"
#include "core/storage/model_companions.h"

namespace idealoom::testing {
namespace {

using samples::at;

// Makes a map with two sheets and, if decorated, one edge, one named style and one boundary. Their
// ids are prefixed for maps other than m1, so "other" gives "other-s1". The unnamed namespace
// keeps this function local, so another test source can define the same name without a link clash.
MindMap sampleMap(const QString& mapId = QStringLiteral("m1"), ModelList<MindMapNode> nodes = {},
                  bool decorated = true) {
    // An omitted and an explicitly empty list look alike here; both give the sample nodes n1 and
    // n2.
    if (nodes.empty())
        nodes = ModelList<MindMapNode>(
            {samples::fullNode(), samples::minimalNode(QStringLiteral("n2"), QStringLiteral("s2"))});
    // Maps other than m1 get ids of their own, so that saving them never takes over m1's rows.
    const QString p = mapId == QStringLiteral("m1") ? QString() : mapId + u'-';
    std::vector<MindMapEdge> edges;
    std::vector<NamedStyle> styles;
    std::vector<Boundary> frames;
    if (decorated) {
        // The end points are fixed ids without the prefix, so they need not name a node that is in
        // the map.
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
    // The sheets are given in reverse display order and the creation time has a fraction of a
    // second; the first test uses both to check what storage does with them.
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

using MapStoreTest = DatabaseTest;

// Follows one decorated map into each table it fills. The full sample covers columns with values,
// the minimal one covers NULLs and defaults.
TEST_F(MapStoreTest, SavedMapReadsBackTableByTable) {
    complete(db->maps().save(sampleMap()));

    const auto maps = valueOf(db->maps().all());
    ASSERT_EQ(maps.size(), 1u);
    EXPECT_EQ(maps[0].title, QStringLiteral("Plans"));
    EXPECT_EQ(maps[0].sourceFormat, QStringLiteral("xmind"));
    // 30.999 seconds come back as 30, so the fraction is dropped, not rounded up.
    EXPECT_EQ(maps[0].createdAt, at("2024-05-01T10:15:30.000")) << "whole seconds are stored";
    EXPECT_FALSE(maps[0].lastOpened.has_value());
    EXPECT_EQ(maps[0].propertiesJson, MapProperties::defaultValue().toJsonText());

    const auto sheets = valueOf(db->maps().sheetsOf(QStringLiteral("m1")));
    ASSERT_EQ(sheets.size(), 2u);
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
    // The repeated key "k" has to survive with both values, which requires an array of pairs and
    // not an object.
    EXPECT_EQ(full.attributesJson, QStringLiteral(R"([{"key":"k","value":"v"},{"key":"k","value":"w"}])"));
    EXPECT_EQ(full.cloudJson, QString::fromLatin1(samples::fullCloudStyleJson));
    EXPECT_EQ(full.summaryOfJson, QStringLiteral(R"(["n2","n3"])"));
    EXPECT_EQ(full.localisedStyleRef, QStringLiteral("Heading"));
    EXPECT_FALSE(full.taskJson.has_value());
    EXPECT_FALSE(full.embedding.has_value());

    // Unset optionals are NULL, but empty lists are the text "[]", and the default style is
    // written out in full.
    const DbNode plain = nodeRow(QStringLiteral("n2"));
    EXPECT_FALSE(plain.edgeStyleJson.has_value());
    EXPECT_FALSE(plain.cloudJson.has_value());
    EXPECT_FALSE(plain.parentId.has_value());
    EXPECT_FALSE(plain.positionX.has_value());
    EXPECT_EQ(plain.iconsJson, QStringLiteral("[]"));
    EXPECT_EQ(plain.tagsJson, QStringLiteral("[]"));
    EXPECT_EQ(plain.attributesJson, QStringLiteral("[]"));
    EXPECT_EQ(plain.summaryOfJson, QStringLiteral("[]"));
    EXPECT_EQ(plain.styleJson, QString::fromLatin1(samples::defaultNodeStyleJson));

    const auto edges = valueOf(db->maps().edgesOfSheet(QStringLiteral("s1")));
    ASSERT_EQ(edges.size(), 1u);
    EXPECT_EQ(edges[0].label, QStringLiteral("rel"));
    EXPECT_EQ(edges[0].styleJson, QString::fromLatin1(samples::fullArrowLinkStyleJson));
    const auto styles = valueOf(db->maps().namedStylesOf(QStringLiteral("m1")));
    ASSERT_EQ(styles.size(), 1u);
    EXPECT_EQ(styles[0].styleJson, QString::fromLatin1(samples::fullNodeStyleJson));
    const auto frames = valueOf(db->maps().boundariesOfSheet(QStringLiteral("s1")));
    ASSERT_EQ(frames.size(), 1u);
    EXPECT_EQ(frames[0].nodeIdsJson, QStringLiteral(R"(["n1","n2"])"));
    EXPECT_FALSE(frames[0].title.has_value());
    EXPECT_FALSE(frames[0].styleJson.has_value());
    EXPECT_TRUE(valueOf(db->maps().edgesOfSheet(QStringLiteral("s2"))).empty());
}

TEST_F(MapStoreTest, SavingAgainUpdatesInPlaceKeepsEmbeddingsAndDeletesNothing) {
    complete(db->maps().save(sampleMap()));
    // The explicit length matters because the bytes start with zeros, at which a C string would
    // end. The embedding is stored outside the model save so that the second save can be seen to
    // leave it alone.
    complete(db->embeddings().store(QStringLiteral("n1"), QByteArray("\x00\x00\x80\x3f", 4)));

    const MindMapNode renamed = samples::fullNode().copyWith({.text = QStringLiteral("Hello again")});
    // Saves the map again with n1 as its one node. The row is updated, and n2 stays because a save
    // does not delete what the model lacks; removing nodes takes a separate call.
    complete(db->maps().save(sampleMap(QStringLiteral("m1"), ModelList<MindMapNode>({renamed}))));

    const DbNode row = nodeRow(QStringLiteral("n1"));
    EXPECT_EQ(row.nodeText, QStringLiteral("Hello again"));
    EXPECT_EQ(row.embedding, QByteArray("\x00\x00\x80\x3f", 4));
    EXPECT_EQ(count(QStringLiteral("nodes")), 2) << "the node left out of the model stays stored";
    EXPECT_EQ(count(QStringLiteral("maps")), 1);
}

TEST_F(MapStoreTest, MapWithoutDecorationsStoresOnlyMapSheetsAndNodes) {
    // The empty list still yields two nodes; the false flag alone is what leaves the last three
    // tables empty.
    complete(db->maps().save(sampleMap(QStringLiteral("m1"), {}, false)));
    EXPECT_EQ(count(QStringLiteral("maps")), 1);
    EXPECT_EQ(count(QStringLiteral("sheets")), 2);
    EXPECT_EQ(count(QStringLiteral("nodes")), 2);
    for (const char* table : {"edges", "named_styles", "boundaries"})
        EXPECT_EQ(count(QString::fromLatin1(table)), 0) << table;
}

TEST_F(MapStoreTest, FailingStepRollsTheWholeSaveBack) {
    complete(db->embeddings().clearAll());
    // ABORT takes back just the failing insert of n2 and leaves the transaction open, so the map,
    // sheets and n1 vanish only if the save rolls everything back.
    valueOf(
        db->customStatement(QStringLiteral("CREATE TRIGGER refuse_n2 BEFORE INSERT ON nodes WHEN NEW.id = "
                                           "'n2' BEGIN SELECT RAISE(ABORT, 'refused'); END")));
    EXPECT_TRUE(failureOf(db->maps().save(sampleMap())).contains(QStringLiteral("refused")));
    for (const char* table : {"maps", "sheets", "nodes", "edges"})
        EXPECT_EQ(count(QString::fromLatin1(table)), 0) << table;
    // Touches the maps table alone, so the trigger that is still in place cannot refuse it.
    complete(db->maps().upsert(mapToCompanion(sampleMap())));
    EXPECT_EQ(count(QStringLiteral("maps")), 1) << "the connection stays usable after the rollback";
}

TEST_F(MapStoreTest, AllMapsListsLatestOpenedFirstThenNeverOpenedInStoredOrder) {
    EXPECT_TRUE(valueOf(db->maps().all()).empty());
    for (const char* id : {"a", "b", "c"})
        complete(db->maps().save(sampleMap(QString::fromLatin1(id), ModelList<MindMapNode>({}), false)));
    // Gives b an opening time, which puts it ahead of a and c. Those two have none and follow in
    // the order they were saved, so the result is b, a, c.
    MapsCompanion opened = mapToCompanion(sampleMap(QStringLiteral("b"), {}, false));
    opened.lastOpened = std::optional<LocalDateTime>(LocalDateTime::fromSecsSinceEpoch(5000));
    complete(db->maps().upsert(opened));

    QStringList order;
    for (const DbMap& map : valueOf(db->maps().all())) order.append(map.id);
    EXPECT_EQ(order, (QStringList{"b", "a", "c"}));
    // Looking up an id that is not stored succeeds with an empty optional.
    EXPECT_FALSE(valueOf(db->maps().byId(QStringLiteral("zzz"))).has_value());
}

TEST_F(MapStoreTest, RenameChangesTitleAndModifiedTimeOnly) {
    complete(db->maps().save(sampleMap()));
    // Rename returns the number of changed rows: 0 for an unknown id, 1 for the saved map.
    EXPECT_EQ(valueOf(db->maps().rename(QStringLiteral("unknown"), QStringLiteral("X"))), 0);
    // Read before the rename and in whole seconds, since both may happen within the same second;
    // hence "greater or equal" below.
    const qint64 before = LocalDateTime::now().toSecsSinceEpoch();
    EXPECT_EQ(valueOf(db->maps().rename(QStringLiteral("m1"), QStringLiteral("Renamed"))), 1);
    const DbMap map = *valueOf(db->maps().byId(QStringLiteral("m1")));
    EXPECT_EQ(map.title, QStringLiteral("Renamed"));
    EXPECT_GE(map.modifiedAt.toSecsSinceEpoch(), before);
    EXPECT_EQ(map.createdAt, at("2024-05-01T10:15:30"));
    EXPECT_EQ(map.sourceFormat, QStringLiteral("xmind"));
}

// Fills every dependent table for two maps, then removes one and checks that its rows are gone
// while the other map's counts are intact.
TEST_F(MapStoreTest, DeleteMapRemovesEverythingOfThatMapOnly) {
    for (const QString& mapId : {QStringLiteral("m1"), QStringLiteral("other")}) {
        std::vector<MindMapNode> nodes;
        // Ids such as "m1n1" and "othern1" keep the second save from taking over the nodes of the
        // first map.
        for (const char* id : {"n1", "n2"})
            nodes.push_back(samples::minimalNode(mapId + QString::fromLatin1(id)).copyWith({.mapId = mapId}));
        complete(db->maps().save(sampleMap(mapId, ModelList<MindMapNode>(std::move(nodes)))));
        // One bound map id is used three times through ?1, giving "m1c", "m1n1" and "m1" for the
        // first map.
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
    TableUpdates told;
    // Attached once the setup is done, so the recorded updates come from the two removals below.
    db->addTableUpdateListener([&](const TableUpdates& updates) { told += updates; });

    EXPECT_EQ(valueOf(db->maps().remove(QStringLiteral("m1"))), 1);
    // Removing the map again is not an error; it reports 0 rows.
    EXPECT_EQ(valueOf(db->maps().remove(QStringLiteral("m1"))), 0);
    // What the other map must still own: two sheets, its two nodes and one row in each remaining
    // table.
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

    QStringList deleted;
    for (const TableUpdate& update : told) {
        if (update.kind == UpdateKind::delete_)
            deleted.append(update.table);
    }
    // Sorted because the order of the recorded updates is not what is being tested.
    deleted.sort();
    EXPECT_EQ(deleted, (QStringList{"ai_contributions", "boundaries", "edges", "map_chat_messages", "maps",
                                    "named_styles", "node_chat_messages", "nodes", "sheets"}))
        << "each table once, told after the commit";
}

}  // namespace
}  // namespace idealoom::testing
