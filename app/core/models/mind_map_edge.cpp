/*
 * Copies a connector to another map and converts it to and from JSON, with the text forms going
 * through the object forms.
 */
#include "core/models/mind_map_edge.h"

#include "core/models/json_fields.h"

namespace idealoom {

using namespace json_fields;

namespace {

constexpr const char* mindMapEdgeTypeName = "MindMapEdge";

}  // namespace

// Changes a copy of the fields and leaves this edge as it was. The sheet and both end ids stay the
// same, so they must also fit the new map.
MindMapEdge MindMapEdge::copyWith(const QString& mapId) const {
    Fields next = f();
    next.mapId = mapId;
    return MindMapEdge(std::move(next));
}

Json MindMapEdge::toJson() const {
    Writer w(mindMapEdgeTypeName);
    w.text("id", id());
    w.text("mapId", mapId());
    w.text("sheetId", sheetId());
    w.text("sourceId", sourceId());
    w.text("targetId", targetId());
    w.optionalText("label", label());
    w.object("style", style());
    return w.take();
}

QString MindMapEdge::toJsonText() const {
    return dumpCompact(toJson());
}

// The five ids are required, while a label may be absent and a missing style becomes a default
// ArrowLinkStyle.
MindMapEdge MindMapEdge::fromJson(const Json& json) {
    const Reader r(json, mindMapEdgeTypeName);
    return MindMapEdge(Fields{
        .id = r.requiredText("id"),
        .mapId = r.requiredText("mapId"),
        .sheetId = r.requiredText("sheetId"),
        .sourceId = r.requiredText("sourceId"),
        .targetId = r.requiredText("targetId"),
        .label = r.optionalText("label"),
        .style = r.object<ArrowLinkStyle>("style", &ArrowLinkStyle::fromJson, ArrowLinkStyle()),
    });
}

MindMapEdge MindMapEdge::fromJsonText(const QString& text) {
    return fromJson(parseObjectText(text, mindMapEdgeTypeName));
}

}  // namespace idealoom
