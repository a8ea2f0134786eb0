/*
 * Converts the look of a parent line to and from JSON, and provides the default look. The text
 * forms are thin wrappers: parsing and dumping happen in the shared helpers, while toJson and
 * fromJson alone know the keys.
 */
#include "core/models/edge_style.h"

#include "core/models/json_fields.h"

namespace idealoom {

using namespace json_fields;

namespace {

const std::shared_ptr<const EdgeStyleFields>& sharedEdgeStyleDefault() {
    static const auto value = std::make_shared<const EdgeStyleFields>();
    return value;
}

constexpr const char* edgeStyleTypeName = "EdgeStyle";

}  // namespace

// Uses the one static block instead of building a new set of default fields.
EdgeStyle::EdgeStyle() : SharedValue(sharedEdgeStyleDefault()) {}

Json EdgeStyle::toJson() const {
    Writer w(edgeStyleTypeName);
    w.enumValue("style", style());
    w.optionalText("color", color());
    // An infinite or NaN width throws here, so toJson can fail on fields that were set in code.
    w.optionalReal("width", width());
    w.enumValue("dash", dash());
    return w.take();
}

QString EdgeStyle::toJsonText() const {
    return dumpCompact(toJson());
}

EdgeStyle EdgeStyle::fromJson(const Json& json) {
    const Reader r(json, edgeStyleTypeName);
    return EdgeStyle(Fields{
        .style = r.enumValue("style", enum_fallback::edgeStyleStyle),
        .color = r.optionalText("color"),
        .width = r.optionalReal("width"),
        .dash = r.enumValue("dash", enum_fallback::edgeStyleDash),
    });
}

EdgeStyle EdgeStyle::fromJsonText(const QString& text) {
    return fromJson(parseObjectText(text, edgeStyleTypeName));
}

}  // namespace idealoom
