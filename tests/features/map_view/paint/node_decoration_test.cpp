/*
 * Checks the decisions behind a map box's look without painting one: colours, border, glow, corner
 * radius, cloud, badge places and painted extent. Most tests are table driven: a case struct
 * carries inputs and the wanted result, the test body runs once for each row, and the row's name
 * ends up in the test's name. Theme colours are read from the same scheme that is handed to the
 * function under test, so those expectations follow the scheme, while colours a style or a flag
 * brings are written out as numbers. The numbers for glow and cloud come back in the last test,
 * where they add up to the extent.
 */
#include <gtest/gtest.h>

#include <QApplication>

#include "core/models/cloud_style.h"
#include "document/layout/node_box_layout.h"
#include "features/map_view/paint/node_decoration.h"
#include "paint_fixture.h"

namespace idealoom {
namespace {

using paint_samples::lightScheme;

// Multiplies the alpha the colour already has instead of replacing it: a colour at 0.5 faded by
// 0.5 ends at 0.25.
QColor faded(QColor color, qreal opacity) {
    color.setAlphaF(static_cast<float>(color.alphaF() * opacity));
    return color;
}

struct ColorTextCase {
    const char* name;
    QString text;
    std::optional<QRgb> expected;  // nothing: the fill falls back to the default
};

class StyleColorTextTest : public ::testing::TestWithParam<ColorTextCase> {};

TEST_P(StyleColorTextTest, BackgroundColourTextGivesItsColourOrTheDefaultFill) {
    const ColorTextCase& row = GetParam();
    const NodeStyle style = paint_samples::style({.backgroundColor = row.text});
    const QColor fill = nodeFillColor(style, false, lightScheme());
    // Rows without a colour end here, so the optional below is read only when it holds a value.
    if (!row.expected) {
        EXPECT_EQ(fill, lightScheme().surfaceContainerHighest);
        return;
    }
    // Comparing the whole 0xAARRGGBB value makes the alpha count too: "#801A2B3C" has to keep its
    // 0x80.
    EXPECT_EQ(fill.rgba(), *row.expected);
}

// Hash signs are dropped wherever they stand, so "#1A#2B3C#" reads as 1A2B3C. Six digits then get
// an alpha of FF, while eight digits carry their own alpha in front. Four or seven digits, or
// letters beyond F, give no colour at all.
INSTANTIATE_TEST_SUITE_P(
    Texts, StyleColorTextTest,
    ::testing::Values(ColorTextCase{"six_hex", "#1A2B3C", 0xFF1A2B3C}, ColorTextCase{"lower_case", "1a2b3c", 0xFF1A2B3C},
                      ColorTextCase{"eight_hex_with_alpha", "#801A2B3C", 0x801A2B3C},
                      ColorTextCase{"hashes_anywhere", "#1A#2B3C#", 0xFF1A2B3C},
                      ColorTextCase{"four_hex", "#ABCD", std::nullopt},
                      ColorTextCase{"six_non_hex", "#GGHHII", std::nullopt},
                      ColorTextCase{"seven_hex", "#1234567", std::nullopt},
                      ColorTextCase{"empty", "", std::nullopt}),
    [](const auto& caseInfo) { return std::string(caseInfo.param.name); });

TEST(NodeColorsTest, TextColourFollowsStyleThenBackgroundBrightnessThenRole) {
    const auto& scheme = lightScheme();
    // With no style the role decides: the second argument marks the root, which takes its text and
    // fill from the primary pair of the scheme.
    EXPECT_EQ(nodeTextColor(NodeStyle(), false, scheme), scheme.onSurface);
    EXPECT_EQ(nodeTextColor(NodeStyle(), true, scheme), scheme.onPrimary);
    // A background from the style outranks the role. The dark one gives white text on a plain box,
    // and the light one below gives black text even on the root.
    EXPECT_EQ(nodeTextColor(paint_samples::style({.backgroundColor = "#102040"}), false, scheme), QColor(Qt::white));
    EXPECT_EQ(nodeTextColor(paint_samples::style({.backgroundColor = "#FFF3C0"}), true, scheme), QColor(Qt::black));
    // An explicit text colour comes before the brightness rule, which would have given white on
    // this background.
    EXPECT_EQ(nodeTextColor(paint_samples::style({.color = "#FF0000", .backgroundColor = "#102040"}), false, scheme),
              QColor(Qt::red));
    // A background that is no colour does not count as one for the text either.
    EXPECT_EQ(nodeTextColor(paint_samples::style({.backgroundColor = "#12"}), false, scheme), scheme.onSurface);
    EXPECT_EQ(nodeFillColor(NodeStyle(), true, scheme), scheme.primary);
}

// Inputs and outcome for one text colour. An unset color or fill leaves that style field out, so
// the choice falls to the theme or to the brightness of the fill.
struct ContrastCase {
    const char* name;
    bool dark;
    bool isRoot;
    std::optional<QString> color;
    std::optional<QString> fill;
    // Empty: the theme's text colour for the box.
    std::optional<QColor> expected;
};

class NodeTextContrastTest : public ::testing::TestWithParam<ContrastCase> {};

// A text colour from the file over a fill the file did not choose is kept only where it reads;
// the theme's text colour stands in otherwise. What the file set together stays together.
TEST_P(NodeTextContrastTest, TextReadsOnTheFillItIsDrawnOn) {
    const ContrastCase& row = GetParam();
    const auto& scheme = row.dark ? paint_samples::darkScheme() : lightScheme();
    const NodeStyle style = paint_samples::style({.color = row.color, .backgroundColor = row.fill});
    const QColor text = nodeTextColor(style, row.isRoot, scheme);
    EXPECT_EQ(text, row.expected.value_or(row.isRoot ? scheme.onPrimary : scheme.onSurface));
    // The contrast floor holds for fills the theme supplies. A pair set by the file is exempt:
    // black on #000040 is kept although it hardly reads.
    if (!row.fill) {
        EXPECT_GE(contrastRatio(text, nodeFillColor(style, row.isRoot, scheme)), 4.5);
    }
}

// The same colours appear on both themes with opposite results: #8B0000 stays on light boxes and
// gives way on dark ones. The faint black has an alpha of 0x20, about an eighth, so its
// transparency has to enter the contrast; judged as solid black it would wrongly pass on a light
// box.
INSTANTIATE_TEST_SUITE_P(
    Imported, NodeTextContrastTest,
    ::testing::Values(
        ContrastCase{"black_on_the_light_themes_root", false, true, "#000000", std::nullopt, std::nullopt},
        ContrastCase{"dark_red_on_dark_boxes", true, false, "#8B0000", std::nullopt, std::nullopt},
        ContrastCase{"dark_blue_on_dark_boxes", true, false, "#00008B", std::nullopt, std::nullopt},
        ContrastCase{"black_on_dark_boxes", true, false, "#000000", std::nullopt, std::nullopt},
        ContrastCase{"faint_black_on_light_boxes", false, false, "#20000000", std::nullopt, std::nullopt},
        ContrastCase{"black_on_light_boxes_stays", false, false, "#000000", std::nullopt, QColor(Qt::black)},
        ContrastCase{"dark_red_on_light_boxes_stays", false, false, "#8B0000", std::nullopt,
                     QColor(0x8B, 0, 0)},
        ContrastCase{"white_on_dark_boxes_stays", true, false, "#FFFFFF", std::nullopt, QColor(Qt::white)},
        ContrastCase{"file_pair_stays_even_unreadable", false, false, "#000000", "#000040",
                     QColor(Qt::black)},
        ContrastCase{"file_fill_alone_picks_white", true, true, std::nullopt, "#102040", QColor(Qt::white)}),
    [](const auto& caseInfo) { return std::string(caseInfo.param.name); });

// The border and glow wanted for one set of flags. An empty glow means that none may be drawn.
struct DecorationCase {
    const char* name;
    NodePaintFlags flags;
    QColor borderColor;
    qreal borderWidth;
    std::optional<NodeGlow> glow;
};

std::vector<DecorationCase> decorationCases() {
    const auto& s = lightScheme();
    const QColor amber = QColor::fromRgba(0xFFFFB300);
    const QColor yellow = QColor::fromRgba(0xFFFFC107);
    // Has to equal the border colour the test puts into its style, since it stands for a border
    // that no flag has taken over.
    const QColor styled = QColor::fromRgba(0xFF336699);
    // The combined rows fix the precedence: selection beats a search hit, and so does the current
    // result. A drop target replaces the glow but leaves the border alone, so together with
    // selection the box has the selection's border and the drop target's glow.
    return {
        {"plain", {}, styled, 3, std::nullopt},
        {"selected", {.selected = true}, s.primary, 2, NodeGlow{faded(s.primary, 0.35), 2, 10}},
        {"current_result", {.currentResult = true}, amber, 2, NodeGlow{faded(amber, 0.55), 3, 12}},
        {"search_hit", {.searchHit = true}, yellow, 2, NodeGlow{faded(yellow, 0.45), 2, 10}},
        {"pending", {.pending = true}, yellow, 2, NodeGlow{faded(yellow, 0.45), 2, 10}},
        {"selected_search_hit", {.selected = true, .searchHit = true}, s.primary, 2,
         NodeGlow{faded(s.primary, 0.35), 2, 10}},
        {"current_result_over_hit", {.searchHit = true, .currentResult = true}, amber, 2,
         NodeGlow{faded(amber, 0.55), 3, 12}},
        {"drop_target_keeps_border", {.dropTarget = true}, styled, 3, NodeGlow{faded(s.primary, 0.75), 5, 4}},
        {"drop_target_selected", {.selected = true, .dropTarget = true}, s.primary, 2,
         NodeGlow{faded(s.primary, 0.75), 5, 4}},
    };
}

class NodeDecorationTest : public ::testing::TestWithParam<DecorationCase> {};

TEST_P(NodeDecorationTest, BorderAndGlowFollowTheirPrecedence) {
    const DecorationCase& row = GetParam();
    // The styled width of 3 differs from the 2 that flags impose, so a border taken over shows in
    // its width as well as its colour.
    const NodeStyle style = paint_samples::style({.borderColor = "#336699", .borderWidth = 3.0});
    const NodeBorder border = nodeBorder(style, row.flags, lightScheme());
    // Compared as 8-bit channels, because QColor's own comparison works on finer components and
    // could tell apart two colours that paint alike.
    EXPECT_EQ(border.color.rgba(), row.borderColor.rgba());
    EXPECT_EQ(border.width, row.borderWidth);
    const auto glow = nodeGlow(row.flags, lightScheme());
    // Has to be an assertion that stops the test: both optionals are read below once one of them
    // is known to hold a glow.
    ASSERT_EQ(glow.has_value(), row.glow.has_value());
    if (!glow)
        return;
    EXPECT_EQ(glow->color.rgba(), row.glow->color.rgba());
    EXPECT_EQ(glow->spread, row.glow->spread);
    EXPECT_EQ(glow->blur, row.glow->blur);
}

INSTANTIATE_TEST_SUITE_P(Flags, NodeDecorationTest, ::testing::ValuesIn(decorationCases()),
                         [](const auto& caseInfo) { return std::string(caseInfo.param.name); });

TEST(NodeDecorationDefaultsTest, UnstyledBorderIsTheFadedOutlineOneWide) {
    const NodeBorder border = nodeBorder(NodeStyle(), {}, lightScheme());
    EXPECT_EQ(border.color.rgba(), faded(lightScheme().outline, 0.4).rgba());
    EXPECT_EQ(border.width, 1);
}

struct OutlineCase {
    const char* name;
    NodeShape shape;
    bool isRoot;
    NodeOutline expected;
};

class NodeOutlineTest : public ::testing::TestWithParam<OutlineCase> {};

TEST_P(NodeOutlineTest, ShapeGivesItsCornerRadius) {
    const OutlineCase& row = GetParam();
    const NodeOutline outline = nodeOutline(row.shape, row.isRoot);
    EXPECT_EQ(outline.ellipse, row.expected.ellipse);
    EXPECT_EQ(outline.radius, row.expected.radius);
}

// Oval is the shape whose result depends on the role: a node becomes a true ellipse with radius 0,
// the root a rounded rectangle with radius 999.
INSTANTIATE_TEST_SUITE_P(
    Shapes, NodeOutlineTest,
    ::testing::Values(OutlineCase{"fork", NodeShape::fork, false, {false, 6}},
                      OutlineCase{"oval_node_is_ellipse", NodeShape::oval, false, {true, 0}},
                      OutlineCase{"oval_root_is_pill", NodeShape::oval, true, {false, 999}},
                      OutlineCase{"bubble", NodeShape::bubble, false, {false, 20}},
                      OutlineCase{"round_rect", NodeShape::roundRect, true, {false, 20}},
                      OutlineCase{"parallelogram", NodeShape::parallelogram, false, {false, 6}},
                      OutlineCase{"diamond", NodeShape::diamond, false, {false, 8}},
                      OutlineCase{"hexagon", NodeShape::hexagon, false, {false, 8}},
                      OutlineCase{"callout", NodeShape::callout, false, {false, 8}}),
    [](const auto& caseInfo) { return std::string(caseInfo.param.name); });

TEST(CloudDecorationTest, CloudColourAndRectangle) {
    const auto& s = lightScheme();
    EXPECT_EQ(cloudColor(CloudStyle(CloudStyle::Fields{.color = "#00FF00"}), s).rgba(), 0xFF00FF00u);
    EXPECT_EQ(cloudColor(CloudStyle(), s).rgba(), faded(s.tertiary, 0.3).rgba());
    // The cloud reaches 8 beyond the box on each side: 10 - 8 = 2, 20 - 8 = 12, 100 + 16 = 116 and
    // 30 + 16 = 46.
    EXPECT_EQ(cloudRect(QRectF(10, 20, 100, 30)), QRectF(2, 12, 116, 46));
}

TEST(NodeBadgeRectsTest, BadgesLineUpRightOfTheTextInTheirOrder) {
    const MindMapNode node = paint_samples::node([](auto& f) {
        f.noteHtml = "";
        f.link = "https://example.org";
    });
    // The last argument tells the layout about the AI badge. nodeBadgeRects below gets the same
    // value, so the room measured and the badges placed agree.
    const NodeBoxLayout box = NodeBoxLayout::compute(node, false, QApplication::font(), true);
    const NodeBadgeRects rects = nodeBadgeRects(node, box, true);
    const qreal x = box.textRect.right();
    const qreal y = box.textRect.top();
    ASSERT_TRUE(rects.note && rects.link && rects.ai);
    // Badges are 12 wide with 2 between them, so they start 14 apart: 4, 18 and 32 past the text.
    EXPECT_EQ(*rects.note, QRectF(x + 4, y, 12, 12));
    EXPECT_EQ(*rects.link, QRectF(x + 18, y, 12, 12));
    EXPECT_EQ(*rects.ai, QRectF(x + 32, y, 12, 12));
    // The last badge ends 44 past the text, and the box has to have been measured wide enough to
    // hold it.
    EXPECT_LE(rects.ai->right(), box.size.width());

    const MindMapNode linkOnly = paint_samples::node([](auto& f) { f.link = "x"; });
    const NodeBoxLayout linkBox = NodeBoxLayout::compute(linkOnly, false, QApplication::font(), false);
    const NodeBadgeRects linkRects = nodeBadgeRects(linkOnly, linkBox, false);
    EXPECT_FALSE(linkRects.note || linkRects.ai);
    ASSERT_TRUE(linkRects.link);
    // A missing badge leaves no gap: without a note the link moves up to the text, at 2 instead of
    // 18.
    EXPECT_EQ(linkRects.link->left(), linkBox.textRect.right() + 2);
    EXPECT_EQ(nodeBadgeTooltip(NodeBadge::note), QStringLiteral("Has note — tap to view"));
}

TEST(NodePaintedExtentTest, ReachesOverGlowAndCloud) {
    const NodeBoxLayout box = NodeBoxLayout::compute(paint_samples::node([](auto&) {}), false, QApplication::font(), false);
    const QRectF plain(QPointF(0, 0), box.size);
    EXPECT_EQ(nodePaintedExtent(box, {}, false), plain);
    // A glow reaches as far as its spread and blur together, here 2 + 10 = 12.
    EXPECT_EQ(nodePaintedExtent(box, {.selected = true}, false), plain.adjusted(-12, -12, 12, 12));
    // The cloud's extent is the 8 of cloudRect and another 0.75 on each side.
    EXPECT_EQ(nodePaintedExtent(box, {}, true), plain.adjusted(-8.75, -8.75, 8.75, 8.75));
    // Glow and cloud overlap, so the larger reach wins: 15 from 3 + 12, not 15 + 8.75.
    EXPECT_EQ(nodePaintedExtent(box, {.currentResult = true}, true), plain.adjusted(-15, -15, 15, 15));
}

}  // namespace
}  // namespace idealoom
