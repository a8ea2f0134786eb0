#include "core/storage/node_chat_message_records.h"

#include "core/storage/record_json.h"

namespace idealoom {
namespace {

constexpr ColumnSpec nodeChatMessageRecordsColumns[] = {
    {"id", "id", ColumnType::text, false, nullptr, nullptr},
    {"map_id", "mapId", ColumnType::text, false, nullptr, "REFERENCES maps (id) ON DELETE CASCADE"},
    {"node_id", "nodeId", ColumnType::text, false, nullptr, "REFERENCES nodes (id) ON DELETE CASCADE"},
    {"role", "role", ColumnType::text, false, nullptr, nullptr},
    {"content", "content", ColumnType::text, false, nullptr, nullptr},
    {"content_html", "contentHtml", ColumnType::text, true, nullptr, nullptr},
    {"model_name", "modelName", ColumnType::text, true, nullptr, nullptr},
    {"raw_prompt", "rawPrompt", ColumnType::text, true, nullptr, nullptr},
    {"raw_response", "rawResponse", ColumnType::text, true, nullptr, nullptr},
    {"created_at", "createdAt", ColumnType::dateTime, false, nullptr, nullptr},
};

}  // namespace

const char* DbNodeChatMessage::tableName() {
    return "node_chat_messages";
}
std::span<const ColumnSpec> DbNodeChatMessage::columnSpecs() {
    return nodeChatMessageRecordsColumns;
}
SqlColumnValues DbNodeChatMessage::toColumns() const {
    return record_support::toColumns(*this);
}
QString DbNodeChatMessage::toString() const {
    return record_support::recordText(*this);
}
nlohmann::ordered_json DbNodeChatMessage::toJson() const {
    return record_support::recordJson(*this);
}
size_t qHash(const DbNodeChatMessage& record, size_t seed) {
    return record_support::recordHash(record, seed);
}

SqlColumnValues NodeChatMessagesCompanion::toColumns() const {
    return record_support::toColumns(*this);
}
QString NodeChatMessagesCompanion::toString() const {
    return record_support::recordText(*this);
}

}  // namespace idealoom
