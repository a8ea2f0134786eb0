/*
 * Turns a sheet into JSON and back, the text forms wrapping the object forms. The key names are
 * written out in both toJson and fromJson and must match.
 */
#include "core/models/sheet.h"

#include "core/models/json_fields.h"

namespace idealoom {

using namespace json_fields;

namespace {

constexpr const char* sheetTypeName = "Sheet";

}  // namespace

Json Sheet::toJson() const {
    Writer w(sheetTypeName);
    w.text("id", id());
    w.text("mapId", mapId());
    w.text("title", title());
    w.text("rootNodeId", rootNodeId());
    w.integer("displayOrder", displayOrder());
    return w.take();
}

QString Sheet::toJsonText() const {
    return dumpCompact(toJson());
}

Sheet Sheet::fromJson(const Json& json) {
    const Reader r(json, sheetTypeName);
    // No key has a fallback: displayOrder's member default of 0 does not stand in for a missing
    // key.
    return Sheet(Fields{
        .id = r.requiredText("id"),
        .mapId = r.requiredText("mapId"),
        .title = r.requiredText("title"),
        .rootNodeId = r.requiredText("rootNodeId"),
        .displayOrder = r.requiredInteger("displayOrder"),
    });
}

Sheet Sheet::fromJsonText(const QString& text) {
    return fromJson(parseObjectText(text, sheetTypeName));
}

}  // namespace idealoom
