#include "core/storage/sheet_records.h"

#include "core/storage/record_json.h"

namespace idealoom {
namespace {

constexpr ColumnSpec sheetRecordsColumns[] = {
    {"id", "id", ColumnType::text, false, nullptr, nullptr},
    {"map_id", "mapId", ColumnType::text, false, nullptr, "REFERENCES maps (id) ON DELETE CASCADE"},
    {"title", "title", ColumnType::text, false, nullptr, nullptr},
    {"root_node_id", "rootNodeId", ColumnType::text, false, nullptr, nullptr},
    {"display_order", "displayOrder", ColumnType::integer, false, "0", nullptr},
};

}  // namespace

const char* DbSheet::tableName() {
    return "sheets";
}
std::span<const ColumnSpec> DbSheet::columnSpecs() {
    return sheetRecordsColumns;
}
SqlColumnValues DbSheet::toColumns() const {
    return record_support::toColumns(*this);
}
QString DbSheet::toString() const {
    return record_support::recordText(*this);
}
nlohmann::ordered_json DbSheet::toJson() const {
    return record_support::recordJson(*this);
}
size_t qHash(const DbSheet& record, size_t seed) {
    return record_support::recordHash(record, seed);
}

SqlColumnValues SheetsCompanion::toColumns() const {
    return record_support::toColumns(*this);
}
QString SheetsCompanion::toString() const {
    return record_support::recordText(*this);
}

}  // namespace idealoom
