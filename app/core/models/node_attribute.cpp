#include "core/models/node_attribute.h"

#include "core/models/json_fields.h"

namespace idealoom {

using namespace json_fields;

namespace {

constexpr const char* nodeAttributeTypeName = "NodeAttribute";

}  // namespace

Json NodeAttribute::toJson() const {
    Writer w(nodeAttributeTypeName);
    w.text("key", key());
    w.text("value", value());
    return w.take();
}

NodeAttribute NodeAttribute::fromJson(const Json& json) {
    const Reader r(json, nodeAttributeTypeName);
    return NodeAttribute(r.requiredText("key"), r.requiredText("value"));
}

QString NodeAttribute::listToJsonText(const ModelList<NodeAttribute>& attributes) {
    Writer w("NodeAttribute list");
    w.list("attributes", attributes);
    return dumpCompact(w.take()["attributes"]);
}

ModelList<NodeAttribute> NodeAttribute::listFromJsonText(const QString& text) {
    // Read as the value of one key so that the list gets the reader's rules and item paths.
    Json holder = Json::object();
    holder["attributes"] = parseArrayText(text, "NodeAttribute list");
    return Reader(holder, "NodeAttribute list").objectList<NodeAttribute>("attributes", &NodeAttribute::fromJson);
}

}  // namespace idealoom
