/*
 * Checks that a map stored in the test database comes back from loadMindMap as the model its rows
 * describe, and that damaged or missing data fails the load. Well-formed maps are saved through
 * the map store, while rows the model could not produce are written with raw SQL. The larger tests
 * take their expected nodes from the rows themselves, read through the node store and converted
 * one at a time. A counter of worker reads tells them which way a map of 9000 nodes was read.
 * Zero-interval timers put edits or a close of the database into the middle of a load.
 */
#include <gtest/gtest.h>

#include <QTimer>

#include "core/crypto/state_error.h"
#include "core/storage/map_store.h"
#include "core/storage/model_companions.h"
#include "core/storage/node_store.h"
#include "core/storage/record_support.h"
#include "core/storage/sql_connection.h"
#include "document/document_fixture.h"
#include "document/load_mind_map.h"

namespace idealoom {
namespace {

using testing::DatabaseTest;
using testing::failureOf;
using testing::storedAt;
using testing::storedMap;
using testing::storedNode;
using testing::valueOf;

// Raw inserts go around the map store, so they can hold texts that the model's enums have no value
// for. insertBareNode files each node under the map id "raw", so tests insert that map row first.
class LoadMindMapTest : public DatabaseTest {
protected:
    // Waits for the statement through valueOf, so the next line of a test can rely on the row
    // being there. Values travel as bound parameters and need no quoting.
    void statement(const QString& sql, std::vector<SqlValue> parameters = {}) {
        valueOf(db->customStatement(sql, std::move(parameters)));
    }

    // The defaults give an ordinary native map with an empty properties object; a test passes
    // other texts only when the load has to cope with them.
    void insertMapRow(const QString& id, const QString& sourceFormat = QStringLiteral("native"),
                      const QString& properties = QStringLiteral("{}")) {
        statement(QStringLiteral("INSERT INTO maps (id, title, source_format, created_at, modified_at, properties_json) "
                                 "VALUES (?, 'Raw', ?, 1700000000, 1700000000, ?)"),
                  {id, sourceFormat, properties});
    }

