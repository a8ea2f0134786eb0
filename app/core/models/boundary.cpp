/*
 * Converts a boundary to and from JSON through the shared Reader and Writer, with a JSON object as
 * the step between the fields and the compact text.
 */
#include "core/models/boundary.h"

#include "core/models/json_fields.h"

namespace idealoom {

using namespace json_fields;

namespace {

constexpr const char* boundaryTypeName = "Boundary";

}  // namespace

Json Boundary::toJson() const {
    Writer w(boundaryTypeName);
    w.text("id", id());
    w.text("mapId", mapId());
    w.text("sheetId", sheetId());
    w.textList("nodeIds", nodeIds());
    w.optionalText("title", title());
    return w.take();
}

QString Boundary::toJsonText() const {
    return dumpCompact(toJson());
}

Boundary Boundary::fromJson(const Json& json) {
    const Reader r(json, boundaryTypeName);
    // The three ids must be present and not null, or a missingKey error is thrown; a missing
    // nodeIds gives an empty list and a missing title stays absent.
    return Boundary(Fields{
        .id = r.requiredText("id"),
        .mapId = r.requiredText("mapId"),
        .sheetId = r.requiredText("sheetId"),
        .nodeIds = r.textList("nodeIds"),
        .title = r.optionalText("title"),
    });
}

Boundary Boundary::fromJsonText(const QString& text) {
    return fromJson(parseObjectText(text, boundaryTypeName));
}

}  // namespace idealoom
