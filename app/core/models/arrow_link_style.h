/*
 * Declares the fields of a connector's look and a read-only value class over them. A plain struct
 * is filled first and moved into the class, whose getters read it through f(). There are no
 * setters, so a changed look means building a new object from a new set of fields.
 */
#pragma once

#include <QString>
#include <nlohmann/json_fwd.hpp>
#include <optional>

#include "core/models/model_enums.h"
#include "core/models/shared_value.h"

namespace idealoom {

// These initialisers make up the default style. fromJson names every field, so for a stored object
// its own fallbacks count, not these.
struct ArrowLinkStyleFields {
    ArrowLinkShape shape = ArrowLinkShape::cubicCurve;
    // Absent differs from any value: toJson then leaves the key out, and reading gives absent
    // again.
    std::optional<QString> color{};
    std::optional<double> width{};
    int transparency = 255;  // opacity as the source file gives it, 255 opaque
    DashPattern dash = DashPattern::solid;
    ArrowType startArrow = ArrowType::none;
    ArrowType endArrow = ArrowType::defaultArrow;
    std::optional<double> labelFontSize{};
    std::optional<QString> labelFontFamily{};
};

// The look of a free connector; also what a connector stored without a style gets.
class ArrowLinkStyle : public SharedValue<ArrowLinkStyleFields> {
public:
    using Fields = ArrowLinkStyleFields;

    ArrowLinkStyle();
    explicit ArrowLinkStyle(Fields fields) : SharedValue(std::move(fields)) {}

    ArrowLinkShape shape() const { return f().shape; }
    const std::optional<QString>& color() const { return f().color; }
    const std::optional<double>& width() const { return f().width; }
    int transparency() const { return f().transparency; }
    DashPattern dash() const { return f().dash; }
    ArrowType startArrow() const { return f().startArrow; }
    ArrowType endArrow() const { return f().endArrow; }
    const std::optional<double>& labelFontSize() const { return f().labelFontSize; }
    const std::optional<QString>& labelFontFamily() const { return f().labelFontFamily; }

    nlohmann::ordered_json toJson() const;
    QString toJsonText() const;
    // Throws ModelJsonError.
    static ArrowLinkStyle fromJson(const nlohmann::ordered_json& json);
    static ArrowLinkStyle fromJsonText(const QString& text);
};

}  // namespace idealoom
