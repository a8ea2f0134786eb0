/*
 * Checks the inner layout of a node's box: where its icons, text, badges, tag chips and detail go,
 * and how much text is laid out at all. One sample sheet, with a node for each mix of parts, feeds
 * both the geometry checks and a painted preview. The preview places boxes with the tree layout
 * and then computes each box again while painting, so both steps must use the same font and node
 * data for the parts to fit the reserved space.
 */
#include <gtest/gtest.h>

#include <QApplication>
#include <QPainter>
#include <QTextLayout>
#include <QWidget>

#include "document/layout/layout_fixture.h"
#include "document/layout/node_box_layout.h"
#include "document/layout/tree_layout.h"
#include "support/screenshot.h"

namespace idealoom {
namespace {

// An empty parent stands for a root. The fixture would store it as a parent id that is present but
// empty, so it has to be reset. The change runs last and can therefore override anything set
// before it, the parent included.
MindMapNode richNode(const QString& id, const QString& parent, const std::function<void(MindMapNode::Fields&)>& change) {
    MindMapNode::Fields f = layout_samples::node({.id = id, .parent = parent}).fields();
    if (parent.isEmpty())
        f.parentId.reset();
    change(f);
    return MindMapNode(std::move(f));
}

ModelList<MindMapNode> sampleSheet() {
    return ModelList<MindMapNode>(std::vector<MindMapNode>{
        richNode("root", "", [](auto& f) { f.text = "Product launch plan"; }),
        richNode("icons", "root", [](auto& f) {
            // Seven icons are more than a box shows, just as the five tags further down are, so
            // the sample covers the cut-off as well as the plain case.
            f.text = "Risks";
            f.icons = {"warning", "flag", "star", "idea", "help", "stop", "coffee"};
            f.noteHtml = "<p>note</p>";
        }),
        richNode("tags", "root", [](auto& f) {
            f.text = "Marketing channels and a fairly long title that wraps over several lines of text";
            f.tags = {"social", "press", "events", "partners", "ads"};
            f.link = "https://example.org";
        }),
        richNode("detail", "root", [](auto& f) {
            f.text = "Budget";
            f.detailHtml = "<p>Quarterly split</p><p>with a reserve of ten percent for surprises</p>";
            f.positionSide = PositionSide::topOrLeft;
        }),
        richNode("leaf", "detail", [](auto& f) { f.text = "Q1"; }),
        richNode("leaf2", "detail", [](auto& f) { f.text = ""; }),
    });
}

// Draws the measured parts only (outline, icon slots, text lines, chips, detail), so a picture
// shows whether the parts fit the boxes that the layout reserved.
class BoxPreview : public QWidget {
public:
    explicit BoxPreview(ModelList<MindMapNode> nodes) : nodes_(std::move(nodes)), metrics_(QApplication::font()) {
        // Computed in the body, after nodes_ and metrics_ are ready. The widget then takes the
        // size of the whole layout, so the picture covers the full sheet.
        layout_ = TreeLayout::compute(nodes_, "root", metrics_);
        resize(layout_.size.toSize());
    }

protected:
    void paintEvent(QPaintEvent*) override {
        QPainter p(this);
        p.fillRect(rect(), Qt::white);
        for (const MindMapNode& node : nodes_) {
            // The layout may leave a node without a position, for which find gives null; such a
            // node is not drawn.
            const QPointF* centre = layout_.positions.find(node.id());
            if (!centre)
                continue;
            // The font is the one the metrics measured with. Another font here would give boxes of
            // other sizes than those the tree layout made room for.
            const NodeBoxLayout box = NodeBoxLayout::compute(node, node.id() == "root", metrics_.baseFont(), false);
            // Layout positions are centres while the parts of a box are relative to its top left
            // corner, so half the size is taken off once and the parts are then shifted by this
            // origin.
            const QPointF origin = *centre - QPointF(box.size.width() / 2, box.size.height() / 2);
            p.setPen(QPen(Qt::darkGray, box.borderWidth));
            p.drawRoundedRect(QRectF(origin, box.size), 6, 6);
            p.setPen(Qt::black);
            // Slots are spaced by the icon size plus 2. The count comes from the box, not from the
            // node, which may have more icons than are shown.
            for (int i = 0; i < box.iconCount; ++i)
                p.drawEllipse(QRectF(origin + box.iconRow.topLeft() + QPointF(i * (box.iconSize + 2), 0),
                                     QSizeF(box.iconSize, box.iconSize)));
            if (box.text.layout)
                box.text.layout->draw(&p, origin + box.textRect.topLeft());
            p.fillRect(box.badgeRect.translated(origin), QColor(0, 120, 255, 80));
            for (const auto& chip : box.chips) {
                p.drawRoundedRect(chip.rect.translated(origin), 4, 4);
                // The label starts 4 to the right and 1 below the chip's corner, half of the 8 in
                // width and 2 in height that a chip has beyond its text.
                if (chip.label.layout)
                    chip.label.layout->draw(&p, origin + chip.rect.topLeft() + QPointF(4, 1));
            }
            if (box.detail.layout)
                box.detail.layout->draw(&p, origin + box.detailRect.topLeft());
        }
    }

private:
    ModelList<MindMapNode> nodes_;
    NodeMetrics metrics_;
    LayoutResult layout_;
};

TEST(NodeBoxLayoutTest, PartsStackInsideTheContentArea) {
    for (const MindMapNode& node : sampleSheet()) {
        const bool isRoot = node.id() == "root";
        const NodeBoxLayout box = NodeBoxLayout::compute(node, isRoot, QApplication::font(), true);
        // The content area is the box less margin and border on each side. A margin of 12 and a
        // border of 1, for example, would give an inset of 13 and a content width 26 below the box
        // width.
        const qreal inset = box.horizontalMargin + box.borderWidth;
        const QRectF content(inset, box.verticalMargin + box.borderWidth, box.size.width() - 2 * inset,
                             box.size.height() - 2 * (box.verticalMargin + box.borderWidth));
        const auto inside = [&](const QRectF& part) {
            // Parts a node does not have are empty rectangles and pass. The others get 0.01 of
            // slack for rounding in floating point sums.
            return part.isEmpty() || content.adjusted(-0.01, -0.01, 0.01, 0.01).contains(part);
        };
        SCOPED_TRACE(node.id().toStdString());
        EXPECT_TRUE(inside(box.iconRow));
        EXPECT_TRUE(inside(box.textRect.united(box.badgeRect)));
        EXPECT_LE(box.iconRow.isEmpty() ? content.top() : box.iconRow.bottom(), box.textRect.top());
        // Holds the text's bottom for all chips and is raised only after their loop. Raising it
        // chip by chip would fail the second chip of a row, whose top is level with the first.
        qreal below = box.textRect.bottom();
        for (const auto& chip : box.chips) {
            EXPECT_TRUE(inside(chip.rect));
            EXPECT_GE(chip.rect.top(), below);
        }
        // Now the lowest chip row counts, so the detail must start below the chips, or below the
        // text when there are none.
        for (const QRectF& row : box.chipRows)
            below = std::max(below, row.bottom());
        if (!box.detail.text.isEmpty()) {
            EXPECT_TRUE(inside(box.detailRect));
            EXPECT_GE(box.detailRect.top(), below);
        }
    }
}

TEST(NodeBoxLayoutTest, LongTextIsCutAtFourLines) {
    const auto node = richNode("long", "root", [](auto& f) { f.text = QStringLiteral("many words ").repeated(60); });
    const NodeBoxLayout box = NodeBoxLayout::compute(node, false, QApplication::font(), false);
    EXPECT_TRUE(box.text.truncated);
    EXPECT_EQ(box.text.layout->lineCount(), 4);
    // The same text as a root is not cut, so the limit of four lines depends on the root flag and
    // not on the text.
    const NodeBoxLayout asRoot = NodeBoxLayout::compute(node, true, QApplication::font(), false);
    EXPECT_FALSE(asRoot.text.truncated);
    EXPECT_GT(asRoot.text.layout->lineCount(), 4);
}

// Texts stored before the import kept them short, or written since: a box lays out no more of
// them than it shows, and measures as the part it shows.
struct HugeTextCase {
    const char* name;
    bool isRoot;
    qsizetype length;
    qsizetype laidOutAtMost;
    qsizetype sameAsItsFirst;  // units of the text that give the very same box
};

class NodeBoxHugeTextTest : public ::testing::TestWithParam<HugeTextCase> {};

TEST_P(NodeBoxHugeTextTest, OnlyWhatTheBoxShowsIsLaidOut) {
    const HugeTextCase& c = GetParam();
    // The phrase has 19 units, and the extra repeat makes up for the integer division: 200,000 /
    // 19 gives 10,526, one more makes 200,013, and left cuts that to the exact length.
    const QString text = QStringLiteral("a long stored text ").repeated(c.length / 19 + 1).left(c.length);
    const auto huge = richNode("huge", c.isRoot ? "" : "root", [&](auto& f) { f.text = text; });
    const auto part =
        richNode("part", c.isRoot ? "" : "root", [&](auto& f) { f.text = text.left(c.sameAsItsFirst); });
    const NodeBoxLayout box = NodeBoxLayout::compute(huge, c.isRoot, QApplication::font(), false);
    // Stops the test here if there is no layout, since the next line dereferences it.
    ASSERT_TRUE(box.text.laidOut);
    EXPECT_LE(box.text.layout->text().size(), c.laidOutAtMost);
    EXPECT_TRUE(box.text.truncated);
    EXPECT_EQ(box.size, NodeBoxLayout::compute(part, c.isRoot, QApplication::font(), false).size);
    // Measuring through the metrics must agree with the box computed directly, for cut texts too.
    EXPECT_EQ(NodeMetrics(QApplication::font()).measure(huge, c.isRoot), box.size);
}

INSTANTIATE_TEST_SUITE_P(
    StoredTexts, NodeBoxHugeTextTest,
    ::testing::Values(HugeTextCase{"FourLinesOfTwoMillion", false, 2'000'000, 8192, 4000},
                      HugeTextCase{"RootOfTwoHundredThousand", true, 200'000, NodeTextBlock::shownLimit,
                                   NodeTextBlock::shownLimit}),
    [](const auto& caseInfo) { return std::string(caseInfo.param.name); });

TEST(NodeBoxLayoutTest, PreviewOfASampleSheet) {
    BoxPreview preview(sampleSheet());
    // Only checks that the saved picture can be read back; no pixels are compared, so judging
    // whether the parts fit is left to whoever looks at it.
    const QString path = testing::saveScreenshot(&preview, QStringLiteral("map_view_layout_sample_sheet"));
    EXPECT_FALSE(QImage(path).isNull());
}

}  // namespace
}  // namespace idealoom
