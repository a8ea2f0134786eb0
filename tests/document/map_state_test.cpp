/*
 * Tests the providers behind an open map: when it is loaded and reloaded, what a failed load or a
 * closed or locked database gives, and how AI badges reach the canvas metrics. A StateScope holds
 * the providers for one test, with the database provider overridden by a function that counts the
 * databases it makes. Tests write rows through the fixture's db and read them through the scope,
 * whose own database objects see the same stored data. GatedBadgesTest goes further and holds the
 * badge load behind a gate.
 */
#include <gtest/gtest.h>

#include <QApplication>
#include <QWidget>

#include "core/logging/logger.h"
#include "core/storage/contribution_store.h"
#include "core/storage/database_holder.h"
#include "core/storage/map_store.h"
#include "document/canvas_node_metrics.h"
#include "document/document_fixture.h"
#include "document/map_state.h"
#include "platform/state/state_scope.h"

namespace idealoom {
namespace {

using platform::StateScope;
using testing::storedMap;
using testing::storedNode;

class MapStateTest : public testing::DatabaseTest {
protected:
    void SetUp() override {
        DatabaseTest::SetUp();
        logging_internal::resetForTests(logs.path());
        // The function runs each time the holder makes a database and reads closeNextDatabase at
        // that moment, so a test can set the flag after SetUp as long as nothing has been loaded.
        // The flag is not cleared here.
        scope.overrideWith(databaseProvider, std::make_unique<DatabaseHolder>([this] {
            ++databasesMade;
            std::shared_ptr<AppDatabase> made = makeDatabase();
            if (closeNextDatabase)
                made->closeNow();
            return made;
        }));
        // The root is saved before a, and the tests rely on that order when they read nodes()[1]
        // as a.
        testing::complete(
            db->maps().save(storedMap("m1", {"s1"},
                                      {storedNode("m1", "s1", {.id = "s1-root"}),
                                       storedNode("m1", "s1", {.id = "a", .parent = "s1-root"})})));
    }

    void TearDown() override {
        // The scope goes first because its database function uses this fixture, and because its
        // holders should be gone before the log and the database are taken down.
        scope.reset();
        logging_internal::resetForTests();
        DatabaseTest::TearDown();
    }

    platform::AsyncHolder<MindMap>& mapHolder(const QString& id) { return mapDataProvider.in(scope).get(id); }

