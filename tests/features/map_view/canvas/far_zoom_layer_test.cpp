#include <gtest/gtest.h>

#include <QImage>
#include <QPainter>
#include <QPainterPath>
#include <algorithm>
#include <cstdlib>
#include <optional>
#include <string>

#include "features/map_view/canvas/far_zoom_layer.h"
#include "features/map_view/canvas/viewport.h"

namespace idealoom {
namespace {

const QSize viewSize(640, 360);

// A scene of boxes and curves spread far beyond one tile, with text, in scene coordinates.
int paintScene(QPainter& painter, const QRectF& scene) {
    painter.setRenderHint(QPainter::Antialiasing);
    int boxes = 0;
    for (int i = 0; i < 40; ++i) {
        const QRectF box(i * 97.0 - 1500, (i % 7) * 260.0 - 900, 180, 40);
        if (!box.intersects(scene.adjusted(-2, -2, 2, 2)))
            continue;
        ++boxes;
        painter.setPen(QPen(QColor(0x30, 0x50, 0xA0), 1.5));
        painter.setBrush(QColor(0xE0, 0xE8, 0xF0));
        painter.drawRoundedRect(box, 6, 6);
        painter.drawText(box, Qt::AlignCenter, QStringLiteral("Box %1").arg(i));
    }
    QPainterPath curves;
    for (int i = 0; i < 12; ++i) {
        curves.moveTo(-1400 + i * 230.0, -1000);
        curves.cubicTo(-1000 + i * 230.0, -1000, -900 + i * 180.0, 1200, -600 + i * 250.0, 1200);
    }
    painter.setPen(QPen(QColor(0x60, 0x60, 0x60), 1.5));
    painter.setBrush(Qt::NoBrush);
    painter.drawPath(curves);
    return boxes;
}

QImage blankView(qreal ratio) {
    QImage image(viewSize * ratio, QImage::Format_ARGB32_Premultiplied);
    image.setDevicePixelRatio(ratio);
    image.fill(Qt::white);
    return image;
}

QImage direct(const ViewTransform& view, qreal ratio) {
    QImage image = blankView(ratio);
    QPainter painter(&image);
    painter.setTransform(view.toQTransform());
    paintScene(painter, QRectF(-1e5, -1e5, 2e5, 2e5));
    return image;
}

QImage tiled(FarZoomLayer& layer, const ViewTransform& view, qreal ratio) {
    QImage image = blankView(ratio);
    QPainter painter(&image);
    layer.drawTiles(painter, view, QSizeF(viewSize), 1, false, paintScene);
    return image;
}

// The largest difference of a colour channel between two images, and how many pixels differ
// by more than a few levels.
struct Difference {
    int largest = 0;
    int visible = 0;
};

Difference differenceOf(const QImage& a, const QImage& b) {
    Difference d;
    for (int y = 0; y < a.height(); ++y) {
        for (int x = 0; x < a.width(); ++x) {
            const QRgb p = a.pixel(x, y);
            const QRgb q = b.pixel(x, y);
            const int most = std::max({std::abs(qRed(p) - qRed(q)), std::abs(qGreen(p) - qGreen(q)),
                                       std::abs(qBlue(p) - qBlue(q))});
            d.largest = std::max(d.largest, most);
            d.visible += most > 8;
        }
    }
    return d;
}

struct TileCase {
    const char* name;
    double scale;
    QPointF translation;
    qreal ratio;
};

class FarZoomTilesTest : public ::testing::TestWithParam<TileCase> {};

TEST_P(FarZoomTilesTest, TheTilesShowWhatDrawingTheViewDirectlyShows) {
    const TileCase& row = GetParam();
    const ViewTransform view(row.scale, row.translation);
    FarZoomLayer layer;
    const QImage expected = direct(view, row.ratio);
    const QImage got = tiled(layer, view, row.ratio);
    ASSERT_EQ(layer.buildCount(), 1) << "all tiles in view are drawn in one pass";
    const Difference d = differenceOf(expected, got);
    // Tile edges must not show: only antialiased edges may differ, by a few levels.
    EXPECT_LE(d.largest, 48);
    EXPECT_LE(d.visible, 40) << "largest difference " << d.largest;
}

INSTANTIATE_TEST_SUITE_P(Views, FarZoomTilesTest,
                         ::testing::Values(TileCase{"at_the_origin", 0.3, QPointF(0, 0), 1.0},
                                           TileCase{"fraction_of_a_pixel", 0.3, QPointF(313.37, 170.61), 1.0},
                                           TileCase{"far_out_negative", 0.1, QPointF(-97.25, -43.5), 1.0},
                                           TileCase{"double_pixel_ratio", 0.25, QPointF(250.4, 140.8), 2.0}),
                         [](const auto& caseInfo) { return std::string(caseInfo.param.name); });

TEST(FarZoomTilesReuseTest, APanByWholePixelsDrawsOnlyTheTilesNotSeenBefore) {
    FarZoomLayer layer;
    const ViewTransform start(0.3, QPointF(200.5, 100.25));
    const QImage first = tiled(layer, start, 1.0);
    ASSERT_EQ(layer.buildCount(), 1);
    // Until images are ready a pan draws into a held block's image instead; reuse is what is
    // looked at here.
    layer.waitForImages();

    // Within the tiles already drawn: nothing is drawn again, and the view moves with them.
    const ViewTransform nudged(0.3, start.translation() + QPointF(-3, -2));
    EXPECT_EQ(differenceOf(direct(nudged, 1.0), tiled(layer, nudged, 1.0)).visible, 0);
    const ViewTransform across(0.3, start.translation() - QPointF(FarZoomLayer::tileSize * 2, 0));
    const QImage moved = tiled(layer, across, 1.0);
    EXPECT_EQ(layer.buildCount(), 2) << "the column of tiles that came into view";
    EXPECT_LE(differenceOf(direct(across, 1.0), moved).visible, 40);
    EXPECT_EQ(tiled(layer, start, 1.0), first) << "back where it started: the tiles held are shown again";
    EXPECT_EQ(layer.buildCount(), 2);

    // Another look (the content changed) under a still view is left to the caller to draw; the
    // tiles are drawn anew once the view moves.
    QImage image = blankView(1.0);
    QPainter painter(&image);
    EXPECT_EQ(layer.drawTiles(painter, start, QSizeF(viewSize), 2, false, paintScene), std::nullopt);
    EXPECT_EQ(layer.drawTiles(painter, start, QSizeF(viewSize), 2, false, paintScene), std::nullopt);
    EXPECT_EQ(layer.buildCount(), 2);
    EXPECT_TRUE(layer.drawTiles(painter, nudged, QSizeF(viewSize), 2, false, paintScene).has_value());
    EXPECT_EQ(layer.buildCount(), 3);
}

struct WalkCase {
    const char* name;
    bool prepareAhead;
};

class FarZoomTilesWalkTest : public ::testing::TestWithParam<WalkCase> {};

TEST_P(FarZoomTilesWalkTest, ALongWalkReusesImagesWithoutShowingWhatTheyHeldBefore) {
    // Back and forth over the scene and beyond it, far enough that blocks are let go and their
    // images drawn into again: each view still shows what drawing it directly shows. With images
    // made ready ahead, blocks are drawn into those and the ones let go; without, each block
    // into the image of the one farthest from the view.
    FarZoomLayer layer(GetParam().prepareAhead);
    int step = 0;
    for (int row = 0; row < 4; ++row) {
        for (int column = 0; column < 5; ++column) {
            const int x = row % 2 ? 4 - column : column;
            const ViewTransform view(0.5, QPointF(900.25 - x * 430.0, 480.5 - row * 290.0));
            const Difference d = differenceOf(direct(view, 1.0), tiled(layer, view, 1.0));
            ASSERT_LE(d.largest, 48) << "step " << step;
            ASSERT_LE(d.visible, 40) << "step " << step;
            layer.waitForImages();
            ++step;
        }
    }
    EXPECT_GE(layer.buildCount(), 20) << "every step reached tiles not drawn before";
    // Scaled while held, the blocks show only the tiles they hold.
    const ViewTransform last(0.5, QPointF(900.25 - 0 * 430.0, 480.5 - 3 * 290.0));
    layer.hold();
    const ViewTransform zoomed(0.47, last.translation() + QPointF(10, 6));
    const Difference d = differenceOf(direct(zoomed, 1.0), tiled(layer, zoomed, 1.0));
    EXPECT_LT(d.visible, viewSize.width() * viewSize.height() / 20);
}

INSTANTIATE_TEST_SUITE_P(Images, FarZoomTilesWalkTest,
                         ::testing::Values(WalkCase{"made_ready_ahead", true},
                                           WalkCase{"drawn_into_the_farthest_block", false}),
                         [](const auto& caseInfo) { return std::string(caseInfo.param.name); });

TEST(FarZoomTilesReuseTest, WhileHeldAZoomStepScalesTheTilesInsteadOfDrawingThem) {
    FarZoomLayer layer;
    const ViewTransform start(0.3, QPointF(200, 100));
    tiled(layer, start, 1.0);
    layer.hold();
    const ViewTransform zoomed(0.33, QPointF(180, 90));
    const QImage scaled = tiled(layer, zoomed, 1.0);
    EXPECT_EQ(layer.buildCount(), 1);
    // Scaled, the boxes stand where the new scale draws them (edges blur by the scaling).
    const Difference d = differenceOf(direct(zoomed, 1.0), scaled);
    EXPECT_LT(d.visible, viewSize.width() * viewSize.height() / 20);
    layer.release();
    tiled(layer, zoomed, 1.0);
    EXPECT_EQ(layer.buildCount(), 2) << "drawn at the new scale once released";
}

}  // namespace
}  // namespace idealoom