    // A node row with every optional column NULL and the given side and type texts.
    void insertBareNode(const QString& id, const QString& side, const QString& type) {
        // The row names sheet s1, but no sheet row is written for it. A map built this way loads
        // with its nodes and an empty list of sheets.
        statement(QStringLiteral("INSERT INTO nodes (id, map_id, sheet_id, node_text, collapsed, position_side, node_type, "
                                 "created_at, modified_at) VALUES (?, 'raw', 's1', 'Bare', 0, ?, ?, 1700000000, 1700000000)"),
                  {id, side, type});
    }
};

// The order in which things are stored is the reverse of the order expected back, so a load that
// merely kept storage order would fail here.
TEST_F(LoadMindMapTest, SavedMapComesBackWithSheetsEdgesAndFramesInSheetOrder) {
    // Sheet "late" is stored first but has the higher display order.
    std::vector<MindMapNode> nodes{storedNode("m1", "late", {.id = "late-root"}),
                                   storedNode("m1", "early", {.id = "early-root"}),
                                   storedNode("m1", "early", {.id = "child", .parent = "early-root", .x = 10.0, .y = -4.5})};
    // Starts from the fixture's map and replaces single fields, since storedMap takes only ids and
    // nodes.
    MindMap::Fields f = storedMap("m1", {"late", "early"}, nodes).fields();
    // The last number of each sheet is its display order: "late" has 1 and "early" has 0, so
    // "early" must come back first although it is second in this list.
    f.sheets = {Sheet({"late", "m1", "Late", "late-root", 1}), Sheet({"early", "m1", "Early", "early-root", 0})};
    // Edges and boundaries carry no order of their own here. They are expected grouped by their
    // sheet's place, hence e-early before e-late. The edge from late-root to itself is there only
    // to give that sheet an edge.
    f.edges = {MindMapEdge({"e-late", "m1", "late", "late-root", "late-root"}),
               MindMapEdge({"e-early", "m1", "early", "early-root", "child", "label"})};
    f.boundaries = {Boundary({"b-late", "m1", "late", {"late-root"}}), Boundary({"b-early", "m1", "early", {"child"}, "Frame"})};
    f.namedStyles = {NamedStyle({"ns", "m1", "Heading", NodeStyle({.fontSize = 18.0, .bold = true})})};
    f.sourceFormat = SourceFormat::xmind;
    // Both flags are set to true so that finding them false after the load proves something.
    f.properties = MapProperties({.autoCompactLayout = true, .fitToViewport = true});
    testing::complete(db->maps().save(MindMap(std::move(f))));

    const MindMap loaded = valueOf(loadMindMap(*db, "m1"));
    EXPECT_EQ(loaded.title(), "Map m1");
    EXPECT_EQ(loaded.sourceFormat(), SourceFormat::xmind);
    EXPECT_EQ(loaded.createdAt(), storedAt);
    ASSERT_EQ(loaded.sheets().size(), 2u);
    EXPECT_EQ(loaded.sheets()[0].id(), "early");
    EXPECT_EQ(loaded.sheets()[1].id(), "late");
    ASSERT_EQ(loaded.edges().size(), 2u);
    EXPECT_EQ(loaded.edges()[0].id(), "e-early");
    EXPECT_EQ(loaded.edges()[0].label(), "label");
    EXPECT_EQ(loaded.edges()[1].id(), "e-late");
    ASSERT_EQ(loaded.boundaries().size(), 2u);
    EXPECT_EQ(loaded.boundaries()[0].title(), "Frame");
    EXPECT_EQ(loaded.boundaries()[1].nodeIds().items(), std::vector<QString>{"late-root"});
    ASSERT_EQ(loaded.namedStyles().size(), 1u);
    EXPECT_EQ(loaded.namedStyles()[0].style().fontSize(), 18.0);
    ASSERT_EQ(loaded.nodes().size(), 3u);
    // The position of the child in the node list is not part of this test, so it is looked up by
    // id. The pointer refers into loaded, which outlives it.
    const MindMapNode* child = nullptr;
    for (const MindMapNode& node : loaded.nodes())
        child = node.id() == "child" ? &node : child;
    ASSERT_NE(child, nullptr);
    EXPECT_EQ(child->parentId(), "early-root");
    EXPECT_EQ(child->positionX(), 10.0);
    EXPECT_EQ(child->positionY(), -4.5);
    // Stored properties are never read back.
    EXPECT_FALSE(loaded.properties().autoCompactLayout());
    EXPECT_FALSE(loaded.properties().fitToViewport());
}

// The whole message is compared, so a change of its wording has to be made here too.
TEST_F(LoadMindMapTest, MissingMapFailsWithItsId) {
    EXPECT_EQ(failureOf(loadMindMap(*db, "no-such-map")), "Map no-such-map not found");
}

// Unknown texts fall back rather than fail: source format "somethingElse" gives native, side
// "sideways" gives bottomOrRight, and an empty type gives normal. NULL in the list columns gives
// empty lists, and NULL in the edge style, cloud and position columns leaves those values unset.
TEST_F(LoadMindMapTest, NullColumnsGiveEmptyListsDefaultsAndFallbacks) {
    insertMapRow("raw", "somethingElse", R"({"autoCompactLayout":true})");
    insertBareNode("n1", "sideways", "");
    const MindMap loaded = valueOf(loadMindMap(*db, "raw"));
    EXPECT_EQ(loaded.sourceFormat(), SourceFormat::native);
    EXPECT_TRUE(loaded.sheets().empty());
    EXPECT_TRUE(loaded.edges().empty());
    EXPECT_TRUE(loaded.boundaries().empty());
    ASSERT_EQ(loaded.nodes().size(), 1u);
    const MindMapNode& node = loaded.nodes()[0];
    EXPECT_EQ(node.positionSide(), PositionSide::bottomOrRight);
    EXPECT_EQ(node.nodeType(), NodeType::normal);
    EXPECT_TRUE(node.icons().empty());
    EXPECT_TRUE(node.tags().empty());
    EXPECT_TRUE(node.attributes().empty());
    EXPECT_TRUE(node.summaryOf().empty());
    EXPECT_TRUE(node.style().isSameObject(NodeStyle()));
    EXPECT_FALSE(node.edgeStyle().has_value());
    EXPECT_FALSE(node.cloud().has_value());
    EXPECT_FALSE(node.positionX().has_value());
}

// One damaged value for one JSON column of a node. The name becomes part of the gtest test name,
// so it may hold only letters and digits here, without spaces or punctuation.
struct MalformedCase {
    std::string name;
    QString column;
    QString json;
};

class MalformedColumnTest : public LoadMindMapTest, public ::testing::WithParamInterface<MalformedCase> {};

// The row is sound apart from the one column under test, so the failure can be put down to it.
// Unlike an unknown side or type text, malformed JSON has no fallback.
TEST_P(MalformedColumnTest, FailsTheWholeLoad) {
    insertMapRow("raw");
    insertBareNode("n1", "topOrLeft", "floating");
    // A column name cannot be bound as an SQL parameter, so it is put into the statement text; the
    // JSON is bound and arrives unchanged.
    statement(QStringLiteral("UPDATE nodes SET %1 = ? WHERE id = 'n1'").arg(GetParam().column), {GetParam().json});
    EXPECT_FALSE(failureOf(loadMindMap(*db, "raw")).isEmpty());
}

// Only "{bold" is not JSON at all. The others parse but have the wrong shape: a number among the
// icon texts, an object in place of the tag list, an attribute with a key and no value, and a list
// in place of a cloud object.
INSTANTIATE_TEST_SUITE_P(Table, MalformedColumnTest,
                         ::testing::Values(MalformedCase{"styleNotJson", "style_json", "{bold"},
                                           MalformedCase{"iconNotText", "icons_json", "[\"star\", 3]"},
                                           MalformedCase{"tagsNotList", "tags_json", "{}"},
                                           MalformedCase{"attributeWithoutValue", "attributes_json", "[{\"key\":\"k\"}]"},
                                           MalformedCase{"cloudOfWrongKind", "cloud_json", "[1]"}),
                         [](const ::testing::TestParamInfo<MalformedCase>& caseInfo) { return caseInfo.param.name; });

// Rows are turned into nodes as they are read, texts equal to the row before shared with it. Over
// a column's values in row order (NULL against empty, texts past the sharing length, text outside
// the basic plane, repeats next to each other and further apart), every loaded node must be what
// its row converted on its own gives, in stored order, on reads in both directions.
struct RowTextCase {
    std::string name;
    QString column;
    std::vector<std::optional<QString>> values;
};

class RowTextTest : public LoadMindMapTest, public ::testing::WithParamInterface<RowTextCase> {};

// Ten characters repeated 60 times make 600.
const QString longRowText = QStringLiteral("long text ").repeated(60);
// The clef and the emoji each take two UTF-16 units in a QString and the accented letter takes
// one, so counting characters and counting units give different lengths.
const QString outsideBasicPlane = QStringLiteral("clef \U0001D11E and \U0001F600 \u00e9");

// Finds the row's field for an SQL column name. A column missing from this table makes at() throw,
// so a new case on another column needs an entry here as well.
std::optional<QString> storedText(const DbNode& row, const QString& column) {
    const std::map<QString, std::optional<QString>> byColumn{{"node_text", row.nodeText},
                                                             {"note_html", row.noteHtml},
                                                             {"detail_html", row.detailHtml},
                                                             {"image_ref", row.imageRef},
                                                             {"link", row.link},
                                                             {"parent_id", row.parentId},
                                                             {"style_json", row.styleJson},
                                                             {"icons_json", row.iconsJson},
                                                             {"tags_json", row.tagsJson},
                                                             {"localised_style_ref", row.localisedStyleRef}};
    return byColumn.at(column);
}

// Value i of the case goes into row "n" + i, so the index of a loaded node, its id and its
// expected value all line up.
TEST_P(RowTextTest, NodesAreTheirRowsConvertedAlone) {
    const RowTextCase& c = GetParam();
    insertMapRow("raw");
    for (std::size_t i = 0; i < c.values.size(); ++i) {
        const QString id = QStringLiteral("n%1").arg(i);
        // Sides alternate from row to row, so neighbouring rows differ in one text even where the
        // tested column repeats.
        insertBareNode(id, i % 2 ? "topOrLeft" : "bottomOrRight", "normal");
        // An empty SqlValue stores NULL, which has to stay apart from an empty text.
        statement(QStringLiteral("UPDATE nodes SET %1 = ? WHERE id = ?").arg(c.column),
                  {c.values[i] ? SqlValue(*c.values[i]) : SqlValue(), id});
    }
    // Read once, before the loads, as the reference that both of them are compared with.
    const std::vector<DbNode> rows = valueOf(db->nodes().ofMapWithoutEmbeddings("raw"));
    ASSERT_EQ(rows.size(), c.values.size());
    for (int read = 0; read < 2; ++read) {
        const MindMap loaded = valueOf(loadMindMap(*db, "raw"));
        ASSERT_EQ(loaded.nodes().size(), rows.size());
        for (std::size_t i = 0; i < rows.size(); ++i) {
            const MindMapNode& node = loaded.nodes()[i];
            EXPECT_EQ(node.id(), QStringLiteral("n%1").arg(i)) << "read " << read;
            EXPECT_EQ(node.toJsonText(), mindMapNodeFromRow(rows[i]).toJsonText())
                << "read " << read << ", row " << i;
            // Guards the reference itself: if the store had turned NULL into an empty text, both
            // sides of the comparison above could agree and still be wrong.
            EXPECT_EQ(storedText(rows[i], c.column), c.values[i]) << "row " << i;
        }
    }
}

// Stands for NULL in the tables below, against "" for an empty text.
const std::optional<QString> noText = std::nullopt;

// The values are ordered to form particular neighbours. In "nodeTexts" rows 0 and 1 are both
// empty, rows 3 and 4 hold the same long text, and "a" returns at row 6 after three other rows. In
// "parents" the empty and the long text name no existing node, yet those nodes must still load.
// The escaped pair in "icons" is the JSON spelling of the clef character.
INSTANTIATE_TEST_SUITE_P(
    Table, RowTextTest,
    ::testing::Values(
        RowTextCase{
            "nodeTexts", "node_text", {"", "", "a", longRowText, longRowText, outsideBasicPlane, "a", ""}},
        RowTextCase{"notesNullAgainstEmpty", "note_html", {noText, "", "", noText, "<p>x</p>", noText, ""}},
        RowTextCase{"detailsLongAndOutsideTheBasicPlane",
                    "detail_html",
                    {longRowText, longRowText, noText, outsideBasicPlane, outsideBasicPlane, longRowText}},
        RowTextCase{"imageRefs", "image_ref", {"", noText, "pic.png", "pic.png", noText, "pic.png"}},
        RowTextCase{"links", "link", {outsideBasicPlane, "", noText, outsideBasicPlane}},
        RowTextCase{"parents", "parent_id", {noText, "n0", "n0", "", noText, "n0", longRowText}},
        RowTextCase{"styleRefs", "localised_style_ref", {"Heading", "Heading", "", noText, "Heading"}},
        RowTextCase{"styles",
                    "style_json",
                    {noText, "{\"bold\":true}", "{\"bold\":true}", "{}", noText, "{\"bold\":true}"}},
        RowTextCase{
            "icons", "icons_json", {"[]", "[\"star\"]", noText, "[\"star\"]", "[\"\\ud834\\udd1e\"]", "[]"}},
        RowTextCase{"tags",
                    "tags_json",
                    {"[\"a\",\"b\"]", "[\"a\",\"b\"]", "[\"a\",\"c\"]", "[]", noText, "[\"a\",\"b\"]"}}),
    [](const ::testing::TestParamInfo<RowTextCase>& caseInfo) { return caseInfo.param.name; });

// A damaged row among many fails every load, in either reading direction, and leaves the
// connection as it was: once mended, the map loads whole.
TEST_F(LoadMindMapTest, ADamagedRowAmongManyFailsEveryLoadAndTheNextLoadWorks) {
    insertMapRow("raw");
    // Damaging n17 leaves 17 good rows before it and 22 after it, so a read from either end has
    // already converted nodes when it meets the bad one.
    for (int i = 0; i < 40; ++i) insertBareNode(QStringLiteral("n%1").arg(i), "topOrLeft", "normal");
    statement(QStringLiteral("UPDATE nodes SET tags_json = '[\"t\"]'"));
    statement(QStringLiteral("UPDATE nodes SET tags_json = '[\"t\", 3]' WHERE id = 'n17'"));
    for (int read = 0; read < 3; ++read)
        EXPECT_FALSE(failureOf(loadMindMap(*db, "raw")).isEmpty()) << "read " << read;
    statement(QStringLiteral("UPDATE nodes SET tags_json = '[\"t\"]' WHERE id = 'n17'"));
    for (int read = 0; read < 2; ++read) {
        const MindMap loaded = valueOf(loadMindMap(*db, "raw"));
        ASSERT_EQ(loaded.nodes().size(), 40u);
        EXPECT_EQ(loaded.nodes()[17].id(), "n17");
        EXPECT_EQ(loaded.nodes()[39].tags().items(), std::vector<QString>{"t"});
    }
}

// The times are zero seconds since the epoch rather than unset; only lastOpened has no value.
TEST_F(LoadMindMapTest, EmptyMapHasOnlyItsIdAndTheEpoch) {
    const MindMap empty = emptyMindMap("gone");
    EXPECT_EQ(empty.id(), "gone");
    EXPECT_TRUE(empty.title().isEmpty());
    EXPECT_EQ(empty.createdAt().toSecsSinceEpoch(), 0);
    EXPECT_EQ(empty.modifiedAt().toSecsSinceEpoch(), 0);
    EXPECT_FALSE(empty.lastOpened().has_value());
    EXPECT_TRUE(empty.sheets().empty() && empty.nodes().empty() && empty.edges().empty());
    EXPECT_TRUE(empty.namedStyles().empty() && empty.boundaries().empty());
}

// A map of more rows than one slice: every node with a position, a text and tags of its own.
class WorkerReadTest : public LoadMindMapTest {
protected:
    // Counts the root too, so the others are n1 to n8999. The root is saved first, which makes the
    // index of a loaded node equal to the number in its id as long as the rowids are left alone.
    static constexpr int nodeCount = 9000;

