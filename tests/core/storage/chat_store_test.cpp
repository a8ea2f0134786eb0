/*
 * Checks the chat store reached through db->chats(): reading a thread in order, replacing,
 * restyling and deleting messages, and clearing a thread. The typed tests run each scenario for
 * node threads and for map threads, with fixture helpers choosing the store method from the
 * companion type. Writes go through the store, while counts and single values are read over a
 * second raw connection, so a check does not rest on the store's own reads. Each test starts with
 * a new database in its own temporary folder.
 */
#include <gtest/gtest.h>

#include "core/storage/chat_store.h"
#include "core/storage/database_fixture.h"
#include "core/storage/node_store.h"

namespace idealoom::testing {
namespace {

LocalDateTime seconds(qint64 value) {
    return LocalDateTime::fromSecsSinceEpoch(value);
}

// Builds a message for map m1, and for node n1 in the node kind. The content is derived from the
// id, so q1 gets "content of q1", which later shows whether an update left it alone.
template <typename Companion>
Companion message(const QString& id, const QString& role, const LocalDateTime& createdAt) {
    Companion record;
    record.id = id;
    record.mapId = QStringLiteral("m1");
    // Decided at compile time, so the map companion is not asked for a nodeId.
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

// The helpers hide which thread kind is under test. Those that write return the store's task as it
// is, so a test must pass it to complete to see a failure.
template <typename Companion>
class ChatThreadTest : public DatabaseTest {
protected:
    QCoro::Task<void> insert(const Companion& record) {
        if constexpr (std::is_same_v<Companion, NodeChatMessagesCompanion>)
            return db->chats().insertNodeMessage(record);
        else
            return db->chats().insertMapMessage(record);
    }
    // Returns ids in the order the store delivers them; sorting here would defeat the ordering
    // test.
    QStringList threadIds() {
        QStringList ids;
        if constexpr (std::is_same_v<Companion, NodeChatMessagesCompanion>) {
            for (const auto& row :
                 valueOf(db->chats().nodeThread(QStringLiteral("m1"), QStringLiteral("n1"))))
                ids.append(row.id);
        } else {
            for (const auto& row : valueOf(db->chats().mapThread(QStringLiteral("m1")))) ids.append(row.id);
        }
        return ids;
    }
    // An empty optional clears the column; it does not mean that the column is to be left as it
    // is.
    QCoro::Task<void> updateHtml(const QString& id, const std::optional<QString>& html) {
        if constexpr (std::is_same_v<Companion, NodeChatMessagesCompanion>)
            return db->chats().updateNodeMessageHtml(id, html);
        else
            return db->chats().updateMapMessageHtml(id, html);
    }
    QCoro::Task<void> deleteById(const QString& id) {
        if constexpr (std::is_same_v<Companion, NodeChatMessagesCompanion>)
            return db->chats().deleteNodeMessage(id);
        else
            return db->chats().deleteMapMessage(id);
    }
    // Uses the same fixed keys as threadIds(), so an empty list afterwards speaks for exactly the
    // thread that was cleared.
    QCoro::Task<void> clearThread() {
        if constexpr (std::is_same_v<Companion, NodeChatMessagesCompanion>)
            return db->chats().clearNodeThread(QStringLiteral("m1"), QStringLiteral("n1"));
        else
            return db->chats().clearMapThread(QStringLiteral("m1"));
    }
    // Taken from the companion, so one raw check serves both tables.
    QString tableName() const { return QString::fromLatin1(Companion::tableName()); }
    // Hides the free function of the same name, which is why the call below is qualified.
    Companion message(const QString& id, const QString& role, const LocalDateTime& createdAt) {
        return testing::message<Companion>(id, role, createdAt);
    }
};

using ThreadKinds = ::testing::Types<NodeChatMessagesCompanion, MapChatMessagesCompanion>;
// Gives the two instances readable names in the test output instead of the indexes 0 and 1.
class ThreadKindNames {
public:
    template <typename T>
    static std::string GetName(int) {
        return std::is_same_v<T, NodeChatMessagesCompanion> ? "NodeThread" : "MapThread";
    }
};
// Binds the fixture to both companion types; the typed tests below depend on it and must follow
// it.
TYPED_TEST_SUITE(ChatThreadTest, ThreadKinds, ThreadKindNames);

TYPED_TEST(ChatThreadTest, ThreadComesInConversationOrder) {
    // With .900 the answer, 1 ms later, still falls in the same second, while the late message at
    // +5000 ms falls five seconds after it.
    const LocalDateTime question = LocalDateTime::fromIsoText(u"2024-05-01T12:00:00.900").value();
    // Written in an order unlike the thread's, so that only the ordering of the read can sort them.
    complete(this->insert(
        this->message(QStringLiteral("z-answer"), QStringLiteral("assistant"), question.addMSecs(1))));
    complete(
        this->insert(this->message(QStringLiteral("late"), QStringLiteral("user"), question.addMSecs(5000))));
    complete(this->insert(this->message(QStringLiteral("b-question"), QStringLiteral("user"), question)));
    complete(this->insert(this->message(QStringLiteral("a-question"), QStringLiteral("user"), question)));
    complete(this->insert(this->message(QStringLiteral("system"), QStringLiteral("system"), question)));
    // Sorting by id alone would put late between b-question and system; its later stored second
    // moves it to the end.
    EXPECT_EQ(this->threadIds(), (QStringList{"a-question", "b-question", "system", "z-answer", "late"}));
    // The parameter is cut to whole seconds just as the column is, so the two questions, the
    // system message and the answer match.
    EXPECT_EQ(this->count(this->tableName(), QStringLiteral("created_at = ?"), {question.toSecsSinceEpoch()}),
              4)
        << "12:00:00.900 is stored as 12:00:00";
}

TYPED_TEST(ChatThreadTest, StoringAnIdAgainReplacesEveryColumn) {
    // Starts as an assistant message with a model name and a raw response, so that the second
    // write has values to wipe out.
    auto first = this->message(QStringLiteral("q1"), QStringLiteral("assistant"),
                               LocalDateTime::fromSecsSinceEpoch(10));
    first.rawResponse = std::optional<QString>(QStringLiteral("raw"));
    complete(this->insert(first));
    auto second =
        this->message(QStringLiteral("q1"), QStringLiteral("user"), LocalDateTime::fromSecsSinceEpoch(20));
    second.content = QStringLiteral("new");
    complete(this->insert(second));
    // One row rather than two: the second write took the place of the first instead of adding to
    // it or failing on the id.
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
    // Sets a value first, so that the later null has something to clear.
    complete(this->updateHtml(QStringLiteral("q1"), QStringLiteral("<b>styled</b>")));
    EXPECT_EQ(this->scalar(QStringLiteral("SELECT content_html FROM %1").arg(this->tableName())).toText(),
              QStringLiteral("<b>styled</b>"));
    complete(this->updateHtml(QStringLiteral("q1"), std::nullopt));
    // Completes without an error although no row matches.
    complete(this->updateHtml(QStringLiteral("unknown"), QStringLiteral("x")));
    // Covers three things at once: the html is null again, the content is unchanged and no second
    // row matches.
    EXPECT_EQ(
        this->count(this->tableName(), QStringLiteral("content_html IS NULL AND content = 'content of q1'")),
        1);
}

TYPED_TEST(ChatThreadTest, MessagesAreDeletedOneByOneOrAsAWholeThread) {
    // The three messages share one time, so the order q1, q3 expected below cannot come from their
    // times.
    for (const char* id : {"q1", "q2", "q3"})
        complete(this->insert(this->message(QString::fromLatin1(id), QStringLiteral("user"),
                                            LocalDateTime::fromSecsSinceEpoch(10))));
    auto elsewhere =
        this->message(QStringLiteral("q4"), QStringLiteral("user"), LocalDateTime::fromSecsSinceEpoch(10));
    // Only the map differs from the other messages; in the node kind the node id is n1 here too.
    elsewhere.mapId = QStringLiteral("m2");
    complete(this->insert(elsewhere));

    complete(this->deleteById(QStringLiteral("q2")));
    // Deleting an id that is not there succeeds and leaves the thread as it was.
    complete(this->deleteById(QStringLiteral("unknown")));
    EXPECT_EQ(this->threadIds(), (QStringList{"q1", "q3"}));
    complete(this->clearThread());
    EXPECT_TRUE(this->threadIds().isEmpty());
    // The row left over is q4, which reads of map m1 do not return.
    EXPECT_EQ(this->count(this->tableName()), 1) << "the other map's thread stays";
}

TEST_F(DatabaseTest, NodeThreadIsKeyedByMapAndNode) {
    auto mine = message<NodeChatMessagesCompanion>(QStringLiteral("q1"), QStringLiteral("user"), seconds(1));
    auto sibling =
        message<NodeChatMessagesCompanion>(QStringLiteral("q2"), QStringLiteral("user"), seconds(1));
    // Same map, other node: a store that ignored the node would return both messages for n1 and
    // clear both.
    sibling.nodeId = QStringLiteral("n2");
    complete(db->chats().insertNodeMessage(mine));
    complete(db->chats().insertNodeMessage(sibling));
    EXPECT_EQ(valueOf(db->chats().nodeThread(QStringLiteral("m1"), QStringLiteral("n1"))).size(), 1u);
    complete(db->chats().clearNodeThread(QStringLiteral("m1"), QStringLiteral("n1")));
    EXPECT_EQ(valueOf(db->chats().nodeThread(QStringLiteral("m1"), QStringLiteral("n2"))).size(), 1u);
    // Messages are not removed along with their node, so q2 remains in the table.
    complete(db->nodes().remove(QStringLiteral("n2")));
    EXPECT_EQ(count(QStringLiteral("node_chat_messages")), 1) << "deleting a node leaves its thread";
}

}  // namespace
}  // namespace idealoom::testing
