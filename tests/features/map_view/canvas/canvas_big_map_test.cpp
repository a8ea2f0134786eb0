#include <gtest/gtest.h>

#include <QBackingStore>
#include <QImage>
#include <QMouseEvent>
#include <QVBoxLayout>
#include <chrono>
#include <optional>
#include <string>
#include <vector>

#include "core/models/mind_map.h"
#include "document/layout/tree_layout.h"
#include "document/map_state.h"
#include "features/map_view/canvas/canvas_fixture.h"
#include "platform/async/clock_timer.h"

namespace idealoom {
namespace {

using namespace std::chrono_literals;
using testing::CanvasOnMapTest;

// What a walk of the sheet in drawing order finds at a point: the last box holding it.
std::optional<QString> lastBoxHolding(MindMapCanvas& canvas, QPointF point) {
    std::optional<QString> found;
    for (const MindMapNode& node : canvas.sheetNodes()) {
        if (const auto rect = canvas.nodeRectOnScreen(node.id()); rect && rect->contains(point))
            found = node.id();
    }
    return found;
}

// Siblings stored on top of each other: a1 and a2, b1 and b2 overlap by most of their boxes.
class OverlappingBoxesTest : public CanvasOnMapTest {
protected:
    std::vector<testing::SeedNode> seedNodes() const override {
        return {
            {rootId, std::nullopt, 0, 0},    {"node-a", rootId, 160, -60}, {"node-a1", "node-a", 300, -80},
            {"node-a2", "node-a", 320, -70}, {"node-b", rootId, 160, 60},  {"node-b1", "node-b", 300, 60},
            {"node-b2", "node-b", 330, 75},
        };
    }

