/*
 * Drives the mind map canvas with made-up mouse, key, wheel and pinch events and checks its state,
 * its pixels and the stored tables. The fixture supplies a stored map, a window and helpers; a
 * test acts, lets the state settle and then reads the canvas or the database. Screen points are
 * asked from the canvas close to their use, because panning, zooming and relayout move them. Tests
 * of undo dump the tables before the edit and demand an equal dump afterwards. Wheel, pinch and
 * pixel density run from tables of rows.
 */
#include <gtest/gtest.h>

#include <QLabel>
#include <QNativeGestureEvent>
#include <QPointingDevice>
#include <QPushButton>
#include <QSet>
#include <QSignalSpy>
#include <cmath>

#include "document/commands/command_stack_provider.h"
#include "document/commands/node_content_commands.h"
#include "features/map_view/canvas/canvas_fixture.h"
#include "features/map_view/canvas/cut_banner.h"

namespace idealoom {
namespace {

using testing::CanvasOnMapTest;

class CanvasTest : public CanvasOnMapTest {
protected:
    CommandStack& history() { return commandStackProvider(scope, mapId); }
    // The node must be laid out: a cut or folded-away node has no rectangle, and the optional is
    // dereferenced without a check.
    QPointF screenCentre(const QString& id) const { return canvas->nodeRectOnScreen(id)->center(); }
};

TEST_F(CanvasTest, OpensWithTheRootInTheMiddleAtScaleOneAndEveryNodeLaidOut) {
    EXPECT_DOUBLE_EQ(canvas->scale(), 1.0);
    const QPointF root = screenCentre(rootId);
    // Half a pixel is allowed, since the middle of an odd width or height falls between two
    // pixels.
    EXPECT_NEAR(root.x(), canvas->width() / 2.0, 0.5);
    EXPECT_NEAR(root.y(), canvas->height() / 2.0, 0.5);
    for (const MindMapNode& node : sheetNodes())
        EXPECT_TRUE(canvas->nodeRectOnScreen(node.id()).has_value()) << node.id().toStdString();
    // The hint widget exists on a filled sheet too and is merely hidden, so findChild has to
    // return it here.
    EXPECT_FALSE(canvas->findChild<QWidget*>("empty_sheet_hint")->isVisible());
    EXPECT_EQ(canvas->nodeAt(screenCentre("node-b1")), std::optional<QString>("node-b1"));
    EXPECT_EQ(canvas->nodeAt(QPointF(2, 2)), std::nullopt);
    expectScreenMatchesDatabase();
    testing::saveScreenshot(window.get(), "canvas_seeded_map");
}

TEST_F(CanvasTest, AClickSelectsAndASecondClickDeselects) {
    clickNode("node-a");
    EXPECT_EQ(canvas->selectedNodeId(), std::optional<QString>("node-a"));
    clickNode("node-b");
    EXPECT_EQ(canvas->selectedNodeId(), std::optional<QString>("node-b"));
    testing::saveScreenshot(window.get(), "canvas_selected");
    clickNode("node-b");
    EXPECT_EQ(canvas->selectedNodeId(), std::nullopt);

    // A press and release at one point of the empty corner is no drag, so the view must not move
    // by even a fraction.
    const QPointF before = canvas->translation();
    QTest::mouseClick(canvas, Qt::LeftButton, Qt::NoModifier, QPoint(4, 4));
    settle();
    EXPECT_EQ(canvas->selectedNodeId(), std::nullopt);
    EXPECT_EQ(canvas->translation(), before);
}

TEST_F(CanvasTest, DraggingEmptyCanvasPansAndChangesNothingStored) {
    const auto before = testing::dumpTables(*db);
    const QPointF start = canvas->translation();
    // The second argument is a distance, not an end point. The view moves by all of it, so the
    // stretch that passes before a drag is recognised is not lost.
    drag(QPoint(20, 20), QPoint(120, 60));
    EXPECT_EQ(canvas->translation(), start + QPointF(120, 60));
    EXPECT_EQ(testing::dumpTables(*db), before);
}

// Mended: dropping the root would store shifted positions for its whole subtree while the root
// snaps back; a drag on the root pans instead and writes nothing.
TEST_F(CanvasTest, DraggingTheRootPansTheViewAndWritesNothing) {
    const auto before = testing::dumpTables(*db);
    const QPointF start = canvas->translation();
    drag(centreOf(rootId), QPoint(-90, 40));
    EXPECT_EQ(canvas->translation(), start + QPointF(-90, 40));
    EXPECT_EQ(canvas->draggingNodeId(), std::nullopt);
    // An empty history shows that no command was pushed, which equal tables alone would not tell.
    EXPECT_FALSE(history().canUndo());
    EXPECT_EQ(testing::dumpTables(*db), before);
}

TEST_F(CanvasTest, DroppingANodeInFreeSpacePinsItsSubtreeThereAndUndoRestoresTheStoredPlaces) {
    const auto before = testing::dumpTables(*db);
    clickNode("node-a");
    // These are scene coordinates, so they stay valid when the zoom changes below.
    const QPointF a = *canvas->nodeCentre("node-a");
    const QPointF a1 = *canvas->nodeCentre("node-a1");
    const QPointF root = *canvas->nodeCentre(rootId);
    canvas->setViewTransform(2.0, canvas->translation());
    settle();
    drag(centreOf("node-a"), QPoint(0, -200));
    EXPECT_EQ(canvas->selectedNodeId(), std::nullopt) << "a drag clears the selection";
    // At zoom 2 the pointer's 200 pixels are 100 scene units.
    EXPECT_DOUBLE_EQ(column("node-a", "position_x").toReal(), a.x() - root.x());
    // Positions are stored relative to the root's centre. A node at y 40 with the root at y 10,
    // moved up by 100, is stored as 40 - 100 - 10 = -70.
    EXPECT_DOUBLE_EQ(column("node-a", "position_y").toReal(), a.y() - 100 - root.y());
    // The child moves by the same 100 units, so the subtree keeps its shape.
    EXPECT_DOUBLE_EQ(column("node-a1", "position_y").toReal(), a1.y() - 100 - root.y());
    EXPECT_EQ(column("node-a", "parent_id").toText(), rootId);
    expectScreenMatchesDatabase();
    testing::saveScreenshot(window.get(), "canvas_after_move");

    key(Qt::Key_Z, Qt::ControlModifier);
    // The whole dump is compared, so undo also has to take back positions written for the other
    // nodes of the subtree.
    EXPECT_EQ(testing::dumpTables(*db), before);
    expectScreenMatchesDatabase();
    key(Qt::Key_Z, Qt::ControlModifier | Qt::ShiftModifier);
    EXPECT_DOUBLE_EQ(column("node-a", "position_y").toReal(), a.y() - 100 - root.y());
    expectScreenMatchesDatabase();
}

TEST_F(CanvasTest, DroppingANodeOnAnotherMakesItThatNodesChildUndoAndRedoFollow) {
    const auto before = testing::dumpTables(*db);
    const QPoint from = centreOf("node-b1");
    const QPoint onto = centreOf("node-a2");
    // Pressed, moved and released by hand instead of through drag(), because the drop target has
    // to be read while the button is still down.
    QTest::mousePress(canvas, Qt::LeftButton, Qt::NoModifier, from);
    // Moves in six steps, the last one exactly on the target: over a distance of 300 pixels the
    // pointer stops at 50, 100 and so on up to 300.
    for (int i = 1; i <= 6; ++i) {
        const QPointF at = from + (onto - from) * i / 6.0;
        // In a move event the button field is NoButton, and the button being held goes into the
        // buttons field after it.
        QMouseEvent move(QEvent::MouseMove, at, canvas->mapToGlobal(at), Qt::NoButton, Qt::LeftButton, Qt::NoModifier);
        QApplication::sendEvent(canvas, &move);
    }
    canvas->repaint();
    EXPECT_EQ(canvas->dropTargetId(), std::optional<QString>("node-a2"));
    testing::saveScreenshot(window.get(), "canvas_drop_target");
    QTest::mouseRelease(canvas, Qt::LeftButton, Qt::NoModifier, onto);
    settle();
    EXPECT_EQ(column("node-b1", "parent_id").toText(), "node-a2");
    EXPECT_EQ(canvas->dropTargetId(), std::nullopt);
    expectScreenMatchesDatabase();

    key(Qt::Key_Z, Qt::ControlModifier);
    EXPECT_EQ(testing::dumpTables(*db), before);
    expectScreenMatchesDatabase();
    // Redo by Ctrl+Y here and by Ctrl+Shift+Z in the test of the free move, so both shortcuts are
    // covered.
    key(Qt::Key_Y, Qt::ControlModifier);
    EXPECT_EQ(column("node-b1", "parent_id").toText(), "node-a2");
    expectScreenMatchesDatabase();
}

TEST_F(CanvasTest, CutHidesTheSubtreeAndPasteMovesItUnderTheChosenNode) {
    const auto before = testing::dumpTables(*db);
    clickNode("node-a");
    key(Qt::Key_X, Qt::ControlModifier);
    EXPECT_EQ(canvas->cutNodeId(), std::optional<QString>("node-a"));
    EXPECT_EQ(canvas->selectedNodeId(), std::nullopt);
    for (const char* hidden : {"node-a", "node-a1", "node-a2"})
        EXPECT_FALSE(canvas->nodeRectOnScreen(hidden).has_value()) << hidden;
    auto* banner = canvas->findChild<CutBanner*>("cut_banner");
    ASSERT_TRUE(banner && banner->isVisible());
    EXPECT_EQ(banner->fullText(), QStringLiteral("Cut \"Text of node-a\" \u2014 select a node and press Paste"));
    expectScreenMatchesDatabase();
    testing::saveScreenshot(window.get(), "canvas_cut_banner");

    clickNode("node-b1");
    // The selected node is a valid target. The root is not, because the cut node already hangs
    // from it and pasting there would leave its parent as it is.
    EXPECT_TRUE(canvas->canPasteInto(node("node-b1"), canvas->sheetNodes()));
    EXPECT_FALSE(canvas->canPasteInto(node(rootId), canvas->sheetNodes())) << "the cut node's own parent";
    key(Qt::Key_V, Qt::ControlModifier);
    EXPECT_EQ(canvas->cutNodeId(), std::nullopt);
    EXPECT_FALSE(banner->isVisible());
    EXPECT_EQ(canvas->selectedNodeId(), std::optional<QString>("node-b1")) << "paste keeps the selection";
    EXPECT_EQ(column("node-a", "parent_id").toText(), "node-b1");
    // Just the top of the cut subtree gets a new parent; its children stay attached to it.
    EXPECT_EQ(column("node-a1", "parent_id").toText(), "node-a");
    expectScreenMatchesDatabase();

    // One undo leads back to the dump taken before the cut, so cut and paste together count as a
    // single step in the history.
    key(Qt::Key_Z, Qt::ControlModifier);
    EXPECT_EQ(testing::dumpTables(*db), before);
    expectScreenMatchesDatabase();
}

TEST_F(CanvasTest, TheCutBannersCancelBringsTheSubtreeBack) {
    canvas->cutNode(node("node-b"));
    settle();
    ASSERT_FALSE(canvas->nodeRectOnScreen("node-b1").has_value());
    auto* cancel = canvas->findChild<QPushButton*>("cut_banner_cancel");
    ASSERT_NE(cancel, nullptr);
    QTest::mouseClick(cancel, Qt::LeftButton);
    settle();
    EXPECT_EQ(canvas->cutNodeId(), std::nullopt);
    EXPECT_TRUE(canvas->nodeRectOnScreen("node-b1").has_value());
    expectScreenMatchesDatabase();
}

TEST_F(CanvasTest, EscapeClearsTheSelectionThenCancelsTheCutThenAsksToLeave) {
    QSignalSpy back(canvas.data(), &MindMapCanvas::backRequested);
    // Cut before selecting: a cut clears the selection, so the other order would leave Escape with
    // nothing to deselect.
    canvas->cutNode(node("node-b"));
    clickNode("node-a");
    key(Qt::Key_Escape);
    EXPECT_EQ(canvas->selectedNodeId(), std::nullopt);
    EXPECT_EQ(canvas->cutNodeId(), std::optional<QString>("node-b"));
    key(Qt::Key_Escape);
    EXPECT_EQ(canvas->cutNodeId(), std::nullopt);
    EXPECT_EQ(back.count(), 0);
    key(Qt::Key_Escape);
    EXPECT_EQ(back.count(), 1);
    // With nothing selected and nothing cut, the canvas has nothing left to give up and does not
    // consume the request.
    EXPECT_FALSE(canvas->consumeBackRequest());
}

struct WheelCase {
    const char* name;
    qreal startScale;
    // In Qt's unit of an eighth of a degree, where one notch of a common mouse wheel is 120.
    QPoint angle;
    bool control;
    qreal wantScale;
    bool shift = false;
};

class CanvasWheelTest : public CanvasTest, public ::testing::WithParamInterface<WheelCase> {};

TEST_P(CanvasWheelTest, ControlWheelZoomsAboutThePointerAndPlainWheelPans) {
    const WheelCase& c = GetParam();
    // A large offset makes a zoom about the wrong point show up clearly: the scene point under the
    // pointer is (2300, 2200) at scale 1.
    canvas->setViewTransform(c.startScale, QPointF(-2000, -2000));
    const QPoint pointer(300, 200);
    // Turns a screen point into a scene point. If this value is the same before and after the
    // zoom, the content under the pointer stood still.
    const QPointF sceneUnder = (QPointF(pointer) - canvas->translation()) / canvas->scale();
    const QPointF before = canvas->translation();
    wheel(
        pointer, c.angle,
        (c.control ? Qt::ControlModifier : Qt::NoModifier) | (c.shift ? Qt::ShiftModifier : Qt::NoModifier));
    EXPECT_NEAR(canvas->scale(), c.wantScale, 1e-9);
    if (c.control) {
        const QPointF nowUnder = (QPointF(pointer) - canvas->translation()) / canvas->scale();
        EXPECT_NEAR(nowUnder.x(), sceneUnder.x(), 1e-6);
        EXPECT_NEAR(nowUnder.y(), sceneUnder.y(), 1e-6);
    } else {
        // One wheel step is 100 logical pixels; the content follows the finger. A wheel that
        // turns one way only pans sideways with Shift.
        const QPointF steps = c.shift && c.angle.x() == 0 ? QPointF(c.angle.y(), 0) : QPointF(c.angle);
        // An angle of -120 moves the content by -100 pixels, and 240 moves it by 200. The scale
        // does not enter, so the row at scale 0.5 pans as far as one at scale 1 would.
        EXPECT_EQ(canvas->translation(), before + steps / 120.0 * 100);
    }
}

// A notch multiplies the scale by exp(0.18), about 1.197. From 0.9 that would give 1.077, which
// passes 1 and therefore stops on it; 3.9 would give 4.67 and is held at 4; two notches down from
// 0.12 would give 0.084 and are held at 0.1. A step that starts on 1 is free to leave it, as the
// first two rows show.
INSTANTIATE_TEST_SUITE_P(
    Steps, CanvasWheelTest,
    ::testing::Values(
        WheelCase{"ANotchZoomsInAsADesktopScrollOf36Pixels", 1.0, QPoint(0, 120), true, std::exp(0.18)},
        WheelCase{"ANotchZoomsOut", 1.0, QPoint(0, -120), true, std::exp(-0.18)},
        WheelCase{"ThreeNotchesStayWellBelowFour", 1.0, QPoint(0, 360), true, std::exp(0.54)},
        WheelCase{"ANotchUpOverOneStopsOnIt", 0.9, QPoint(0, 120), true, 1.0},
        WheelCase{"ANotchDownOverOneStopsOnIt", 1.1, QPoint(0, -120), true, 1.0},
        WheelCase{"ClampedAtFour", 3.9, QPoint(0, 120), true, 4.0},
        WheelCase{"StaysAtFour", 4.0, QPoint(0, 120), true, 4.0},
        WheelCase{"ClampedAtATenth", 0.12, QPoint(0, -240), true, 0.1},
        WheelCase{"HorizontalWithControlKeepsScale", 1.0, QPoint(120, 0), true, 1.0},
        WheelCase{"PlainWheelPansDown", 1.0, QPoint(0, -120), false, 1.0},
        WheelCase{"PlainWheelPansSideways", 0.5, QPoint(240, 0), false, 0.5},
        WheelCase{"ShiftWheelPansSideways", 1.0, QPoint(0, -120), false, 1.0, true},
        WheelCase{"ShiftWheelBackPansSideways", 0.5, QPoint(0, 240), false, 0.5, true},
        WheelCase{"ShiftOnASidewaysWheelKeepsItSideways", 1.0, QPoint(120, 0), false, 1.0, true}),
    [](const auto& caseInfo) { return std::string(caseInfo.param.name); });

TEST_F(CanvasTest, TrackpadPixelsZoomByTheirOwnDistanceAndNotchesFindOneAgain) {
    const QPoint pointer(300, 200);
    canvas->setViewTransform(1.0, QPointF());
    // The event carries both a pixel distance and an angle, and the pixels win: 100 of them give
    // exp(0.5), about 1.65, where the angle of one notch would give 1.197.
    QWheelEvent pixels(QPointF(pointer), canvas->mapToGlobal(QPointF(pointer)), QPoint(0, 100), QPoint(0, 120),
                       Qt::NoButton, Qt::ControlModifier, Qt::ScrollUpdate, false);
    QApplication::sendEvent(canvas, &pixels);
    EXPECT_NEAR(canvas->scale(), std::exp(0.5), 1e-9);

    // Zoomed in to the limit, the notches back down land on the natural size.
    canvas->setViewTransform(4.0, QPointF());
    // Seven notches down from 4 give about 1.135. The eighth would give 0.948, passes 1 and stops
    // there, so twelve are enough. contains() compares exactly, so a scale merely close to 1 does
    // not count.
    QList<qreal> scales;
    for (int notch = 0; notch < 12; ++notch) {
        wheel(pointer, QPoint(0, -120), Qt::ControlModifier);
        scales.append(canvas->scale());
    }
    EXPECT_TRUE(scales.contains(1.0)) << "no notch stopped on the natural size";
}

TEST_F(CanvasTest, WheelDuringANodeDragDoesNotMoveTheView) {
    const QPoint from = centreOf("node-b1");
    QTest::mousePress(canvas, Qt::LeftButton, Qt::NoModifier, from);
    const QPointF at = from + QPointF(30, 30);
    QMouseEvent move(QEvent::MouseMove, at, canvas->mapToGlobal(at), Qt::NoButton, Qt::LeftButton, Qt::NoModifier);
    QApplication::sendEvent(canvas, &move);
    // Fatal, because without a running drag the wheel would be allowed to pan and the checks below
    // would test something else.
    ASSERT_EQ(canvas->draggingNodeId(), std::optional<QString>("node-b1"));
    const QPointF before = canvas->translation();
    QWheelEvent scroll(at, canvas->mapToGlobal(at), QPoint(), QPoint(0, 120), Qt::LeftButton, Qt::NoModifier,
                       Qt::NoScrollPhase, false);
    QApplication::sendEvent(canvas, &scroll);
    EXPECT_EQ(canvas->translation(), before);
    // There is no settle() between the release and the second scroll, so the scroll meets the
    // canvas before the drop's follow-up work has been waited for.
    QTest::mouseRelease(canvas, Qt::LeftButton, Qt::NoModifier, at.toPoint());
    // In the frame right after the drop, too.
    QApplication::sendEvent(canvas, &scroll);
    EXPECT_EQ(canvas->translation(), before);
    // Lets the work started by the drop finish before the fixture is taken down.
    settle();
}

TEST_F(CanvasTest, AnEditThatGrowsTheSelectedBoxKeepsItWhereItWasOnScreen) {
    // The selection is what the view holds on to; the box grows, the layout changes, and the view
    // has to shift to make up for it.
    clickNode("node-a1");
    const QPointF before = screenCentre("node-a1");
    const MindMapNode a1 = node("node-a1");
    // Pushed straight onto the history, past the canvas, so the canvas learns of the new title
    // only through the reload.
    history().push(std::make_shared<RenameNodeCommand>(
        db, a1, QStringLiteral("A much longer title that wraps onto several lines of the box"),
        canvas->sheetLayout()));
    // Asks the provider to load the map again. Without this the canvas could go on showing the old
    // title and the comparison would pass for the wrong reason.
    mapDataProvider.in(scope).invalidate(mapId);
    settle();
    const QPointF after = screenCentre("node-a1");
    EXPECT_NEAR(after.x(), before.x(), 0.01);
    EXPECT_NEAR(after.y(), before.y(), 0.01);
    expectScreenMatchesDatabase();
}

TEST_F(CanvasTest, BoxesPaintedAsLargeAsMeasuredLayNothingOutAgain) {
    // Every box was painted in the first frames; a new map object with other sizes for all of
    // them is laid out once, and its boxes, painted as large as they were measured, report
    // nothing: a pan into parts not painted before costs no relayout.
    const int before = canvas->layoutCount();
    // The texts of all nodes change, so no measured size can be assumed to hold. The map goes
    // straight to the canvas and is not stored.
    const MindMap renamed = [&] {
        std::vector<MindMapNode> nodes;
        for (const MindMapNode& n : map->nodes())
            nodes.push_back(n.copyWith({.text = n.text() + QStringLiteral(" and more words here")}));
        return map->copyWith(ModelList<MindMapNode>(std::move(nodes)));
    }();
    canvas->setMap(renamed, 0);
    // Read before any repaint or event, so the layout has to happen inside setMap itself.
    EXPECT_EQ(canvas->layoutCount(), before + 1) << "the new description";
    canvas->repaint();
    QCoreApplication::processEvents();
    testing::drainEvents();
    // Half the scale and another offset bring other parts of the sheet into view, whose boxes are
    // then painted.
    canvas->setViewTransform(0.5, QPointF(30, 40));
    canvas->repaint();
    QCoreApplication::processEvents();
    testing::drainEvents();
    EXPECT_EQ(canvas->layoutCount(), before + 1) << "painted as measured";
    EXPECT_TRUE(paintedNodeSizesProvider.in(scope).get(sheetId).value().isEmpty());
}

TEST_F(CanvasTest, AReloadedNodeThatLeftTheSheetLeavesTheCanvasAndComesBack) {
    // A reload replaces a leaf by one that belongs to another sheet now, and later back.
    QSet<QString> parents;
    // Collects the ids that are somebody's parent, so that a node missing from the set is a leaf
    // and can leave without taking children along.
    for (const MindMapNode& n : canvas->map().nodes()) {
        if (n.parentId())
            parents.insert(*n.parentId());
    }
    QString leaving;
    for (const MindMapNode& n : canvas->map().nodes()) {
        // The loop does not stop at the first match, so the last leaf in the list is taken.
        if (n.id() != canvas->rootNodeId() && !parents.contains(n.id()))
            leaving = n.id();
    }
    ASSERT_FALSE(leaving.isEmpty());
    // Builds a copy of the canvas's current map in which just the chosen leaf has the given sheet
    // id. The order of the nodes stays the same, and so does their number.
    const auto onSheet = [&](const QString& sheet) {
        std::vector<MindMapNode> nodes;
        for (const MindMapNode& n : canvas->map().nodes()) {
            if (n.id() != leaving) {
                nodes.push_back(n);
                continue;
            }
            MindMapNode::Fields f = n.fields();
            f.sheetId = sheet;
            nodes.emplace_back(std::move(f));
        }
        return canvas->map().copyWith(ModelList<MindMapNode>(std::move(nodes)));
    };
    const std::size_t count = canvas->sheetNodes().size();
    ASSERT_TRUE(canvas->nodeCentre(leaving));
    canvas->setMap(onSheet(QStringLiteral("another-sheet")), 0);
    // The node is still in the map but no longer belongs to the sheet shown, so it has to drop out
    // of both the node list and the layout.
    EXPECT_EQ(canvas->sheetNodes().size(), count - 1);
    EXPECT_FALSE(canvas->nodeCentre(leaving));
    // The leaf can be brought back from the canvas's own map because setMap kept it there under
    // the other sheet id.
    canvas->setMap(onSheet(sheetId), 0);
    EXPECT_EQ(canvas->sheetNodes().size(), count);
    EXPECT_TRUE(canvas->nodeCentre(leaving));
}

TEST_F(CanvasTest, ResizingKeepsTheAnchorWhenItStaysInsideAndRecentresWhenItFallsOut) {
    // The selected node is the anchor that resizing looks after.
    clickNode("node-b1");
    const QPointF kept = canvas->translation();
    window->resize(980, 690);
    settle();
    EXPECT_EQ(canvas->translation(), kept);

    // b1 near the right edge: a narrower window leaves it outside.
    canvas->setViewTransform(1.0, canvas->translation() + QPointF(canvas->width() - 100 - screenCentre("node-b1").x(), 0));
    settle();
    // The shift above put b1 100 pixels from the right edge. On a canvas 980 wide that is x 880,
    // which a window 400 wide no longer reaches, so the view centres on b1.
    window->resize(400, 690);
    settle();
    const QPointF b1 = screenCentre("node-b1");
    EXPECT_NEAR(b1.x(), canvas->width() / 2.0, 0.5);
    EXPECT_NEAR(b1.y(), canvas->height() / 2.0, 0.5);
}

TEST_F(CanvasTest, AnEmptySheetShowsTheHintAndLeavesTheViewAlone) {
    const MindMap empty = map->copyWith(ModelList<MindMapNode>());
    // A second canvas in the same scope. The window is its parent, but the test deletes it itself
    // at the end.
    auto* blank = new MindMapCanvas(empty, 0, scope, window.get());
    blank->resize(600, 400);
    blank->show();
    testing::drainEvents();
    blank->repaint();
    auto* hint = blank->findChild<QWidget*>("empty_sheet_hint");
    ASSERT_NE(hint, nullptr);
    EXPECT_TRUE(hint->isVisible());
    // Without nodes there is no root to centre on, so the translation stays at zero.
    EXPECT_EQ(blank->translation(), QPointF());
    EXPECT_EQ(blank->lastPaintedNodeCount(), 0);
    testing::saveScreenshot(blank, "canvas_empty_sheet");
    delete blank;
}

}  // namespace
}  // namespace idealoom

