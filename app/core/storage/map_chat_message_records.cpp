/*
 * Generates the definitions for the map chat message records from the header's column list.
 */
#include "core/storage/map_chat_message_records.h"

#include "core/storage/record_json.h"

namespace idealoom {

IDEALOOM_DEFINE_RECORDS(DbMapChatMessage, MapChatMessagesCompanion, "map_chat_messages",
                        IDEALOOM_MAP_CHAT_MESSAGES_COLUMNS)

}  // namespace idealoom
