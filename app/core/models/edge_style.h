/*
 * Declares the fields of a parent line's look and a read-only value class around them, with JSON
 * conversion both ways.
 */
#pragma once

#include <QString>
#include <nlohmann/json_fwd.hpp>
#include <optional>

#include "core/models/model_enums.h"
#include "core/models/shared_value.h"

namespace idealoom {

// Keep the order of the members: fromJson fills them with designated initialisers, which C++
// requires in declaration order.
struct EdgeStyleFields {
    EdgeStyleType style = EdgeStyleType::bezier;
    std::optional<QString> color{};
    // Absent means no width was given; it is not the same as 0, which is written out and read
    // back.
    std::optional<double> width{};
    DashPattern dash = DashPattern::solid;
};

// The line from a node to its parent.
class EdgeStyle : public SharedValue<EdgeStyleFields> {
public:
    using Fields = EdgeStyleFields;

    EdgeStyle();
    explicit EdgeStyle(Fields fields) : SharedValue(std::move(fields)) {}

    EdgeStyleType style() const { return f().style; }
    const std::optional<QString>& color() const { return f().color; }
    const std::optional<double>& width() const { return f().width; }
    DashPattern dash() const { return f().dash; }

    nlohmann::ordered_json toJson() const;
    QString toJsonText() const;
    // Throws ModelJsonError.
    static EdgeStyle fromJson(const nlohmann::ordered_json& json);
    static EdgeStyle fromJsonText(const QString& text);
};

}  // namespace idealoom