    // Every point of a raster over the view: the hit test agrees with the walk, and some of the
    // points lie where boxes overlap.
    void expectHitsAsTheWalk() {
        int overlaps = 0;
        for (int x = 0; x < canvas->width(); x += 7) {
            for (int y = 0; y < canvas->height(); y += 5) {
                const QPointF p(x, y);
                ASSERT_EQ(canvas->nodeAt(p), lastBoxHolding(*canvas, p)) << x << ", " << y;
                int holding = 0;
                for (const MindMapNode& node : canvas->sheetNodes()) {
                    const auto rect = canvas->nodeRectOnScreen(node.id());
                    holding += rect && rect->contains(p);
                }
                overlaps += holding > 1;
            }
        }
        EXPECT_GT(overlaps, 0);
    }
};

TEST_F(OverlappingBoxesTest, TheHitTestFindsTheTopmostBoxAsAWalkOfTheSheetDoes) {
    expectHitsAsTheWalk();
    const QRectF a1 = *canvas->nodeRectOnScreen("node-a1");
    const QRectF a2 = *canvas->nodeRectOnScreen("node-a2");
    ASSERT_TRUE(a1.intersects(a2));
    EXPECT_EQ(canvas->nodeAt(a1.intersected(a2).center()), std::optional<QString>("node-a2"))
        << "the later box is drawn over the earlier one";

    canvas->setViewTransform(0.35, QPointF(120, 90));
    expectHitsAsTheWalk();
}

TEST_F(OverlappingBoxesTest, WhileANodeIsDraggedItsSubtreeIsOnTop) {
    // node-a's subtree is carried over node-b1, which comes later in the sheet.
    const QPoint from = canvas->nodeRectOnScreen("node-a")->center().toPoint();
    const QPointF target = canvas->nodeRectOnScreen("node-b1")->center();
    const QPointF by = target - canvas->nodeRectOnScreen("node-a1")->center();
    QTest::mousePress(canvas, Qt::LeftButton, Qt::NoModifier, from);
    for (int i = 1; i <= 8; ++i) {
        const QPointF at = QPointF(from) + by * i / 8;
        QMouseEvent move(QEvent::MouseMove, at, canvas->mapToGlobal(at), Qt::NoButton, Qt::LeftButton,
                         Qt::NoModifier);
        QApplication::sendEvent(canvas, &move);
    }
    ASSERT_EQ(canvas->draggingNodeId(), std::optional<QString>("node-a"));
    const QRectF lifted = *canvas->nodeRectOnScreen("node-a1");
    ASSERT_TRUE(lifted.intersects(*canvas->nodeRectOnScreen("node-b1")));
    const std::optional<QString> hit = canvas->nodeAt(lifted.center());
    ASSERT_TRUE(hit.has_value());
    EXPECT_TRUE(*hit == "node-a1" || *hit == "node-a2") << hit->toStdString();
    QTest::mouseRelease(canvas, Qt::LeftButton, Qt::NoModifier, (QPointF(from) + by).toPoint());
    settle();
}

class PaintedSizeTest : public CanvasOnMapTest {
protected:
    void frame() {
        canvas->repaint();
        QCoreApplication::processEvents();
        testing::drainEvents();
    }
    QHash<QString, QSizeF> reportedSizes() { return paintedNodeSizesProvider.in(scope).get(sheetId).value(); }
};

TEST_F(PaintedSizeTest, ABoxDrawnAtAnotherSizeThanMeasuredIsReportedAndLaidOutOnce) {
    // A sheet whose root id names no node: the layout takes its first node for the root and
    // measures it so (bold, wider), while the box is drawn as a plain node.
    MindMap::Fields fields = map->fields();
    Sheet::Fields sheet = fields.sheets.front().fields();
    sheet.rootNodeId = QStringLiteral("node-gone");
    fields.sheets = {Sheet(sheet)};
    canvas->setMap(MindMap(fields), 0);
    const int before = canvas->layoutCount();
    frame();
    EXPECT_EQ(canvas->layoutCount(), before + 1);
    const QHash<QString, QSizeF> sizes = reportedSizes();
    ASSERT_EQ(sizes.keys(), QList<QString>{rootId});
    EXPECT_EQ(sizes.value(rootId), canvas->nodeRectOnScreen(rootId)->size());
    frame();
    EXPECT_EQ(canvas->layoutCount(), before + 1) << "the reported size is the one laid out now";
}

// A sheet large enough to be drawn through the far-zoom layer below scale 0.5: a root and 599
// children stored on a grid.
class FarZoomLayerTest : public CanvasOnMapTest {
protected:
    void SetUp() override {
        CanvasOnMapTest::SetUp();
        std::vector<MindMapNode> nodes;
        const MindMapNode root = node(rootId);
        nodes.push_back(root);
        for (int i = 1; i < 600; ++i) {
            nodes.push_back(MindMapNode({
                .id = QStringLiteral("grid-%1").arg(i),
                .mapId = mapId,
                .sheetId = sheetId,
                .parentId = rootId,
                .text = QStringLiteral("Cell %1").arg(i),
                .positionX = (i % 30) * 180.0 - 2700,
                .positionY = (i / 30) * 60.0 - 600,
                .createdAt = root.createdAt(),
                .modifiedAt = root.createdAt(),
            }));
        }
        canvas->setMap(map->copyWith(ModelList<MindMapNode>(std::move(nodes))), 0);
        canvas->setViewTransform(0.3, QPointF(40, 30));
        settle();
    }

    void controlWheelIn() {
        wheel(QPoint(canvas->width() / 2, canvas->height() / 2), QPoint(0, 120), Qt::ControlModifier);
    }