    // The row is filed under m1 whatever node is given, and each call needs an id of its own.
    void addContribution(const QString& id, const QString& nodeId) {
        AiContributionsCompanion record;
        record.id = id;
        record.nodeId = nodeId;
        record.mapId = QStringLiteral("m1");
        record.contributionType = QStringLiteral("extend");
        record.modelName = QStringLiteral("qwen2.5:7b");
        record.addedAt = LocalDateTime::fromSecsSinceEpoch(1'700'000'100);
        testing::complete(db->contributions().insert(record));
    }

    QTemporaryDir logs;
    StateScope scope;
    int databasesMade = 0;
    bool closeNextDatabase = false;
};

TEST_F(MapStateTest, MapIsLoadedOnceAndReloadedWhenInvalidated) {
    const MindMap first = testing::valueOf(mapHolder("m1").future());
    EXPECT_EQ(first.nodes().size(), 2u);
    // isSameObject compares identity and not content, so a second read that gave an equal map
    // would fail here.
    EXPECT_TRUE(testing::valueOf(mapHolder("m1").future()).isSameObject(first));

    // The row is changed through db, which is not the database object the holder reads from;
    // invalidate is what makes the holder load again.
    testing::valueOf(db->customStatement(QStringLiteral("UPDATE nodes SET node_text = 'Renamed' WHERE id = 'a'")));
    mapDataProvider.in(scope).invalidate("m1");
    const MindMap reloaded = testing::valueOf(mapHolder("m1").future());
    EXPECT_FALSE(reloaded.isSameObject(first));
    EXPECT_EQ(reloaded.nodes()[1].text(), "Renamed");
}

TEST_F(MapStateTest, NewDatabaseHolderReloadsTheMap) {
    QObject view;
    // The returned handle keeps the map watched until the test ends, as a view on screen would.
    auto watch = mapHolder("m1").watch(&view, [] {});
    testing::valueOf(mapHolder("m1").future());
    EXPECT_EQ(databasesMade, 1);
    // Only the database is invalidated. The map depends on it and loads again by itself, which
    // raises the count from 1 to 2.
    databaseProvider.in(scope).invalidate();
    const MindMap reloaded = testing::valueOf(mapHolder("m1").future());
    EXPECT_EQ(databasesMade, 2);
    EXPECT_EQ(reloaded.id(), "m1");
}

TEST_F(MapStateTest, FailedLoadIsLoggedAndPassedOn) {
    const auto outcome = testing::waitForOutcome(mapHolder("missing").future());
    EXPECT_EQ(outcome.error, "Map missing not found");
    // The holder keeps the error after the waiting caller has received it, so a view that looks
    // later still finds it.
    EXPECT_TRUE(mapHolder("missing").peek().hasError());
    EXPECT_TRUE(logging_internal::lastLineForTests().contains("E [map] loading missing failed"))
        << logging_internal::lastLineForTests().toStdString();
}

TEST_F(MapStateTest, ClosedDatabaseGivesTheEmptyMapAndAWarning) {
    // Must be set before the first load, because that load is what makes the database.
    closeNextDatabase = true;
    const MindMap map = testing::valueOf(mapHolder("m1").future());
    EXPECT_EQ(map.id(), "m1");
    EXPECT_TRUE(map.nodes().empty());
    EXPECT_TRUE(map.sheets().empty());
    EXPECT_TRUE(logging_internal::lastLineForTests().endsWith("W [map] m1 requested after the database closed"))
        << logging_internal::lastLineForTests().toStdString();
}

// Locking wipes the key and drops the database, which asks a map still on screen to load again:
// it does not try, so no database is opened while locked and nothing is logged as failed.
TEST_F(MapStateTest, ALockDoesNotReloadTheMapIntoALockedDatabase) {
    QObject view;
    auto watch = mapHolder("m1").watch(&view, [] {});
    testing::valueOf(mapHolder("m1").future());
    const int made = databasesMade;
    // The key has to go before the invalidation; the other way round, the reload could still start
    // with a usable key.
    ActiveMasterKey::clear();
    databaseProvider.in(scope).invalidate();
    const MindMap map = testing::valueOf(mapHolder("m1").future());
    EXPECT_TRUE(map.nodes().empty());
    EXPECT_EQ(databasesMade, made);
    EXPECT_FALSE(logging_internal::lastLineForTests().contains("E [map]"))
        << logging_internal::lastLineForTests().toStdString();
    // The active key is shared by the whole process, so it is put back for the teardown and for
    // later tests.
    ActiveMasterKey::set(testing::keyOf(1));
}

TEST_F(MapStateTest, AiBadgesComeFromTheContributionRows) {
    addContribution("c1", "a");
    EXPECT_EQ(testing::valueOf(aiBadgedNodeIdsProvider.in(scope).get("m1").future()), NodeIdSet{"a"});
    EXPECT_TRUE(testing::valueOf(nodeHasAiContributionsProvider.in(scope).get({"m1", "a"}).future()));
    EXPECT_FALSE(testing::valueOf(nodeHasAiContributionsProvider.in(scope).get({"m1", "s1-root"}).future()));
    addContribution("c2", "a");
    // The key names a map that was not stored, yet both rows of a are found: the node id alone
    // selects them.
    const auto rows = testing::valueOf(aiContributionsForNodeProvider.in(scope).get({"other-map", "a"}).future());
    ASSERT_EQ(rows.size(), 2u);
}

TEST_F(MapStateTest, PerNodeValuesAreDroppedWhenNobodyWatches) {
    auto& family = nodeHasAiContributionsProvider.in(scope);
    {
        // The block ends the watch and its view, which leaves the value without watchers.
        QObject view;
        auto watch = family.get({"m1", "a"}).watch(&view, [] {});
        EXPECT_TRUE(family.contains({"m1", "a"}));
    }
    // The pending events run first, since the value may be dropped from the event loop and not at
    // the moment the watch ends.
    testing::drainEvents();
    EXPECT_FALSE(family.contains({"m1", "a"}));
}

TEST_F(MapStateTest, ReviewAndPaintedHoldersStartEmpty) {
    EXPECT_TRUE(pendingNodesProvider.in(scope).get("s1").value().isEmpty());
    EXPECT_TRUE(pendingContributionsProvider.in(scope).get("s1").value().isEmpty());
    EXPECT_EQ(pendingAiBatchProvider.in(scope).get("m1").value(), nullptr);
    EXPECT_TRUE(paintedNodeSizesProvider.in(scope).get("s1").value().isEmpty());
}

// A badge family whose loads wait until the test lets them through.
class GatedBadgesTest : public MapStateTest {
protected:
    void SetUp() override {
        MapStateTest::SetUp();
        // Set after the base SetUp, which prepares the scope. Each holder waits at the same gate
        // and then reports just a, whatever map is asked for.
        scope.overrideWith(aiBadgedNodeIdsProvider, std::make_unique<AiBadgeFamily>([this](const QString&) {
            return std::make_unique<platform::AsyncHolder<NodeIdSet>>([this]() -> QCoro::Task<NodeIdSet> {
                co_await testing::passThrough(&gate);
                co_return NodeIdSet{"a"};
            });
        }));
    }

    // The loaders keep a pointer to this gate, so the scope must be reset before the gate is
    // destroyed; the base TearDown does that.
    testing::Gate gate;
};

TEST_F(GatedBadgesTest, CanvasMetricsMeasureWithoutBadgesUntilTheyLoad) {
    QWidget canvas;
    paintedNodeSizesProvider.in(scope).get("s1").set({{"s1-root", QSizeF(321, 45)}});
    const MindMapNode a = storedNode("m1", "s1", {.id = "a", .parent = "s1-root"});

    // Asking for the metrics starts the badge load but does not wait for it, so with the gate
    // closed the set is empty.
    const NodeMetrics early = canvasNodeMetrics(canvas, scope, "m1", "s1");
    EXPECT_TRUE(early.aiBadgedNodeIds().isEmpty());
    EXPECT_EQ(early.measuredSizes().value("s1-root"), QSizeF(321, 45));

    gate.open();
    testing::drainEvents();
    const NodeMetrics later = canvasNodeMetrics(canvas, scope, "m1", "s1");
    EXPECT_EQ(later.aiBadgedNodeIds(), NodeIdSet{"a"});
    // Once a carries its badge it is measured 14 wider. The painted size set above belongs to
    // s1-root, so it does not decide the width of a.
    EXPECT_DOUBLE_EQ(later.measure(a, false).width(), early.measure(a, false).width() + 14);
}

}  // namespace
}  // namespace idealoom
