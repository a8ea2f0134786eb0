/*
 * Converts a connector's look to and from JSON and supplies the shared default block of fields.
 * Text goes through parseObjectText to fromJson, where a Reader checks the keys and a Fields is
 * filled; the way out runs from toJson through a Writer to dumpCompact. Both directions must use
 * the same keys, or a stored value would be ignored on reading and its fallback used.
 */
#include "core/models/arrow_link_style.h"

#include <limits>

#include "core/models/json_fields.h"

namespace idealoom {

using namespace json_fields;

namespace {

// Built on the first call and kept until the program ends, so default styles can all start from
// one block.
const std::shared_ptr<const ArrowLinkStyleFields>& sharedArrowLinkStyleDefault() {
    static const auto value = std::make_shared<const ArrowLinkStyleFields>();
    return value;
}

constexpr const char* arrowLinkStyleTypeName = "ArrowLinkStyle";

}  // namespace

ArrowLinkStyle::ArrowLinkStyle() : SharedValue(sharedArrowLinkStyleDefault()) {}

Json ArrowLinkStyle::toJson() const {
    Writer w(arrowLinkStyleTypeName);
    w.enumValue("shape", shape());
    w.optionalText("color", color());
    w.optionalReal("width", width());
    w.integer("transparency", transparency());
    w.enumValue("dash", dash());
    w.enumValue("startArrow", startArrow());
    w.enumValue("endArrow", endArrow());
    w.optionalReal("labelFontSize", labelFontSize());
    w.optionalText("labelFontFamily", labelFontFamily());
    return w.take();
}

QString ArrowLinkStyle::toJsonText() const {
    return dumpCompact(toJson());
}

ArrowLinkStyle ArrowLinkStyle::fromJson(const Json& json) {
    const Reader r(json, arrowLinkStyleTypeName);
    // A missing key gives 255, the same as the field's own initialiser, so the two must change
    // together. The value stays 64 bits wide until checked: 300 passes, 3000000000 is rejected
    // instead of being altered by the cast to int.
    const qint64 transparency = r.integer("transparency", 255);
    // Kept as given (the painter clamps), but it must fit the field.
    if (transparency < std::numeric_limits<int>::min() || transparency > std::numeric_limits<int>::max())
        throw ModelJsonError(ModelJsonError::Kind::badValue, QString::fromLatin1(arrowLinkStyleTypeName),
                             QStringLiteral("transparency"), QStringLiteral("the integer is out of range"));
    return ArrowLinkStyle(Fields{
        .shape = r.enumValue("shape", enum_fallback::arrowLinkShape),
        .color = r.optionalText("color"),
        .width = r.optionalReal("width"),
        .transparency = static_cast<int>(transparency),
        .dash = r.enumValue("dash", enum_fallback::arrowLinkDash),
        .startArrow = r.enumValue("startArrow", enum_fallback::arrowLinkStartArrow),
        .endArrow = r.enumValue("endArrow", enum_fallback::arrowLinkEndArrow),
        .labelFontSize = r.optionalReal("labelFontSize"),
        .labelFontFamily = r.optionalText("labelFontFamily"),
    });
}

ArrowLinkStyle ArrowLinkStyle::fromJsonText(const QString& text) {
    return fromJson(parseObjectText(text, arrowLinkStyleTypeName));
}

}  // namespace idealoom
