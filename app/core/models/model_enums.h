#pragma once

#include <QLatin1String>
#include <QString>
#include <QStringView>
#include <array>
#include <cstddef>
#include <optional>
#include <string_view>

namespace idealoom {

// The model's enums. Values are stored and exchanged by name, so the names below are part of
// every existing database: never rename or reorder them.
enum class NodeShape { fork, oval, bubble, roundRect, diamond, parallelogram, hexagon, callout };
enum class DashPattern { solid, dashed, dotted, closeDots };
enum class EdgeStyleType { linear, bezier, sharp, hidden };
enum class CloudShape { arc, roundRect, rect, star };
enum class ArrowLinkShape { cubicCurve, straight, linearPath };
enum class ArrowType { none, defaultArrow, circle, square };
enum class TextAlign { left, center, right };
enum class NodeType { normal, callout, summary, floating };
enum class PositionSide { topOrLeft, bottomOrRight };
enum class SourceFormat { freeplane, xmind, native };
enum class MessageRole { system, user, assistant };

template <typename E>
struct EnumNames;

#define IDEALOOM_ENUM_NAMES(Enum, ...)                                                   \
    template <>                                                                         \
    struct EnumNames<Enum> {                                                            \
        static constexpr std::string_view type = #Enum;                                 \
        static constexpr auto names = std::to_array<std::string_view>({__VA_ARGS__});   \
    };

IDEALOOM_ENUM_NAMES(NodeShape, "fork", "oval", "bubble", "roundRect", "diamond", "parallelogram", "hexagon",
                    "callout")
IDEALOOM_ENUM_NAMES(DashPattern, "solid", "dashed", "dotted", "closeDots")
IDEALOOM_ENUM_NAMES(EdgeStyleType, "linear", "bezier", "sharp", "hidden")
IDEALOOM_ENUM_NAMES(CloudShape, "arc", "roundRect", "rect", "star")
IDEALOOM_ENUM_NAMES(ArrowLinkShape, "cubicCurve", "straight", "linearPath")
IDEALOOM_ENUM_NAMES(ArrowType, "none", "defaultArrow", "circle", "square")
IDEALOOM_ENUM_NAMES(TextAlign, "left", "center", "right")
IDEALOOM_ENUM_NAMES(NodeType, "normal", "callout", "summary", "floating")
IDEALOOM_ENUM_NAMES(PositionSide, "topOrLeft", "bottomOrRight")
IDEALOOM_ENUM_NAMES(SourceFormat, "freeplane", "xmind", "native")
IDEALOOM_ENUM_NAMES(MessageRole, "system", "user", "assistant")

#undef IDEALOOM_ENUM_NAMES

// The stored name of a value ("roundRect").
template <typename E>
QString enumName(E value) {
    const std::string_view name = EnumNames<E>::names.at(static_cast<std::size_t>(value));
    return QString::fromLatin1(name.data(), static_cast<qsizetype>(name.size()));
}

// Diagnostics only: the enum's name, a full stop and the value's name ("NodeShape.fork").
template <typename E>
QString enumText(E value) {
    const std::string_view type = EnumNames<E>::type;
    return QString::fromLatin1(type.data(), static_cast<qsizetype>(type.size())) + u'.' + enumName(value);
}

// The first value, in declaration order, whose name equals the text exactly (case counts).
template <typename E>
std::optional<E> enumFromName(QStringView text) {
    const auto& names = EnumNames<E>::names;
    for (std::size_t i = 0; i < names.size(); ++i) {
        if (text == QLatin1String(names[i].data(), static_cast<qsizetype>(names[i].size())))
            return static_cast<E>(i);
    }
    return std::nullopt;
}

template <typename E>
E enumFromName(QStringView text, E fallback) {
    return enumFromName<E>(text).value_or(fallback);
}

// What each reader takes when a stored name is missing, not text, or names no value.
namespace enum_fallback {
inline constexpr NodeShape nodeStyleShape = NodeShape::fork;
inline constexpr DashPattern nodeStyleBorderDash = DashPattern::solid;
inline constexpr TextAlign nodeStyleTextAlign = TextAlign::left;
inline constexpr EdgeStyleType edgeStyleStyle = EdgeStyleType::bezier;
inline constexpr DashPattern edgeStyleDash = DashPattern::solid;
inline constexpr CloudShape cloudStyleShape = CloudShape::arc;
inline constexpr ArrowLinkShape arrowLinkShape = ArrowLinkShape::cubicCurve;
inline constexpr DashPattern arrowLinkDash = DashPattern::solid;
inline constexpr ArrowType arrowLinkStartArrow = ArrowType::none;
inline constexpr ArrowType arrowLinkEndArrow = ArrowType::defaultArrow;
// Node columns node_type and position_side, the map column source_format and the chat column role.
inline constexpr NodeType nodeType = NodeType::normal;
inline constexpr PositionSide positionSide = PositionSide::bottomOrRight;
inline constexpr SourceFormat sourceFormat = SourceFormat::native;
inline constexpr MessageRole messageRole = MessageRole::user;
}  // namespace enum_fallback

}  // namespace idealoom