    // The base class has to set up first, because the map is saved through its db. Nodes 1 to 8
    // hang under the root and later ones under i / 8: node 9 under n1, node 8000 under n1000. A
    // parent therefore comes before its children.
    void SetUp() override {
        LoadMindMapTest::SetUp();
        std::vector<MindMapNode> nodes{storedNode("big", "s1", {.id = "s1-root"})};
        for (int i = 1; i < nodeCount; ++i) {
            MindMapNode::Fields f =
                storedNode("big", "s1",
                           {.id = QStringLiteral("n%1").arg(i),
                            .parent = i < 9 ? QStringLiteral("s1-root") : QStringLiteral("n%1").arg(i / 8)})
                    .fields();
            f.text = QStringLiteral("Node %1").arg(i);
            f.positionX = double(i);
            f.positionY = double(-i);
            f.tags = ModelList<QString>(std::vector<QString>{QStringLiteral("t%1").arg(i % 5)});
            nodes.emplace_back(std::move(f));
        }
        testing::complete(db->maps().save(storedMap("big", {"s1"}, std::move(nodes))));
    }

    // The nodes as the rows give them now through the database object (queued positions in).
    QStringList rowsNow() {
        // Must be called after the load it is compared with, so that edits made during the load
        // are in both.
        QStringList lines;
        for (const DbNode& row : valueOf(db->nodes().ofMapWithoutEmbeddings("big")))
            lines.append(record_support::recordText(nodeToCompanion(mindMapNodeFromRow(row))));
        return lines;
    }

