#include "core/models/cloud_style.h"

#include "core/models/json_fields.h"

namespace idealoom {

using namespace json_fields;

namespace {

const std::shared_ptr<const CloudStyleFields>& sharedDefault() {
    static const auto value = std::make_shared<const CloudStyleFields>();
    return value;
}

constexpr const char* typeName = "CloudStyle";

}  // namespace

CloudStyle::CloudStyle() : SharedValue(sharedDefault()) {}

Json CloudStyle::toJson() const {
    Writer w(typeName);
    w.optionalText("color", color());
    w.enumValue("shape", shape());
    return w.take();
}

QString CloudStyle::toJsonText() const {
    return dumpCompact(toJson());
}

CloudStyle CloudStyle::fromJson(const Json& json) {
    const Reader r(json, typeName);
    return CloudStyle(Fields{
        .color = r.optionalText("color"),
        .shape = r.enumValue("shape", enum_fallback::cloudStyleShape),
    });
}

CloudStyle CloudStyle::fromJsonText(const QString& text) {
    return fromJson(parseObjectText(text, typeName));
}

}  // namespace idealoom