namespace idealoom {
namespace {

struct PinchCase {
    const char* name;
    // A delta d multiplies the scale by 1 + d, so 0.25 enlarges by a quarter and -0.9 leaves a
    // tenth.
    std::vector<qreal> steps;  // the platform's zoom deltas, one event each
    qreal wantScale;
};

class CanvasPinchTest : public CanvasTest, public ::testing::WithParamInterface<PinchCase> {
protected:
    // Sends a two-finger gesture event straight to the canvas. The point serves as both the local
    // and the scene position, and the value matters for the zoom type alone, which is why begin
    // and end leave it at 0.
    void gesture(Qt::NativeGestureType type, QPointF at, qreal value = 0) {
        QNativeGestureEvent event(type, QPointingDevice::primaryPointingDevice(), 2, at, at, canvas->mapToGlobal(at),
                                  value, QPointF());
        QCoreApplication::sendEvent(canvas, &event);
    }
};

TEST_P(CanvasPinchTest, PinchScalesAboutTheFingersWithinTheLimits) {
    const PinchCase& c = GetParam();
    const QPointF focal(320, 180);
    const QPointF sceneUnder = (focal - canvas->translation()) / canvas->scale();
    gesture(Qt::BeginNativeGesture, focal);
    // The steps belong to one gesture, between a single begin and a single end, so what the canvas
    // carries from step to step is tested too.
    for (qreal step : c.steps)
        gesture(Qt::ZoomNativeGesture, focal, step);
    gesture(Qt::EndNativeGesture, focal);
    EXPECT_NEAR(canvas->scale(), c.wantScale, 1e-9);
    const QPointF nowUnder = (focal - canvas->translation()) / canvas->scale();
    EXPECT_NEAR(nowUnder.x(), sceneUnder.x(), 1e-6);
    EXPECT_NEAR(nowUnder.y(), sceneUnder.y(), 1e-6);
}

// Doubles is 1.25 * 1.6 = 2. BackFromTheLimit shows that the limits apply to the scale shown and
// not to the product kept during the gesture: 1 * 10 is shown as 4, and the next step gives 10 *
// 0.25 = 2.5, whereas 4 * 0.25 would give 1.
INSTANTIATE_TEST_SUITE_P(Gestures, CanvasPinchTest,
                         ::testing::Values(PinchCase{"Doubles", {0.25, 0.6}, 2.0},
                                           PinchCase{"NeverAboveFour", {9.0, 4.0}, 4.0},
                                           PinchCase{"NeverBelowATenth", {-0.9, -0.9}, 0.1},
                                           PinchCase{"BackFromTheLimit", {9.0, -0.75}, 2.5}),
                         [](const auto& caseInfo) { return std::string(caseInfo.param.name); });

}  // namespace
}  // namespace idealoom

