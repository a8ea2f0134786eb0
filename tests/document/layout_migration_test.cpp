#include <gtest/gtest.h>

#include <QApplication>
#include <QTimer>
#include <optional>
#include <utility>

#include "core/fs/data_directory.h"
#include "core/storage/app_settings_file.h"
#include "core/storage/contribution_store.h"
#include "core/storage/import_activity.h"
#include "core/storage/map_store.h"
#include "core/storage/model_companions.h"
#include "core/storage/node_store.h"

#include "document/layout/layout_materialiser.h"
#include "document/layout_migration.h"
#include "document/load_mind_map.h"
#include "document/document_fixture.h"

namespace idealoom {
namespace {

using testing::storedMap;
using testing::storedNode;
using testing::valueOf;

class LayoutMigrationTest : public testing::DatabaseTest {
protected:
    void SetUp() override {
        DatabaseTest::SetUp();
        testing::complete(db->maps().save(
            storedMap("m1", {"s1", "s2"},
                      {storedNode("m1", "s1", {.id = "s1-root"}),
                       storedNode("m1", "s1", {.id = "a", .parent = "s1-root"}),
                       storedNode("m1", "s1", {.id = "kept", .parent = "s1-root", .x = 500.0, .y = 7.0}),
                       storedNode("m1", "s1", {.id = "folded", .parent = "a", .collapsed = true}),
                       storedNode("m1", "s1", {.id = "hidden", .parent = "folded"}),
                       storedNode("m1", "s2", {.id = "s2-root"}),
                       storedNode("m1", "s2", {.id = "b", .parent = "s2-root"})})));
        testing::complete(db->maps().save(
            storedMap("m2", {"t1"},
                      {storedNode("m2", "t1", {.id = "t1-root"}),
                       storedNode("m2", "t1", {.id = "done", .parent = "t1-root", .x = 1.0, .y = 2.0})})));
    }

    std::optional<QPointF> storedPosition(const QString& id) const {
        const auto rows = openRaw()->select(QStringLiteral("SELECT position_x, position_y FROM nodes WHERE id = ?"), {id});
        if (rows.empty() || rows.front().at(0).isNull())
            return std::nullopt;
        return QPointF(rows.front().at(0).toReal(), rows.front().at(1).toReal());
    }

    // A store in memory, as the settings file would keep it.
    PositionCheckStore memoryStore() {
        PositionCheckStore store;
        store.load = [this] { return readyValue(checks); };
        store.save = [this](QJsonObject next) {
            checks = std::move(next);
            return done();
        };
        return store;
    }
    static QCoro::Task<QJsonObject> readyValue(QJsonObject value) { co_return value; }
    static QCoro::Task<void> done() { co_return; }

