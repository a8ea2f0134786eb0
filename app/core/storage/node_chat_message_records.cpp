/*
 * Defines the members that the node_chat_messages row and update records declare in their header.
 */
#include "core/storage/node_chat_message_records.h"

#include "core/storage/record_json.h"

namespace idealoom {

IDEALOOM_DEFINE_RECORDS(DbNodeChatMessage, NodeChatMessagesCompanion, "node_chat_messages",
                        IDEALOOM_NODE_CHAT_MESSAGES_COLUMNS)

}  // namespace idealoom
