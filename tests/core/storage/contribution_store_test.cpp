/*
 * Checks the store of AI contributions reached through db->contributions(): newest-first reading
 * per node, the node ids of a map, replacing by id, bulk deletion and the refusal of incomplete
 * records. Rows are written and read through the store, with a raw count where a refused write
 * must leave the table empty.
 */
#include <gtest/gtest.h>

#include "core/storage/contribution_store.h"
#include "core/storage/database_fixture.h"
#include "core/storage/embedding_store.h"

namespace idealoom::testing {
namespace {

// Sets each column the tests use, so an insert is accepted unless a test takes one away. The time
// is in seconds and decides the order in which forNode returns rows.
AiContributionsCompanion contribution(const QString& id, const QString& nodeId, qint64 addedAt,
                                      const QString& mapId = QStringLiteral("m1")) {
    AiContributionsCompanion record;
    record.id = id;
    record.nodeId = nodeId;
    record.mapId = mapId;
    record.contributionType = QStringLiteral("note");
    record.modelName = QStringLiteral("qwen2.5:7b");
    record.addedAt = LocalDateTime::fromSecsSinceEpoch(addedAt);
    record.contentPreview = std::optional<QString>(QStringLiteral("preview"));
    return record;
}

using ContributionStoreTest = DatabaseTest;

TEST_F(ContributionStoreTest, ContributionsOfANodeComeNewestFirstAndFeedTheBadges) {
    EXPECT_TRUE(valueOf(db->contributions().nodeIdsOfMap(QStringLiteral("m1"))).isEmpty());
    EXPECT_TRUE(valueOf(db->contributions().forNode(QStringLiteral("n1"))).empty());
    complete(db->contributions().insert(contribution(QStringLiteral("c1"), QStringLiteral("n1"), 100)));
    complete(db->contributions().insert(contribution(QStringLiteral("c2"), QStringLiteral("n1"), 300)));
    complete(db->contributions().insert(contribution(QStringLiteral("c3"), QStringLiteral("n2"), 200)));
    // Same node id under map m2: forNode returns it, between c2 at 300 and c1 at 100, but it does
    // not count for the ids of map m1.
    complete(db->contributions().insert(
        contribution(QStringLiteral("c4"), QStringLiteral("n1"), 200, QStringLiteral("m2"))));

    QStringList order;
    for (const DbAiContribution& row : valueOf(db->contributions().forNode(QStringLiteral("n1"))))
        order.append(row.id);
    EXPECT_EQ(order, (QStringList{"c2", "c4", "c1"})) << "rows of every map with that node id";
    EXPECT_TRUE(valueOf(db->contributions().nodeHasAny(QStringLiteral("n2"))));
    EXPECT_FALSE(valueOf(db->contributions().nodeHasAny(QStringLiteral("n9"))));
    // c1 and c2 both belong to n1, which appears once in the set.
    EXPECT_EQ(valueOf(db->contributions().nodeIdsOfMap(QStringLiteral("m1"))),
              (QSet<QString>{QStringLiteral("n1"), QStringLiteral("n2")}));
}

TEST_F(ContributionStoreTest, StoringAnIdAgainUpdatesThatRow) {
    complete(db->contributions().insert(contribution(QStringLiteral("c1"), QStringLiteral("n1"), 100)));
    AiContributionsCompanion again = contribution(QStringLiteral("c1"), QStringLiteral("n1"), 100);
    // A null preview is a value to store, so it must replace the old text.
    again.contentPreview = std::nullopt;
    complete(db->contributions().insert(again));
    const auto rows = valueOf(db->contributions().forNode(QStringLiteral("n1")));
    ASSERT_EQ(rows.size(), 1u);
    EXPECT_FALSE(rows[0].contentPreview.has_value());
}

TEST_F(ContributionStoreTest, DeletingByIdsTakesLongListsAndAnEmptyListRunsNoStatement) {
    QStringList ids;
    complete(db->embeddings().clearAll());
    // One transaction around the loop spares a commit for each of the 1200 inserts.
    valueOf(db->customStatement(QStringLiteral("BEGIN")));
    for (int i = 0; i < 1200; ++i) {
        const QString id = QStringLiteral("c%1").arg(i);
        ids.append(id);
        complete(db->contributions().insert(contribution(id, QStringLiteral("n1"), i)));
    }
    valueOf(db->customStatement(QStringLiteral("COMMIT")));
    // Belongs to the same node as the others, so its survival shows that deletion goes by id.
    complete(db->contributions().insert(contribution(QStringLiteral("keep"), QStringLiteral("n1"), 1)));

    complete(db->contributions().remove(ids));
    const auto left = valueOf(db->contributions().forNode(QStringLiteral("n1")));
    ASSERT_EQ(left.size(), 1u);
    EXPECT_EQ(left[0].id, QStringLiteral("keep"));

    complete(db->close());
    // failureOf gives an empty text on success, so the call must return before it touches the
    // closed database.
    EXPECT_EQ(failureOf(db->contributions().remove({})), QString())
        << "a closed database would refuse any statement";
}

TEST_F(ContributionStoreTest, RecordWithoutEveryColumnIsRefusedAndWritesNothing) {
    AiContributionsCompanion partial = contribution(QStringLiteral("c1"), QStringLiteral("n1"), 1);
    // Absent means that the column was not set, unlike null; the error names the field concerned.
    partial.modelName = ColumnValue<QString>::absent();
    EXPECT_TRUE(failureOf(db->contributions().insert(partial)).contains(QStringLiteral("modelName: ")));
    EXPECT_EQ(count(QStringLiteral("ai_contributions")), 0);
}

}  // namespace
}  // namespace idealoom::testing
