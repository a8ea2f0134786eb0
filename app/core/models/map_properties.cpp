/*
 * Holds the one default set of map display options and turns option sets into JSON and back. The
 * text forms only wrap the JSON forms, so the keys and fallbacks are settled in one place.
 */
#include "core/models/map_properties.h"

#include "core/models/json_fields.h"

namespace idealoom {

using namespace json_fields;

namespace {

constexpr const char* mapPropertiesTypeName = "MapProperties";

}  // namespace

MapProperties::MapProperties() : MapProperties(defaultValue()) {}

const MapProperties& MapProperties::defaultValue() {
    // Built on first use, through the constructor that takes Fields. The default constructor calls
    // this function, so using it here would recurse.
    static const MapProperties value{Fields{}};
    return value;
}

Json MapProperties::toJson() const {
    Writer w(mapPropertiesTypeName);
    w.textList("edgeColorConfiguration", edgeColorConfiguration());
    w.flag("autoCompactLayout", autoCompactLayout());
    w.flag("showNoteIcons", showNoteIcons());
    w.flag("showIconsBesideNodes", showIconsBesideNodes());
    w.flag("showTagsUnderNodes", showTagsUnderNodes());
    w.flag("fitToViewport", fitToViewport());
    return w.take();
}

QString MapProperties::toJsonText() const {
    return dumpCompact(toJson());
}

// The flag fallbacks repeat the defaults in MapPropertiesFields, so change both together. The
// result is built from its own Fields, not taken from defaultValue(), even when every option
// matches.
MapProperties MapProperties::fromJson(const Json& json) {
    const Reader r(json, mapPropertiesTypeName);
    return MapProperties(Fields{
        .edgeColorConfiguration = r.textList("edgeColorConfiguration"),
        .autoCompactLayout = r.flag("autoCompactLayout", false),
        .showNoteIcons = r.flag("showNoteIcons", true),
        .showIconsBesideNodes = r.flag("showIconsBesideNodes", true),
        .showTagsUnderNodes = r.flag("showTagsUnderNodes", true),
        .fitToViewport = r.flag("fitToViewport", false),
    });
}

MapProperties MapProperties::fromJsonText(const QString& text) {
    return fromJson(parseObjectText(text, mapPropertiesTypeName));
}

}  // namespace idealoom