namespace idealoom {
namespace {

struct DensityCase {
    const char* name;
    qreal scale;
    // Device pixels for each logical pixel; 1.5 makes box edges fall between device pixels.
    qreal ratio;
};

class CanvasDensityTest : public CanvasTest, public ::testing::WithParamInterface<DensityCase> {};

// On a high-density screen every box is drawn as large as on a plain one, only sharper: beside
// and below each box the dense rendering shows what the plain one shows.
TEST_P(CanvasDensityTest, BoxesCoverTheirOwnPlaceOnADenseScreen) {
    const DensityCase& row = GetParam();
    canvas->setViewTransform(row.scale, canvas->translation());
    // Changing the scale alone would leave the root off centre, so the view is centred again to
    // have boxes to look at.
    canvas->centerOnNode(rootId);
    const auto render = [&](qreal ratio) {
        // The image has ratio times as many pixels each way. With the ratio set on it, painting
        // still uses logical coordinates, so both images show the same part of the sheet.
        QImage image(QSizeF(canvas->size() * ratio).toSize(), QImage::Format_ARGB32_Premultiplied);
        image.setDevicePixelRatio(ratio);
        image.fill(Qt::black);
        canvas->render(&image);
        return image;
    };
    const QImage plain = render(1.0);
    const QImage dense = render(row.ratio);
    // Compares one logical point in both images: at ratio 2 the point (100, 50) is read at pixel
    // (200, 100) of the dense one. The result is the sum over three channels, from 0 to 765.
    const auto differs = [&](QPointF at) {
        const QColor a = plain.pixelColor(at.toPoint());
        const QColor b = dense.pixelColor((at * row.ratio).toPoint());
        return std::abs(a.red() - b.red()) + std::abs(a.green() - b.green()) + std::abs(a.blue() - b.blue());
    };
    // The margin of 4 keeps the point 2 pixels below a box inside the images, as reading a pixel
    // outside is not valid.
    const QRect view = canvas->rect().adjusted(4, 4, -4, -4);
    int looked = 0;
    for (const MindMapNode& node : canvas->sheetNodes()) {
        const auto rect = canvas->nodeRectOnScreen(node.id());
        if (!rect || !view.contains(rect->toAlignedRect()))
            continue;
        ++looked;
        // A box drawn too large would cover this point in the dense image but not in the plain
        // one.
        const QPointF below(rect->center().x(), rect->bottom() + 2);
        const QPointF inside(rect->left() + 3, rect->center().y());
        // Close to the far corner, where a box drawn too small or cut off would leave the
        // background showing.
        const QPointF nearEnd(rect->right() - 10, rect->bottom() - 5);
        for (const QPointF& at : {below, inside, nearEnd})
            EXPECT_LT(differs(at), 30) << node.id().toStdString() << " at " << at.x() << "," << at.y();
    }
    // If no box lay wholly in view, the loop would compare nothing and pass.
    EXPECT_GT(looked, 0);
    dense.save(testing::testOutputDir("screenshots") + QStringLiteral("/canvas_dense_%1.png").arg(row.name));
}

// The scale 1.1972173631218102 is exp(0.18), where one wheel notch from 1 leads, so box sizes
// there are not whole pixels.
INSTANTIATE_TEST_SUITE_P(Screens, CanvasDensityTest,
                         ::testing::Values(DensityCase{"natural_size_at_ratio_2", 1.0, 2.0},
                                           DensityCase{"three_times_at_ratio_1_5", 3.0, 1.5},
                                           DensityCase{"one_notch_in_at_ratio_2", 1.1972173631218102, 2.0},
                                           DensityCase{"half_at_ratio_1_5", 0.5, 1.5}),
                         [](const auto& caseInfo) { return std::string(caseInfo.param.name); });

}  // namespace
}  // namespace idealoom
