#pragma once

#include <QByteArray>
#include <QString>
#include <nlohmann/json_fwd.hpp>
#include <optional>
#include <span>

#include "core/models/local_date_time.h"
#include "core/storage/column_value.h"
#include "core/storage/record_columns.h"
#include "core/storage/typed_table.h"

// The columns of `map_chat_messages`.
#define IDEALOOM_MAP_CHAT_MESSAGES_COLUMNS(X)                                      \
    X(id, "id", QString)                                                           \
    X(mapId, "map_id", QString, nullptr, "REFERENCES maps (id) ON DELETE CASCADE") \
    X(role, "role", QString)                                                       \
    X(content, "content", QString)                                                 \
    X(contentHtml, "content_html", std::optional<QString>)                         \
    X(modelName, "model_name", std::optional<QString>)                             \
    X(rawPrompt, "raw_prompt", std::optional<QString>)                             \
    X(rawResponse, "raw_response", std::optional<QString>)                         \
    X(createdAt, "created_at", LocalDateTime)

namespace idealoom {

// One message of a map's chat thread, as read from `map_chat_messages`: the stored texts as they are (enum
// names, JSON).
struct DbMapChatMessage {
    IDEALOOM_ROW_RECORD(DbMapChatMessage, IDEALOOM_MAP_CHAT_MESSAGES_COLUMNS)
};

size_t qHash(const DbMapChatMessage& record, size_t seed = 0);

// The update record of `map_chat_messages`: every value absent until the writer gives it.
struct MapChatMessagesCompanion {
    IDEALOOM_UPDATE_RECORD(MapChatMessagesCompanion, DbMapChatMessage, IDEALOOM_MAP_CHAT_MESSAGES_COLUMNS)
};

using MapChatMessagesTable = TypedTable<DbMapChatMessage, MapChatMessagesCompanion>;

}  // namespace idealoom
