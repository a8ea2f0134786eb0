/*
 * Turns a named style into JSON and back, as an object or as compact text. Both text forms go
 * through the object forms, so the key names in toJson and fromJson must stay in step.
 */
#include "core/models/named_style.h"

#include "core/models/json_fields.h"

namespace idealoom {

using namespace json_fields;

namespace {

constexpr const char* namedStyleTypeName = "NamedStyle";

}  // namespace

Json NamedStyle::toJson() const {
    Writer w(namedStyleTypeName);
    w.text("id", id());
    w.text("mapId", mapId());
    w.text("name", name());
    w.object("style", style());
    return w.take();
}

QString NamedStyle::toJsonText() const {
    return dumpCompact(toJson());
}

NamedStyle NamedStyle::fromJson(const Json& json) {
    const Reader r(json, namedStyleTypeName);
    // Only the style has a fallback, a default-built NodeStyle; the three texts are required.
    return NamedStyle(Fields{
        .id = r.requiredText("id"),
        .mapId = r.requiredText("mapId"),
        .name = r.requiredText("name"),
        .style = r.object<NodeStyle>("style", &NodeStyle::fromJson, NodeStyle()),
    });
}

NamedStyle NamedStyle::fromJsonText(const QString& text) {
    return fromJson(parseObjectText(text, namedStyleTypeName));
}

}  // namespace idealoom
