#include "core/storage/ai_contribution_records.h"

#include "core/storage/record_json.h"

namespace idealoom {
namespace {

constexpr ColumnSpec aiContributionRecordsColumns[] = {
    {"id", "id", ColumnType::text, false, nullptr, nullptr},
    {"node_id", "nodeId", ColumnType::text, false, nullptr, nullptr},
    {"map_id", "mapId", ColumnType::text, false, nullptr, "REFERENCES maps (id) ON DELETE CASCADE"},
    {"contribution_type", "contributionType", ColumnType::text, false, nullptr, nullptr},
    {"model_name", "modelName", ColumnType::text, false, nullptr, nullptr},
    {"added_at", "addedAt", ColumnType::dateTime, false, nullptr, nullptr},
    {"content_preview", "contentPreview", ColumnType::text, true, nullptr, nullptr},
};

}  // namespace

const char* DbAiContribution::tableName() {
    return "ai_contributions";
}
std::span<const ColumnSpec> DbAiContribution::columnSpecs() {
    return aiContributionRecordsColumns;
}
SqlColumnValues DbAiContribution::toColumns() const {
    return record_support::toColumns(*this);
}
QString DbAiContribution::toString() const {
    return record_support::recordText(*this);
}
nlohmann::ordered_json DbAiContribution::toJson() const {
    return record_support::recordJson(*this);
}
size_t qHash(const DbAiContribution& record, size_t seed) {
    return record_support::recordHash(record, seed);
}

SqlColumnValues AiContributionsCompanion::toColumns() const {
    return record_support::toColumns(*this);
}
QString AiContributionsCompanion::toString() const {
    return record_support::recordText(*this);
}

}  // namespace idealoom
