#include <gtest/gtest.h>

#include <QHash>
#include <QImage>
#include <QSet>
#include <map>
#include <string>
#include <tuple>
#include <vector>

#include "document/layout/tree_layout.h"
#include "features/map_view/canvas/canvas_flow_fixture.h"

namespace idealoom {
namespace {

using testing::CanvasFlowTest;

constexpr int foldSheetSize = 600;
// The fixture's root id.
const QString foldedSheetRoot = QStringLiteral("node-root");

QString generatedId(int i) {
    return i == 0 ? foldedSheetRoot : QStringLiteral("g%1").arg(i);
}

// Where the user left it: eight children a node, enough nodes that a zoomed-out view is drawn
// through the far-zoom layer.
struct FoldCase {
    std::string name;
    QString folded;
    double scale;
};

class FoldedSheetTest : public CanvasFlowTest, public ::testing::WithParamInterface<FoldCase> {
protected:
    std::vector<testing::SeedNode> seedNodes() const override {
        std::vector<MindMapNode> plain;
        for (int i = 0; i < foldSheetSize; ++i) {
            plain.push_back(MindMapNode({
                .id = generatedId(i),
                .mapId = mapId,
                .sheetId = sheetId,
                .parentId = i == 0 ? std::nullopt : std::optional<QString>(generatedId((i - 1) / 8)),
                .text = QStringLiteral("Text of ") + generatedId(i),
                .positionSide = i % 2 ? PositionSide::bottomOrRight : PositionSide::topOrLeft,
                .createdAt = testing::seedTime(),
                .modifiedAt = testing::seedTime(),
                // As the seed stores them: the boxes measure alike.
                .tags = {QStringLiteral("tag")},
            }));
        }
        const LayoutResult placed =
            TreeLayout::compute(ModelList<MindMapNode>(plain), rootId, NodeMetrics(QApplication::font()));
        const QPointF root = placed.positions.value(rootId);
        std::vector<testing::SeedNode> seeds;
        for (const MindMapNode& node : plain) {
            const QPointF c = placed.positions.value(node.id()) - root;
            seeds.push_back({node.id(), node.parentId(), c.x(), c.y(), node.positionSide()});
        }
        return seeds;
    }

    // The folded node's descendants.
    QSet<QString> hiddenBelow(const QString& folded) const {
        QSet<QString> hidden;
        for (int i = 1; i < foldSheetSize; ++i) {
            for (int up = i; up > 0; up = (up - 1) / 8) {
                if (generatedId((up - 1) / 8) == folded) {
                    hidden.insert(generatedId(i));
                    break;
                }
            }
        }
        return hidden;
    }

    // The folded node at the middle of the view, at the case's scale.
    void showAtScale() {
        const QPointF centre = *canvas->nodeCentre(GetParam().folded);
        const double s = GetParam().scale;
        canvas->setViewTransform(s, QPointF(canvas->width() / 2.0, canvas->height() / 2.0) - s * centre);
        settle();
    }

    std::map<QString, QRectF> rectsOnScreen() const {
        std::map<QString, QRectF> rects;
        for (int i = 0; i < foldSheetSize; ++i) {
            if (const auto rect = canvas->nodeRectOnScreen(generatedId(i)))
                rects.emplace(generatedId(i), *rect);
        }
        return rects;
    }

