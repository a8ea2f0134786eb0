#pragma once

#include <QString>
#include <nlohmann/json_fwd.hpp>

#include "core/models/model_list.h"
#include "core/models/shared_value.h"

namespace idealoom {

struct NodeAttributeFields {
    QString key{};
    QString value{};
};

// One key and value pair of a node; keys may repeat within a node.
class NodeAttribute : public SharedValue<NodeAttributeFields> {
public:
    using Fields = NodeAttributeFields;

    NodeAttribute(QString key, QString value) : SharedValue(Fields{std::move(key), std::move(value)}) {}

    const QString& key() const { return f().key; }
    const QString& value() const { return f().value; }

    nlohmann::ordered_json toJson() const;
    // Both keys are required as JSON strings. Throws ModelJsonError.
    static NodeAttribute fromJson(const nlohmann::ordered_json& json);

    // The node column's form: a compact JSON array of attribute objects.
    static QString listToJsonText(const ModelList<NodeAttribute>& attributes);
    static ModelList<NodeAttribute> listFromJsonText(const QString& text);
};

}  // namespace idealoom
