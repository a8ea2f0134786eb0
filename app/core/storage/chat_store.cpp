/*
 * Reads and changes chat messages in two parallel tables, one for threads of a map and one for
 * threads of a node. Each method takes the shared connection and the table description, and runs
 * its statement with bound parameters before its task completes. Single messages are addressed by
 * id alone, whole threads by map id and, for nodes, node id too. No method here opens a
 * transaction itself, so a caller that needs several changes to hold together must provide one.
 */
#include "core/storage/chat_store.h"

#include "core/storage/store_support.h"

namespace idealoom {

using store_support::deleteWhere;
using store_support::selectAll;
using store_support::updateById;

namespace {

// Appended directly after a WHERE clause, hence the leading space. For equal created_at the role
// that sorts later comes first, so "user" would precede "assistant"; the id settles remaining ties
// and keeps the order stable between reads.
const QString threadOrder = QStringLiteral(" ORDER BY \"created_at\" ASC, \"role\" DESC, \"id\" ASC");

}  // namespace

QCoro::Task<std::vector<DbMapChatMessage>> ChatStore::mapThread(const QString& mapId) {
    SqlConnection& c = database_.connection();
    const MapChatMessagesTable& table = database_.mapChatMessagesTable();
    co_return table.select(c, selectAll(table) + QStringLiteral(" WHERE \"map_id\" = ?") + threadOrder,
                           {mapId});
}

QCoro::Task<std::vector<DbNodeChatMessage>> ChatStore::nodeThread(const QString& mapId,
                                                                  const QString& nodeId) {
    SqlConnection& c = database_.connection();
    const NodeChatMessagesTable& table = database_.nodeChatMessagesTable();
    co_return table.select(
        c, selectAll(table) + QStringLiteral(" WHERE \"map_id\" = ? AND \"node_id\" = ?") + threadOrder,
        {mapId, nodeId});
}

QCoro::Task<void> ChatStore::insertMapMessage(const MapChatMessagesCompanion& record) {
    database_.insertOrUpdate(database_.connection(), database_.mapChatMessagesTable(), record);
    // Makes the function a coroutine; without it the body would have to build and return a task
    // itself.
    co_return;
}

QCoro::Task<void> ChatStore::insertNodeMessage(const NodeChatMessagesCompanion& record) {
    database_.insertOrUpdate(database_.connection(), database_.nodeChatMessagesTable(), record);
    co_return;
}

QCoro::Task<void> ChatStore::updateMapMessageHtml(const QString& messageId,
                                                  const std::optional<QString>& html) {
    // A new record has every column absent, so only content_html is written. Assigning an empty
    // optional still counts as present, which is how NULL gets stored.
    MapChatMessagesCompanion record;
    record.contentHtml = html;
    updateById(database_.connection(), database_.mapChatMessagesTable(), record, messageId);
    co_return;
}

QCoro::Task<void> ChatStore::updateNodeMessageHtml(const QString& messageId,
                                                   const std::optional<QString>& html) {
    NodeChatMessagesCompanion record;
    record.contentHtml = html;
    updateById(database_.connection(), database_.nodeChatMessagesTable(), record, messageId);
    co_return;
}

QCoro::Task<void> ChatStore::deleteMapMessage(const QString& messageId) {
    deleteWhere(database_.connection(), database_.mapChatMessagesTable(), QStringLiteral("\"id\" = ?"),
                {messageId});
    co_return;
}

QCoro::Task<void> ChatStore::deleteNodeMessage(const QString& messageId) {
    deleteWhere(database_.connection(), database_.nodeChatMessagesTable(), QStringLiteral("\"id\" = ?"),
                {messageId});
    co_return;
}

// Removes only the map's own thread; the threads of its nodes are in the other table and stay.
QCoro::Task<void> ChatStore::clearMapThread(const QString& mapId) {
    deleteWhere(database_.connection(), database_.mapChatMessagesTable(), QStringLiteral("\"map_id\" = ?"),
                {mapId});
    co_return;
}

QCoro::Task<void> ChatStore::clearNodeThread(const QString& mapId, const QString& nodeId) {
    deleteWhere(database_.connection(), database_.nodeChatMessagesTable(),
                QStringLiteral("\"map_id\" = ? AND \"node_id\" = ?"), {mapId, nodeId});
    co_return;
}

}  // namespace idealoom
