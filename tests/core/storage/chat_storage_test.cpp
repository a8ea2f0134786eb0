/*
 * Exercises how embeddings and chat messages are stored, ordered, replaced and deleted in a real
 * encrypted database that the fixture creates in a temporary folder for each test. A test builds
 * companion records, runs each database task to its end through complete or valueOf, and then
 * checks the result either through the same object or through a second raw connection (count and
 * scalar), which sees what was really written. The embedding tests work on rows of sheets s1 and
 * s2. The chat tests are written once over a companion type and run for both the node thread and
 * the map thread.
 */
#include <gtest/gtest.h>

#include <map>

#include "core/storage/database_fixture.h"

namespace idealoom::testing {
namespace {

// The time columns hold whole seconds, so a time built here can be compared directly with the
// stored integer.
LocalDateTime seconds(qint64 value) {
    return LocalDateTime::fromSecsSinceEpoch(value);
}

// Fills a record for either thread kind, with the optional columns set to an explicit null instead
// of being left unset. The model name follows the role: an assistant message gets qwen, while a
// user or system message gets null.
template <typename Companion>
Companion message(const QString& id, const QString& role, const LocalDateTime& createdAt) {
    Companion record;
    record.id = id;
    record.mapId = QStringLiteral("m1");
    // The branch is dropped at compile time for the map kind, so that companion needs no nodeId
    // member.
    if constexpr (std::is_same_v<Companion, NodeChatMessagesCompanion>)
        record.nodeId = QStringLiteral("n1");
    record.role = role;
    record.content = QStringLiteral("content of ") + id;
    record.contentHtml = std::nullopt;
    record.modelName =
        role == QStringLiteral("assistant") ? std::optional<QString>(QStringLiteral("qwen")) : std::nullopt;
    record.rawPrompt = std::nullopt;
    record.rawResponse = std::nullopt;
    record.createdAt = createdAt;
    return record;
}

// A node of map m1 whose embedding is left unset, which the sheet reads count as missing. Both
// times are 1000, far in the past, so a row stamped with the current time is easy to tell from an
// untouched one.
NodesCompanion node(const QString& id, const QString& sheetId = QStringLiteral("s1")) {
    NodesCompanion record;
    record.id = id;
    record.mapId = QStringLiteral("m1");
    record.sheetId = sheetId;
    record.createdAt = seconds(1000);
    record.modifiedAt = seconds(1000);
    return record;
}

using EmbeddingStorageTest = DatabaseTest;

TEST_F(EmbeddingStorageTest, EmptyBlobCountsAsIndexedAndNullAsMissing) {
    NodesCompanion empty = node(QStringLiteral("empty"));
    // QByteArray() is a null byte array in Qt, yet inside a filled optional it has to reach the
    // table as a zero-length blob and not as SQL NULL.
    empty.embedding = std::optional<QByteArray>(QByteArray());
    NodesCompanion odd = node(QStringLiteral("odd"));
    // Five arbitrary bytes count as indexed as well: the read goes by the presence of a blob, not
    // by its length or content.
    odd.embedding = std::optional<QByteArray>(QByteArray(5, '\x02'));
    complete(db->upsertNodes(
        {empty, odd, node(QStringLiteral("missing")), node(QStringLiteral("other"), QStringLiteral("s2"))}));

    QStringList indexed;
    for (const DbNode& row : valueOf(db->nodesWithEmbeddingsForSheet(QStringLiteral("s1"))))
        indexed.append(row.id);
    // Sorted here so that the test does not depend on the row order of the read.
    indexed.sort();
    EXPECT_EQ(indexed, (QStringList{"empty", "odd"}));
    // The node in s2 has no embedding either, so a single result also shows that the read is
    // limited to the sheet.
    const auto missing = valueOf(db->nodesWithMissingEmbeddingsForSheet(QStringLiteral("s1")));
    ASSERT_EQ(missing.size(), 1u);
    EXPECT_EQ(missing[0].id, QStringLiteral("missing"));
    // Read raw, because the row type could hide the difference between an empty blob and NULL.
    EXPECT_EQ(count(QStringLiteral("nodes"),
                    QStringLiteral("id = 'empty' AND embedding IS NOT NULL AND length(embedding) = 0")),
              1);
}

TEST_F(EmbeddingStorageTest, StoringAnEmbeddingStampsTheNodeAndClearingAllDoesNot) {
    complete(db->upsertNodes({node(QStringLiteral("n1")), node(QStringLiteral("n2"))}));
    // The length is given because the bytes start with zeros: without it the constructor would
    // stop at the first one and yield an empty array.
    const QByteArray vector("\x00\x00\x80\x3f\x00\x00\x00\x40", 8);
    // Taken in whole seconds, the unit of the column, so an update within the same second gives an
    // equal value; hence the greater-or-equal check below.
    const qint64 before = LocalDateTime::now().toSecsSinceEpoch();
    complete(db->updateNodeEmbedding(QStringLiteral("n1"), vector));
    // An unknown id is no error and creates no row, which the size check below confirms.
    complete(db->updateNodeEmbedding(QStringLiteral("gone"), vector));

    auto rows = valueOf(db->nodesWithEmbeddingsForSheet(QStringLiteral("s1")));
    ASSERT_EQ(rows.size(), 1u);
    EXPECT_EQ(rows[0].embedding, vector);
    const qint64 stamped = rows[0].modifiedAt.toSecsSinceEpoch();
    EXPECT_GE(stamped, before);

    complete(db->clearAllEmbeddings());
    EXPECT_TRUE(valueOf(db->nodesWithEmbeddingsForSheet(QStringLiteral("s1"))).empty());
    // Clearing removes the vector but keeps the time that storing it had set.
    EXPECT_EQ(scalar(QStringLiteral("SELECT modified_at FROM nodes WHERE id = 'n1'")).toInteger(), stamped);
    // n2 was never given a vector, and its time must survive both the updates and the clearing.
    EXPECT_EQ(scalar(QStringLiteral("SELECT modified_at FROM nodes WHERE id = 'n2'")).toInteger(), 1000);
}

// A batch stores what the same updates one by one store, in one commit; a failing row keeps the
// whole batch out.
TEST_F(EmbeddingStorageTest, ABatchOfEmbeddingsStoresLikeSingleUpdatesInOneCommit) {
    complete(db->upsertNodes(
        {node(QStringLiteral("n1")), node(QStringLiteral("n2")), node(QStringLiteral("n3"))}));
    int commits = 0;
    // Registered after the nodes are stored, so that this earlier commit is not counted.
    db->addTableUpdateListener([&](const TableUpdates&) { ++commits; });
    const qint64 before = LocalDateTime::now().toSecsSinceEpoch();
    // One ordinary vector, one id without a row and one empty vector: the unknown id must neither
    // fail the batch nor keep the other two from being stored.
    complete(db->updateNodeEmbeddings({{QStringLiteral("n1"), QByteArray("\x01\x02\x03\x04", 4)},
                                       {QStringLiteral("gone"), QByteArray(4, '\x09')},
                                       {QStringLiteral("n3"), QByteArray()}}));
    EXPECT_EQ(commits, 1);
    // hex() turns the blob into text, so the four bytes 1, 2, 3, 4 compare as 01020304.
    EXPECT_EQ(scalar(QStringLiteral("SELECT hex(embedding) FROM nodes WHERE id = 'n1'")).toText(),
              QStringLiteral("01020304"));
    EXPECT_EQ(count(QStringLiteral("nodes"), QStringLiteral("id = 'n3' AND length(embedding) = 0")), 1)
        << "an empty vector stays a blob";
    // n2 was not in the batch, so it keeps its NULL and its old time.
    EXPECT_EQ(count(QStringLiteral("nodes"),
                    QStringLiteral("id = 'n2' AND embedding IS NULL AND modified_at = 1000")),
              1);
    EXPECT_GE(scalar(QStringLiteral("SELECT modified_at FROM nodes WHERE id = 'n1'")).toInteger(), before);

    complete(db->updateNodeEmbeddings({}));
    EXPECT_EQ(commits, 1) << "an empty batch runs no statement";

    // A statement that fails part-way rolls the batch back: nothing of it is stored.
    valueOf(db->customStatement(
        QStringLiteral("CREATE TRIGGER refuse BEFORE UPDATE OF embedding ON nodes WHEN NEW.id = 'n2' "
                       "BEGIN SELECT RAISE(ABORT, 'refused'); END")));
    // n3 stands before n2, which the trigger refuses. Were the rows committed one by one in list
    // order, n3 would already hold four bytes when n2 fails.
    EXPECT_FALSE(failureOf(db->updateNodeEmbeddings({{QStringLiteral("n3"), QByteArray(4, '\x07')},
                                                     {QStringLiteral("n2"), QByteArray(4, '\x07')}}))
                     .isEmpty());
    // n3 still has the empty blob from the first batch, so the failed batch changed nothing in it.
    EXPECT_EQ(count(QStringLiteral("nodes"), QStringLiteral("id = 'n3' AND length(embedding) = 0")), 1);
}

// The light reads of the search agree with the row reads: the same ids and blobs, an empty blob
// counting as stored.
TEST_F(EmbeddingStorageTest, SheetVectorReadsAgreeWithTheRowReads) {
    NodesCompanion empty = node(QStringLiteral("empty"));
    empty.embedding = std::optional<QByteArray>(QByteArray());
    NodesCompanion stored = node(QStringLiteral("stored"));
    stored.embedding = std::optional<QByteArray>(QByteArray("\x01\x02\x03\x04\x05", 5));
    NodesCompanion missing = node(QStringLiteral("missing"));
    // Text and note are filled so that the comparison below has real values to match; detailHtml
    // stays unset and has to come back as null.
    missing.nodeText = QStringLiteral("text");
    missing.noteHtml = std::optional<QString>(QStringLiteral("<p>note</p>"));
    complete(db->upsertNodes({empty, stored, missing, node(QStringLiteral("other"), QStringLiteral("s2"))}));

    // Maps keyed by node id make the comparison independent of the order in which either read
    // returns its rows.
    std::map<QString, QByteArray> fromRows;
    // A row that wrongly came back without a vector gets a marker value, so it cannot pass for one
    // with an empty blob.
    for (const DbNode& row : valueOf(db->nodesWithEmbeddingsForSheet(QStringLiteral("s1"))))
        fromRows[row.id] = row.embedding.value_or(QByteArray("absent"));
    std::map<QString, QByteArray> light;
    for (const NodeEmbedding& row : valueOf(db->embeddingsForSheet(QStringLiteral("s1"))))
        light[row.nodeId] = row.embedding;
    EXPECT_EQ(light, fromRows);
    // Two empty maps would be equal too; the size shows that both the empty and the five-byte blob
    // were found.
    EXPECT_EQ(light.size(), 2u);

    const auto rows = valueOf(db->nodesWithMissingEmbeddingsForSheet(QStringLiteral("s1")));
    const auto texts = valueOf(db->nodeTextsWithMissingEmbeddingsForSheet(QStringLiteral("s1")));
    ASSERT_EQ(rows.size(), 1u);
    ASSERT_EQ(texts.size(), 1u);
    EXPECT_EQ(texts[0].nodeId, rows[0].id);
    EXPECT_EQ(texts[0].nodeText, rows[0].nodeText);
    EXPECT_EQ(texts[0].noteHtml, rows[0].noteHtml);
    EXPECT_EQ(texts[0].detailHtml, std::nullopt);

    // s1 holds vectors, s2 holds a node without one, and the last sheet has no nodes at all; the
    // latter two must both answer false.
    EXPECT_TRUE(valueOf(db->sheetHasStoredEmbeddings(QStringLiteral("s1"))));
    EXPECT_FALSE(valueOf(db->sheetHasStoredEmbeddings(QStringLiteral("s2"))));
    EXPECT_FALSE(valueOf(db->sheetHasStoredEmbeddings(QStringLiteral("unknown"))));
}

// A stored vector lives on an overflow page of its row; finding the rows still to embed, and
// whether any has a vector, must not read those pages (on the encrypted file each read page is
// decrypted).
TEST_F(EmbeddingStorageTest, LookingForMissingVectorsReadsNoStoredVector) {
    constexpr int indexed = 30;
    std::vector<NodesCompanion> records;
    for (int i = 0; i < indexed; ++i) {
        NodesCompanion record = node(QStringLiteral("n%1").arg(i));
        // The vectors differ only in their fill byte, so every indexed row carries a blob of the
        // same size.
        record.embedding = std::optional<QByteArray>(QByteArray(1536, char(i)));
        records.push_back(record);
    }
    // The one row the search for missing vectors has to find among the thirty that have one.
    records.push_back(node(QStringLiteral("missing")));
    complete(db->upsertNodes(records));

    // A new database object for each read, so each starts with an empty page cache.
    const auto pagesRead = [this](auto read) {
        // The new object is built before the assignment destroys the old one. Both use the same
        // folder, so the rows stored above are still there.
        db = makeDatabase();
        // A trivial query runs before the baseline is taken, so that pages read for opening the
        // file by then are not charged to the measured read.
        valueOf(db->customSelect(QStringLiteral("SELECT 1")));
        const qint64 before = db->pageCounts().misses;
        read(*db);
        // A miss is a page that was not in the cache, so the difference counts the pages this read
        // had to fetch.
        return db->pageCounts().misses - before;
    };
    const qint64 allVectors = pagesRead([](AppDatabase& d) {
        EXPECT_EQ(valueOf(d.embeddingsForSheet(QStringLiteral("s1"))).size(), std::size_t(indexed));
    });
    // Both lookups are measured together, so their sum has to stay below the limit. The checks
    // inside make sure that they return real answers.
    const qint64 lookingForMissing = pagesRead([](AppDatabase& d) {
        EXPECT_EQ(valueOf(d.nodesWithMissingEmbeddingsForSheet(QStringLiteral("s1"))).size(), 1u);
        EXPECT_TRUE(valueOf(d.sheetHasStoredEmbeddings(QStringLiteral("s1"))));
    });
    // The lookups must save at least one page for each stored vector: if reading all vectors took
    // 40 pages, they could take at most 10.
    EXPECT_LE(lookingForMissing, allVectors - indexed);
}

// Lets one test body run against both thread kinds: each helper picks the matching AppDatabase
// call at compile time from the companion type.
template <typename Companion>
class ChatThreadTest : public DatabaseTest {
protected:
    // Returns the task without waiting for it; the tests hand it to complete, which turns a
    // failure into an exception.
    QCoro::Task<void> insert(const Companion& record) {
        if constexpr (std::is_same_v<Companion, NodeChatMessagesCompanion>)
            return db->insertNodeChatMessage(record);
        else
            return db->insertMapChatMessage(record);
    }
    // Keeps the order of the read, which the ordering test relies on. The keys m1 and n1 are those
    // that message() fills in.
    QStringList threadIds() {
        QStringList ids;
        if constexpr (std::is_same_v<Companion, NodeChatMessagesCompanion>) {
            for (const auto& row :
                 valueOf(db->nodeChatMessagesForNode(QStringLiteral("m1"), QStringLiteral("n1"))))
                ids.append(row.id);
        } else {
            for (const auto& row : valueOf(db->mapChatMessagesForMap(QStringLiteral("m1"))))
                ids.append(row.id);
        }
        return ids;
    }
    QCoro::Task<void> updateHtml(const QString& id, const std::optional<QString>& html) {
        if constexpr (std::is_same_v<Companion, NodeChatMessagesCompanion>)
            return db->updateNodeChatMessageHtml(id, html);
        else
            return db->updateMapChatMessageHtml(id, html);
    }
    QCoro::Task<void> deleteById(const QString& id) {
        if constexpr (std::is_same_v<Companion, NodeChatMessagesCompanion>)
            return db->deleteNodeChatMessageById(id);
        else
            return db->deleteMapChatMessageById(id);
    }
    // Clears only the thread that threadIds() reads; rows under another map must survive.
    QCoro::Task<void> clearThread() {
        if constexpr (std::is_same_v<Companion, NodeChatMessagesCompanion>)
            return db->clearNodeChatThread(QStringLiteral("m1"), QStringLiteral("n1"));
        else
            return db->clearMapChatThread(QStringLiteral("m1"));
    }
    QString tableName() const { return QString::fromLatin1(Companion::tableName()); }
    // Saves the tests the template argument. The qualified name is needed because a plain message
    // would find this member, and testing here means idealoom::testing, not the GoogleTest
    // namespace.
    Companion message(const QString& id, const QString& role, const LocalDateTime& createdAt) {
        return testing::message<Companion>(id, role, createdAt);
    }
};

using ThreadKinds = ::testing::Types<NodeChatMessagesCompanion, MapChatMessagesCompanion>;
// GoogleTest appends these names to the suite, as in ChatThreadTest/NodeThread, where it would
// otherwise print an index.
class ThreadKindNames {
public:
    template <typename T>
    static std::string GetName(int) {
        return std::is_same_v<T, NodeChatMessagesCompanion> ? "NodeThread" : "MapThread";
    }
};
// Has to stand before the first TYPED_TEST of the suite.
TYPED_TEST_SUITE(ChatThreadTest, ThreadKinds, ThreadKindNames);

// Members are reached through this-> because the fixture is a dependent base class, in which plain
// names are not looked up.
TYPED_TEST(ChatThreadTest, ThreadComesInConversationOrder) {
    // The fraction .900 tells cutting off from rounding: rounded, the time would be stored as
    // 12:00:01.
    const LocalDateTime question = LocalDateTime::fromIsoText(u"2024-05-01T12:00:00.900").value();
    // Written in an order unlike the thread's, so that only the ordering of the read can sort them.
    complete(this->insert(
        this->message(QStringLiteral("z-answer"), QStringLiteral("assistant"), question.addMSecs(1))));
    complete(
        this->insert(this->message(QStringLiteral("late"), QStringLiteral("user"), question.addMSecs(5000))));
    complete(this->insert(this->message(QStringLiteral("b-question"), QStringLiteral("user"), question)));
    complete(this->insert(this->message(QStringLiteral("a-question"), QStringLiteral("user"), question)));
    complete(this->insert(this->message(QStringLiteral("system"), QStringLiteral("system"), question)));
    // Time comes first: late is stored as 12:00:05 and ends last, although its id sorts before
    // system. The other four share one stored second and come in ascending id order.
    EXPECT_EQ(this->threadIds(), (QStringList{"a-question", "b-question", "system", "z-answer", "late"}));
    // The fourth row is z-answer, one millisecond later but within the same second.
    EXPECT_EQ(this->count(this->tableName(), QStringLiteral("created_at = ?"), {question.toSecsSinceEpoch()}),
              4)
        << "12:00:00.900 is stored as 12:00:00";
}

TYPED_TEST(ChatThreadTest, StoringAnIdAgainReplacesEveryColumn) {
    auto first = this->message(QStringLiteral("q1"), QStringLiteral("assistant"),
                               LocalDateTime::fromSecsSinceEpoch(10));
    first.rawResponse = std::optional<QString>(QStringLiteral("raw"));
    complete(this->insert(first));
    // The second record has a null model name and raw response where the first had values. A write
    // that merged instead of replacing would leave the old ones behind.
    auto second =
        this->message(QStringLiteral("q1"), QStringLiteral("user"), LocalDateTime::fromSecsSinceEpoch(20));
    second.content = QStringLiteral("new");
    complete(this->insert(second));
    EXPECT_EQ(this->count(this->tableName()), 1);
    EXPECT_EQ(
        this->count(this->tableName(),
                    QStringLiteral(
                        "content = 'new' AND role = 'user' AND model_name IS NULL AND raw_response IS NULL "
                        "AND created_at = 20")),
        1);
}

TYPED_TEST(ChatThreadTest, HtmlUpdateTouchesOnlyTheHtmlColumn) {
    complete(this->insert(
        this->message(QStringLiteral("q1"), QStringLiteral("user"), LocalDateTime::fromSecsSinceEpoch(10))));
    complete(this->updateHtml(QStringLiteral("q1"), QStringLiteral("<b>styled</b>")));
    // The table holds a single row, so the query needs no condition.
    EXPECT_EQ(this->scalar(QStringLiteral("SELECT content_html FROM %1").arg(this->tableName())).toText(),
              QStringLiteral("<b>styled</b>"));
    complete(this->updateHtml(QStringLiteral("q1"), std::nullopt));
    // An unknown id must neither fail nor add a row; the check below also shows that the text x
    // landed nowhere.
    complete(this->updateHtml(QStringLiteral("unknown"), QStringLiteral("x")));
    EXPECT_EQ(
        this->count(this->tableName(), QStringLiteral("content_html IS NULL AND content = 'content of q1'")),
        1);
}

TYPED_TEST(ChatThreadTest, MessagesAreDeletedOneByOneOrAsAWholeThread) {
    for (const char* id : {"q1", "q2", "q3"})
        complete(this->insert(this->message(QString::fromLatin1(id), QStringLiteral("user"),
                                            LocalDateTime::fromSecsSinceEpoch(10))));
    // For the node kind this message has the same node id n1 under another map, so clearing has to
    // match the map as well.
    auto elsewhere =
        this->message(QStringLiteral("q4"), QStringLiteral("user"), LocalDateTime::fromSecsSinceEpoch(10));
    elsewhere.mapId = QStringLiteral("m2");
    complete(this->insert(elsewhere));

    complete(this->deleteById(QStringLiteral("q2")));
    complete(this->deleteById(QStringLiteral("unknown")));
    EXPECT_EQ(this->threadIds(), (QStringList{"q1", "q3"}));
    complete(this->clearThread());
    EXPECT_TRUE(this->threadIds().isEmpty());
    // Counted over the whole table, because threadIds() reads only map m1.
    EXPECT_EQ(this->count(this->tableName()), 1) << "the other map's thread stays";
}

// The two messages share the map and differ in their node, so reading or clearing by map alone
// would affect both.
TEST_F(DatabaseTest, NodeThreadIsKeyedByMapAndNode) {
    auto mine = message<NodeChatMessagesCompanion>(QStringLiteral("q1"), QStringLiteral("user"), seconds(1));
    auto sibling =
        message<NodeChatMessagesCompanion>(QStringLiteral("q2"), QStringLiteral("user"), seconds(1));
    sibling.nodeId = QStringLiteral("n2");
    complete(db->insertNodeChatMessage(mine));
    complete(db->insertNodeChatMessage(sibling));
    EXPECT_EQ(valueOf(db->nodeChatMessagesForNode(QStringLiteral("m1"), QStringLiteral("n1"))).size(), 1u);
    complete(db->clearNodeChatThread(QStringLiteral("m1"), QStringLiteral("n1")));
    EXPECT_EQ(valueOf(db->nodeChatMessagesForNode(QStringLiteral("m1"), QStringLiteral("n2"))).size(), 1u);
    // The message still counted afterwards is q2, which carries the id deleted here.
    complete(db->deleteNode(QStringLiteral("n2")));
    EXPECT_EQ(count(QStringLiteral("node_chat_messages")), 1) << "deleting a node leaves its thread";
}

}  // namespace
}  // namespace idealoom::testing