    // The colour at the centres of some boxes, as the screen shows them.
    std::vector<QRgb> boxColours(const QImage& image) {
        std::vector<QRgb> colours;
        for (int i = 1; i < 600; i += 37) {
            const auto rect = canvas->nodeRectOnScreen(QStringLiteral("grid-%1").arg(i));
            if (rect && image.rect().contains(rect->center().toPoint()))
                colours.push_back(image.pixel(QPoint(int(rect->left() + 3), int(rect->center().y()))));
        }
        return colours;
    }
};

TEST_F(FarZoomLayerTest, AWheelBurstShowsTheLastLayerScaledAndDrawsItAnewOncePaused) {
    platform::ManualClock clock;
    const int built = canvas->farZoomLayerBuildCount();
    ASSERT_GE(built, 1) << "the sheet is drawn through the layer at 0.3";
    const double start = canvas->scale();

    controlWheelIn();
    EXPECT_GT(canvas->scale(), start);
    clock.advance(100ms);
    settle();
    controlWheelIn();
    clock.advance(100ms);
    settle();
    ASSERT_LE(canvas->scale(), 0.5);
    EXPECT_EQ(canvas->farZoomLayerBuildCount(), built) << "within the burst the layer is only scaled";
    const QImage held = canvas->grab().toImage();
    testing::saveScreenshot(canvas, "canvas_far_zoom_burst");

    clock.advance(60ms);
    settle();
    EXPECT_EQ(canvas->farZoomLayerBuildCount(), built + 1) << "drawn anew once the wheel paused";
    const QImage rebuilt = canvas->grab().toImage();
    testing::saveScreenshot(canvas, "canvas_far_zoom_rebuilt");

    // The scaled layer shows the boxes where the new one draws them.
    const std::vector<QRgb> before = boxColours(held);
    const std::vector<QRgb> after = boxColours(rebuilt);
    ASSERT_GE(after.size(), 5u);
    ASSERT_EQ(before.size(), after.size());
    const QRgb surface = rebuilt.pixel(2, rebuilt.height() - 2);
    for (std::size_t i = 0; i < after.size(); ++i) {
        EXPECT_NE(after[i], surface);
        EXPECT_NEAR(qRed(before[i]), qRed(after[i]), 24) << i;
        EXPECT_NEAR(qGreen(before[i]), qGreen(after[i]), 24) << i;
        EXPECT_NEAR(qBlue(before[i]), qBlue(after[i]), 24) << i;
    }
}

// A sheet too tall for one far-zoom image at 0.3: a root and 599 children down a column
// 60,000 units long, drawn in tiles.
class FarZoomTilesCanvasTest : public CanvasOnMapTest {
protected:
    void SetUp() override {
        CanvasOnMapTest::SetUp();
        std::vector<MindMapNode> nodes;
        const MindMapNode root = node(rootId);
        nodes.push_back(root);
        for (int i = 1; i < 600; ++i) {
            nodes.push_back(MindMapNode({
                .id = QStringLiteral("grid-%1").arg(i),
                .mapId = mapId,
                .sheetId = sheetId,
                .parentId = i < 3 ? std::optional<QString>(rootId)
                                  : std::optional<QString>(QStringLiteral("grid-%1").arg(i - 2)),
                .text = QStringLiteral("Cell %1").arg(i),
                .positionX = (i % 2) * 260.0 - 130,
                .positionY = i * 100.0,
                .createdAt = root.createdAt(),
                .modifiedAt = root.createdAt(),
            }));
        }
        canvas->setMap(map->copyWith(ModelList<MindMapNode>(std::move(nodes))), 0);
        canvas->setViewTransform(0.3, QPointF(200, -3000));
        settle();
    }
};

TEST_F(FarZoomTilesCanvasTest, ATallSheetIsDrawnInTilesThatAPanReuses) {
    const int built = canvas->farZoomLayerBuildCount();
    ASSERT_GE(built, 1) << "drawn through tiles at 0.3";
    const QImage shown = canvas->grab().toImage();
    testing::saveScreenshot(canvas, "canvas_far_zoom_tiles");
    const QRgb surface = shown.pixel(shown.width() - 2, shown.height() - 2);
    for (int i = 101; i <= 121; ++i) {
        const auto rect = canvas->nodeRectOnScreen(QStringLiteral("grid-%1").arg(i));
        ASSERT_TRUE(rect && shown.rect().contains(rect->center().toPoint())) << i;
        EXPECT_NE(shown.pixel(QPoint(int(rect->left() + 2), int(rect->center().y()))), surface)
            << "box " << i << " is drawn where the layout puts it";
    }
    // The connector between two boxes in view runs through the gap between them.
    const auto upper = canvas->nodeRectOnScreen("grid-101");
    const auto lower = canvas->nodeRectOnScreen("grid-103");
    ASSERT_TRUE(upper && lower);
    const int x = int(upper->center().x());
    bool inked = false;
    for (int y = int(upper->bottom()) + 1; y < int(lower->top()); ++y) inked |= shown.pixel(x, y) != surface;
    EXPECT_TRUE(inked);

    // A few pixels' pan stays within the tiles drawn; a view's height down draws those below.
    canvas->setViewTransform(0.3, canvas->translation() + QPointF(-5, -7));
    settle();
    EXPECT_EQ(canvas->farZoomLayerBuildCount(), built);
    canvas->setViewTransform(0.3, canvas->translation() - QPointF(0, canvas->height()));
    settle();
    EXPECT_EQ(canvas->farZoomLayerBuildCount(), built + 1);
}

// Connectors whose ends both lie far outside the view still cross it: a long one from the root
// (kept aside by the connector grid) and a shorter one (found through the grid's cells).
struct CrossingCase {
    std::string name;
    QString child;
    double scale;
};

class ConnectorsThroughTheViewTest : public CanvasOnMapTest,
                                     public ::testing::WithParamInterface<CrossingCase> {
protected:
    std::vector<testing::SeedNode> seedNodes() const override {
        return {{rootId, std::nullopt, 0, 0},
                {"node-far", rootId, 3000, 60000},
                {"node-mid", rootId, 600, 5000},
                {"node-near", rootId, 200, 0}};
    }
};

TEST_P(ConnectorsThroughTheViewTest, AConnectorCrossingTheViewIsDrawnWithoutItsEnds) {
    const CrossingCase& row = GetParam();
    const auto from = canvas->nodeCentre(rootId);
    const auto to = canvas->nodeCentre(row.child);
    ASSERT_TRUE(from && to);
    // The curve passes through the midpoint of its ends (its middle, by symmetry).
    const QPointF middle = (*from + *to) / 2;
    const QPointF viewCentre(canvas->width() / 2.0, canvas->height() / 2.0);
    canvas->setViewTransform(row.scale, viewCentre - middle * row.scale);
    settle();
    for (const QString& id : {rootId, QStringLiteral("node-far"), QStringLiteral("node-mid")}) {
        const auto rect = canvas->nodeRectOnScreen(id);
        ASSERT_TRUE(rect && !rect->intersects(QRectF(canvas->rect())))
            << id.toStdString() << " is out of view";
    }
    const QImage shown = canvas->grab().toImage();
    const QRgb surface = shown.pixel(2, shown.height() - 2);
    int inked = 0;
    for (int y = -3; y <= 3; ++y) {
        for (int x = -3; x <= 3; ++x) inked += shown.pixel(viewCentre.toPoint() + QPoint(x, y)) != surface;
    }
    EXPECT_GT(inked, 0);
}

INSTANTIATE_TEST_SUITE_P(Connectors, ConnectorsThroughTheViewTest,
                         ::testing::Values(CrossingCase{"LongAtNaturalSize", "node-far", 1.0},
                                           CrossingCase{"LongZoomedOut", "node-far", 0.3},
                                           CrossingCase{"ShorterAtNaturalSize", "node-mid", 1.0},
                                           CrossingCase{"ShorterZoomedOut", "node-mid", 0.3}),
                         [](const auto& caseInfo) { return caseInfo.param.name; });

// A root with 4,000 children on its two sides: the window draws hundreds of distinct wide
// connectors through the view. They are stroked aside, so the paint after a change of the view
// keeps the last whole frame on screen, not a part of the new one (after a resize, from the top
// left corner, where the view keeps its place), and the frame shown once they are done is the
// one a grab paints in one pass.
struct ViewChangeCase {
    std::string name;
    void (*change)(QWidget& window, MindMapCanvas& canvas);
    QRect kept;  // of the canvas, in the last frame's coordinates (below the search bar)
};

class WideFanWindowTest : public CanvasOnMapTest, public ::testing::WithParamInterface<ViewChangeCase> {
protected:
    std::vector<testing::SeedNode> seedNodes() const override {
        std::vector<testing::SeedNode> seeds{{rootId, std::nullopt, 0, 0}};
        for (int i = 0; i < 4000; ++i)
            seeds.push_back({QStringLiteral("node-%1").arg(i), rootId, i % 2 ? 300.0 : -300.0, 30.0 * (i / 2),
                             i % 2 ? PositionSide::bottomOrRight : PositionSide::topOrLeft});
        return seeds;
    }

