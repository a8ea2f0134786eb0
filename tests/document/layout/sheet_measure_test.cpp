#include <gtest/gtest.h>

#include <QApplication>
#include <QHash>
#include <QSet>
#include <QSizeF>
#include <QString>
#include <atomic>
#include <functional>
#include <string>
#include <vector>

#include "document/layout/node_metrics.h"
#include "document/layout/sheet_tree.h"
#include "document/layout/tree_layout.h"
#include "platform/async/cancel_token.h"

namespace idealoom {
namespace {

// A sheet large enough to be measured on several threads, whose contents vary in everything that
// decides a box: text length and line breaks, icons, tags, details, notes, links, styles with
// whole and fractional font sizes, another family, and contents that repeat. A second node carries
// the root's id, and every fifth content comes back so that threads meet the same keys.
ModelList<MindMapNode> variedSheet(int count) {
    const LocalDateTime created = LocalDateTime::fromSecsSinceEpoch(1'700'000'000);
    std::vector<MindMapNode> nodes;
    nodes.reserve(static_cast<std::size_t>(count));
    for (int i = 0; i < count; ++i) {
        const int c = i % 5 == 0 ? i % 97 : i;
        MindMapNode::Fields f{
            .id = i == 7 ? QStringLiteral("n0") : QStringLiteral("n%1").arg(i),
            .mapId = "map-1",
            .sheetId = "sheet-1",
            .parentId =
                i == 0 ? std::nullopt : std::optional<QString>(QStringLiteral("n%1").arg((i - 1) / 6)),
            .text = c % 23 == 0
                        ? QString()
                        : QStringLiteral("Topic %1%2").arg(c).arg(QStringLiteral(" word").repeated(c % 40)),
            .createdAt = created,
            .modifiedAt = created,
        };
        if (c % 17 == 0)
            f.text.append(QStringLiteral("\nsecond line"));
        if (c % 9 == 0)
            f.icons = {"star", "flag"};
        if (c % 7 == 0)
            f.tags = {"alpha", QStringLiteral("tag %1").arg(c % 5), "gamma", "delta"};
        if (c % 11 == 0)
            f.detailHtml = QStringLiteral("<p>Detail of %1</p><p>&amp; more</p>").arg(c);
        if (c % 13 == 0)
            f.noteHtml = QStringLiteral("<p>Note</p>");
        if (c % 19 == 0)
            f.link = QStringLiteral("https://example.org/%1").arg(c);
        if (c % 29 == 0)
            f.style = NodeStyle({.fontFamily = QStringLiteral("DejaVu Serif"),
                                 .fontSize = 14.5,
                                 .bold = true,
                                 .maxWidth = 260.0,
                                 .horizontalMargin = 8.0});
        if (c % 31 == 0)
            f.style =
                NodeStyle({.borderWidth = 3.0, .fontSize = 20.0, .italic = true, .verticalMargin = 2.0});
        nodes.emplace_back(std::move(f));
    }
    return ModelList<MindMapNode>(std::move(nodes));
}

struct SheetMeasureCase {
    std::string name;
    bool painted;
    bool badged;
};

class SheetMeasureTest : public ::testing::TestWithParam<SheetMeasureCase> {
protected:
    static constexpr int count = NodeMetrics::parallelFrom + 1500;

    NodeMetrics metricsFor(const SheetMeasureCase& row) const {
        QHash<QString, QSizeF> painted;
        QSet<QString> badged;
        for (int i = 3; i < count; i += 41) {
            if (row.painted)
                painted.insert(QStringLiteral("n%1").arg(i), QSizeF(50 + i % 7, 30 + i % 3));
            if (row.badged)
                badged.insert(QStringLiteral("n%1").arg(i + 1));
        }
        if (row.painted)
            painted.insert(QStringLiteral("n0"), QSizeF(333, 44));  // two nodes carry this id
        return NodeMetrics(QApplication::font(), badged, painted);
    }
};

// Every box exactly as measuring node by node gives it, whatever thread measured it, and the
// placement over those boxes the same as over boxes measured one by one.
TEST_P(SheetMeasureTest, LargeSheetMeasuresAsNodeByNode) {
    const SheetMeasureCase& row = GetParam();
    const layout::SheetTree tree(variedSheet(count), "n0");
    const NodeMetrics one = metricsFor(row);
    one.keepWarmFor(static_cast<std::size_t>(count));
    std::vector<QSizeF> expected;
    for (int i = 0; i < tree.size(); ++i) expected.push_back(one.measure(tree.node(i), tree.hasRootId(i)));

    const NodeMetrics whole = metricsFor(row);
    const std::vector<QSizeF> sizes = whole.measureSheet(tree);
    ASSERT_EQ(sizes.size(), expected.size());
    int differing = 0;
    for (std::size_t i = 0; i < sizes.size(); ++i) {
        if (sizes[i].width() != expected[i].width() || sizes[i].height() != expected[i].height()) {
            if (++differing <= 5)
                ADD_FAILURE() << "node " << i << ": " << sizes[i].width() << "x" << sizes[i].height()
                              << " instead of " << expected[i].width() << "x" << expected[i].height();
        }
    }
    EXPECT_EQ(differing, 0);
    if (row.painted) {
        EXPECT_EQ(sizes[0], QSizeF(333, 44));
        EXPECT_EQ(sizes[7], QSizeF(333, 44));
    }

    // What the threads measured is in the shared cache: a second pass measures nothing anew.
    EXPECT_EQ(whole.cacheSize(), one.cacheSize());
    EXPECT_EQ(whole.measureSheet(tree), sizes);
    EXPECT_EQ(whole.cacheSize(), one.cacheSize());

    const LayoutResult placed = TreeLayout::compute(tree, whole);
    const LayoutResult byNode = TreeLayout::compute(tree, expected, {});
    ASSERT_EQ(placed.positions.size(), byNode.positions.size());
    for (std::size_t i = 0; i < static_cast<std::size_t>(tree.size()); ++i) {
        const QPointF* a = placed.positions.atIndex(i);
        const QPointF* b = byNode.positions.atIndex(i);
        ASSERT_EQ(a == nullptr, b == nullptr) << i;
        if (a) {
            EXPECT_EQ(a->x(), b->x()) << i;
            EXPECT_EQ(a->y(), b->y()) << i;
        }
    }
    EXPECT_EQ(placed.size, byNode.size);
}

INSTANTIATE_TEST_SUITE_P(Table, SheetMeasureTest,
                         ::testing::Values(SheetMeasureCase{"plain", false, false},
                                           SheetMeasureCase{"somePainted", true, false},
                                           SheetMeasureCase{"someAiBadged", false, true},
                                           SheetMeasureCase{"paintedAndBadged", true, true}),
                         [](const ::testing::TestParamInfo<SheetMeasureCase>& caseInfo) {
                             return caseInfo.param.name;
                         });

struct PaintedLookupCase {
    std::string name;
    int every;        // every n-th node of the sheet has a painted size
    bool ownBuffers;  // the painted ids are texts of their own, not the nodes' very strings
    int strangers;    // painted ids of nodes not on the sheet
};

class PaintedLookupTest : public ::testing::TestWithParam<PaintedLookupCase> {};

// A whole-sheet measure finds each node's painted size by id, whether the id is the node's very
// string or an equal text elsewhere, and only that: nodes without one are measured, and sizes of
// ids not on the sheet change nothing.
TEST_P(PaintedLookupTest, EachNodeGetsItsOwnPaintedSize) {
    const PaintedLookupCase& row = GetParam();
    const layout::SheetTree tree(variedSheet(3000), "n0");
    QHash<QString, QSizeF> painted;
    for (int i = 0; i < tree.size(); i += row.every) {
        const QString& id = tree.node(i).id();
        painted.insert(row.ownBuffers ? QString::fromUtf8(id.toUtf8()) : id, QSizeF(60 + i % 50, 20 + i % 9));
    }
    for (int s = 0; s < row.strangers; ++s)
        painted.insert(QStringLiteral("elsewhere-%1").arg(s), QSizeF(1, 1));
    const NodeMetrics metrics(QApplication::font(), {}, painted);
    const std::vector<QSizeF> sizes = metrics.measureSheet(tree);
    const NodeMetrics unpainted(QApplication::font());
    for (int i = 0; i < tree.size(); ++i) {
        const auto at = static_cast<std::size_t>(i);
        const auto it = painted.constFind(tree.node(i).id());
        const QSizeF expected =
            it != painted.cend() ? *it : unpainted.measure(tree.node(i), tree.hasRootId(i));
        ASSERT_EQ(sizes[at].width(), expected.width()) << i;
        ASSERT_EQ(sizes[at].height(), expected.height()) << i;
        ASSERT_EQ(metrics.measureAt(tree, i), expected) << i;
    }
}

INSTANTIATE_TEST_SUITE_P(Table, PaintedLookupTest,
                         ::testing::Values(PaintedLookupCase{"everyNodeSharedIds", 1, false, 0},
                                           PaintedLookupCase{"everyNodeCopiedIds", 1, true, 0},
                                           PaintedLookupCase{"everyThirdCopiedIds", 3, true, 0},
                                           PaintedLookupCase{"fewAmongManyStrangers", 97, false, 5000},
                                           PaintedLookupCase{"onlyStrangers", 1000000, true, 2000}),
                         [](const ::testing::TestParamInfo<PaintedLookupCase>& caseInfo) {
                             return caseInfo.param.name;
                         });

// A checkpoint that throws stops every thread; the caller gets that exception, and the metrics
// measure correctly afterwards.
TEST(SheetMeasureStopTest, ThrowingCheckpointStopsTheMeasuring) {
    const layout::SheetTree tree(variedSheet(NodeMetrics::parallelFrom * 2), "n0");
    const NodeMetrics metrics(QApplication::font());
    std::atomic<int> calls{0};
    const std::function<void()> stopAfterAFew = [&calls] {
        if (calls.fetch_add(1) >= 3)
            throw platform::CancelledError(QStringLiteral("stopped"));
    };
    try {
        metrics.measureSheet(tree, stopAfterAFew);
        ADD_FAILURE() << "the measuring went on";
    } catch (const platform::CancelledError& error) {
        EXPECT_EQ(error.reason(), QStringLiteral("stopped"));
    }
    // Each thread stops at its next checkpoint: far fewer runs than the sheet has.
    EXPECT_LT(calls.load(), tree.size() / 256);

    std::atomic<int> counted{0};
    const std::vector<QSizeF> sizes = metrics.measureSheet(tree, [&counted] { ++counted; });
    EXPECT_GE(counted.load(), 1);
    const NodeMetrics fresh(QApplication::font());
    for (const int i : {0, 1, 7, 500, tree.size() - 1})
        EXPECT_EQ(sizes[static_cast<std::size_t>(i)], fresh.measure(tree.node(i), tree.hasRootId(i))) << i;
}

}  // namespace
}  // namespace idealoom
