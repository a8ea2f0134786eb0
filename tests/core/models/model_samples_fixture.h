/*
 * Builds the sample values that the model tests share and holds the JSON text that belongs to
 * them. Values come from functions and the smaller JSON texts are constants; the node texts are
 * put together from those constants, so a change to a style text reaches the node text as well.
 * Tests compare whole texts, so a value and its JSON must be edited together, down to key order
 * and number format.
 */
#pragma once

#include <QString>

#include "core/models/chat_message.h"
#include "core/models/mind_map.h"

// Fully populated and minimal model values with the exact compact JSON they must give. Flags and
// reals differ from field to field, so a key wired to the wrong field shows.
namespace idealoom::samples {

// Turns a time literal into a value, with or without a fraction of a second. The parse result is
// unwrapped without a check, so pass text that parses.
inline LocalDateTime at(const char* isoText) {
    return LocalDateTime::fromIsoText(QString::fromLatin1(isoText)).value();
}

// Sets each field that has a key in fullNodeStyleJson. Designated initializers must follow the
// order in which the fields are declared, so a new field goes in its declared place. The border
// colour has no leading #, since colours are kept as plain text.
inline NodeStyle fullNodeStyle() {
    return NodeStyle({
        .shape = NodeShape::roundRect,
        .color = "#112233",
        .backgroundColor = "#80FFFFFF",
        .borderColor = "abcdef",
        .borderDash = DashPattern::dashed,
        .borderWidth = 2.0,
        .borderWidthLikeEdge = true,
        .borderColorLikeEdge = false,
        .borderDashLikeEdge = true,
        .fontFamily = "DejaVu Sans",
        .fontSize = 14.0,
        .bold = true,
        .italic = false,
        .strikethrough = true,
        .underline = false,
        .textAlign = TextAlign::center,
        .maxWidth = 300.0,
        .minWidth = 40.5,
        .uniformShape = true,
        .vgapQuantity = 3.0,
        .horizontalMargin = 8.0,
        .verticalMargin = 4.25,
        .iconSize = 16.0,
    });
}

// Adjacent raw strings join without a gap into one line of JSON. Whole reals keep their fraction,
// as in 2.0 and 300.0, because 2 would be a different text.
inline constexpr const char* fullNodeStyleJson =
    R"({"shape":"roundRect","color":"#112233","backgroundColor":"#80FFFFFF","borderColor":"abcdef",)"
    R"("borderDash":"dashed","borderWidth":2.0,"borderWidthLikeEdge":true,"borderColorLikeEdge":false,)"
    R"("borderDashLikeEdge":true,"fontFamily":"DejaVu Sans","fontSize":14.0,"bold":true,"italic":false,)"
    R"("strikethrough":true,"underline":false,"textAlign":"center","maxWidth":300.0,"minWidth":40.5,)"
    R"("uniformShape":true,"vgapQuantity":3.0,"horizontalMargin":8.0,"verticalMargin":4.25,"iconSize":16.0})";

// Shows which keys a style writes when nothing is set: the enums and the flags stay, with their
// defaults, while colours, sizes, margins and the font family are left out.
inline constexpr const char* defaultNodeStyleJson =
    R"({"shape":"fork","borderDash":"solid","borderWidthLikeEdge":false,"borderColorLikeEdge":false,)"
    R"("borderDashLikeEdge":false,"bold":false,"italic":false,"strikethrough":false,"underline":false,)"
    R"("textAlign":"left","uniformShape":false})";

inline EdgeStyle fullEdgeStyle() {
    return EdgeStyle({.style = EdgeStyleType::sharp, .color = "#00FF00", .width = 1.5, .dash = DashPattern::dotted});
}

inline constexpr const char* fullEdgeStyleJson = R"({"style":"sharp","color":"#00FF00","width":1.5,"dash":"dotted"})";

inline CloudStyle fullCloudStyle() {
    return CloudStyle({.color = "#FF0000", .shape = CloudShape::star});
}

inline constexpr const char* fullCloudStyleJson = R"({"color":"#FF0000","shape":"star"})";

// The start and end arrows differ from each other and from their defaults, so a swap or a lost key
// shows in the text. Transparency is a whole number and is written without a fraction, unlike the
// width.
inline ArrowLinkStyle fullArrowLinkStyle() {
    return ArrowLinkStyle({
        .shape = ArrowLinkShape::linearPath,
        .color = "#0000FF",
        .width = 3.0,
        .transparency = 127,
        .dash = DashPattern::closeDots,
        .startArrow = ArrowType::circle,
        .endArrow = ArrowType::square,
        .labelFontSize = 9.5,
        .labelFontFamily = "Serif",
    });
}

// Also embedded in the JSON expected for a full connector, so an edit here changes that case too.
inline constexpr const char* fullArrowLinkStyleJson =
    R"({"shape":"linearPath","color":"#0000FF","width":3.0,"transparency":127,"dash":"closeDots",)"
    R"("startArrow":"circle","endArrow":"square","labelFontSize":9.5,"labelFontFamily":"Serif"})";

// The two attributes share the key "k" on purpose of the list form: both must survive, in this
// order. The two times differ only after the milliseconds, .120 against .120456, so cutting the
// fraction short or swapping them shows.
inline MindMapNode fullNode() {
    return MindMapNode({
        .id = "n1",
        .mapId = "m1",
        .sheetId = "s1",
        .parentId = "p1",
        .text = "Hello",
        .noteHtml = "<p>note</p>",
        .detailHtml = "<p>detail</p>",
        .imageRef = "img.png",
        .link = "https://example.org",
        .positionX = 14.0,
        .positionY = -2.5,
        .collapsed = true,
        .positionSide = PositionSide::topOrLeft,
        .nodeType = NodeType::summary,
        .createdAt = at("2024-05-01T14:03:09.120"),
        .modifiedAt = at("2024-05-01T14:03:09.120456"),
        .style = fullNodeStyle(),
        .edgeStyle = fullEdgeStyle(),
        .icons = {"star", "flag"},
        .tags = {"a", "b"},
        .attributes = {NodeAttribute("k", "v"), NodeAttribute("k", "w")},
        .cloud = fullCloudStyle(),
        .localisedStyleRef = "Heading",
        .summaryOf = {"n2", "n3"},
    });
}

// Joins the node's own keys with the three style texts at run time. Each piece ends just before a
// nested value or begins with the comma after it, so the pieces must stay in this order to give
// valid JSON.
inline QString fullNodeJson() {
    return QStringLiteral(
               R"({"id":"n1","mapId":"m1","sheetId":"s1","parentId":"p1","text":"Hello","noteHtml":"<p>note</p>",)"
               R"("detailHtml":"<p>detail</p>","imageRef":"img.png","link":"https://example.org","positionX":14.0,)"
               R"("positionY":-2.5,"collapsed":true,"positionSide":"topOrLeft","nodeType":"summary",)"
               R"("createdAt":"2024-05-01T14:03:09.120","modifiedAt":"2024-05-01T14:03:09.120456","style":)")
        + QString::fromLatin1(fullNodeStyleJson) + QStringLiteral(R"(,"edgeStyle":)")
        + QString::fromLatin1(fullEdgeStyleJson)
        + QStringLiteral(R"(,"icons":["star","flag"],"tags":["a","b"],)"
                         R"("attributes":[{"key":"k","value":"v"},{"key":"k","value":"w"}],"cloud":)")
        + QString::fromLatin1(fullCloudStyleJson)
        + QStringLiteral(R"(,"localisedStyleRef":"Heading","summaryOf":["n2","n3"]})");
}

// The default ids match those written in minimalNodeJson; other ids give a node that no longer
// fits that text. The map id is m1 whatever the arguments.
inline MindMapNode minimalNode(const QString& id = QStringLiteral("n1"), const QString& sheetId = QStringLiteral("s1")) {
    return MindMapNode({
        .id = id,
        .mapId = "m1",
        .sheetId = sheetId,
        .text = "Root",
        .createdAt = at("2024-05-01T14:03:09.000"),
        .modifiedAt = at("2024-05-01T14:03:09.000"),
    });
}

// Parent, note, position, edge style and cloud are unset and have no key, but the four empty lists
// are written as [] and the node style is written with its defaults.
inline QString minimalNodeJson() {
    return QStringLiteral(R"({"id":"n1","mapId":"m1","sheetId":"s1","text":"Root","collapsed":false,)"
                          R"("positionSide":"bottomOrRight","nodeType":"normal","createdAt":"2024-05-01T14:03:09.000",)"
                          R"("modifiedAt":"2024-05-01T14:03:09.000","style":)")
        + QString::fromLatin1(defaultNodeStyleJson)
        + QStringLiteral(R"(,"icons":[],"tags":[],"attributes":[],"summaryOf":[]})");
}

}  // namespace idealoom::samples
