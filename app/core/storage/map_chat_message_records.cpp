#include "core/storage/map_chat_message_records.h"

#include "core/storage/record_json.h"

namespace idealoom {
namespace {

constexpr ColumnSpec mapChatMessageRecordsColumns[] = {
    {"id", "id", ColumnType::text, false, nullptr, nullptr},
    {"map_id", "mapId", ColumnType::text, false, nullptr, "REFERENCES maps (id) ON DELETE CASCADE"},
    {"role", "role", ColumnType::text, false, nullptr, nullptr},
    {"content", "content", ColumnType::text, false, nullptr, nullptr},
    {"content_html", "contentHtml", ColumnType::text, true, nullptr, nullptr},
    {"model_name", "modelName", ColumnType::text, true, nullptr, nullptr},
    {"raw_prompt", "rawPrompt", ColumnType::text, true, nullptr, nullptr},
    {"raw_response", "rawResponse", ColumnType::text, true, nullptr, nullptr},
    {"created_at", "createdAt", ColumnType::dateTime, false, nullptr, nullptr},
};

}  // namespace

const char* DbMapChatMessage::tableName() {
    return "map_chat_messages";
}
std::span<const ColumnSpec> DbMapChatMessage::columnSpecs() {
    return mapChatMessageRecordsColumns;
}
SqlColumnValues DbMapChatMessage::toColumns() const {
    return record_support::toColumns(*this);
}
QString DbMapChatMessage::toString() const {
    return record_support::recordText(*this);
}
nlohmann::ordered_json DbMapChatMessage::toJson() const {
    return record_support::recordJson(*this);
}
size_t qHash(const DbMapChatMessage& record, size_t seed) {
    return record_support::recordHash(record, seed);
}

SqlColumnValues MapChatMessagesCompanion::toColumns() const {
    return record_support::toColumns(*this);
}
QString MapChatMessagesCompanion::toString() const {
    return record_support::recordText(*this);
}

}  // namespace idealoom
