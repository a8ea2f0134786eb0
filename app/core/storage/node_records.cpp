#include "core/storage/node_records.h"

#include "core/storage/record_json.h"

namespace idealoom {
namespace {

constexpr ColumnSpec nodeRecordsColumns[] = {
    {"id", "id", ColumnType::text, false, nullptr, nullptr},
    {"map_id", "mapId", ColumnType::text, false, nullptr, "REFERENCES maps (id) ON DELETE CASCADE"},
    {"sheet_id", "sheetId", ColumnType::text, false, nullptr, "REFERENCES sheets (id) ON DELETE CASCADE"},
    {"parent_id", "parentId", ColumnType::text, true, nullptr, nullptr},
    {"node_text", "nodeText", ColumnType::text, false, "''", nullptr},
    {"note_html", "noteHtml", ColumnType::text, true, nullptr, nullptr},
    {"detail_html", "detailHtml", ColumnType::text, true, nullptr, nullptr},
    {"image_ref", "imageRef", ColumnType::text, true, nullptr, nullptr},
    {"link", "link", ColumnType::text, true, nullptr, nullptr},
    {"position_x", "positionX", ColumnType::real, true, nullptr, nullptr},
    {"position_y", "positionY", ColumnType::real, true, nullptr, nullptr},
    {"collapsed", "collapsed", ColumnType::boolean, false, "0", "CHECK (\"collapsed\" IN (0, 1))"},
    {"position_side", "positionSide", ColumnType::text, false, "'bottomOrRight'", nullptr},
    {"node_type", "nodeType", ColumnType::text, false, "'normal'", nullptr},
    {"created_at", "createdAt", ColumnType::dateTime, false, nullptr, nullptr},
    {"modified_at", "modifiedAt", ColumnType::dateTime, false, nullptr, nullptr},
    {"style_json", "styleJson", ColumnType::text, true, nullptr, nullptr},
    {"edge_style_json", "edgeStyleJson", ColumnType::text, true, nullptr, nullptr},
    {"icons_json", "iconsJson", ColumnType::text, true, nullptr, nullptr},
    {"tags_json", "tagsJson", ColumnType::text, true, nullptr, nullptr},
    {"attributes_json", "attributesJson", ColumnType::text, true, nullptr, nullptr},
    {"cloud_json", "cloudJson", ColumnType::text, true, nullptr, nullptr},
    {"task_json", "taskJson", ColumnType::text, true, nullptr, nullptr},
    {"summary_of_json", "summaryOfJson", ColumnType::text, true, nullptr, nullptr},
    {"localised_style_ref", "localisedStyleRef", ColumnType::text, true, nullptr, nullptr},
    {"embedding", "embedding", ColumnType::blob, true, nullptr, nullptr},
};

}  // namespace

const char* DbNode::tableName() {
    return "nodes";
}
std::span<const ColumnSpec> DbNode::columnSpecs() {
    return nodeRecordsColumns;
}
SqlColumnValues DbNode::toColumns() const {
    return record_support::toColumns(*this);
}
QString DbNode::toString() const {
    return record_support::recordText(*this);
}
nlohmann::ordered_json DbNode::toJson() const {
    return record_support::recordJson(*this);
}
size_t qHash(const DbNode& record, size_t seed) {
    return record_support::recordHash(record, seed);
}

SqlColumnValues NodesCompanion::toColumns() const {
    return record_support::toColumns(*this);
}
QString NodesCompanion::toString() const {
    return record_support::recordText(*this);
}

}  // namespace idealoom
