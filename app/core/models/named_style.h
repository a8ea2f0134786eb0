/*
 * An immutable value tying a node style to an id, a map and a name. Copies share one set of
 * fields, so changing a style means building a new NamedStyle from a fresh Fields.
 */
#pragma once

#include <QString>
#include <nlohmann/json_fwd.hpp>

#include "core/models/node_style.h"
#include "core/models/shared_value.h"

namespace idealoom {

struct NamedStyleFields {
    QString id{};
    QString mapId{};
    QString name{};  // what MindMapNode::localisedStyleRef refers to
    NodeStyle style{};
};

// A reusable node style of a map.
class NamedStyle : public SharedValue<NamedStyleFields> {
public:
    using Fields = NamedStyleFields;

    explicit NamedStyle(Fields fields) : SharedValue(std::move(fields)) {}

    const QString& id() const { return f().id; }
    const QString& mapId() const { return f().mapId; }
    const QString& name() const { return f().name; }
    // The reference points into the shared fields and is valid only while some copy of this value
    // lives.
    const NodeStyle& style() const { return f().style; }

    nlohmann::ordered_json toJson() const;
    QString toJsonText() const;
    // Throws ModelJsonError.
    static NamedStyle fromJson(const nlohmann::ordered_json& json);
    static NamedStyle fromJsonText(const QString& text);
};

}  // namespace idealoom