    // The canvas's pixels as the window holds them.
    QImage onScreen() const {
        const auto* store = static_cast<const QImage*>(window->backingStore()->paintDevice());
        return store->copy(QRect(canvas->mapTo(window.get(), QPoint(0, 0)), canvas->size()));
    }

    static int differing(const QImage& a, const QImage& b) {
        if (a.size() != b.size())
            return a.width() * a.height();
        int count = 0;
        for (int y = 0; y < a.height(); ++y) {
            for (int x = 0; x < a.width(); ++x) count += a.pixel(x, y) != b.pixel(x, y);
        }
        return count;
    }
};

TEST_P(WideFanWindowTest, KeepsTheLastWholeFrameUntilTheFanIsDone) {
    canvas->centerOnNode(rootId);
    settle();
    ASSERT_TRUE(QTest::qWaitFor([&] { return canvas->isShowingMap(); }, 20'000));
    const QImage whole = onScreen();
    EXPECT_EQ(differing(whole, canvas->grab().toImage()), 0);

    const qreal scale = canvas->scale();
    const QSize size = canvas->size();
    GetParam().change(*window, *canvas);
    ASSERT_TRUE(canvas->scale() != scale || canvas->size() != size);
    canvas->repaint();
    EXPECT_FALSE(canvas->isShowingMap()) << "the new frame waited for its connectors";
    const QRect kept = GetParam().kept;
    EXPECT_EQ(differing(onScreen().copy(kept), whole.copy(kept)), 0) << "a part of the new frame shown";

    ASSERT_TRUE(QTest::qWaitFor([&] { return canvas->isShowingMap(); }, 20'000));
    const QImage drawn = onScreen();
    EXPECT_GT(differing(drawn.copy(kept), whole.copy(kept)), 0);
    EXPECT_EQ(differing(drawn, canvas->grab().toImage()), 0);
    testing::saveScreenshot(window.get(), QStringLiteral("canvas_wide_fan_%1").arg(GetParam().name.c_str()));
}

void wideFanZoomNotch(QWidget&, MindMapCanvas& canvas) {
    const QPointF at(canvas.width() / 2.0, canvas.height() / 2.0);
    QWheelEvent notch(at, canvas.mapToGlobal(at), QPoint(), QPoint(0, 120), Qt::NoButton, Qt::ControlModifier,
                      Qt::NoScrollPhase, false);
    QApplication::sendEvent(&canvas, &notch);
}

void wideFanWindowWidened(QWidget& window, MindMapCanvas& canvas) {
    window.resize(1100, 760);
    QCoreApplication::sendPostedEvents(&canvas);
}

INSTANTIATE_TEST_SUITE_P(Changes, WideFanWindowTest,
                         ::testing::Values(ViewChangeCase{"zoomed", wideFanZoomNotch, QRect(0, 0, 1000, 700)},
                                           ViewChangeCase{"resized", wideFanWindowWidened,
                                                          QRect(0, 100, 1000, 600)}),
                         [](const auto& row) { return row.param.name; });

// A sheet of 25,000 nodes, 100 under the root and 249 under each of those: its first layout is
// made on a worker while the canvas shows that it waits, and it places every node where a layout
// made in one piece does.
class WorkerFirstLayoutTest : public CanvasOnMapTest {
protected:
    static MindMap wideMap() {
        const LocalDateTime created = LocalDateTime::fromSecsSinceEpoch(1'700'000'000);
        const auto idOf = [](int i) { return QStringLiteral("w%1").arg(i); };
        std::vector<MindMapNode> nodes;
        constexpr int count = 25'000;
        nodes.reserve(count);
        for (int i = 0; i < count; ++i) {
            std::optional<QString> parent;
            if (i > 0)
                parent = idOf(i <= 100 ? 0 : 1 + (i - 101) % 100);
            nodes.emplace_back(MindMapNode::Fields{
                .id = idOf(i),
                .mapId = "map-wide",
                .sheetId = "sheet-wide",
                .parentId = parent,
                .text =
                    QStringLiteral("Person %1%2").arg(i).arg(QString(QStringLiteral(" x")).repeated(i % 5)),
                .positionSide = i % 2 ? PositionSide::bottomOrRight : PositionSide::topOrLeft,
                .createdAt = created,
                .modifiedAt = created,
            });
        }
        return MindMap({
            .id = "map-wide",
            .title = "Wide",
            .createdAt = created,
            .modifiedAt = created,
            .sheets = {Sheet(
                {.id = "sheet-wide", .mapId = "map-wide", .title = "Sheet", .rootNodeId = idOf(0)})},
            .nodes = ModelList<MindMapNode>(std::move(nodes)),
        });
    }

    // A canvas of `shownMap` that fills `shown`, a window of 1000 x 700 not shown yet.
    MindMapCanvas* canvasFilling(QWidget& shown, const MindMap& shownMap) {
        shown.resize(1000, 700);
        auto* column = new QVBoxLayout(&shown);
        column->setContentsMargins(0, 0, 0, 0);
        auto* filling = new MindMapCanvas(shownMap, 0, scope, &shown);
        column->addWidget(filling);
        return filling;
    }

    // Every node where a layout made in one piece puts it, and the root in the middle of the view.
    static void expectPlacedAsInOnePiece(MindMapCanvas* big, const MindMap& wide) {
        const ModelList<MindMapNode> sheet = wide.nodesForSheet("sheet-wide");
        const LayoutResult expected = TreeLayout::compute(sheet, "w0", big->metrics());
        for (const MindMapNode& node : sheet) {
            const QPointF* want = expected.positions.find(node.id());
            const auto have = big->nodeCentre(node.id());
            ASSERT_EQ(want != nullptr, have.has_value()) << node.id().toStdString();
            if (want) {
                ASSERT_NEAR(want->x(), have->x(), 0.01) << node.id().toStdString();
                ASSERT_NEAR(want->y(), have->y(), 0.01) << node.id().toStdString();
            }
        }
        const QRectF root = *big->nodeRectOnScreen("w0");
        EXPECT_NEAR(root.center().x(), big->width() / 2.0, 1.0);
        EXPECT_NEAR(root.center().y(), big->height() / 2.0, 1.0);
        EXPECT_EQ(big->nodeAt(root.center()), std::optional<QString>("w0"));
    }

    static bool waitForFirstLayout(const MindMapCanvas* big) {
        const auto deadline = std::chrono::steady_clock::now() + 60s;
        while (big->layoutCount() == 0 && std::chrono::steady_clock::now() < deadline) QTest::qWait(10);
        return big->layoutCount() > 0;
    }
};

TEST_F(WorkerFirstLayoutTest, ALargeSheetShowsThatItWaitsThenEveryNodeWhereALayoutInOnePiecePutsIt) {
    const MindMap wide = wideMap();
    QWidget shown;
    MindMapCanvas* big = canvasFilling(shown, wide);
    shown.show();
    ASSERT_TRUE(QTest::qWaitForWindowExposed(&shown));
    EXPECT_EQ(big->layoutCount(), 0) << "laid out on the interface thread";
    EXPECT_FALSE(big->isShowingMap());
    const QWidget* waiting = big->findChild<QWidget*>("mindmap_canvas_waiting");
    ASSERT_NE(waiting, nullptr);
    EXPECT_TRUE(waiting->isVisible());
    EXPECT_FALSE(big->findChild<QWidget*>("empty_sheet_hint")->isVisible()) << "the sheet is not empty";

    ASSERT_TRUE(waitForFirstLayout(big)) << "the worker's layout never arrived";
    testing::drainEvents();
    EXPECT_TRUE(big->isShowingMap());
    EXPECT_FALSE(waiting->isVisible());
    // The root stands in the middle of the view, as a sheet laid out in one piece opens.
    expectPlacedAsInOnePiece(big, wide);
    big->repaint();
    testing::saveScreenshot(&shown, "canvas_worker_first_layout");
}

// The first layout starts with the canvas, before the window around it is laid out and shown:
// it arrives for a canvas not shown yet, and showing it then lays nothing out again.
TEST_F(WorkerFirstLayoutTest, ALargeSheetIsLaidOutFromTheCanvasOnBeforeItIsShown) {
    const MindMap wide = wideMap();
    QWidget shown;
    MindMapCanvas* big = canvasFilling(shown, wide);
    ASSERT_TRUE(waitForFirstLayout(big)) << "no layout came for the canvas not shown";
    testing::drainEvents();

    shown.show();
    ASSERT_TRUE(QTest::qWaitForWindowExposed(&shown));
    testing::drainEvents();
    EXPECT_EQ(big->layoutCount(), 1) << "showing the canvas laid it out again";
    EXPECT_TRUE(big->isShowingMap());
    EXPECT_FALSE(big->findChild<QWidget*>("mindmap_canvas_waiting")->isVisible());
    expectPlacedAsInOnePiece(big, wide);
    big->repaint();
    testing::saveScreenshot(&shown, "canvas_worker_first_layout_before_shown");
}

}  // namespace
}  // namespace idealoom
