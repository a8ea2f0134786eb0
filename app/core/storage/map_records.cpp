#include "core/storage/map_records.h"

#include "core/storage/record_json.h"

namespace idealoom {
namespace {

constexpr ColumnSpec mapRecordsColumns[] = {
    {"id", "id", ColumnType::text, false, nullptr, nullptr},
    {"title", "title", ColumnType::text, false, nullptr, nullptr},
    {"source_format", "sourceFormat", ColumnType::text, false, nullptr, nullptr},
    {"created_at", "createdAt", ColumnType::dateTime, false, nullptr, nullptr},
    {"modified_at", "modifiedAt", ColumnType::dateTime, false, nullptr, nullptr},
    {"last_opened", "lastOpened", ColumnType::dateTime, true, nullptr, nullptr},
    {"properties_json", "propertiesJson", ColumnType::text, true, nullptr, nullptr},
};

}  // namespace

const char* DbMap::tableName() {
    return "maps";
}
std::span<const ColumnSpec> DbMap::columnSpecs() {
    return mapRecordsColumns;
}
SqlColumnValues DbMap::toColumns() const {
    return record_support::toColumns(*this);
}
QString DbMap::toString() const {
    return record_support::recordText(*this);
}
nlohmann::ordered_json DbMap::toJson() const {
    return record_support::recordJson(*this);
}
size_t qHash(const DbMap& record, size_t seed) {
    return record_support::recordHash(record, seed);
}

SqlColumnValues MapsCompanion::toColumns() const {
    return record_support::toColumns(*this);
}
QString MapsCompanion::toString() const {
    return record_support::recordText(*this);
}

}  // namespace idealoom
