#include "core/storage/boundary_records.h"

#include "core/storage/record_json.h"

namespace idealoom {
namespace {

constexpr ColumnSpec boundaryRecordsColumns[] = {
    {"id", "id", ColumnType::text, false, nullptr, nullptr},
    {"map_id", "mapId", ColumnType::text, false, nullptr, "REFERENCES maps (id) ON DELETE CASCADE"},
    {"sheet_id", "sheetId", ColumnType::text, false, nullptr, "REFERENCES sheets (id) ON DELETE CASCADE"},
    {"node_ids_json", "nodeIdsJson", ColumnType::text, false, nullptr, nullptr},
    {"title", "title", ColumnType::text, true, nullptr, nullptr},
    {"style_json", "styleJson", ColumnType::text, true, nullptr, nullptr},
};

}  // namespace

const char* DbBoundary::tableName() {
    return "boundaries";
}
std::span<const ColumnSpec> DbBoundary::columnSpecs() {
    return boundaryRecordsColumns;
}
SqlColumnValues DbBoundary::toColumns() const {
    return record_support::toColumns(*this);
}
QString DbBoundary::toString() const {
    return record_support::recordText(*this);
}
nlohmann::ordered_json DbBoundary::toJson() const {
    return record_support::recordJson(*this);
}
size_t qHash(const DbBoundary& record, size_t seed) {
    return record_support::recordHash(record, seed);
}

SqlColumnValues BoundariesCompanion::toColumns() const {
    return record_support::toColumns(*this);
}
QString BoundariesCompanion::toString() const {
    return record_support::recordText(*this);
}

}  // namespace idealoom
