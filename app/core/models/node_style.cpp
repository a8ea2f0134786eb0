/*
 * Builds, alters and serialises node styles. Default-built styles point at one shared set of
 * fields, copyWith derives a new value from an existing one, and toJson and fromJson carry each
 * field under a key of the same name. A new field therefore needs a line in both of these.
 */
#include "core/models/node_style.h"

#include "core/models/json_fields.h"

namespace idealoom {

using namespace json_fields;

namespace {

// A function-local static is built on the first call, so a NodeStyle made during another file's
// static initialisation still finds it ready.
const std::shared_ptr<const NodeStyleFields>& sharedNodeStyleDefault() {
    static const auto value = std::make_shared<const NodeStyleFields>();
    return value;
}

constexpr const char* nodeStyleTypeName = "NodeStyle";

}  // namespace

// Takes the pointer constructor of SharedValue, so two default-built styles are the same object to
// isSameObject; NodeStyle(Fields{}) has equal fields but is another object.
NodeStyle::NodeStyle() : SharedValue(sharedNodeStyleDefault()) {}

NodeStyle NodeStyle::copyWith(const Changes& changes) const {
    // The shared fields are const, so the change is made on a copy, and fields that Changes does
    // not have carry over.
    Fields next = f();
    next.shape = changes.shape.value_or(next.shape);
    next.borderDash = changes.borderDash.value_or(next.borderDash);
    // Width and font size may be absent in the style itself, so they are assigned as optionals;
    // value_or would need a plain number to fall back on.
    if (changes.borderWidth)
        next.borderWidth = changes.borderWidth;
    if (changes.fontSize)
        next.fontSize = changes.fontSize;
    next.bold = changes.bold.value_or(next.bold);
    next.italic = changes.italic.value_or(next.italic);
    // Even an empty Changes gives a new object, so isSameObject against the source is false.
    return NodeStyle(std::move(next));
}

Json NodeStyle::toJson() const {
    // The JSON type keeps insertion order, so the order of these calls is the order of the keys in
    // the text.
    Writer w(nodeStyleTypeName);
    w.enumValue("shape", shape());
    w.optionalText("color", color());
    w.optionalText("backgroundColor", backgroundColor());
    w.optionalText("borderColor", borderColor());
    w.enumValue("borderDash", borderDash());
    w.optionalReal("borderWidth", borderWidth());
    w.flag("borderWidthLikeEdge", borderWidthLikeEdge());
    w.flag("borderColorLikeEdge", borderColorLikeEdge());
    w.flag("borderDashLikeEdge", borderDashLikeEdge());
    w.optionalText("fontFamily", fontFamily());
    w.optionalReal("fontSize", fontSize());
    w.flag("bold", bold());
    w.flag("italic", italic());
    w.flag("strikethrough", strikethrough());
    w.flag("underline", underline());
    w.enumValue("textAlign", textAlign());
    w.optionalReal("maxWidth", maxWidth());
    w.optionalReal("minWidth", minWidth());
    w.flag("uniformShape", uniformShape());
    w.optionalReal("vgapQuantity", vgapQuantity());
    w.optionalReal("horizontalMargin", horizontalMargin());
    w.optionalReal("verticalMargin", verticalMargin());
    w.optionalReal("iconSize", iconSize());
    return w.take();
}

QString NodeStyle::toJsonText() const {
    return dumpCompact(toJson());
}

NodeStyle NodeStyle::fromJson(const Json& json) {
    const Reader r(json, nodeStyleTypeName);
    // Designated initialisers must follow the member order of NodeStyleFields, and a field left
    // out here silently takes its member default. The fallbacks given here are separate from those
    // member defaults, so changing a default means changing both.
    return NodeStyle(Fields{
        .shape = r.enumValue("shape", enum_fallback::nodeStyleShape),
        .color = r.optionalText("color"),
        .backgroundColor = r.optionalText("backgroundColor"),
        .borderColor = r.optionalText("borderColor"),
        .borderDash = r.enumValue("borderDash", enum_fallback::nodeStyleBorderDash),
        .borderWidth = r.optionalReal("borderWidth"),
        .borderWidthLikeEdge = r.flag("borderWidthLikeEdge", false),
        .borderColorLikeEdge = r.flag("borderColorLikeEdge", false),
        .borderDashLikeEdge = r.flag("borderDashLikeEdge", false),
        .fontFamily = r.optionalText("fontFamily"),
        .fontSize = r.optionalReal("fontSize"),
        .bold = r.flag("bold", false),
        .italic = r.flag("italic", false),
        .strikethrough = r.flag("strikethrough", false),
        .underline = r.flag("underline", false),
        .textAlign = r.enumValue("textAlign", enum_fallback::nodeStyleTextAlign),
        .maxWidth = r.optionalReal("maxWidth"),
        .minWidth = r.optionalReal("minWidth"),
        .uniformShape = r.flag("uniformShape", false),
        .vgapQuantity = r.optionalReal("vgapQuantity"),
        .horizontalMargin = r.optionalReal("horizontalMargin"),
        .verticalMargin = r.optionalReal("verticalMargin"),
        .iconSize = r.optionalReal("iconSize"),
    });
}

NodeStyle NodeStyle::fromJsonText(const QString& text) {
    return fromJson(parseObjectText(text, nodeStyleTypeName));
}

}  // namespace idealoom
