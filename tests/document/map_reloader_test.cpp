/*
 * Checks that MindMapReloader gives the same map as a whole read by loadMindMap, and that it reads
 * only changed rows where that is expected. The fixture stores the maps m1 and m2 in one database;
 * a test edits rows, loads through the reloader and compares a text form of both results. The
 * reloader remembers its earlier loads, so the first load of a database object is expected to be
 * whole, and lastLoad tells how the latest one was done. Single edits are tried as parameterised
 * cases, mixed ones in a seeded random run, and a map of 5000 nodes covers two loads started
 * together.
 */
#include "document/map_reloader.h"

#include <gtest/gtest.h>

#include <QRandomGenerator>
#include <functional>

#include "core/storage/embedding_store.h"
#include "core/storage/map_store.h"
#include "core/storage/model_companions.h"
#include "core/storage/node_store.h"
#include "core/storage/record_support.h"
#include "core/storage/sql_connection.h"
#include "document/document_fixture.h"
#include "document/load_mind_map.h"

namespace idealoom {
namespace {

using testing::storedMap;
using testing::storedNode;
using testing::valueOf;
using Load = MindMapReloader::LastLoad;

// Everything a map holds, as text: two maps are the same when their texts are.
QString mapText(const MindMap& map) {
    // The lines keep the order in which the map holds its parts, so the same nodes in another
    // order give another text. A patch that puts a new child in the wrong place therefore fails
    // the comparison.
    QStringList lines{map.id() + u'|' + map.title()};
    for (const Sheet& sheet : map.sheets())
        lines.append(QStringLiteral("sheet ") + sheet.id() + u'|' + sheet.title() + u'|' +
                     sheet.rootNodeId());
    for (const MindMapNode& node : map.nodes())
        lines.append(record_support::recordText(nodeToCompanion(node)));
    for (const MindMapEdge& edge : map.edges())
        lines.append(record_support::recordText(edgeToCompanion(edge)));
    for (const Boundary& boundary : map.boundaries())
        lines.append(record_support::recordText(boundaryToCompanion(boundary)));
    for (const NamedStyle& style : map.namedStyles())
        lines.append(record_support::recordText(namedStyleToCompanion(style)));
    return lines.join(u'\n');
}

// The members are public because the edit functions in ReloadCase reach them through a reference
// from outside the class.
class MapReloaderTest : public testing::DatabaseTest {
public:
    void SetUp() override {
        DatabaseTest::SetUp();
        // The reloader is handed a shared_ptr, so ownership moves out of db here. From this line
        // on the tests must go through shared.
        shared = std::shared_ptr<AppDatabase>(std::move(db));
        std::vector<MindMapNode> nodes{storedNode("m1", "s1", {.id = "s1-root"})};
        for (int i = 0; i < 12; ++i)
            nodes.push_back(
                storedNode("m1", "s1", {.id = QStringLiteral("n%1").arg(i), .parent = "s1-root"}));
        testing::complete(shared->maps().save(storedMap("m1", {"s1"}, std::move(nodes))));
        testing::complete(shared->maps().save(
            storedMap("m2", {"t1"},
                      {storedNode("m2", "t1", {.id = "t1-root"}), storedNode("m2", "t1", {.id = "other"})})));
    }
    void TearDown() override {
        // After the move in SetUp the base no longer owns the database through db, so this
        // reference has to be dropped before the base tears down.
        shared.reset();
        DatabaseTest::TearDown();
    }

    // Loads through the reloader and checks the result against a whole read.
    Load reloadAndCompare() {
        // The comparison calls loadMindMap directly and not the reloader, so lastLoad still
        // describes this load when it is returned.
        const MindMap reloaded = valueOf(reloader.load(shared, "m1"));
        EXPECT_EQ(mapText(reloaded), mapText(valueOf(loadMindMap(*shared, "m1"))));
        return reloader.lastLoad();
    }

    void statement(const QString& sql, std::vector<SqlValue> parameters = {}) {
        valueOf(shared->customStatement(sql, std::move(parameters)));
    }

    // Plain SQL changes the text without a call to the node store, and the cases using it still
    // expect the reloader to find the changed row. The parameters follow the question marks: text
    // first, then id.
    void rename(const QString& id, const QString& text) {
        statement(QStringLiteral("UPDATE nodes SET node_text = ? WHERE id = ?"), {text, id});
    }

