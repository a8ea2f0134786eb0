/*
 * Checks the sizes that node metrics give and the cache behind them. Expected sizes are built from
 * Qt's own font metrics plus fixed margins, gaps and limits, so they follow whatever application
 * font is in use. The later tests pin down which source wins, a painted size or a measured one,
 * what makes two nodes share a cache entry, when the cache empties, and what derived metrics take
 * over from the ones they were made from.
 */
#include <gtest/gtest.h>

#include <QApplication>
#include <QFontMetricsF>
#include <QStringList>
#include <QWidget>
#include <algorithm>
#include <string>

#include "document/layout/layout_fixture.h"
#include "document/layout/node_box_layout.h"
#include "document/layout/node_metrics.h"
#include "document/layout/node_text_block.h"
#include "document/layout/sheet_tree.h"

namespace idealoom {
namespace {

// Allowance for rounding when widths and heights are summed in another order than the code under
// test does.
constexpr double tolerance = 0.01;

MindMapNode plain(const QString& text, const QString& id = QStringLiteral("n1")) {
    return layout_samples::node({.id = id, .parent = "root", .text = text});
}

// Starts from a child of "root" with the text "Idea", so a case that leaves the text alone can be
// compared with plain("Idea"). A root case has to reset parentId itself.
MindMapNode withFields(const QString& id, const std::function<void(MindMapNode::Fields&)>& change) {
    MindMapNode::Fields fields = plain(QStringLiteral("Idea"), id).fields();
    change(fields);
    return MindMapNode(std::move(fields));
}

// Goes through the same fontWithPixelSize helper that belongs to the layout code. Weight and
// italic are set in both directions, so the application font's own style cannot leak into an
// expected value.
QFontMetricsF metricsAt(double pixels, bool bold = false, bool italic = false) {
    QFont font = fontWithPixelSize(QApplication::font(), pixels);
    font.setWeight(bold ? QFont::Bold : QFont::Normal);
    font.setItalic(italic);
    return QFontMetricsF(font);
}

class NodeMetricsTest : public ::testing::Test {
protected:
    NodeMetrics metrics = layout_samples::testMetrics();
};

TEST_F(NodeMetricsTest, PlainNodeIsItsTextPlusMarginsAndBorder) {
    const QFontMetricsF fm = metricsAt(13);
    for (const QString& word : {QStringLiteral("Idea"), QStringLiteral("Brainstorming"), QStringLiteral("i")}) {
        const QSizeF size = metrics.measure(plain(word), false);
        // The 26 is margin and border on both sides, and 40 by 28 is the smallest box. A word
        // narrower than 14, such as "i" at this font size, therefore gets a width of 40 whatever
        // its exact advance.
        EXPECT_NEAR(size.width(), std::max(fm.horizontalAdvance(word) + 26, 40.0), tolerance) << word.toStdString();
        EXPECT_NEAR(size.height(), std::max(fm.height() + 14, 28.0), tolerance) << word.toStdString();
    }
}

TEST_F(NodeMetricsTest, EmptyTextIsMeasuredAsUntitled) {
    EXPECT_EQ(metrics.measure(plain(QString()), false), metrics.measure(plain(QStringLiteral("(untitled)")), false));
}

TEST_F(NodeMetricsTest, LongTextWrapsToFourLinesAtTheMaximumWidth) {
    const QString text = QStringLiteral("word ").repeated(80).trimmed();
    const QSizeF size = metrics.measure(plain(text), false);
    // Exact, since a wrapped text takes the full maximum of 200 and not the width of its longest
    // line. That leaves 200 - 26 = 174 for the content.
    EXPECT_DOUBLE_EQ(size.width(), 200);
    EXPECT_NEAR(size.height(), 4 * metricsAt(13).height() + 14, tolerance);
}

struct RootWidthCase {
    std::string name;
    std::optional<double> maxWidth;
    double expectedWidth;
};

class RootWidthTest : public ::testing::TestWithParam<RootWidthCase> {};

// A style can widen the root but not narrow it below 320: 500 stays 500, while 250 is raised to
// 320. The case without a style gives the default.
TEST_P(RootWidthTest, RootWidthIsAtLeast320) {
    const RootWidthCase& row = GetParam();
    const NodeMetrics metrics = layout_samples::testMetrics();
    const QString longText = QStringLiteral("central topic ").repeated(40).trimmed();
    const auto root = withFields("root", [&](MindMapNode::Fields& f) {
        f.text = longText;
        f.parentId.reset();
        if (row.maxWidth)
            f.style = NodeStyle({.maxWidth = row.maxWidth});
    });
    const QSizeF size = metrics.measure(root, true);
    EXPECT_DOUBLE_EQ(size.width(), row.expectedWidth);
    // The root has no line limit: every wrapped line counts.
    const QFontMetricsF fm = metricsAt(15, true);
    // The number of lines depends on the font, so it is worked back from the height. Rounding to a
    // whole number and multiplying again then proves that the height consists of whole lines plus
    // 14.
    const double lines = std::round((size.height() - 14) / fm.height());
    EXPECT_GT(lines, 4);
    EXPECT_NEAR(size.height(), lines * fm.height() + 14, tolerance);
}

INSTANTIATE_TEST_SUITE_P(Table, RootWidthTest,
                         ::testing::Values(RootWidthCase{"noStyle", std::nullopt, 320},
                                           RootWidthCase{"wider500", 500.0, 500},
                                           RootWidthCase{"narrower250", 250.0, 320}),
                         [](const ::testing::TestParamInfo<RootWidthCase>& caseInfo) { return caseInfo.param.name; });

TEST_F(NodeMetricsTest, RootShortTextUsesBoldFifteen) {
    const auto root = layout_samples::node({.id = "root", .text = "Hub"});
    const QFontMetricsF fm = metricsAt(15, true);
    const QSizeF size = metrics.measure(root, true);
    EXPECT_NEAR(size.width(), std::max(fm.horizontalAdvance("Hub") + 26, 40.0), tolerance);
    EXPECT_NEAR(size.height(), fm.height() + 14, tolerance);
}

TEST_F(NodeMetricsTest, SevenIconsReserveFiveIconsAndOneRow) {
    const auto node = withFields("icons", [](MindMapNode::Fields& f) {
        f.text = "a";
        f.icons = {"star", "flag", "idea", "help", "stop", "coffee", "link"};
    });
    const QFontMetricsF fm = metricsAt(13);
    // Icons scale with the font: 0.9 * 13 = 11.7. Five of them with 2 each take 5 * 13.7 = 68.5,
    // and 26 more makes a box 94.5 wide, since the text "a" is narrower than the icon row.
    const double iconSize = 0.9 * 13;
    const QSizeF size = metrics.measure(node, false);
    EXPECT_NEAR(size.width(), 5 * (iconSize + 2) + 26, tolerance);
    EXPECT_NEAR(size.height(), fm.height() + iconSize + 2 + 14, tolerance);
    EXPECT_EQ(NodeBoxLayout::compute(node, false, QApplication::font(), false).iconCount, 5);
}

TEST_F(NodeMetricsTest, FiveTagsShowThreeChipsAndACountChip) {
    const auto node = withFields("tags", [](MindMapNode::Fields& f) {
        f.text = "a";
        f.tags = {"alpha", "beta", "gamma", "delta", "epsilon"};
    });
    const NodeBoxLayout box = NodeBoxLayout::compute(node, false, QApplication::font(), false);
    QStringList labels;
    for (const auto& chip : box.chips)
        labels << chip.label.text;
    // Three tags are shown and the last chip counts the rest, 5 - 3 = 2.
    EXPECT_EQ(labels, QStringList({"alpha", "beta", "gamma", "+2"}));

    const QFontMetricsF chipFm = metricsAt(9);
    double rowWidth = 0;
    for (const QString& label : labels)
        rowWidth += chipFm.horizontalAdvance(label) + 8;
    // Four chips in a row have three gaps of 3 between them.
    rowWidth += 3 * 3;
    // The heights below assume a single row, so a font too wide for that must stop the test here
    // instead of failing with a confusing height.
    ASSERT_LT(rowWidth, 174);  // one row at the default width
    const QSizeF size = metrics.measure(node, false);
    EXPECT_NEAR(size.width(), std::max(metricsAt(13).horizontalAdvance("a"), rowWidth) + 26, tolerance);
    // A chip is its text height plus 2, and the chip area starts 3 below the text.
    EXPECT_NEAR(size.height(), metricsAt(13).height() + chipFm.height() + 2 + 3 + 14, tolerance);
}

TEST_F(NodeMetricsTest, ChipsThatDoNotFitStartNewRows) {
    const auto node = withFields("rows", [](MindMapNode::Fields& f) {
        f.tags = {"a rather long tag label", "another rather long tag", "third long tag label"};
    });
    const NodeBoxLayout box = NodeBoxLayout::compute(node, false, QApplication::font(), false);
    // How many rows there are depends on the font, so the test asks for two at least and takes the
    // real count from the box.
    ASSERT_GE(box.chipRows.size(), 2u);
    const double chipHeight = metricsAt(9).height() + 2;
    const auto rows = static_cast<double>(box.chipRows.size());
    // Rows lie 2 apart, the first 3 below the text. With two rows that makes two chip heights + 3
    // + 2, with three rows three chip heights + 3 + 4.
    EXPECT_NEAR(metrics.measure(node, false).height(),
                metricsAt(13).height() + rows * chipHeight + 3 + 2 * (rows - 1) + 14, tolerance);
    for (const QRectF& row : box.chipRows)
        EXPECT_LE(row.width(), 174);
}

TEST_F(NodeMetricsTest, DetailPreviewAddsItalicLinesOnlyWhenItHasText) {
    const auto bare = plain("Idea", "bare");
    // Markup without any text must not reserve a line, so this node measures the same as one
    // without a detail.
    const auto empty = withFields("empty", [](MindMapNode::Fields& f) { f.detailHtml = "<p></p>"; });
    const auto two = withFields("two", [](MindMapNode::Fields& f) { f.detailHtml = "<p>a</p><p>b</p>"; });
    EXPECT_EQ(metrics.measure(empty, false), metrics.measure(bare, false));
    const NodeBoxLayout box = NodeBoxLayout::compute(two, false, QApplication::font(), false);
    // The paragraphs are joined by a space into one preview, so two short ones cost a single
    // italic line of 11 pixels plus 2.
    EXPECT_EQ(box.detail.text, "a b");
    EXPECT_NEAR(metrics.measure(two, false).height(),
                metrics.measure(bare, false).height() + metricsAt(11, false, true).height() + 2, tolerance);
}

TEST_F(NodeMetricsTest, BadgesWidenTheTextRow) {
    const auto node = withFields("badged", [](MindMapNode::Fields& f) {
        // Whether the note is set decides about the badge, not its content. An optional holding an
        // empty string still counts as a note.
        f.noteHtml = QString();  // present though empty
        f.link = "https://example.org";
    });
    const double textWidth = metricsAt(13).horizontalAdvance("Idea");
    EXPECT_NEAR(metrics.measure(node, false).width(), textWidth + 16 + 14 + 26, tolerance);
    // Badges are matched by node id, and withAiBadges returns new metrics. The note and link add
    // 16 + 14 = 30 to the width, the AI badge another 14.
    const NodeMetrics badged = metrics.withAiBadges({"badged"});
    EXPECT_NEAR(badged.measure(node, false).width(), textWidth + 16 + 14 + 14 + 26, tolerance);
}

TEST_F(NodeMetricsTest, StyleMarginsBorderAndFontSizeEnterTheBox) {
    const auto node = withFields("styled", [](MindMapNode::Fields& f) {
        f.style = NodeStyle({.borderWidth = 3.0, .fontSize = 20.0, .italic = true, .horizontalMargin = 4.0,
                             .verticalMargin = 10.0});
    });
    const QFontMetricsF fm = metricsAt(20, false, true);
    const QSizeF size = metrics.measure(node, false);
    EXPECT_NEAR(size.width(), std::max(fm.horizontalAdvance("Idea") + 8 + 6, 40.0), tolerance);
    // Margins and border count twice: 2 * 10 and 2 * 3 here, 2 * 4 and 2 * 3 in the width above.
    // The border thus adds to the size and is not drawn inside it.
    EXPECT_NEAR(size.height(), fm.height() + 20 + 6, tolerance);
}

TEST_F(NodeMetricsTest, MaximumWidthBelowTheMinimumGivesTheMinimum) {
    // The maximum of 20 contradicts the minimum of 40, and the minimum wins.
    const auto node = withFields("narrow", [](MindMapNode::Fields& f) { f.style = NodeStyle({.maxWidth = 20.0}); });
    EXPECT_DOUBLE_EQ(metrics.measure(node, false).width(), 40);
}

TEST_F(NodeMetricsTest, PaintedSizeWinsEvenAfterTheTextChanges) {
    // A painted size is looked up by id alone, so neither a new text nor the root flag changes the
    // result.
    const NodeMetrics painted = metrics.withMeasuredSizes({{"n1", QSizeF(123, 45)}});
    EXPECT_EQ(painted.measure(plain("Idea"), false), QSizeF(123, 45));
    EXPECT_EQ(painted.measure(plain("A much longer text than before"), true), QSizeF(123, 45));
    // Has to come before the next line: painted sizes bypass the cache, while the node with
    // another id is really measured and would add an entry.
    EXPECT_EQ(painted.cacheSize(), 0u);
    EXPECT_NE(painted.measure(plain("Idea", "other"), false), QSizeF(123, 45));
}

TEST_F(NodeMetricsTest, EqualContentSharesOneCacheEntryAcrossIds) {
    metrics.measure(plain("Same", "a"), false);
    metrics.measure(plain("Same", "b"), false);
    // The key is made of content, not of the id. The root flag belongs to it, because a root uses
    // another font and other limits.
    EXPECT_EQ(metrics.cacheSize(), 1u);
    metrics.measure(plain("Same", "a"), true);
    EXPECT_EQ(metrics.cacheSize(), 2u);
}

TEST_F(NodeMetricsTest, SpacesInsideTextsCannotMergeTwoKeys) {
    // Joined with plain spaces, both nodes would read "a b c". Were their keys equal, the second
    // would silently get the size of the first.
    const auto first = withFields("x", [](MindMapNode::Fields& f) {
        f.text = "a b";
        f.detailHtml = "c";
    });
    const auto second = withFields("y", [](MindMapNode::Fields& f) {
        f.text = "a";
        f.detailHtml = "b c";
    });
    metrics.measure(first, false);
    metrics.measure(second, false);
    EXPECT_EQ(metrics.cacheSize(), 2u);
}

TEST_F(NodeMetricsTest, CacheEmptiesOnTheFirstNewKeyPastTheLimit) {
    // Runs up to and including the limit, which stores one entry more than the limit. Passing the
    // limit does not clear the cache by itself; the next unknown key does.
    for (std::size_t i = 0; i <= NodeMetrics::cacheLimit; ++i)
        metrics.measure(plain(QStringLiteral("text %1").arg(i)), false);
    EXPECT_EQ(metrics.cacheSize(), NodeMetrics::cacheLimit + 1);
    metrics.measure(plain(QStringLiteral("text 0")), false);  // cached: no reset
    EXPECT_EQ(metrics.cacheSize(), NodeMetrics::cacheLimit + 1);
    const QSizeF fresh = metrics.measure(plain(QStringLiteral("one more")), false);
    // The cache is emptied first and the new size stored afterwards, so exactly one entry remains.
    EXPECT_EQ(metrics.cacheSize(), 1u);
    // Emptying the cache costs time but must not change a result, hence the comparison with
    // metrics that never held another entry.
    EXPECT_EQ(fresh, layout_samples::testMetrics().measure(plain(QStringLiteral("one more")), false));
}

TEST_F(NodeMetricsTest, CopiesAndNewPaintedSizesShareTheCacheNewBadgesStartEmpty) {
    metrics.measure(plain("Idea"), false);
    const NodeMetrics copy = metrics;
    EXPECT_EQ(copy.cacheSize(), 1u);
    EXPECT_EQ(metrics.withAiBadges({"n1"}).cacheSize(), 0u);
    const NodeMetrics sized = metrics.withMeasuredSizes({{"n1", QSizeF(1, 2)}});
    EXPECT_EQ(sized.cacheSize(), 1u);
    // The shared cache already has a size for this content, yet the painted size for the id comes
    // first.
    EXPECT_EQ(sized.measure(plain("Idea"), false), QSizeF(1, 2));
    // The id "n2" has no painted size and falls back to the cached entry for the same content, so
    // the count below stays at 1.
    EXPECT_EQ(sized.measure(plain("Idea", "n2"), false), metrics.measure(plain("Idea"), false));
    EXPECT_EQ(sized.cacheSize(), 1u);
    // Each derived object keeps what the other call had set: changing badges keeps painted sizes,
    // and changing painted sizes keeps badges. Otherwise the result would depend on the order of
    // the two calls.
    EXPECT_TRUE(sized.withAiBadges({"z"}).measuredSizes().contains("n1"));
    EXPECT_TRUE(metrics.withAiBadges({"z"}).withMeasuredSizes({}).aiBadgedNodeIds().contains("z"));
}

// A sheet measured whole keeps all its contents warm: the limit grows to twice the sheet.
TEST_F(NodeMetricsTest, MeasuringALargeSheetRaisesTheCacheLimit) {
    std::vector<MindMapNode> nodes;
    // Half as many nodes again as the default limit, each with its own text. Without a raised
    // limit the cache would empty partway and end with fewer entries than the sheet has nodes.
    const int count = static_cast<int>(NodeMetrics::cacheLimit) * 3 / 2;
    for (int i = 0; i < count; ++i)
        nodes.push_back(withFields(QStringLiteral("s%1").arg(i), [i](MindMapNode::Fields& f) {
            f.text = QStringLiteral("text %1").arg(i);
            if (i > 0)
                f.parentId = QStringLiteral("s0");
        }));
    const layout::SheetTree tree(ModelList<MindMapNode>(std::move(nodes)), "s0");
    metrics.measureSheet(tree);
    EXPECT_EQ(metrics.cacheCapacity(), 2 * static_cast<std::size_t>(count));
    EXPECT_EQ(metrics.cacheSize(), static_cast<std::size_t>(count));
    // Metrics made with new painted sizes share the warm cache, so measuring the sheet again adds
    // nothing.
    const NodeMetrics repainted = metrics.withMeasuredSizes({{"s1", QSizeF(5, 5)}});
    repainted.measureSheet(tree);
    EXPECT_EQ(repainted.cacheSize(), static_cast<std::size_t>(count));
}

TEST_F(NodeMetricsTest, FromContextTakesTheWidgetsFont) {
    QWidget canvas;
    QFont font(QStringLiteral("DejaVu Sans Mono"));
    font.setPointSizeF(10);
    canvas.setFont(font);
    const NodeMetrics fromCanvas = NodeMetrics::fromContext(canvas, {"n1"}, {{"p", QSizeF(9, 9)}});
    EXPECT_EQ(fromCanvas.baseFont().family(), font.family());
    EXPECT_TRUE(fromCanvas.aiBadgedNodeIds().contains("n1"));
    // Equal sizes would mean that the widget's font was ignored in favour of the application font.
    // The comparison needs the two fonts to give this word different sizes.
    EXPECT_NE(fromCanvas.measure(plain("Monospaced"), false), metrics.measure(plain("Monospaced"), false));
}

}  // namespace
}  // namespace idealoom
