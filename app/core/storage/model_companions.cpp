/*
 * Copies the values of the models into the update records that a save writes. Plain fields go over
 * as they are, enums as names and structured values as JSON texts. Assigning a column makes it
 * part of the write, even with an empty optional, which is stored as NULL; a column left
 * unassigned keeps its stored value on an update.
 */
#include "core/storage/model_companions.h"

#include "core/models/mind_map.h"
#include "core/models/text_list_json.h"

namespace idealoom {

MapsCompanion mapToCompanion(const MindMap& map) {
    MapsCompanion record;
    record.id = map.id();
    record.title = map.title();
    // Stored by name, so reordering the enum leaves existing rows readable, while renaming a value
    // does not.
    record.sourceFormat = enumName(map.sourceFormat());
    record.createdAt = map.createdAt();
    record.modifiedAt = map.modifiedAt();
    record.lastOpened = map.lastOpened();
    // Always a text, never NULL, even when the map has no properties.
    record.propertiesJson = std::optional<QString>(map.properties().toJsonText());
    return record;
}

SheetsCompanion sheetToCompanion(const Sheet& sheet) {
    SheetsCompanion record;
    record.id = sheet.id();
    record.mapId = sheet.mapId();
    record.title = sheet.title();
    record.rootNodeId = sheet.rootNodeId();
    record.displayOrder = sheet.displayOrder();
    return record;
}

QString NodeJsonTexts::style(const MindMapNode& node) {
    return node.style().toJsonText();
}

QString NodeJsonTexts::textList(const ModelList<QString>& list) {
    return textListToJsonText(list);
}

QString NodeJsonTexts::attributes(const MindMapNode& node) {
    return NodeAttribute::listToJsonText(node.attributes());
}

// The texts object lives for this one node, so nothing is reused between calls.
NodesCompanion nodeToCompanion(const MindMapNode& node) {
    NodeJsonTexts texts;
    return nodeToCompanion(node, texts);
}

// A caller that passes the same texts object for many nodes can share style, list and attribute
// texts among them. Edge style and cloud do not go through it and are turned into JSON for each
// node.
NodesCompanion nodeToCompanion(const MindMapNode& node, NodeJsonTexts& texts) {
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
    record.positionX = node.positionX();
    record.positionY = node.positionY();
    record.collapsed = node.collapsed();
    record.positionSide = enumName(node.positionSide());
    record.nodeType = enumName(node.nodeType());
    record.createdAt = node.createdAt();
    record.modifiedAt = node.modifiedAt();
    record.styleJson = std::optional<QString>(texts.style(node));
    // A node without its own edge style gives NULL, which clears a text stored earlier; leaving
    // the column absent would keep it.
    record.edgeStyleJson =
        node.edgeStyle() ? std::optional<QString>(node.edgeStyle()->toJsonText()) : std::nullopt;
    // Icons, tags and summaryOf all go through textList, so an override that keeps texts must tell
    // lists apart by content, not by field.
    record.iconsJson = std::optional<QString>(texts.textList(node.icons()));
    record.tagsJson = std::optional<QString>(texts.textList(node.tags()));
    record.attributesJson = std::optional<QString>(texts.attributes(node));
    record.cloudJson = node.cloud() ? std::optional<QString>(node.cloud()->toJsonText()) : std::nullopt;
    // An empty optional is still a given value: saving the node writes NULL here.
    record.taskJson = std::optional<QString>();
    record.summaryOfJson = std::optional<QString>(texts.textList(node.summaryOf()));
    record.localisedStyleRef = node.localisedStyleRef();
    return record;
}

EdgesCompanion edgeToCompanion(const MindMapEdge& edge) {
    EdgesCompanion record;
    record.id = edge.id();
    record.mapId = edge.mapId();
    record.sheetId = edge.sheetId();
    record.sourceId = edge.sourceId();
    record.targetId = edge.targetId();
    record.label = edge.label();
    record.styleJson = std::optional<QString>(edge.style().toJsonText());
    return record;
}

NamedStylesCompanion namedStyleToCompanion(const NamedStyle& style) {
    NamedStylesCompanion record;
    record.id = style.id();
    record.mapId = style.mapId();
    record.name = style.name();
    // This column is not nullable, so the text is assigned directly, without the optional that an
    // edge's style needs.
    record.styleJson = style.style().toJsonText();
    return record;
}

BoundariesCompanion boundaryToCompanion(const Boundary& boundary) {
    BoundariesCompanion record;
    record.id = boundary.id();
    record.mapId = boundary.mapId();
    record.sheetId = boundary.sheetId();
    record.nodeIdsJson = textListToJsonText(boundary.nodeIds());
    record.title = boundary.title();
    // Written as NULL by each save, like the taskJson of a node.
    record.styleJson = std::optional<QString>();
    return record;
}

}  // namespace idealoom
