/*
 * Converts a cloud's look to and from JSON, with one shared block of fields behind the default
 * style.
 */
#include "core/models/cloud_style.h"

#include "core/models/json_fields.h"

namespace idealoom {

using namespace json_fields;

namespace {

// The static is set up once, even when threads race to the first call, and its fields are const
// because many styles may use them.
const std::shared_ptr<const CloudStyleFields>& sharedCloudStyleDefault() {
    static const auto value = std::make_shared<const CloudStyleFields>();
    return value;
}

constexpr const char* cloudStyleTypeName = "CloudStyle";

}  // namespace

CloudStyle::CloudStyle() : SharedValue(sharedCloudStyleDefault()) {}

Json CloudStyle::toJson() const {
    Writer w(cloudStyleTypeName);
    w.optionalText("color", color());
    w.enumValue("shape", shape());
    return w.take();
}

QString CloudStyle::toJsonText() const {
    return dumpCompact(toJson());
}

CloudStyle CloudStyle::fromJson(const Json& json) {
    const Reader r(json, cloudStyleTypeName);
    // An unknown shape name gives the fallback, but a color that is not text throws wrongKind.
    return CloudStyle(Fields{
        .color = r.optionalText("color"),
        .shape = r.enumValue("shape", enum_fallback::cloudStyleShape),
    });
}

CloudStyle CloudStyle::fromJsonText(const QString& text) {
    return fromJson(parseObjectText(text, cloudStyleTypeName));
}

}  // namespace idealoom
