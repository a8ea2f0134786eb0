#include "features/library/import_rows.h"

#include "core/models/mind_map_node.h"
#include "core/models/model_enums.h"
#include "core/models/text_list_json.h"

namespace idealoom {

namespace {

// Enough for the handful of values a large import repeats; others are made anew each time.
constexpr std::size_t importRowsKept = 32;

}  // namespace

template <typename Make>
const QString& ImportedNodeRows::jsonOf(std::vector<Known>& known, const void* value, Make make) {
    for (const Known& entry : known) {
        if (entry.value == value)
            return entry.json;
    }
    if (known.size() == importRowsKept)
        known.erase(known.begin());
    known.push_back(Known{value, make()});
    return known.back().json;
}

NodesCompanion ImportedNodeRows::row(const MindMapNode& node, const std::optional<QPointF>& placed) {
    NodesCompanion record;
    record.id = node.id();
    record.mapId = node.mapId();
    record.sheetId = node.sheetId();
    record.parentId = node.parentId();
    record.nodeText = node.text();
    record.noteHtml = node.noteHtml();
    record.detailHtml = node.detailHtml();
    record.imageRef = node.imageRef();
    record.link = node.link();
    record.positionX = placed ? std::optional<double>(placed->x()) : node.positionX();
    record.positionY = placed ? std::optional<double>(placed->y()) : node.positionY();
    record.collapsed = node.collapsed();
    record.positionSide = enumName(node.positionSide());
    record.nodeType = enumName(node.nodeType());
    record.createdAt = node.createdAt();
    record.modifiedAt = node.modifiedAt();
    record.styleJson = std::optional<QString>(
        jsonOf(styles_, &node.style().fields(), [&] { return node.style().toJsonText(); }));
    record.edgeStyleJson =
        node.edgeStyle() ? std::optional<QString>(node.edgeStyle()->toJsonText()) : std::nullopt;
    const auto listJson = [&](const ModelList<QString>& list) {
        return std::optional<QString>(
            jsonOf(lists_, &list.items(), [&] { return textListToJsonText(list); }));
    };
    record.iconsJson = listJson(node.icons());
    record.tagsJson = listJson(node.tags());
    record.attributesJson = std::optional<QString>(jsonOf(attributes_, &node.attributes().items(), [&] {
        return NodeAttribute::listToJsonText(node.attributes());
    }));
    record.cloudJson = node.cloud() ? std::optional<QString>(node.cloud()->toJsonText()) : std::nullopt;
    record.taskJson = std::optional<QString>();
    record.summaryOfJson = listJson(node.summaryOf());
    record.localisedStyleRef = node.localisedStyleRef();
    return record;
}

}  // namespace idealoom