    NodeMetrics metrics{QApplication::font()};
    QJsonObject checks;
};

TEST_F(LayoutMigrationTest, LoadsOnlyMapsThatChangedSinceTheirCheck) {
    const PositionCheckStore store = memoryStore();
    EXPECT_EQ(valueOf(migrateMissingNodePositions(*db, metrics, store)), 3);
    // m2's only node without a position is its root, which never gets one: not worth a look.
    EXPECT_EQ(layout_migration_testing::mapsLoadedByLastRun(), 1);
    EXPECT_EQ(checks.keys(), QStringList({"m1"}));

    EXPECT_EQ(valueOf(migrateMissingNodePositions(*db, metrics, store)), 0);
    EXPECT_EQ(layout_migration_testing::mapsLoadedByLastRun(), 0);

    // A node added to m2 without a position: only m2 is looked at again, and the node is placed.
    testing::complete(
        db->nodes().upsert(nodeToCompanion(storedNode("m2", "t1", {.id = "new", .parent = "t1-root"}))));
    EXPECT_EQ(valueOf(migrateMissingNodePositions(*db, metrics, store)), 1);
    EXPECT_EQ(layout_migration_testing::mapsLoadedByLastRun(), 1);
    EXPECT_TRUE(storedPosition("new").has_value());

    // A deleted map is forgotten.
    valueOf(db->maps().remove("m2"));
    valueOf(migrateMissingNodePositions(*db, metrics, store));
    EXPECT_EQ(checks.keys(), QStringList({"m1"}));
}

// Only what can make a node placeable counts as a change: an edit of a placed node loads nothing,
// unfolding the parent of a hidden node (even without a new change time) loads its map again.
TEST_F(LayoutMigrationTest, ChecksTheMapAgainWhenAnUnplacedNodeOrItsParentChanges) {
    const PositionCheckStore store = memoryStore();
    EXPECT_EQ(valueOf(migrateMissingNodePositions(*db, metrics, store)), 3);
    EXPECT_FALSE(storedPosition("hidden").has_value());

    valueOf(db->customStatement(QStringLiteral(
        "UPDATE nodes SET node_text = 'renamed', modified_at = modified_at + 5 WHERE id = 'kept'")));
    EXPECT_EQ(valueOf(migrateMissingNodePositions(*db, metrics, store)), 0);
    EXPECT_EQ(layout_migration_testing::mapsLoadedByLastRun(), 0);

    valueOf(db->customStatement(QStringLiteral("UPDATE nodes SET collapsed = 0 WHERE id = 'folded'")));
    EXPECT_EQ(valueOf(migrateMissingNodePositions(*db, metrics, store)), 1);
    EXPECT_EQ(layout_migration_testing::mapsLoadedByLastRun(), 1);
    EXPECT_TRUE(storedPosition("hidden").has_value());

    EXPECT_EQ(valueOf(migrateMissingNodePositions(*db, metrics, store)), 0);
    EXPECT_EQ(layout_migration_testing::mapsLoadedByLastRun(), 0);
}

struct PlacingNothing {
    const char* name;
    const char* edit;
    int loaded;
};

void PrintTo(const PlacingNothing& row, std::ostream* os) {
    *os << row.name;
}

class EditsAfterACheck : public LayoutMigrationTest, public ::testing::WithParamInterface<PlacingNothing> {};

// After a check, only an edit that can make a node placeable has the next run load the map: the
// text of the root, of a folded node or of a hidden node places nothing (a root never gets a
// position); moving the hidden node under a shown one does.
TEST_P(EditsAfterACheck, LoadTheMapOnlyWhenANodeMayHaveBecomePlaceable) {
    const PositionCheckStore store = memoryStore();
    EXPECT_EQ(valueOf(migrateMissingNodePositions(*db, metrics, store)), 3);
    valueOf(db->customStatement(QString::fromLatin1(GetParam().edit)));
    valueOf(migrateMissingNodePositions(*db, metrics, store));
    EXPECT_EQ(layout_migration_testing::mapsLoadedByLastRun(), GetParam().loaded);
}

INSTANTIATE_TEST_SUITE_P(
    Edits, EditsAfterACheck,
    ::testing::Values(
        PlacingNothing{
            "renamedRoot",
            "UPDATE nodes SET node_text = 'Root', modified_at = modified_at + 9 WHERE id = 's1-root'", 0},
        PlacingNothing{"renamedFoldedNode",
                       "UPDATE nodes SET node_text = 'F', modified_at = modified_at + 9 WHERE id = 'folded'",
                       0},
        PlacingNothing{"renamedHiddenNode",
                       "UPDATE nodes SET node_text = 'H', modified_at = modified_at + 9 WHERE id = 'hidden'",
                       0},
        PlacingNothing{
            "hiddenNodeMovedUnderAShownOne",
            "UPDATE nodes SET parent_id = 'kept', modified_at = modified_at + 9 WHERE id = 'hidden'", 1},
        PlacingNothing{"foldedNodeUnfolded", "UPDATE nodes SET collapsed = 0 WHERE id = 'folded'", 1}),
    [](const auto& caseInfo) { return std::string(caseInfo.param.name); });

// Maps remembered by someone else while a run goes on (an import that finished meanwhile) stay
// remembered; what the run started from is replaced by what it found.
TEST_F(LayoutMigrationTest, KeepsMapsRememberedDuringTheRun) {
    checks = QJsonObject{{"gone", "1/0/0/0/0/0"}};
    PositionCheckStore store = memoryStore();
    bool first = true;
    store.load = [this, &first] {
        const QJsonObject seen = checks;
        if (std::exchange(first, false))
            checks.insert("imported", "1/0/0/-1/0/0");
        return readyValue(seen);
    };
    EXPECT_EQ(valueOf(migrateMissingNodePositions(*db, metrics, store)), 3);
    EXPECT_EQ(checks.keys(), QStringList({"imported", "m1"}));
    EXPECT_EQ(checks.value("imported").toString(), "1/0/0/-1/0/0");
}

// An import says which of its maps need no check: the next run loads none of them, and looks at
// such a map again once it changes.
TEST_F(LayoutMigrationTest, MapsRememberedAsPlacedAreNotLoaded) {
    const PositionCheckStore store = memoryStore();
    // A folded branch, as imports often bring: its hidden node cannot be placed.
    testing::complete(db->nodes().upsertAll(
        {nodeToCompanion(storedNode(
             "m2", "t1", {.id = "m2-folded", .parent = "t1-root", .x = 9.0, .y = 9.0, .collapsed = true})),
         nodeToCompanion(storedNode("m2", "t1", {.id = "m2-hidden", .parent = "m2-folded"}))}));
    const std::vector<NodeStore::UnpositionedNodes> m2 =
        valueOf(db->nodes().unpositioned(QStringLiteral("m2")));
    ASSERT_EQ(m2.size(), 1u);
    testing::complete(rememberPlacedMaps({{"m2", m2.front().fingerprint}}, store));
    EXPECT_EQ(valueOf(migrateMissingNodePositions(*db, metrics, store)), 3);
    EXPECT_EQ(layout_migration_testing::mapsLoadedByLastRun(), 1) << "m1 alone";

    testing::complete(
        db->nodes().upsert(nodeToCompanion(storedNode("m2", "t1", {.id = "new", .parent = "t1-root"}))));
    EXPECT_EQ(valueOf(migrateMissingNodePositions(*db, metrics, store)), 1);
    EXPECT_EQ(layout_migration_testing::mapsLoadedByLastRun(), 1);
}

TEST_F(LayoutMigrationTest, ChecksAreKeptInTheSettingsFile) {
    const QString path = folder.path();
    setDataDirectoryLookup([path] { return path; });
    testing::complete(AppSettingsFile::write(QJsonObject{{"theme_mode", "dark"}}));
    const PositionCheckStore store = PositionCheckStore::settingsFile();
    valueOf(migrateMissingNodePositions(*db, metrics, store));
    valueOf(migrateMissingNodePositions(*db, metrics, store));
    EXPECT_EQ(layout_migration_testing::mapsLoadedByLastRun(), 0);
    const QJsonObject settings = valueOf(AppSettingsFile::read());
    setDataDirectoryLookup({});
    EXPECT_EQ(settings.value("theme_mode").toString(), "dark");
    EXPECT_EQ(settings.value("layout_position_checks").toObject().keys(), QStringList({"m1"}));
}

// A position the user set while the migration ran is not overwritten by the computed one.
TEST_F(LayoutMigrationTest, StoresOnlyIntoRowsThatStillLackAPosition) {
    testing::complete(db->nodes().storePositions({{"a", {11.0, 12.0}}}));
    EXPECT_EQ(valueOf(db->nodes().storeMissingPositions(
                  {{"a", {1.0, 2.0}}, {"b", {3.0, 4.0}}, {"nobody", {5.0, 6.0}}})),
              1);
    EXPECT_EQ(storedPosition("a"), QPointF(11, 12));
    EXPECT_EQ(storedPosition("b"), QPointF(3, 4));
}

// The event loop keeps running while a large map is read, placed and stored.
TEST_F(LayoutMigrationTest, LetsTheEventLoopRunThroughout) {
    std::vector<MindMapNode> nodes{storedNode("big", "g1", {.id = "g1-root"})};
    for (int i = 0; i < 6000; ++i)
        nodes.push_back(storedNode("big", "g1", {.id = QStringLiteral("g%1").arg(i), .parent = "g1-root"}));
    testing::complete(db->maps().save(storedMap("big", {"g1"}, std::move(nodes))));
    int turns = 0;
    QTimer ticker;
    ticker.setInterval(0);
    QObject::connect(&ticker, &QTimer::timeout, [&] { ++turns; });
    ticker.start();
    EXPECT_EQ(valueOf(migrateMissingNodePositions(*db, metrics)), 6003);
    ticker.stop();
    EXPECT_GE(turns, 8) << "slices of the count, the read and the store each give the loop a turn";
}

// While an import's transaction holds the file, a statement on this thread would hold the window
// until the commit: the migration waits for the import instead, then goes on.
TEST_F(LayoutMigrationTest, WaitsForAnImportsCommitBeforeReachingTheDatabase) {
    auto importer = openRaw();
    importer->executeScript(QStringLiteral("BEGIN EXCLUSIVE"));
    importActivity().set(ImportActivity{.stage = ImportActivity::Stage::saving, .fileName = "big.mm"});
    struct ImportEnd {
        ~ImportEnd() { importActivity().set(ImportActivity{}); }
    } importEnd;
    const int runsBefore = layout_migration_testing::runsFinished();
    std::optional<int> placed;
    const auto migrate = [&]() -> QCoro::Task<void> {
        placed = co_await migrateMissingNodePositions(*db, metrics);
    };
    auto migrating = migrate();
    testing::drainEvents();
    EXPECT_FALSE(placed.has_value());
    EXPECT_EQ(layout_migration_testing::runsFinished(), runsBefore) << "the run reached the held file";

    importer->executeScript(QStringLiteral("COMMIT"));
    importActivity().set(ImportActivity{});
    testing::complete(std::move(migrating));
    EXPECT_EQ(placed, 3);
}

TEST_F(LayoutMigrationTest, StoresTheMaterialisedPositionsOnceAndOnlyOnce) {
    const MindMap before = valueOf(loadMindMap(*db, "m1"));
    const MindMap expected = withMaterialisedPositions(before, metrics);

    EXPECT_EQ(valueOf(migrateMissingNodePositions(*db, metrics)), 3);  // a, folded, b
    for (const MindMapNode& node : expected.nodes()) {
        const auto stored = storedPosition(node.id());
        if (!node.positionX()) {
            EXPECT_FALSE(stored.has_value()) << node.id().toStdString();
            continue;
        }
        ASSERT_TRUE(stored.has_value()) << node.id().toStdString();
        EXPECT_EQ(*stored, QPointF(*node.positionX(), *node.positionY())) << node.id().toStdString();
    }
    EXPECT_EQ(storedPosition("kept"), QPointF(500, 7));
    EXPECT_FALSE(storedPosition("hidden").has_value());
    EXPECT_FALSE(storedPosition("s1-root").has_value());

    EXPECT_EQ(valueOf(migrateMissingNodePositions(*db, metrics)), 0);
}

TEST_F(LayoutMigrationTest, MeasuresEachMapWithItsOwnAiBadges) {
    AiContributionsCompanion record;
    record.id = QStringLiteral("c1");
    record.nodeId = QStringLiteral("s2-root");
    record.mapId = QStringLiteral("m1");
    record.contributionType = QStringLiteral("extend");
    record.modelName = QStringLiteral("qwen2.5:7b");
    record.addedAt = LocalDateTime::fromSecsSinceEpoch(1'700'000'100);
    testing::complete(db->contributions().insert(record));

    valueOf(migrateMissingNodePositions(*db, metrics));
    const MindMapNode root = storedNode("m1", "s2", {.id = "s2-root"});
    const MindMapNode b = storedNode("m1", "s2", {.id = "b", .parent = "s2-root"});
    const double badgedRootWidth = metrics.withAiBadges({"s2-root"}).measure(root, true).width();
    ASSERT_NE(badgedRootWidth, metrics.measure(root, true).width());
    EXPECT_DOUBLE_EQ(storedPosition("b")->x(), badgedRootWidth / 2 + 60 + metrics.measure(b, false).width() / 2);
}

TEST_F(LayoutMigrationTest, ASheetStoredWithTheOldSpreadIsPlacedAfreshOnce) {
    // Placed while the folded node kept room for its four hidden children: its sibling far below.
    std::vector<MindMapNode> nodes{storedNode("m4", "v1", {.id = "v1-root"}),
                                   storedNode("m4", "v1", {.id = "fold", .parent = "v1-root", .x = 160.0, .y = -100.0,
                                                           .collapsed = true}),
                                   storedNode("m4", "v1", {.id = "after", .parent = "v1-root", .x = 160.0, .y = 120.0}),
                                   storedNode("m4", "v1", {.id = "float", .parent = "v1-root", .type = NodeType::floating,
                                                           .x = 900.0, .y = 900.0})};
    for (int i = 0; i < 4; ++i)
        nodes.push_back(storedNode("m4", "v1", {.id = QStringLiteral("in%1").arg(i), .parent = "fold"}));
    testing::complete(db->maps().save(storedMap("m4", {"v1"}, std::move(nodes))));
    valueOf(migrateMissingNodePositions(*db, metrics));

    const auto fold = storedPosition("fold");
    const auto next = storedPosition("after");
    ASSERT_TRUE(fold && next);
    const double foldHeight = metrics.measure(storedNode("m4", "v1", {.id = "fold", .parent = "v1-root"}), false).height();
    const double nextHeight = metrics.measure(storedNode("m4", "v1", {.id = "after", .parent = "v1-root"}), false).height();
    EXPECT_NEAR(next->y() - fold->y(), (foldHeight + nextHeight) / 2 + 18, 0.01);
    EXPECT_EQ(storedPosition("float"), QPointF(900, 900));
    EXPECT_FALSE(storedPosition("in0").has_value());
    // Placed afresh the sheet no longer shows the spread: nothing moves again.
    EXPECT_EQ(valueOf(migrateMissingNodePositions(*db, metrics)), 0);
    EXPECT_EQ(storedPosition("after"), next);
}

TEST_F(LayoutMigrationTest, BrokenMapEndsTheRunAndKeepsEarlierPositions) {
    testing::complete(db->maps().save(storedMap("m3", {"u1"},
                                                {storedNode("m3", "u1", {.id = "u1-root"}),
                                                 storedNode("m3", "u1", {.id = "c", .parent = "u1-root"})})));
    valueOf(db->customStatement(QStringLiteral("UPDATE nodes SET tags_json = '{' WHERE id = 'c'")));
    EXPECT_FALSE(testing::failureOf(migrateMissingNodePositions(*db, metrics)).isEmpty());
    EXPECT_TRUE(storedPosition("a").has_value());  // m1 comes first in the list of maps
    EXPECT_FALSE(storedPosition("c").has_value());
}

}  // namespace
}  // namespace idealoom