    // Pixels inside the given screen rectangles that are not the canvas's background, leaving out
    // what may be drawn there: the boxes still shown, the fold marker and the overlays.
    int inkWithin(const std::vector<QRectF>& areas, const std::vector<QRectF>& allowed) {
        const QImage image = canvas->grab().toImage().convertToFormat(QImage::Format_ARGB32);
        QHash<QRgb, int> counts;
        for (int y = 0; y < image.height(); y += 3) {
            for (int x = 0; x < image.width(); x += 3) ++counts[image.pixel(x, y)];
        }
        QRgb background = 0;
        for (auto it = counts.cbegin(); it != counts.cend(); ++it) {
            if (it.value() > counts.value(background))
                background = it.key();
        }
        std::vector<QRectF> left = allowed;
        for (QWidget* overlay : canvas->findChildren<QWidget*>(QString(), Qt::FindDirectChildrenOnly)) {
            if (overlay->isVisible())
                left.push_back(QRectF(overlay->geometry()));
        }
        const QRect view = image.rect();
        int ink = 0;
        for (const QRectF& area : areas) {
            const QRect pixels = area.adjusted(-1, -1, 1, 1).toAlignedRect().intersected(view);
            for (int y = pixels.top(); y <= pixels.bottom(); ++y) {
                for (int x = pixels.left(); x <= pixels.right(); ++x) {
                    const QPointF p(x + 0.5, y + 0.5);
                    const bool mayShow = std::any_of(left.begin(), left.end(), [&](const QRectF& r) {
                        return r.adjusted(-3, -3, 3, 3).contains(p);
                    });
                    ink += !mayShow && image.pixel(x, y) != background;
                }
            }
        }
        return ink;
    }
};

// Folded with Space, the node's descendants have no place, are not drawn (boxes nor connectors,
// directly or through the far-zoom layer), are not hit, and stay hidden when the map is opened
// again; unfolded, every node is back where it was, and the fold is one step of the history.
TEST_P(FoldedSheetTest, DescendantsOfAFoldedNodeAreNotShownAtAnyZoom) {
    const QString folded = GetParam().folded;
    const QSet<QString> hidden = hiddenBelow(folded);
    ASSERT_FALSE(hidden.isEmpty());
    showAtScale();
    const std::map<QString, QRectF> before = rectsOnScreen();
    // The hidden subtree's boxes and connectors lie within the bounds of its boxes; no other
    // branch reaches in there.
    QRectF bounds;
    std::vector<QPointF> hiddenPoints;
    for (const QString& id : hidden) {
        const auto it = before.find(id);
        ASSERT_NE(it, before.end()) << id.toStdString();
        bounds = bounds.united(it->second);
        if (QRectF(canvas->rect()).contains(it->second.center()))
            hiddenPoints.push_back(it->second.center());
    }
    const std::vector<QRectF> hiddenAreas{bounds.intersected(QRectF(canvas->rect()))};
    ASSERT_GT(inkWithin(hiddenAreas, {*canvas->nodeRectOnScreen(folded)}), 0)
        << "the branch to be hidden shows before the fold";
    std::map<QString, std::optional<QPointF>> centres;
    for (int i = 0; i < foldSheetSize; ++i) centres[generatedId(i)] = canvas->nodeCentre(generatedId(i));

    canvas->setSelectedNodeId(folded);
    key(Qt::Key_Space);
    ASSERT_EQ(column(folded, "collapsed").toInteger(), 1);
    canvas->setSelectedNodeId(std::nullopt);
    showAtScale();

    for (int i = 0; i < foldSheetSize; ++i) {
        const QString id = generatedId(i);
        EXPECT_EQ(canvas->nodeCentre(id).has_value(), !hidden.contains(id)) << id.toStdString();
    }
    for (const QPointF& point : hiddenPoints) {
        const auto hit = canvas->nodeAt(point);
        EXPECT_FALSE(hit && hidden.contains(*hit)) << hit->toStdString();
    }
    // Drawn as the same map without the hidden nodes at all, but for the fold marker.
    const MindMap now = stored();
    std::vector<MindMapNode> kept;
    for (const MindMapNode& node : now.nodes()) {
        if (!hidden.contains(node.id()))
            kept.push_back(node);
    }
    QImage withoutThem;
    {
        MindMapCanvas reference(now.copyWith(ModelList<MindMapNode>(std::move(kept))), 0, scope);
        reference.resize(canvas->size());
        reference.setViewTransform(canvas->scale(), canvas->translation());
        withoutThem = reference.grab().toImage().convertToFormat(QImage::Format_ARGB32);
    }
    const QImage shown = canvas->grab().toImage().convertToFormat(QImage::Format_ARGB32);
    ASSERT_EQ(shown.size(), withoutThem.size());
    const std::optional<QRectF> marker = canvas->foldMarkerRectOnScreen(folded);
    ASSERT_TRUE(marker.has_value()) << "a folded node with children shows its marker";
    int differing = 0;
    for (int y = 0; y < shown.height(); ++y) {
        for (int x = 0; x < shown.width(); ++x) {
            if (!marker->adjusted(-3, -3, 3, 3).contains(QPointF(x + 0.5, y + 0.5)))
                differing += shown.pixel(x, y) != withoutThem.pixel(x, y);
        }
    }
    EXPECT_EQ(differing, 0) << "pixels that differ from the sheet without the hidden nodes";
    testing::saveScreenshot(window.get(),
                            QStringLiteral("canvas_folded_%1").arg(QString::fromStdString(GetParam().name)));

    MindMapCanvas reopened(stored(), 0, scope);
    reopened.resize(canvas->size());
    for (const QString& id : hidden) EXPECT_FALSE(reopened.nodeCentre(id).has_value()) << id.toStdString();

    // Undone in one step, and unfolded by Space: every node where it was.
    for (const bool byUndo : {true, false}) {
        if (byUndo) {
            key(Qt::Key_Z, Qt::ControlModifier);
        } else {
            key(Qt::Key_Y, Qt::ControlModifier);
            ASSERT_EQ(column(folded, "collapsed").toInteger(), 1);
            canvas->setSelectedNodeId(folded);
            key(Qt::Key_Space);
        }
        EXPECT_EQ(column(folded, "collapsed").toInteger(), 0);
        for (int i = 0; i < foldSheetSize; ++i)
            EXPECT_EQ(canvas->nodeCentre(generatedId(i)), centres[generatedId(i)])
                << generatedId(i).toStdString();
    }
    expectScreenMatchesDatabase();
}

INSTANTIATE_TEST_SUITE_P(Table, FoldedSheetTest,
                         ::testing::Values(FoldCase{"rootNear", foldedSheetRoot, 1.0},
                                           FoldCase{"rootMiddle", foldedSheetRoot, 0.3},
                                           FoldCase{"rootFar", foldedSheetRoot, 0.1},
                                           FoldCase{"innerNear", QStringLiteral("g1"), 1.0},
                                           FoldCase{"innerMiddle", QStringLiteral("g1"), 0.3},
                                           FoldCase{"innerFar", QStringLiteral("g2"), 0.1},
                                           FoldCase{"deepFar", QStringLiteral("g9"), 0.1}),
                         [](const ::testing::TestParamInfo<FoldCase>& caseInfo) {
                             return caseInfo.param.name;
                         });

}  // namespace
}  // namespace idealoom
