#include "core/storage/named_style_records.h"

#include "core/storage/record_json.h"

namespace idealoom {
namespace {

constexpr ColumnSpec namedStyleRecordsColumns[] = {
    {"id", "id", ColumnType::text, false, nullptr, nullptr},
    {"map_id", "mapId", ColumnType::text, false, nullptr, "REFERENCES maps (id) ON DELETE CASCADE"},
    {"name", "name", ColumnType::text, false, nullptr, nullptr},
    {"style_json", "styleJson", ColumnType::text, false, nullptr, nullptr},
};

}  // namespace

const char* DbNamedStyle::tableName() {
    return "named_styles";
}
std::span<const ColumnSpec> DbNamedStyle::columnSpecs() {
    return namedStyleRecordsColumns;
}
SqlColumnValues DbNamedStyle::toColumns() const {
    return record_support::toColumns(*this);
}
QString DbNamedStyle::toString() const {
    return record_support::recordText(*this);
}
nlohmann::ordered_json DbNamedStyle::toJson() const {
    return record_support::recordJson(*this);
}
size_t qHash(const DbNamedStyle& record, size_t seed) {
    return record_support::recordHash(record, seed);
}

SqlColumnValues NamedStylesCompanion::toColumns() const {
    return record_support::toColumns(*this);
}
QString NamedStylesCompanion::toString() const {
    return record_support::recordText(*this);
}

}  // namespace idealoom