    // Uses the same record text as rowsNow, so the two lists can be compared line by line, order
    // included.
    static QStringList nodeLines(const MindMap& map) {
        QStringList lines;
        for (const MindMapNode& node : map.nodes())
            lines.append(record_support::recordText(nodeToCompanion(node)));
        return lines;
    }

    // Covers from up to but not including to. Each x becomes the node's number plus dx and y is
    // left empty, so a queued position also has to clear the y that was stored.
    static NodePositions movedBy(int from, int to, double dx) {
        NodePositions positions;
        for (int i = from; i < to; ++i)
            positions.emplace_back(QStringLiteral("n%1").arg(i), NodePosition{i + dx, std::nullopt});
        return positions;
    }
};

// Read on a worker's connection, the map is the one the rows give through the database object:
// also with positions queued and not yet stored, which the queue writes and commits while the
// worker reads.
TEST_F(WorkerReadTest, GivesWhatTheRowsGiveWithQueuedPositions) {
    // The counter runs on across loads, so only its increase is checked.
    const int before = load_mind_map_testing::workerReads();
    const MindMap plain = valueOf(loadMindMap(*db, "big"));
    EXPECT_EQ(load_mind_map_testing::workerReads(), before + 1);
    ASSERT_EQ(plain.nodes().size(), std::size_t(nodeCount));
    EXPECT_EQ(nodeLines(plain), rowsNow());

    db->nodes().queuePositions(movedBy(1, 6000, 0.5));
    // If the queue had been written already, the second load would not meet any waiting positions
    // and would repeat the first.
    ASSERT_TRUE(db->nodes().hasQueuedPositions());
    const MindMap queued = valueOf(loadMindMap(*db, "big"));
    EXPECT_EQ(load_mind_map_testing::workerReads(), before + 2);
    // Node 5999 is the last one moved, to 5999 + 0.5, and node 6000 the first one left as saved.
    EXPECT_EQ(queued.nodes()[5999].positionX(), 5999.5);
    EXPECT_FALSE(queued.nodes()[5999].positionY().has_value());
    EXPECT_EQ(queued.nodes()[6000].positionX(), 6000.0);
    EXPECT_EQ(nodeLines(queued), rowsNow());
}

// While the worker reads, the window goes on: an edit and a queue of positions made meanwhile
// have the map read again, and the map holds them.
TEST_F(WorkerReadTest, AnEditMeanwhileIsInTheMap) {
    int edits = 0;
    // The callback cannot run before control returns to the event loop, which happens while
    // valueOf waits for the load below.
    QTimer::singleShot(0, [&] {
        // Keeps the parent the node already has (8000 / 8 = 1000), so the tree stays as it was.
        NodesCompanion renamed = nodeToCompanion(storedNode("big", "s1", {.id = "n8000", .parent = "n1000"}));
        renamed.nodeText = QStringLiteral("Renamed meanwhile");
        testing::complete(db->nodes().upsert(renamed));
        db->nodes().queuePositions(movedBy(100, 200, 0.25));
        ++edits;
    });
    const MindMap loaded = valueOf(loadMindMap(*db, "big"));
    // Shows that the timer fired before the load ended; without it the test could pass with no
    // edit made.
    EXPECT_EQ(edits, 1);
    EXPECT_EQ(loaded.nodes()[8000].text(), QStringLiteral("Renamed meanwhile"));
    // Node 149 lies in the queued range 100 to 199, so its x is 149 + 0.25.
    EXPECT_EQ(loaded.nodes()[149].positionX(), 149.25);
    EXPECT_EQ(nodeLines(loaded), rowsNow());
}

// Rowids far apart (one given by hand) would make stretches without end: the map is read in
// slices instead, in the same rowid order.
TEST_F(WorkerReadTest, RowidsFarApartAreReadInSlices) {
    // The number is 2 to the power 62, which still fits SQLite's signed 64-bit rowid. It makes n5
    // the last row in rowid order.
    statement(QStringLiteral("UPDATE nodes SET rowid = 4611686018427387904 WHERE id = 'n5'"));
    const int before = load_mind_map_testing::workerReads();
    const MindMap loaded = valueOf(loadMindMap(*db, "big"));
    // An unchanged counter shows that the worker was not used for this map.
    EXPECT_EQ(load_mind_map_testing::workerReads(), before);
    ASSERT_EQ(loaded.nodes().size(), std::size_t(nodeCount));
    EXPECT_EQ(loaded.nodes().back().id(), QStringLiteral("n5"));
    EXPECT_EQ(nodeLines(loaded), rowsNow());
}

// Another map's rows among the map's rowids, as a map edited after others were imported leaves
// them: the workers give the map's rows alone, in rowid order, however the two interleave. The
// map's rows keep their order; `mine` and `theirs` place the n-th row of each map (from 1).
struct InterleavedRowids {
    // mine and theirs are SQL expressions over n. Together they must give every row a rowid of its
    // own, or the updates fail on a duplicate.
    const char* name;
    const char* mine;
    const char* theirs;
};

class InterleavedRowidsTest : public WorkerReadTest,
                              public ::testing::WithParamInterface<InterleavedRowids> {};

// Both maps are first stored one after the other, then all rows are moved far up, and last each
// map is brought down to the rowids its layout asks for.
TEST_P(InterleavedRowidsTest, GivesOnlyTheMapsRowsInRowidOrder) {
    // The other map's rows copied from the map's own, as many, in one statement.
    testing::complete(
        db->maps().save(storedMap("other", {"o1"}, {storedNode("other", "o1", {.id = "o1-root"})})));
    // Leaving out s1-root gives 8999 copies, which with o1-root make 9000 rows, as many as the
    // first map has. The "o-" prefix keeps the ids distinct.
    statement(QStringLiteral(
        "INSERT INTO nodes (id, map_id, sheet_id, parent_id, node_text, collapsed, position_side, node_type, "
        "created_at, modified_at) SELECT 'o-' || id, 'other', 'o1', 'o1-root', node_text, collapsed, "
        "position_side, node_type, created_at, modified_at FROM nodes "
        "WHERE map_id = 'big' AND id <> 's1-root' ORDER BY rowid"));
    // Moved out of the way first, so that no new rowid meets an old one.
    constexpr qint64 away = 10'000'000;
    // The shift is larger than any rowid in use before it or given by the layouts afterwards (at
    // most 27000), so neither this update nor the two that follow run into a taken rowid.
    statement(QStringLiteral("UPDATE nodes SET rowid = rowid + %1").arg(away));
    // Turns a shifted rowid back into the row's number within its map: with firstRowid 9001, rowid
    // 10009001 gives 1. This relies on each map's rows having had consecutive rowids. Each
    // lower-case n in the expression is replaced, so SQL keywords in a layout must be in capitals.
    const auto place = [&](const char* mapId, const char* expression, qint64 firstRowid) {
        QString n = QStringLiteral("(rowid - %1)").arg(away + firstRowid - 1);
        statement(QStringLiteral("UPDATE nodes SET rowid = %1 WHERE map_id = ?")
                      .arg(QString::fromLatin1(expression).replace(QStringLiteral("n"), n)),
                  {QString::fromLatin1(mapId)});
    };
    place("big", GetParam().mine, 1);
    // The other map was saved second, so its rows began right after the first map's 9000.
    place("other", GetParam().theirs, nodeCount + 1);

    const int before = load_mind_map_testing::workerReads();
    const MindMap loaded = valueOf(loadMindMap(*db, "big"));
    // Gaps of this size still leave the read to the worker, unlike the single far rowid in the
    // test above.
    EXPECT_EQ(load_mind_map_testing::workerReads(), before + 1);
    ASSERT_EQ(loaded.nodes().size(), std::size_t(nodeCount));
    EXPECT_EQ(loaded.nodes().front().id(), QStringLiteral("s1-root"));
    EXPECT_EQ(loaded.nodes().back().id(), QStringLiteral("n%1").arg(nodeCount - 1));
    EXPECT_EQ(nodeLines(loaded), rowsNow());
}

// In "TwoOfThreeTheirs" mine get 3, 6, 9 and theirs 1, 2, 4, 5, 7, since the integer division
// skips each multiple of three. In "TheirBlockInside" mine take 1 to 4500 and 13501 to 18000, with
// theirs filling 4501 to 13500 between them.
INSTANTIATE_TEST_SUITE_P(
    Layouts, InterleavedRowidsTest,
    ::testing::Values(InterleavedRowids{"EveryOtherRowTheirs", "n * 2", "n * 2 + 1"},
                      InterleavedRowids{"TwoOfThreeTheirs", "n * 3", "n + (n - 1) / 2"},
                      InterleavedRowids{"TheirBlockInside", "CASE WHEN n <= 4500 THEN n ELSE n + 9000 END",
                                        "n + 4500"},
                      InterleavedRowids{"MineAfterTheirs", "n + 9000", "n"}),
    [](const ::testing::TestParamInfo<InterleavedRowids>& layout) { return std::string(layout.param.name); });

// Closing the database (a lock) stops the worker: its connection, which holds the key, is closed
// by the time the close returns, and the load fails as a load on a closed database does.
TEST_F(WorkerReadTest, AClosedDatabaseStopsTheReadAndClosesItsConnection) {
    // Starts at -1 so that a callback that did not run cannot be mistaken for a count of zero.
    int keyedAfterClose = -1;
    QTimer::singleShot(0, [&] {
        db->closeNow();
        // Counted inside the callback, directly after the close returns; a connection that closed
        // only later would still show here.
        keyedAfterClose = SqlConnection::openKeyedConnections();
    });
    const QString failure = testing::failureOf(loadMindMap(*db, "big"));
    EXPECT_EQ(keyedAfterClose, 0);
    EXPECT_FALSE(failure.isEmpty());
    // Counted again after the load has failed, so a connection opened after the close would be
    // noticed.
    EXPECT_EQ(SqlConnection::openKeyedConnections(), 0);
}

}  // namespace
}  // namespace idealoom
