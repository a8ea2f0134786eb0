/*
 * Runs migrateMissingNodePositions over maps saved in a test database, then reads the coordinates
 * back with plain SQL. The maps mix placed, unplaced, collapsed and floating nodes, so the tests
 * can tell which positions are filled in, replaced or left alone. Expected places come from the
 * in-memory materialiser or from measured node sizes, using the same metrics as the migration.
 * Second runs must find nothing to do, and a map that can't be read must not cost an earlier map
 * its positions.
 */
#include <gtest/gtest.h>

#include <QApplication>

#include "features/map_view/layout/layout_materialiser.h"
#include "features/map_view/layout/layout_migration.h"
#include "features/map_view/load_mind_map.h"
#include "features/map_view/map_view_fixture.h"

namespace idealoom {
namespace {

using testing::storedMap;
using testing::storedNode;
using testing::valueOf;

class LayoutMigrationTest : public testing::DatabaseTest {
protected:
    // The base set-up runs first because the saves below use db. Of the nodes saved without
    // coordinates, only "a", "folded" and "b" are due a position: the roots and "hidden", which
    // lies below a collapsed node, stay without. In m2 the one child is already placed, so that
    // map adds nothing to the count.
    void SetUp() override {
        DatabaseTest::SetUp();
        testing::complete(db->saveMindMap(storedMap("m1", {"s1", "s2"},
                                                    {storedNode("m1", "s1", {.id = "s1-root"}),
                                                     storedNode("m1", "s1", {.id = "a", .parent = "s1-root"}),
                                                     storedNode("m1", "s1", {.id = "kept", .parent = "s1-root", .x = 500.0, .y = 7.0}),
                                                     storedNode("m1", "s1", {.id = "folded", .parent = "a", .collapsed = true}),
                                                     storedNode("m1", "s1", {.id = "hidden", .parent = "folded"}),
                                                     storedNode("m1", "s2", {.id = "s2-root"}),
                                                     storedNode("m1", "s2", {.id = "b", .parent = "s2-root"})})));
        testing::complete(db->saveMindMap(storedMap("m2", {"t1"},
                                                    {storedNode("m2", "t1", {.id = "t1-root"}),
                                                     storedNode("m2", "t1", {.id = "done", .parent = "t1-root", .x = 1.0, .y = 2.0})})));
    }

    // Gives nullopt both for an unknown id and for a null position_x, so a missing position and a
    // missing row look the same to the caller.
    std::optional<QPointF> storedPosition(const QString& id) const {
        const auto rows = openRaw()->select(QStringLiteral("SELECT position_x, position_y FROM nodes WHERE id = ?"), {id});
        if (rows.empty() || rows.front().at(0).isNull())
            return std::nullopt;
        return QPointF(rows.front().at(0).toReal(), rows.front().at(1).toReal());
    }

    // Used for the migration and for the expected values alike, so the tests hold whatever the
    // font's sizes are.
    NodeMetrics metrics{QApplication::font()};
};

TEST_F(LayoutMigrationTest, StoresTheMaterialisedPositionsOnceAndOnlyOnce) {
    // Loaded before the migration runs; afterwards the map would already carry the stored
    // positions and the expectation would prove nothing.
    const MindMap before = valueOf(loadMindMap(*db, "m1"));
    const MindMap expected = withMaterialisedPositions(before, metrics);

    EXPECT_EQ(valueOf(migrateMissingNodePositions(*db, metrics)), 3);  // a, folded, b
    for (const MindMapNode& node : expected.nodes()) {
        const auto stored = storedPosition(node.id());
        // Nodes the materialiser leaves unplaced must stay null in the database too.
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

    // The roots and "hidden" still have null coordinates here, so a null alone must not count as
    // work to do.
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
    // Stored before the migration, since the badge has to be known when the root is measured.
    testing::complete(db->insertAiContribution(record));

    valueOf(migrateMissingNodePositions(*db, metrics));
    const MindMapNode root = storedNode("m1", "s2", {.id = "s2-root"});
    const MindMapNode b = storedNode("m1", "s2", {.id = "b", .parent = "s2-root"});
    const double badgedRootWidth = metrics.withAiBadges({"s2-root"}).measure(root, true).width();
    // Without a difference in width, the check below would pass even if the badge were ignored.
    ASSERT_NE(badgedRootWidth, metrics.measure(root, true).width());
    // Half the root, a gap of 60, then half the child: widths of 100 and 80 would put the centre
    // of "b" at 50 + 60 + 40 = 150.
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
    // The hidden children have no coordinates of their own.
    for (int i = 0; i < 4; ++i)
        nodes.push_back(storedNode("m4", "v1", {.id = QStringLiteral("in%1").arg(i), .parent = "fold"}));
    testing::complete(db->saveMindMap(storedMap("m4", {"v1"}, std::move(nodes))));
    valueOf(migrateMissingNodePositions(*db, metrics));

    const auto fold = storedPosition("fold");
    const auto next = storedPosition("after");
    ASSERT_TRUE(fold && next);
    const double foldHeight = metrics.measure(storedNode("m4", "v1", {.id = "fold", .parent = "v1-root"}), false).height();
    const double nextHeight = metrics.measure(storedNode("m4", "v1", {.id = "after", .parent = "v1-root"}), false).height();
    // Centres of neighbours lie half of each height plus 18 apart. With both 40 high that is 58,
    // against the 220 stored before.
    EXPECT_NEAR(next->y() - fold->y(), (foldHeight + nextHeight) / 2 + 18, 0.01);
    // The floating node keeps its place while its sheet is laid out again.
    EXPECT_EQ(storedPosition("float"), QPointF(900, 900));
    EXPECT_FALSE(storedPosition("in0").has_value());
    // Placed afresh the sheet no longer shows the spread: nothing moves again.
    EXPECT_EQ(valueOf(migrateMissingNodePositions(*db, metrics)), 0);
    EXPECT_EQ(storedPosition("after"), next);
}

TEST_F(LayoutMigrationTest, BrokenMapEndsTheRunAndKeepsEarlierPositions) {
    testing::complete(db->saveMindMap(storedMap("m3", {"u1"},
                                                {storedNode("m3", "u1", {.id = "u1-root"}),
                                                 storedNode("m3", "u1", {.id = "c", .parent = "u1-root"})})));
    // Saved intact first, then damaged by SQL: a lone brace is not valid JSON, so m3 can't be
    // loaded.
    valueOf(db->customStatement(QStringLiteral("UPDATE nodes SET tags_json = '{' WHERE id = 'c'")));
    EXPECT_FALSE(testing::failureOf(migrateMissingNodePositions(*db, metrics)).isEmpty());
    // Positions of maps already handled outlive the failure, so the run is not undone as a whole.
    EXPECT_TRUE(storedPosition("a").has_value());  // m1 comes first in the list of maps
    EXPECT_FALSE(storedPosition("c").has_value());
}

}  // namespace
}  // namespace idealoom
