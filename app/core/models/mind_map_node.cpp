/*
 * Makes changed copies of a node and converts nodes to and from JSON. A node is not altered in
 * place: a change copies its fields, edits the copy and wraps it in a new node. The JSON writer
 * and reader use the same keys, so a field added to one must be added to the other.
 */
#include "core/models/mind_map_node.h"

#include "core/models/json_fields.h"

namespace idealoom {

using namespace json_fields;

namespace {

constexpr const char* mindMapNodeTypeName = "MindMapNode";

// Serves fields that always hold a value. An empty `value` means "keep".
template <typename T>
void replaceIfGiven(T& field, const std::optional<T>& value) {
    if (value)
        field = *value;
}

// Serves fields that may be absent; the overload above cannot settle on one T for them. An empty
// `value` still means "keep" and does not clear the field.
template <typename T>
void replaceIfGiven(std::optional<T>& field, const std::optional<T>& value) {
    if (value)
        field = value;
}

}  // namespace

// Applies the given values first and the clear flags last. The copy keeps modifiedAt, so a caller
// that wants a new time must build the node from its fields. There is no flag for parentId, so
// this cannot turn a child into a root.
MindMapNode MindMapNode::copyWith(const Changes& changes) const {
    Fields next = f();
    replaceIfGiven(next.mapId, changes.mapId);
    replaceIfGiven(next.parentId, changes.parentId);
    replaceIfGiven(next.text, changes.text);
    replaceIfGiven(next.noteHtml, changes.noteHtml);
    replaceIfGiven(next.detailHtml, changes.detailHtml);
    replaceIfGiven(next.link, changes.link);
    // The coordinates are replaced one by one, with no check that they come as a pair. For a node
    // without a position, give both.
    replaceIfGiven(next.positionX, changes.positionX);
    replaceIfGiven(next.positionY, changes.positionY);
    replaceIfGiven(next.positionSide, changes.positionSide);
    replaceIfGiven(next.nodeType, changes.nodeType);
    replaceIfGiven(next.style, changes.style);
    replaceIfGiven(next.icons, changes.icons);
    replaceIfGiven(next.tags, changes.tags);
    replaceIfGiven(next.summaryOf, changes.summaryOf);
    // Must come after the replacements: with both a new noteHtml and clearNote given, the note
    // ends up absent.
    if (changes.clearNote)
        next.noteHtml.reset();
    if (changes.clearDetail)
        next.detailHtml.reset();
    if (changes.clearLink)
        next.link.reset();
    if (changes.clearPosition) {
        next.positionX.reset();
        next.positionY.reset();
    }
    return MindMapNode(std::move(next));
}

// An ordered_json object keeps its keys in the order they were added, so moving these calls can
// change the written text.
Json MindMapNode::toJson() const {
    Writer w(mindMapNodeTypeName);
    w.text("id", id());
    w.text("mapId", mapId());
    w.text("sheetId", sheetId());
    w.optionalText("parentId", parentId());
    w.text("text", text());
    w.optionalText("noteHtml", noteHtml());
    w.optionalText("detailHtml", detailHtml());
    w.optionalText("imageRef", imageRef());
    w.optionalText("link", link());
    w.optionalReal("positionX", positionX());
    w.optionalReal("positionY", positionY());
    w.flag("collapsed", collapsed());
    w.enumValue("positionSide", positionSide());
    w.enumValue("nodeType", nodeType());
    w.dateTime("createdAt", createdAt());
    w.dateTime("modifiedAt", modifiedAt());
    w.object("style", style());
    w.optionalObject("edgeStyle", edgeStyle());
    w.textList("icons", icons());
    w.textList("tags", tags());
    w.list("attributes", attributes());
    w.optionalObject("cloud", cloud());
    w.optionalText("localisedStyleRef", localisedStyleRef());
    w.textList("summaryOf", summaryOf());
    return w.take();
}

QString MindMapNode::toJsonText() const {
    return dumpCompact(toJson());
}

// Braced initialisers run in order, so with several bad fields the first one to throw decides the
// error. Enums are given a fallback and optional fields may be missing, but the two times are
// required because LocalDateTime has no default.
MindMapNode MindMapNode::fromJson(const Json& json) {
    const Reader r(json, mindMapNodeTypeName);
    return MindMapNode(Fields{
        .id = r.requiredText("id"),
        .mapId = r.requiredText("mapId"),
        .sheetId = r.requiredText("sheetId"),
        .parentId = r.optionalText("parentId"),
        .text = r.requiredText("text"),
        .noteHtml = r.optionalText("noteHtml"),
        .detailHtml = r.optionalText("detailHtml"),
        .imageRef = r.optionalText("imageRef"),
        .link = r.optionalText("link"),
        .positionX = r.optionalReal("positionX"),
        .positionY = r.optionalReal("positionY"),
        .collapsed = r.flag("collapsed", false),
        .positionSide = r.enumValue("positionSide", enum_fallback::positionSide),
        .nodeType = r.enumValue("nodeType", enum_fallback::nodeType),
        .createdAt = r.requiredDateTime("createdAt"),
        .modifiedAt = r.requiredDateTime("modifiedAt"),
        .style = r.object<NodeStyle>("style", &NodeStyle::fromJson, NodeStyle()),
        .edgeStyle = r.optionalObject<EdgeStyle>("edgeStyle", &EdgeStyle::fromJson),
        .icons = r.textList("icons"),
        .tags = r.textList("tags"),
        .attributes = r.objectList<NodeAttribute>("attributes", &NodeAttribute::fromJson),
        .cloud = r.optionalObject<CloudStyle>("cloud", &CloudStyle::fromJson),
        .localisedStyleRef = r.optionalText("localisedStyleRef"),
        .summaryOf = r.textList("summaryOf"),
    });
}

MindMapNode MindMapNode::fromJsonText(const QString& text) {
    return fromJson(parseObjectText(text, mindMapNodeTypeName));
}

}  // namespace idealoom
