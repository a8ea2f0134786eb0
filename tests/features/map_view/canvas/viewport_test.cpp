/*
 * Checks the arithmetic that places the map in the window: a scale and a translation that turn
 * scene points into screen points, and the functions that derive a new view from an old one.
 * Zooming, pinching, centring and keeping an anchor share one pattern: the tests pick a scene
 * point, work out the new view, and check on which screen point it lands. Scale limits are tested
 * together with that point, since clamping must not shift it. The last cases cover which anchors
 * count as visible and which boxes are near enough to the view to be painted.
 */
#include <gtest/gtest.h>

#include <QPointF>
#include <QRectF>
#include <QSizeF>
#include <cmath>
#include <limits>
#include <optional>
#include <stdexcept>
#include <string>

#include "document/layout/layout_fixture.h"
#include "features/map_view/canvas/canvas_samples.h"
#include "features/map_view/canvas/viewport.h"

namespace idealoom {
namespace {

using canvas_samples::centresFor;
using canvas_samples::rowName;
using layout_samples::sheet;

constexpr double tolerance = 1e-9;
// Its middle is (400, 300), the screen point that the centring cases expect.
const QSizeF viewportSize(800, 600);

// Compares each axis separately, so within bounds the error in x and in y, not the distance
// between the points.
void expectNear(QPointF actual, QPointF expected, double within = tolerance) {
    EXPECT_NEAR(actual.x(), expected.x(), within);
    EXPECT_NEAR(actual.y(), expected.y(), within);
}

TEST(ViewTransformTest, ProductAppliesTheRightHandSideFirst) {
    const ViewTransform a(2.0, QPointF(10, -5));
    const ViewTransform b(0.5, QPointF(-3, 7));
    const QPointF p(12.5, -40);
    // Both orders are tried because they differ. For p, b gives (3.25, -13) and a turns that into
    // (16.5, -31), while a first and then b gives (14.5, -35.5).
    expectNear((a * b).map(p), a.map(b.map(p)));
    expectNear((b * a).map(p), b.map(a.map(p)));
    expectNear(a.toScene(a.map(p)), p);
    EXPECT_EQ(a.toQTransform().map(p), a.map(p));
    // The rectangle comes back exactly, as doubling, halving and these whole offsets cause no
    // rounding in binary.
    EXPECT_EQ(a.toScene(a.map(QRectF(1, 2, 30, 40))), QRectF(1, 2, 30, 40));
}

TEST(ViewTransformTest, RefusesAScaleThatCannotBeInverted) {
    // NaN fails every ordered comparison, so a test for scale <= 0 alone would let it through.
    // Infinity is positive and needs a check of its own too.
    for (const double scale : {0.0, -1.0, std::numeric_limits<double>::infinity(), std::nan("")})
        EXPECT_THROW(ViewTransform(scale, QPointF()), std::invalid_argument) << scale;
}

struct WheelZoomRow {
    std::string name;
    double startScale;
    double dy;
    double expectedScale;
};

class WheelZoomTest : public ::testing::TestWithParam<WheelZoomRow> {};

TEST_P(WheelZoomTest, ScalesWithinTheLimitsAndKeepsThePointUnderThePointer) {
    const WheelZoomRow& row = GetParam();
    const ViewTransform start(row.startScale, QPointF(-120, 45));
    const QPointF pointer(333, 214);
    // Taken before zooming: this scene point has to be back under the pointer afterwards.
    const QPointF sceneUnderPointer = start.toScene(pointer);

    const ViewTransform zoomed = zoomedAt(start, pointer, row.dy);

    EXPECT_NEAR(zoomed.scale(), row.expectedScale, tolerance);
    // Dividing by one scale and multiplying by another adds rounding, hence the wider bound.
    expectNear(zoomed.map(sceneUnderPointer), pointer, 1e-6);
}

// The factor is exp(-dy / 200), so a negative dy zooms in. From 3.0, a dy of -100 would give about
// 4.95 and is held at 4.0. The scene point under the pointer is then x = (333 + 120) / 3 = 151,
// and the new translation must be 333 - 4 * 151 = -271. Working with the unclamped factor would
// let the point slide away. From 0.12, a dy of 100 would give about 0.073 and is held at 0.1.
INSTANTIATE_TEST_SUITE_P(
    Rows, WheelZoomTest,
    ::testing::Values(WheelZoomRow{"UpOneHundredZoomsInByRootE", 1.0, -100, std::exp(0.5)},
                      WheelZoomRow{"DownOneHundredZoomsOut", 1.0, 100, std::exp(-0.5)},
                      WheelZoomRow{"TwoHundredPixelsIsAFactorOfE", 1.0, -200, std::exp(1.0)},
                      WheelZoomRow{"ClampedToTheMaximum", 3.0, -100, 4.0},
                      WheelZoomRow{"AtTheMaximumStaysThere", 4.0, -100, 4.0},
                      WheelZoomRow{"ClampedToTheMinimum", 0.12, 100, 0.1},
                      WheelZoomRow{"AtTheMinimumStaysThere", 0.1, 500, 0.1}),
    rowName<WheelZoomRow>);

TEST(WheelZoomTest, HorizontalOnlyScrollWithControlLeavesTheView) {
    const ViewTransform start(1.7, QPointF(-20, 30));
    // A dy of 0 is a factor of 1 and must return an equal view, with no rounding left in the
    // translation.
    EXPECT_EQ(zoomedAt(start, QPointF(100, 100), 0.0), start);
}

TEST(WheelScrollTest, PansByTheDeltaInScreenPixelsAtAnyScale) {
    const ViewTransform start(2.5, QPointF(10, 20));
    const ViewTransform panned = scrolled(start, 30, -8);
    EXPECT_EQ(panned.scale(), 2.5);
    // The delta is subtracted from the translation in screen pixels: 10 - 30 = -20 and 20 + 8 =
    // 28. Dividing it by the scale of 2.5 would make scrolling slower the further one is zoomed
    // in.
    EXPECT_EQ(panned.translation(), QPointF(-20, 28));
}

struct PinchRow {
    std::string name;
    double startScale;
    double gestureScale;
    double expectedScale;
};

class PinchTest : public ::testing::TestWithParam<PinchRow> {};

TEST_P(PinchTest, StaysWithinTheLimitsAndTheFocalSceneFollowsTheFingers) {
    const PinchRow& row = GetParam();
    const ViewTransform start(row.startScale, QPointF(55, -70));
    const QPointF startFocal(400, 300);
    const QPointF focal(430, 260);
    // The scene point is taken at the first focal point with the starting view. Afterwards it must
    // lie under the current focal point, so one update both zooms and pans.
    const QPointF sceneAtStart = start.toScene(startFocal);

    const ViewTransform updated = scaleUpdate(start, startFocal, focal, row.gestureScale);

    EXPECT_NEAR(updated.scale(), row.expectedScale, tolerance);
    EXPECT_GE(updated.scale(), minViewScale);
    EXPECT_LE(updated.scale(), maxViewScale);
    expectNear(updated.map(sceneAtStart), focal, 1e-6);
}

// The gesture factor multiplies the starting scale before clamping. For SpreadDoubles the scene
// point is (345, 370), so at scale 2 the translation becomes 430 - 690 = -260 and 260 - 740 =
// -480. Zero and negative factors end at the minimum, while NaN keeps the old scale, since no
// limit can be chosen for it.
INSTANTIATE_TEST_SUITE_P(Rows, PinchTest,
                         ::testing::Values(PinchRow{"PlainPan", 1.5, 1.0, 1.5},
                                           PinchRow{"SpreadDoubles", 1.0, 2.0, 2.0},
                                           PinchRow{"HugeSpreadStopsAtTheMaximum", 1.0, 1000.0, 4.0},
                                           PinchRow{"TinyPinchStopsAtTheMinimum", 1.0, 0.001, 0.1},
                                           PinchRow{"ZeroFactorStopsAtTheMinimum", 2.0, 0.0, 0.1},
                                           PinchRow{"NegativeFactorStopsAtTheMinimum", 2.0, -3.0, 0.1},
                                           PinchRow{"NoFactorKeepsTheScale", 0.7, std::nan(""), 0.7}),
                         rowName<PinchRow>);

class CentringTest : public ::testing::TestWithParam<double> {};

TEST_P(CentringTest, DrawsTheSceneCentreInTheMiddleAtTheSameScale) {
    // The starting translation is arbitrary and must not show in the result. At scale 1 the new
    // one has to be 400 - 3140 = -2740 and 300 - 2870 = -2570.
    const ViewTransform start(GetParam(), QPointF(-999, 123));
    const QPointF centre(3140, 2870);
    const ViewTransform centred = centredOn(start, centre, viewportSize);
    EXPECT_DOUBLE_EQ(centred.scale(), GetParam());
    expectNear(centred.map(centre), QPointF(400, 300), 1e-6);
}

INSTANTIATE_TEST_SUITE_P(Scales, CentringTest, ::testing::Values(0.1, 1.0, 3.5));

struct AnchorShiftRow {
    std::string name;
    QPointF shift;  // previous centre minus new centre
    bool moves;
};

class KeepAnchorTest : public ::testing::TestWithParam<AnchorShiftRow> {};

TEST_P(KeepAnchorTest, KeepsTheAnchorOnScreenWhenItMovedAtLeastAHundredthOfAUnit) {
    const AnchorShiftRow& row = GetParam();
    const ViewTransform current(2.0, QPointF(-40, 10));
    const QPointF before = row.shift;
    // With the new centre at zero, the previous one equals the shift exactly, so no subtraction
    // rounds the value at the 0.01 limit.
    const QPointF after(0, 0);

    const ViewTransform kept = keepAnchorInPlace(current, before, after);

    // Below the limit the same view is expected, not merely a close one, so tiny layout
    // differences do not move the map.
    if (!row.moves) {
        EXPECT_EQ(kept, current);
        return;
    }
    EXPECT_EQ(kept.scale(), current.scale());
    expectNear(kept.map(after), current.map(before), 1e-9);
}

// The limit applies to the length of the shift and includes 0.01 itself. (0.006, 0.007) is about
// 0.0092 long and stays put, though its parts add up to more than 0.01. For (0, -23) at scale 2
// the old centre was drawn at y = 10 - 46 = -36, so the translation must become (-40, -36).
INSTANTIATE_TEST_SUITE_P(Rows, KeepAnchorTest,
                         ::testing::Values(AnchorShiftRow{"Unmoved", QPointF(0, 0), false},
                                           AnchorShiftRow{"BelowAHundredth", QPointF(0.006, 0.007), false},
                                           AnchorShiftRow{"ExactlyAHundredth", QPointF(0, 0.01), true},
                                           AnchorShiftRow{"TallerBoxAbove", QPointF(0, -23), true},
                                           AnchorShiftRow{"DiagonalShift", QPointF(30, -12), true}),
                         rowName<AnchorShiftRow>);

TEST(KeepAnchorTest, TheAnchorIsTheSelectionElseTheRootAndNeedsACentreInBothLayouts) {
    const auto nodes = sheet({{.id = "root"}, {.id = "a", .parent = "root"}, {.id = "b", .parent = "root"}});
    const NodeCentres before = centresFor(nodes, {{"root", {140, 300}}, {"a", {300, 280}}, {"b", {300, 320}}});
    // The root moves down by 20, a stays where it was, and b loses its centre.
    const NodeCentres after = centresFor(nodes, {{"root", {140, 320}}, {"a", {300, 280}}});
    const ViewTransform current(1.0, QPointF(0, 0));

    EXPECT_EQ(anchorNodeId(std::nullopt, "root"), "root");
    EXPECT_EQ(anchorNodeId(QStringLiteral("a"), "root"), "a");

    // At scale 1, moving the view up by 20 cancels the root's move. With a as the anchor nothing
    // has moved, so the view stays although the root did. b has no new centre to hold on to.
    EXPECT_EQ(keepAnchorInPlace(current, anchorNodeId(std::nullopt, "root"), before, after).translation(),
              QPointF(0, -20));
    EXPECT_EQ(keepAnchorInPlace(current, anchorNodeId(QStringLiteral("a"), "root"), before, after), current);
    EXPECT_EQ(keepAnchorInPlace(current, anchorNodeId(QStringLiteral("b"), "root"), before, after), current);
    EXPECT_EQ(keepAnchorInPlace(current, std::nullopt, QPointF(1, 1)), current);
}

struct AnchorVisibilityRow {
    std::string name;
    QPointF screenPoint;
    bool visible;
};

class AnchorVisibilityTest : public ::testing::TestWithParam<AnchorVisibilityRow> {};

TEST_P(AnchorVisibilityTest, CentresOnlyWhenTheAnchorLeftTheInsetView) {
    const AnchorVisibilityRow& row = GetParam();
    const ViewTransform current(2.0, QPointF(-100, -50));
    // The anchor is made from the screen point the row names, so the same row tests both the plain
    // check and the function that goes through the view.
    const QPointF anchor = current.toScene(row.screenPoint);

    EXPECT_EQ(anchorVisible(row.screenPoint, viewportSize), row.visible);
    const ViewTransform after = anchorVisibleOrCentred(current, anchor, viewportSize);
    if (row.visible) {
        EXPECT_EQ(after, current);
        return;
    }
    EXPECT_EQ(after.scale(), current.scale());
    expectNear(after.map(anchor), QPointF(400, 300), 1e-6);
}

// The visible area is the 800 by 600 view less 24 pixels on each side, with the left and top edges
// included and the right and bottom ones excluded: x from 24 up to but not including 776, and y
// from 24 up to but not including 576.
INSTANTIATE_TEST_SUITE_P(Rows, AnchorVisibilityTest,
                         ::testing::Values(AnchorVisibilityRow{"Middle", {400, 300}, true},
                                           AnchorVisibilityRow{"TopLeftCornerIncluded", {24, 24}, true},
                                           AnchorVisibilityRow{"JustLeftOfTheInset", {23.99, 300}, false},
                                           AnchorVisibilityRow{"JustAboveTheInset", {400, 23.99}, false},
                                           AnchorVisibilityRow{"RightEdgeExcluded", {776, 300}, false},
                                           AnchorVisibilityRow{"JustInsideTheRightEdge", {775.99, 300}, true},
                                           AnchorVisibilityRow{"BottomEdgeExcluded", {400, 576}, false},
                                           AnchorVisibilityRow{"JustInsideTheBottomEdge", {400, 575.99}, true},
                                           AnchorVisibilityRow{"FarOutside", {-300, 900}, false}),
                         rowName<AnchorVisibilityRow>);

TEST(AnchorVisibilityTest, AnAnchorWithoutCentreLeavesTheView) {
    // The translation is far from any centred view, so centring on some default point would show
    // up.
    const ViewTransform current(0.5, QPointF(5000, 5000));
    EXPECT_EQ(anchorVisibleOrCentred(current, std::nullopt, viewportSize), current);
}

struct CullingRow {
    std::string name;
    double scale;
    double gap;  // scene units between the box's right edge and the view's left edge
    bool painted;
};

class CullingTest : public ::testing::TestWithParam<CullingRow> {};

// A box just left of the view whose glow or cloud still reaches into it must be painted, at every
// zoom: the decorations scale with the boxes.
TEST_P(CullingTest, KeepsBoxesWhoseDecorationReachesIntoTheView) {
    const CullingRow& row = GetParam();
    const ViewTransform current(row.scale, QPointF(-250, -80));
    const double viewLeft = current.toScene(QPointF(0, 0)).x();
    // The box ends gap units left of the view and starts halfway down the screen, so only the left
    // margin decides whether it intersects.
    const QRectF box(viewLeft - row.gap - 120, current.toScene(QPointF(0, 300)).y(), 120, 40);

    EXPECT_EQ(visibleSceneRect(current, viewportSize).intersects(box), row.painted);
}

// The margin is 17 scene units at every scale, so a gap of 16 overlaps by 1 and a gap of 18 misses
// by 1. A margin of 17 screen pixels would fail at both ends: at scale 4 it is just 4.25 units and
// loses the box at 16, and at 0.1 it is 170 units and keeps the one at 18.
INSTANTIATE_TEST_SUITE_P(Rows, CullingTest,
                         ::testing::Values(CullingRow{"GlowInViewAtOne", 1.0, 16, true},
                                           CullingRow{"BeyondTheGlowAtOne", 1.0, 18, false},
                                           CullingRow{"GlowInViewAtFour", 4.0, 16, true},
                                           CullingRow{"BeyondTheGlowAtFour", 4.0, 18, false},
                                           CullingRow{"GlowInViewAtATenth", 0.1, 16, true},
                                           CullingRow{"BeyondTheGlowAtATenth", 0.1, 18, false}),
                         rowName<CullingRow>);

TEST(CullingTest, TheVisibleRectIsTheViewInSceneUnits) {
    const ViewTransform current(2.0, QPointF(-200, -100));
    // A margin of 0 gives the bare view: the corner is at 200 / 2 = 100 and 100 / 2 = 50, the size
    // 800 / 2 by 600 / 2. The default margin moves each side out by 17, so the corner drops to
    // (83, 33) and both sizes grow by 34.
    EXPECT_EQ(visibleSceneRect(current, viewportSize, 0.0), QRectF(100, 50, 400, 300));
    EXPECT_EQ(visibleSceneRect(current, viewportSize), QRectF(83, 33, 434, 334));
}

}  // namespace
}  // namespace idealoom
