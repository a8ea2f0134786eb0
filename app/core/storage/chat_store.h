#pragma once

#include <qcoro/qcorotask.h>
#include <QString>
#include <optional>
#include <vector>

#include "core/storage/map_chat_message_records.h"
#include "core/storage/node_chat_message_records.h"

namespace idealoom {

class StoreConnection;

// Both chat tables, a map's thread and a node's thread, over the database's one connection;
// statements run as AppDatabase's do.
class ChatStore {
public:
    explicit ChatStore(StoreConnection& database) : database_(database) {}
    ChatStore(const ChatStore&) = delete;
    ChatStore& operator=(const ChatStore&) = delete;

    // In conversation order: created_at ascending, role descending, id ascending.
    QCoro::Task<std::vector<DbMapChatMessage>> mapThread(const QString& mapId);
    QCoro::Task<std::vector<DbNodeChatMessage>> nodeThread(const QString& mapId, const QString& nodeId);
    // Insert-or-update by id.
    QCoro::Task<void> insertMapMessage(const MapChatMessagesCompanion& record);
    QCoro::Task<void> insertNodeMessage(const NodeChatMessagesCompanion& record);
    // None sets content_html to NULL; no other column changes.
    QCoro::Task<void> updateMapMessageHtml(const QString& messageId, const std::optional<QString>& html);
    QCoro::Task<void> updateNodeMessageHtml(const QString& messageId, const std::optional<QString>& html);
    QCoro::Task<void> deleteMapMessage(const QString& messageId);
    QCoro::Task<void> deleteNodeMessage(const QString& messageId);
    QCoro::Task<void> clearMapThread(const QString& mapId);
    QCoro::Task<void> clearNodeThread(const QString& mapId, const QString& nodeId);

private:
    StoreConnection& database_;
};

}  // namespace idealoom
