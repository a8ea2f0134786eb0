/*
 * Holds the look of a node as an immutable value over a plain struct of fields. A style comes from
 * the shared default, from a filled Fields, from JSON or from copyWith; after that it can only be
 * read, and copies share the same fields.
 */
#pragma once

#include <QString>
#include <nlohmann/json_fwd.hpp>
#include <optional>

#include "core/models/model_enums.h"
#include "core/models/shared_value.h"

namespace idealoom {

// The member order matters: fromJson names the members in this order, as C++ requires. The
// initialisers are what a default-built style holds.
struct NodeStyleFields {
    NodeShape shape = NodeShape::fork;
    std::optional<QString> color{};  // colour texts, kept as they came
    std::optional<QString> backgroundColor{};
    std::optional<QString> borderColor{};
    DashPattern borderDash = DashPattern::solid;
    // An absent number is distinct from 0, here and in the other optional sizes.
    std::optional<double> borderWidth{};
    // The three LikeEdge flags are stored beside the width, colour and dash; setting one neither
    // clears nor checks the matching value.
    bool borderWidthLikeEdge = false;
    bool borderColorLikeEdge = false;
    bool borderDashLikeEdge = false;
    std::optional<QString> fontFamily{};
    std::optional<double> fontSize{};
    bool bold = false;
    bool italic = false;
    bool strikethrough = false;
    bool underline = false;
    TextAlign textAlign = TextAlign::left;
    std::optional<double> maxWidth{};
    std::optional<double> minWidth{};
    bool uniformShape = false;
    std::optional<double> vgapQuantity{};
    std::optional<double> horizontalMargin{};
    std::optional<double> verticalMargin{};
    std::optional<double> iconSize{};
};

// The look of a node. Every default-built style shares one value.
class NodeStyle : public SharedValue<NodeStyleFields> {
public:
    using Fields = NodeStyleFields;

    // Only these fields; a value not given keeps the style's own, so nothing can be made absent.
    struct Changes {
        // Being optional separates "not given" from a real value: {.bold = false} turns bold off,
        // while leaving bold out keeps what the style has. Likewise a borderWidth of 0 replaces
        // the old width.
        std::optional<NodeShape> shape{};
        std::optional<DashPattern> borderDash{};
        std::optional<double> borderWidth{};
        std::optional<double> fontSize{};
        std::optional<bool> bold{};
        std::optional<bool> italic{};
    };

    NodeStyle();
    // Makes its own set of fields even when they equal the defaults, so the result is never the
    // same object as a default-built style.
    explicit NodeStyle(Fields fields) : SharedValue(std::move(fields)) {}

    NodeShape shape() const { return f().shape; }
    // The accessors that return references point into the shared fields. Do not keep one from a
    // temporary: the reference from style.copyWith(changes).color() dangles once the statement
    // ends.
    const std::optional<QString>& color() const { return f().color; }
    const std::optional<QString>& backgroundColor() const { return f().backgroundColor; }
    const std::optional<QString>& borderColor() const { return f().borderColor; }
    DashPattern borderDash() const { return f().borderDash; }
    const std::optional<double>& borderWidth() const { return f().borderWidth; }
    bool borderWidthLikeEdge() const { return f().borderWidthLikeEdge; }
    bool borderColorLikeEdge() const { return f().borderColorLikeEdge; }
    bool borderDashLikeEdge() const { return f().borderDashLikeEdge; }
    const std::optional<QString>& fontFamily() const { return f().fontFamily; }
    const std::optional<double>& fontSize() const { return f().fontSize; }
    bool bold() const { return f().bold; }
    bool italic() const { return f().italic; }
    bool strikethrough() const { return f().strikethrough; }
    bool underline() const { return f().underline; }
    TextAlign textAlign() const { return f().textAlign; }
    const std::optional<double>& maxWidth() const { return f().maxWidth; }
    const std::optional<double>& minWidth() const { return f().minWidth; }
    bool uniformShape() const { return f().uniformShape; }
    const std::optional<double>& vgapQuantity() const { return f().vgapQuantity; }
    const std::optional<double>& horizontalMargin() const { return f().horizontalMargin; }
    const std::optional<double>& verticalMargin() const { return f().verticalMargin; }
    const std::optional<double>& iconSize() const { return f().iconSize; }

    // Leaves this style as it is and returns a new one.
    NodeStyle copyWith(const Changes& changes) const;

    nlohmann::ordered_json toJson() const;
    QString toJsonText() const;
    // Throws ModelJsonError.
    static NodeStyle fromJson(const nlohmann::ordered_json& json);
    static NodeStyle fromJsonText(const QString& text);
};

}  // namespace idealoom
