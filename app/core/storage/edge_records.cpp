#include "core/storage/edge_records.h"

#include "core/storage/record_json.h"

namespace idealoom {
namespace {

constexpr ColumnSpec edgeRecordsColumns[] = {
    {"id", "id", ColumnType::text, false, nullptr, nullptr},
    {"map_id", "mapId", ColumnType::text, false, nullptr, "REFERENCES maps (id) ON DELETE CASCADE"},
    {"sheet_id", "sheetId", ColumnType::text, false, nullptr, "REFERENCES sheets (id) ON DELETE CASCADE"},
    {"source_id", "sourceId", ColumnType::text, false, nullptr, nullptr},
    {"target_id", "targetId", ColumnType::text, false, nullptr, nullptr},
    {"label", "label", ColumnType::text, true, nullptr, nullptr},
    {"style_json", "styleJson", ColumnType::text, true, nullptr, nullptr},
};

}  // namespace

const char* DbEdge::tableName() {
    return "edges";
}
std::span<const ColumnSpec> DbEdge::columnSpecs() {
    return edgeRecordsColumns;
}
SqlColumnValues DbEdge::toColumns() const {
    return record_support::toColumns(*this);
}
QString DbEdge::toString() const {
    return record_support::recordText(*this);
}
nlohmann::ordered_json DbEdge::toJson() const {
    return record_support::recordJson(*this);
}
size_t qHash(const DbEdge& record, size_t seed) {
    return record_support::recordHash(record, seed);
}

SqlColumnValues EdgesCompanion::toColumns() const {
    return record_support::toColumns(*this);
}
QString EdgesCompanion::toString() const {
    return record_support::recordText(*this);
}

}  // namespace idealoom
