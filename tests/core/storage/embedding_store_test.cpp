/*
 * Checks how node vectors are stored, cleared and read back by sheet, with one rule running
 * through the tests: an empty blob counts as a stored vector and only NULL as a missing one. Nodes
 * are written through the node store, vectors go in with them or through the embedding store, and
 * the results are read through its row reads, its lighter reads or plain SQL. Further tests cover
 * the all-or-nothing batch, the number of pages a search for missing vectors reads, and reading a
 * sheet in parts with a resume position.
 */
#include <gtest/gtest.h>

#include <map>

#include "core/storage/database_fixture.h"
#include "core/storage/embedding_store.h"
#include "core/storage/node_store.h"

namespace idealoom::testing {
namespace {

// Leaves the embedding unset, so the node is stored with NULL and counts as missing. The fixed
// time of 1000 seconds lies far before the current time, which lets a test see whether modified_at
// was stamped.
NodesCompanion node(const QString& id, const QString& sheetId = QStringLiteral("s1")) {
    NodesCompanion record;
    record.id = id;
    record.mapId = QStringLiteral("m1");
    record.sheetId = sheetId;
    record.createdAt = LocalDateTime::fromSecsSinceEpoch(1000);
    record.modifiedAt = LocalDateTime::fromSecsSinceEpoch(1000);
    return record;
}

using EmbeddingStoreTest = DatabaseTest;

TEST_F(EmbeddingStoreTest, EmptyBlobCountsAsIndexedAndNullAsMissing) {
    NodesCompanion empty = node(QStringLiteral("empty"));
    // A default QByteArray is null as well as empty in Qt, so this is the value most easily
    // mistaken for NULL on its way to the database. The SQL check at the end confirms that it
    // arrived as a blob of length 0.
    empty.embedding = std::optional<QByteArray>(QByteArray());
    NodesCompanion odd = node(QStringLiteral("odd"));
    odd.embedding = std::optional<QByteArray>(QByteArray(5, '\x02'));
    complete(db->nodes().upsertAll(
        {empty, odd, node(QStringLiteral("missing")), node(QStringLiteral("other"), QStringLiteral("s2"))}));

    QStringList indexed;
    for (const DbNode& row : valueOf(db->embeddings().embeddedNodesOfSheet(QStringLiteral("s1"))))
        indexed.append(row.id);
    // The order of the rows is not under test here, so the ids are sorted before comparing.
    indexed.sort();
    EXPECT_EQ(indexed, (QStringList{"empty", "odd"}));
    const auto missing = valueOf(db->embeddings().unembeddedNodesOfSheet(QStringLiteral("s1")));
    ASSERT_EQ(missing.size(), 1u);
    EXPECT_EQ(missing[0].id, QStringLiteral("missing"));
    EXPECT_EQ(count(QStringLiteral("nodes"),
                    QStringLiteral("id = 'empty' AND embedding IS NOT NULL AND length(embedding) = 0")),
              1);
}

TEST_F(EmbeddingStoreTest, StoringAnEmbeddingStampsTheNodeAndClearingAllDoesNot) {
    complete(db->nodes().upsertAll({node(QStringLiteral("n1")), node(QStringLiteral("n2"))}));
    // The length is passed explicitly because the bytes contain zeros, and the constructor without
    // a length would stop at the first one.
    const QByteArray vector("\x00\x00\x80\x3f\x00\x00\x00\x40", 8);
    // Taken in whole seconds, the unit of the stored value, so the comparison below also holds
    // when both fall within the same second.
    const qint64 before = LocalDateTime::now().toSecsSinceEpoch();
    complete(db->embeddings().store(QStringLiteral("n1"), vector));
    // An id without a node must neither fail nor create a row; the size of 1 below shows that it
    // did not.
    complete(db->embeddings().store(QStringLiteral("gone"), vector));

    auto rows = valueOf(db->embeddings().embeddedNodesOfSheet(QStringLiteral("s1")));
    ASSERT_EQ(rows.size(), 1u);
    EXPECT_EQ(rows[0].embedding, vector);
    const qint64 stamped = rows[0].modifiedAt.toSecsSinceEpoch();
    EXPECT_GE(stamped, before);

    complete(db->embeddings().clearAll());
    EXPECT_TRUE(valueOf(db->embeddings().embeddedNodesOfSheet(QStringLiteral("s1"))).empty());
    // Clearing touches n1, which had a vector, and n2, which had none. Both keep their times: n1
    // the stamp from store(), n2 its original 1000.
    EXPECT_EQ(scalar(QStringLiteral("SELECT modified_at FROM nodes WHERE id = 'n1'")).toInteger(), stamped);
    EXPECT_EQ(scalar(QStringLiteral("SELECT modified_at FROM nodes WHERE id = 'n2'")).toInteger(), 1000);
}

// A batch stores what the same updates one by one store, in one commit; a failing row keeps the
// whole batch out.
TEST_F(EmbeddingStoreTest, ABatchOfEmbeddingsStoresLikeSingleUpdatesInOneCommit) {
    complete(db->nodes().upsertAll(
        {node(QStringLiteral("n1")), node(QStringLiteral("n2")), node(QStringLiteral("n3"))}));
    int commits = 0;
    // Added after the nodes are written, so the count starts with the batch and three separate
    // commits would show as 3.
    db->addTableUpdateListener([&](const TableUpdates&) { ++commits; });
    const qint64 before = LocalDateTime::now().toSecsSinceEpoch();
    // The unknown id stands between two real ones, so finding n3 stored also shows that the batch
    // goes on after an update that matches no row.
    complete(db->embeddings().storeAll({{QStringLiteral("n1"), QByteArray("\x01\x02\x03\x04", 4)},
                                        {QStringLiteral("gone"), QByteArray(4, '\x09')},
                                        {QStringLiteral("n3"), QByteArray()}}));
    EXPECT_EQ(commits, 1);
    EXPECT_EQ(scalar(QStringLiteral("SELECT hex(embedding) FROM nodes WHERE id = 'n1'")).toText(),
              QStringLiteral("01020304"));
    EXPECT_EQ(count(QStringLiteral("nodes"), QStringLiteral("id = 'n3' AND length(embedding) = 0")), 1)
        << "an empty vector stays a blob";
    EXPECT_EQ(count(QStringLiteral("nodes"),
                    QStringLiteral("id = 'n2' AND embedding IS NULL AND modified_at = 1000")),
              1);
    EXPECT_GE(scalar(QStringLiteral("SELECT modified_at FROM nodes WHERE id = 'n1'")).toInteger(), before);

    complete(db->embeddings().storeAll({}));
    EXPECT_EQ(commits, 1) << "an empty batch runs no statement";

    // A statement that fails part-way rolls the batch back: nothing of it is stored.
    valueOf(db->customStatement(
        QStringLiteral("CREATE TRIGGER refuse BEFORE UPDATE OF embedding ON nodes WHEN NEW.id = 'n2' "
                       "BEGIN SELECT RAISE(ABORT, 'refused'); END")));
    // The order matters: n3 is updated before n2 fails. If the batch were not rolled back, n3
    // would now hold 4 bytes instead of the empty blob from the first batch.
    EXPECT_FALSE(failureOf(db->embeddings().storeAll({{QStringLiteral("n3"), QByteArray(4, '\x07')},
                                                      {QStringLiteral("n2"), QByteArray(4, '\x07')}}))
                     .isEmpty());
    EXPECT_EQ(count(QStringLiteral("nodes"), QStringLiteral("id = 'n3' AND length(embedding) = 0")), 1);
}

// The light reads of the search agree with the row reads: the same ids and blobs, an empty blob
// counting as stored.
TEST_F(EmbeddingStoreTest, SheetVectorReadsAgreeWithTheRowReads) {
    NodesCompanion empty = node(QStringLiteral("empty"));
    empty.embedding = std::optional<QByteArray>(QByteArray());
    NodesCompanion stored = node(QStringLiteral("stored"));
    stored.embedding = std::optional<QByteArray>(QByteArray("\x01\x02\x03\x04\x05", 5));
    NodesCompanion missing = node(QStringLiteral("missing"));
    missing.nodeText = QStringLiteral("text");
    missing.noteHtml = std::optional<QString>(QStringLiteral("<p>note</p>"));
    complete(
        db->nodes().upsertAll({empty, stored, missing, node(QStringLiteral("other"), QStringLiteral("s2"))}));

    std::map<QString, QByteArray> fromRows;
    for (const DbNode& row : valueOf(db->embeddings().embeddedNodesOfSheet(QStringLiteral("s1"))))
        fromRows[row.id] = row.embedding.value_or(QByteArray("absent"));
    std::map<QString, QByteArray> light;
    for (const NodeEmbedding& row : valueOf(db->embeddings().ofSheet(QStringLiteral("s1"))))
        light[row.nodeId] = row.embedding;
    // The maps are keyed by node id, so this compares ids and contents but not the order of the
    // two reads.
    EXPECT_EQ(light, fromRows);
    EXPECT_EQ(light.size(), 2u);

    const auto rows = valueOf(db->embeddings().unembeddedNodesOfSheet(QStringLiteral("s1")));
    const auto texts = valueOf(db->embeddings().textsToEmbedOfSheet(QStringLiteral("s1")));
    ASSERT_EQ(rows.size(), 1u);
    ASSERT_EQ(texts.size(), 1u);
    EXPECT_EQ(texts[0].nodeId, rows[0].id);
    EXPECT_EQ(texts[0].nodeText, rows[0].nodeText);
    EXPECT_EQ(texts[0].noteHtml, rows[0].noteHtml);
    EXPECT_EQ(texts[0].detailHtml, std::nullopt);

    EXPECT_TRUE(valueOf(db->embeddings().sheetHasAny(QStringLiteral("s1"))));
    // Sheet s2 has a node but no vector, and the unknown sheet has no node at all; both must
    // answer no.
    EXPECT_FALSE(valueOf(db->embeddings().sheetHasAny(QStringLiteral("s2"))));
    EXPECT_FALSE(valueOf(db->embeddings().sheetHasAny(QStringLiteral("unknown"))));
}

// A stored vector lives on an overflow page of its row; finding the rows still to embed, and
// whether any has a vector, must not read those pages (on the encrypted file each read page is
// decrypted).
TEST_F(EmbeddingStoreTest, LookingForMissingVectorsReadsNoStoredVector) {
    constexpr int indexed = 30;
    std::vector<NodesCompanion> records;
    for (int i = 0; i < indexed; ++i) {
        NodesCompanion record = node(QStringLiteral("n%1").arg(i));
        // Large enough that each vector needs at least one page beyond its row, which the bound at
        // the end of this test relies on.
        record.embedding = std::optional<QByteArray>(QByteArray(1536, char(i)));
        records.push_back(record);
    }
    records.push_back(node(QStringLiteral("missing")));
    complete(db->nodes().upsertAll(records));

    // A new database object for each read, so each starts with an empty page cache.
    const auto pagesRead = [this](auto read) {
        db = makeDatabase();
        // A first statement makes the database open its file and run the opening check, so those
        // page reads fall before the count starts and do not blur the difference.
        valueOf(db->customSelect(QStringLiteral("SELECT 1")));
        const qint64 before = db->pageCounts().misses;
        read(*db);
        return db->pageCounts().misses - before;
    };
    const qint64 allVectors = pagesRead([](AppDatabase& d) {
        EXPECT_EQ(valueOf(d.embeddings().ofSheet(QStringLiteral("s1"))).size(), std::size_t(indexed));
    });
    const qint64 lookingForMissing = pagesRead([](AppDatabase& d) {
        EXPECT_EQ(valueOf(d.embeddings().unembeddedNodesOfSheet(QStringLiteral("s1"))).size(), 1u);
        EXPECT_TRUE(valueOf(d.embeddings().sheetHasAny(QStringLiteral("s1"))));
    });
    // Reading the vectors costs at least one extra page for each of the 30 nodes, so the search
    // must stay at least 30 pages below it. If the first read missed 50 pages, the second may miss
    // 20 at most, and that covers both of its queries.
    EXPECT_LE(lookingForMissing, allVectors - indexed);
}

// A read in parts (one part a turn of the event loop) gives what one read gives: every row once,
// whatever the size of a part, with the rows of other sheets left out.
class EmbeddingReadInPartsTest : public EmbeddingStoreTest, public ::testing::WithParamInterface<int> {};

TEST_P(EmbeddingReadInPartsTest, GivesEachRowOnceAndTellsWhetherAPartHadAVector) {
    std::vector<NodesCompanion> records;
    for (int i = 0; i < 7; ++i) {
        NodesCompanion record = node(QStringLiteral("n%1").arg(i));
        // n1, n4 and the last one have a vector (an empty blob counts).
        if (i % 3 == 1)
            record.embedding = std::optional<QByteArray>(QByteArray(8, char(i)));
        records.push_back(record);
        // Nodes of the two sheets are inserted in turn, so a part has to step over foreign rows
        // and a resume position cannot simply count rows of one sheet.
        records.push_back(node(QStringLiteral("other%1").arg(i), QStringLiteral("s2")));
    }
    // The last record at this point is other6, so this must stay before n7 is added. It gives
    // sheet s2 its single vector.
    records.back().embedding = std::optional<QByteArray>(QByteArray(4, '\x01'));
    NodesCompanion last = node(QStringLiteral("n7"));
    last.embedding = std::optional<QByteArray>(QByteArray());
    records.push_back(last);
    complete(db->nodes().upsertAll(records));

    const int limit = GetParam();
    QStringList unembedded;
    bool anyStored = false;
    // The first part starts with no position, and each next one passes on the position the last
    // part returned. The loop ends when no position comes back, not when a part is short or empty.
    for (std::optional<qint64> after;;) {
        const SheetTextsToEmbed part =
            valueOf(db->embeddings().textsToEmbedOfSheet(QStringLiteral("s1"), after, limit));
        ASSERT_LE(int(part.rows.size()), limit);
        for (const NodeTextToEmbed& row : part.rows) unembedded.append(row.nodeId);
        // Joined over the parts, since a part without a vector says nothing about the rest of the
        // sheet. With small parts, the first ones may cover n0 alone.
        anyStored = anyStored || part.anyStored;
        if (!part.resumeAfter)
            break;
        after = part.resumeAfter;
    }
    // Compared without sorting, so a row given twice, left out or out of order at a boundary
    // between parts fails here.
    EXPECT_EQ(unembedded, (QStringList{"n0", "n2", "n3", "n5", "n6"}));
    EXPECT_TRUE(anyStored);

    QStringList embedded;
    for (std::optional<qint64> after;;) {
        const SheetEmbeddings part = valueOf(db->embeddings().ofSheet(QStringLiteral("s1"), after, limit));
        ASSERT_LE(int(part.rows.size()), limit);
        for (const NodeEmbedding& row : part.rows) embedded.append(row.nodeId);
        if (!part.resumeAfter)
            break;
        after = part.resumeAfter;
    }
    EXPECT_EQ(embedded, (QStringList{"n1", "n4", "n7"}));

    const SheetTextsToEmbed none =
        valueOf(db->embeddings().textsToEmbedOfSheet(QStringLiteral("s2"), {}, 100));
    // Sheet s2 has seven nodes and other6 has a vector, which leaves six texts. The one vector
    // must still be reported although its row is not among those returned.
    EXPECT_EQ(none.rows.size(), 6u);
    EXPECT_TRUE(none.anyStored) << "other6 has a vector";
    EXPECT_FALSE(valueOf(db->embeddings().textsToEmbedOfSheet(QStringLiteral("unknown"), {}, 100)).anyStored);
}

// The small sizes put the boundaries between parts at different rows of the sheet, while 100 is
// more than its eight nodes.
INSTANTIATE_TEST_SUITE_P(PartSizes, EmbeddingReadInPartsTest, ::testing::Values(1, 2, 3, 100));

}  // namespace
}  // namespace idealoom::testing