    // An upsert inserts only while the id is new; an id already in use would overwrite that node
    // instead of adding a child.
    void addChild(const QString& mapId, const QString& sheetId, const QString& parent, const QString& id) {
        testing::complete(shared->nodes().upsert(
            nodeToCompanion(storedNode(mapId, sheetId, {.id = id, .parent = parent}))));
    }

    // Writes through a second, raw connection, so the shared database object takes no part in the
    // change.
    void otherConnectionRuns(const QString& sql) { openRaw()->executeScript(sql); }

    std::shared_ptr<AppDatabase> shared;
    // Each test gets a fresh fixture and with it a reloader that has loaded nothing yet.
    MindMapReloader reloader;
};

// One edit made between two loads of m1, and how the second load must read. The name becomes part
// of the test's name, so it has to be unique and made of letters, digits or underscores.
struct ReloadCase {
    const char* name;
    std::function<void(MapReloaderTest&)> edit;
    Load expected;
};

class MapReloaderEdits : public MapReloaderTest, public ::testing::WithParamInterface<ReloadCase> {};

// The second load reads only the changed rows where it can be sure of the result, and the whole
// map where it cannot; either way the map is what a whole read gives.
TEST_P(MapReloaderEdits, GiveWhatAWholeReadGives) {
    // The reloader has nothing to patch yet, so this load is whole whatever the case. It also sets
    // the state against which the edit below counts as a change.
    EXPECT_EQ(reloadAndCompare(), Load::whole);
    GetParam().edit(*this);
    EXPECT_EQ(reloadAndCompare(), GetParam().expected);
    // And once more after nothing changed.
    EXPECT_EQ(reloadAndCompare(), Load::changedRows);
}

// Rows changed in place, rows added, and rows of another map or table leave the load at
// changedRows. Deleted rows, a node that changes its map or its id, and a write from another
// connection make it read everything.
INSTANTIATE_TEST_SUITE_P(
    Cases, MapReloaderEdits,
    ::testing::Values(
        ReloadCase{"nothing", [](MapReloaderTest&) {}, Load::changedRows},
        ReloadCase{
            "rename",
            [](MapReloaderTest& fixture) { fixture.rename("n3", QStringLiteral("Renamed \U0001F600")); },
            Load::changedRows},
        ReloadCase{"positions",
                   [](MapReloaderTest& fixture) {
                       // Covers a full position, one with only its second coordinate, and one at
                       // zero, which must stay different from having no position.
                       testing::complete(fixture.shared->nodes().storeComputedPositions(
                           {{"n1", {10.0, 20.0}}, {"n2", {std::nullopt, 5.0}}, {"s1-root", {0.0, 0.0}}}));
                   },
                   Load::changedRows},
        ReloadCase{"queuedPositions",
                   [](MapReloaderTest& fixture) {
                       // Node n3 is queued at (103, -3), n4 at (104, -4) and n5 at (105, -5); the
                       // steps below then compete with these entries.
                       NodePositions all;
                       for (int i = 0; i < 12; ++i)
                           all.emplace_back(QStringLiteral("n%1").arg(i), NodePosition{100.0 + i, -1.0 * i});
                       // This node belongs to m2, so its queued place must not find its way into
                       // m1.
                       all.emplace_back("other", NodePosition{1.0, 1.0});
                       fixture.shared->nodes().queuePositions(all);
                       // A row written after the queue keeps its own place; a later queue wins.
                       fixture.rename("n3", QStringLiteral("Renamed"));
                       testing::complete(fixture.shared->nodes().upsert(
                           nodeToCompanion(storedNode("m1", "s1", {.id = "n4", .parent = "s1-root"}))));
                       // The later entry has neither coordinate, so n5 must end without a position
                       // and not at (105, -5).
                       fixture.shared->nodes().queuePositions({{"n5", {std::nullopt, std::nullopt}}});
                   },
                   Load::changedRows},
        ReloadCase{"queuedPositionsWritten",
                   [](MapReloaderTest& fixture) {
                       fixture.shared->nodes().queuePositions({{"n1", {7.0, 8.0}}, {"n2", {9.0, 10.0}}});
                       // Writing the queue out before the load means the positions reach the
                       // reloader as changed rows and no longer as queued entries.
                       fixture.shared->nodes().writeQueuedPositions();
                   },
                   Load::changedRows},
        ReloadCase{"addedChildrenComeLast",
                   [](MapReloaderTest& fixture) {
                       // The parent of new-b is itself added in the same step, and a row of m2 is
                       // written between the two, so the patch has to handle a new parent and
                       // leave the foreign row out.
                       fixture.addChild("m1", "s1", "n4", "new-a");
                       fixture.addChild("m2", "t1", "t1-root", "theirs");
                       fixture.addChild("m1", "s1", "new-a", "new-b");
                   },
                   Load::changedRows},
        ReloadCase{"anotherMapsNode",
                   [](MapReloaderTest& fixture) { fixture.rename("other", QStringLiteral("Theirs")); },
                   Load::changedRows},
        ReloadCase{"arrowLinkOnly",
                   [](MapReloaderTest& fixture) {
                       // No node row changes here, so a patch that looked at nodes alone would
                       // miss the link.
                       testing::complete(fixture.shared->maps().upsertEdges(
                           {edgeToCompanion(MindMapEdge({"e1", "m1", "s1", "n1", "n2", "link"}))}));
                   },
                   Load::changedRows},
        ReloadCase{"embeddings",
                   [](MapReloaderTest& fixture) {
                       testing::complete(fixture.shared->embeddings().store("n5", QByteArray(8, '\x02')));
                   },
                   Load::changedRows},
        ReloadCase{"deletedNode",
                   [](MapReloaderTest& fixture) { testing::complete(fixture.shared->nodes().remove("n7")); },
                   Load::whole},
        ReloadCase{"deletedRows",
                   [](MapReloaderTest& fixture) {
                       fixture.statement(QStringLiteral("DELETE FROM nodes WHERE parent_id = 's1-root'"));
                   },
                   Load::whole},
        ReloadCase{"movedToAnotherMap",
                   [](MapReloaderTest& fixture) {
                       // The row still exists but now belongs to m2, so nothing among m1's
                       // remaining rows shows that n8 has left.
                       fixture.statement(
                           QStringLiteral("UPDATE nodes SET map_id = 'm2', sheet_id = 't1' WHERE id = 'n8'"));
                   },
                   Load::whole},
        ReloadCase{"movedInFromAnotherMap",
                   [](MapReloaderTest& fixture) {
                       // An existing row joins m1 through an update. Unlike the inserted children
                       // in addedChildrenComeLast, it makes the load whole.
                       fixture.statement(QStringLiteral(
                           "UPDATE nodes SET map_id = 'm1', sheet_id = 's1', parent_id = 's1-root' "
                           "WHERE id = 'other'"));
                   },
                   Load::whole},
        ReloadCase{"idChanged",
                   [](MapReloaderTest& fixture) {
                       // To a reader that matches rows by id this looks like a new node, while n9
                       // is gone without a delete.
                       fixture.statement(
                           QStringLiteral("UPDATE nodes SET id = 'n9-renamed' WHERE id = 'n9'"));
                   },
                   Load::whole},
        ReloadCase{"otherConnection",
                   [](MapReloaderTest& fixture) {
                       fixture.otherConnectionRuns(
                           QStringLiteral("UPDATE nodes SET node_text = 'Elsewhere' WHERE id = 'n2'"));
                   },
                   Load::whole}),
    [](const ::testing::TestParamInfo<ReloadCase>& caseInfo) { return std::string(caseInfo.param.name); });

// Many rounds of mixed edits, each round checked against a whole read.
TEST_F(MapReloaderTest, RandomEditsAlwaysGiveWhatAWholeReadGives) {
    // The fixed seed repeats the same edits on every run, so a failing round can be reproduced.
    QRandomGenerator random(20261216);
    QStringList ids;
    // The root is left out of this list, so no edit renames or removes s1-root.
    for (int i = 0; i < 12; ++i) ids.append(QStringLiteral("n%1").arg(i));
    int added = 0;
    int patched = 0;
    for (int round = 0; round < 150; ++round) {
        // The upper end is exclusive, so a round makes one to three edits.
        const int edits = random.bounded(1, 4);
        for (int e = 0; e < edits; ++e) {
            const QString id = ids[random.bounded(ids.size())];
            switch (random.bounded(7)) {
                case 0:
                case 1:
                    rename(id, QStringLiteral("Text %1").arg(random.bounded(1000)));
                    break;
                case 2:
                    testing::complete(shared->nodes().storeComputedPositions(
                        {{id, {random.bounded(100.0), std::nullopt}}}));
                    break;
                case 3: {
                    // The counter is shared by the a and b ids and only grows, so no id is used
                    // twice, not even after a removal.
                    const QString child = QStringLiteral("a%1").arg(added++);
                    addChild("m1", "s1", id, child);
                    ids.append(child);
                    break;
                }
                case 4:
                    addChild("m2", "t1", "t1-root", QStringLiteral("b%1").arg(added++));
                    break;
                case 5:
                    // The size check keeps at least four ids in the list, because the draw at the
                    // top of the loop needs a list that is not empty.
                    if (ids.size() > 4 && random.bounded(3) == 0) {
                        testing::complete(shared->nodes().remove(id));
                        ids.removeOne(id);
                    }
                    break;
                default:
                    statement(QStringLiteral("UPDATE nodes SET collapsed = 1 - collapsed WHERE id = ?"),
                              {id});
                    break;
            }
        }
        patched += reloadAndCompare() == Load::changedRows ? 1 : 0;
        // An EXPECT does not end the test, and one wrong patch would spoil the rounds after it, so
        // the first failing round is the last.
        if (HasFailure())
            return;
    }
    // The first round is whole in any case, and so is a round with a removal. An edit removes a
    // node about once in 21 (one in seven, then one in three), which leaves roughly 135 of the 150
    // rounds patched.
    EXPECT_GT(patched, 100) << "most rounds read only the changed rows";
}

// A sheet re-placed whole is patched off this thread; a load that comes meanwhile waits for the
// patch and neither sees it half made.
TEST_F(MapReloaderTest, LoadsDuringALargePatchSeeItWhole) {
    constexpr int count = 5000;
    std::vector<MindMapNode> nodes{storedNode("big", "b1", {.id = "b1-root"})};
    for (int i = 0; i < count; ++i)
        nodes.push_back(storedNode("big", "b1", {.id = QStringLiteral("b%1").arg(i), .parent = "b1-root"}));
    testing::complete(shared->maps().save(storedMap("big", {"b1"}, std::move(nodes))));
    // This first load is whole and its result is dropped; it gives the reloader a map to patch in
    // the rounds below.
    valueOf(reloader.load(shared, "big"));
    for (int round = 0; round < 2; ++round) {
        NodePositions all;
        // Node b7 goes to (7, 0) in the first round and to (8, 2) in the second, so the second
        // round moves every queued node again.
        for (int i = 0; i < count; ++i)
            all.emplace_back(QStringLiteral("b%1").arg(i), NodePosition{1.0 * i + round, 2.0 * round});
        shared->nodes().queuePositions(all);
        rename(QStringLiteral("b%1").arg(round), QStringLiteral("Renamed %1").arg(round));
        const QString whole = mapText(valueOf(loadMindMap(*shared, "big")));
        // QCoro tasks start running when they are called, so the second load begins before the
        // first has been waited for.
        QCoro::Task<MindMap> first = reloader.load(shared, "big");
        QCoro::Task<MindMap> second = reloader.load(shared, "big");
        EXPECT_EQ(mapText(valueOf(std::move(first))), whole);
        EXPECT_EQ(mapText(valueOf(std::move(second))), whole);
        EXPECT_EQ(reloader.lastLoad(), Load::changedRows);
    }
}

// A map read before the connection was ever opened, and a database object replaced: whole reads.
TEST_F(MapReloaderTest, ANewDatabaseObjectIsReadWhole) {
    EXPECT_EQ(reloadAndCompare(), Load::whole);
    // The new object finds the same stored m1, yet what the reloader remembers belongs to the old
    // object and must not be patched.
    shared = std::shared_ptr<AppDatabase>(makeDatabase());
    EXPECT_EQ(reloadAndCompare(), Load::whole);
    EXPECT_EQ(reloadAndCompare(), Load::changedRows);
}

}  // namespace
}  // namespace idealoom
