#include "document/load_mind_map.h"

#include <stdexcept>
#include <vector>

#include "core/models/text_list_json.h"
#include "core/storage/app_database.h"

namespace idealoom {

namespace {

// A missing map is the caller's problem to show, not an invariant broken.
class MapNotFoundError : public std::runtime_error {
public:
    explicit MapNotFoundError(const QString& mapId)
        : std::runtime_error(QStringLiteral("Map %1 not found").arg(mapId).toStdString()) {}
};

template <typename T>
ModelList<T> toList(std::vector<T> items) {
    return ModelList<T>(std::move(items));
}

ModelList<QString> textList(const std::optional<QString>& json) {
    return json ? textListFromJsonText(*json) : ModelList<QString>();
}

Sheet sheetFrom(const DbSheet& row) {
    return Sheet({row.id, row.mapId, row.title, row.rootNodeId, row.displayOrder});
}

MindMapNode nodeFrom(const DbNode& row) {
    return MindMapNode({
        .id = row.id,
        .mapId = row.mapId,
        .sheetId = row.sheetId,
        .parentId = row.parentId,
        .text = row.nodeText,
        .noteHtml = row.noteHtml,
        .detailHtml = row.detailHtml,
        .imageRef = row.imageRef,
        .link = row.link,
        .positionX = row.positionX,
        .positionY = row.positionY,
        .collapsed = row.collapsed,
        .positionSide = enumFromName(row.positionSide, enum_fallback::positionSide),
        .nodeType = enumFromName(row.nodeType, enum_fallback::nodeType),
        .createdAt = row.createdAt,
        .modifiedAt = row.modifiedAt,
        .style = row.styleJson ? NodeStyle::fromJsonText(*row.styleJson) : NodeStyle(),
        .edgeStyle = row.edgeStyleJson ? std::optional(EdgeStyle::fromJsonText(*row.edgeStyleJson)) : std::nullopt,
        .icons = textList(row.iconsJson),
        .tags = textList(row.tagsJson),
        .attributes = row.attributesJson ? NodeAttribute::listFromJsonText(*row.attributesJson) : ModelList<NodeAttribute>(),
        .cloud = row.cloudJson ? std::optional(CloudStyle::fromJsonText(*row.cloudJson)) : std::nullopt,
        .localisedStyleRef = row.localisedStyleRef,
        .summaryOf = textList(row.summaryOfJson),
    });
}

MindMapEdge edgeFrom(const DbEdge& row) {
    return MindMapEdge({
        .id = row.id,
        .mapId = row.mapId,
        .sheetId = row.sheetId,
        .sourceId = row.sourceId,
        .targetId = row.targetId,
        .label = row.label,
        .style = row.styleJson ? ArrowLinkStyle::fromJsonText(*row.styleJson) : ArrowLinkStyle(),
    });
}

NamedStyle namedStyleFrom(const DbNamedStyle& row) {
    return NamedStyle({row.id, row.mapId, row.name, NodeStyle::fromJsonText(row.styleJson)});
}

Boundary boundaryFrom(const DbBoundary& row) {
    return Boundary({row.id, row.mapId, row.sheetId, textListFromJsonText(row.nodeIdsJson), row.title});
}

template <typename Row, typename Convert>
auto convertAll(const std::vector<Row>& rows, Convert convert) {
    std::vector<decltype(convert(rows.front()))> items;
    items.reserve(rows.size());
    for (const Row& row : rows)
        items.push_back(convert(row));
    return items;
}

// The per-sheet reads are all started before the first is awaited, as the connection runs them
// in the order they were started.
template <typename Row>
QCoro::Task<std::vector<Row>> readPerSheet(const std::vector<DbSheet>& sheets,
                                           QCoro::Task<std::vector<Row>> (AppDatabase::*read)(const QString&),
                                           AppDatabase& db) {
    std::vector<QCoro::Task<std::vector<Row>>> reads;
    reads.reserve(sheets.size());
    for (const DbSheet& sheet : sheets)
        reads.push_back((db.*read)(sheet.id));
    std::vector<Row> all;
    for (auto& pending : reads) {
        std::vector<Row> rows = co_await pending;
        all.insert(all.end(), std::make_move_iterator(rows.begin()), std::make_move_iterator(rows.end()));
    }
    co_return all;
}

}  // namespace

QCoro::Task<MindMap> loadMindMap(AppDatabase& db, QString mapId) {
    const std::optional<DbMap> map = co_await db.mapById(mapId);
    if (!map)
        throw MapNotFoundError(mapId);
    const std::vector<DbSheet> sheets = co_await db.sheetsForMap(mapId);
    const std::vector<DbNode> nodes = co_await db.nodesForMapWithoutEmbeddings(mapId);
    const std::vector<DbEdge> edges = co_await readPerSheet(sheets, &AppDatabase::edgesForSheet, db);
    const std::vector<DbNamedStyle> namedStyles = co_await db.namedStylesForMap(mapId);
    const std::vector<DbBoundary> boundaries = co_await readPerSheet(sheets, &AppDatabase::boundariesForSheet, db);

    co_return MindMap({
        .id = map->id,
        .title = map->title,
        .sourceFormat = enumFromName(map->sourceFormat, enum_fallback::sourceFormat),
        .createdAt = map->createdAt,
        .modifiedAt = map->modifiedAt,
        .lastOpened = map->lastOpened,
        .sheets = toList(convertAll(sheets, sheetFrom)),
        .nodes = toList(convertAll(nodes, nodeFrom)),
        .edges = toList(convertAll(edges, edgeFrom)),
        .namedStyles = toList(convertAll(namedStyles, namedStyleFrom)),
        .boundaries = toList(convertAll(boundaries, boundaryFrom)),
    });
}

MindMapNode mindMapNodeFromRow(const DbNode& row) {
    return nodeFrom(row);
}

Sheet sheetFromRow(const DbSheet& row) {
    return sheetFrom(row);
}

MindMap emptyMindMap(const QString& mapId) {
    const LocalDateTime epoch = LocalDateTime::fromSecsSinceEpoch(0);
    return MindMap({.id = mapId, .createdAt = epoch, .modifiedAt = epoch});
}

}  // namespace idealoom
