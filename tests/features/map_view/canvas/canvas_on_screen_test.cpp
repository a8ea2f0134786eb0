/*
 * Opens a stored map in the full map screen and checks that the hosted canvas agrees with the
 * database after loading, after an auto-align and after its undo. It also checks that Escape
 * reaches the canvas before the screen's own navigation. Stored state is read anew for each
 * comparison, and the test waits for the map after each command before comparing.
 */
#include <gtest/gtest.h>

#include <QTest>

#include "widgets/dialog_chrome_style.h"
#include "document/commands/command_stack_provider.h"
#include "platform/theme/color_scheme.h"
#include "features/map_view/canvas/canvas_fixture.h"
#include "features/map_view/map_view_screen.h"
#include "features/map_view/screen/map_screen_fixture.h"

namespace idealoom {
namespace {

// The canvas as the map screen hosts it, over the program's own state.
class CanvasOnScreenTest : public testing::MapScreenTest {
protected:
    // Reads from the database each time, so the comparison does not depend on the canvas's own
    // copy.
    MindMap stored() { return testing::awaitTask(loadMindMap(*db, mapId)); }

    void clickNode(MindMapCanvas* canvas, const QString& id) {
        QTest::mouseClick(canvas, Qt::LeftButton, Qt::NoModifier, canvas->nodeRectOnScreen(id)->center().toPoint());
        settle();
    }
};

TEST_F(CanvasOnScreenTest, EscapeGoesToTheCanvasFirstAndAutoAlignShowsWhatItStored) {
    MapViewScreen* page = open(mapId);
    MindMapCanvas* canvas = page->canvas();
    ASSERT_NE(canvas, nullptr);
    testing::expectCanvasShowsStoredSheet(*canvas, stored(), sheetId, rootId);
    // Below the app bar the boxes are painted where the canvas says they are.
    const QRectF root = *canvas->nodeRectOnScreen(rootId);
    const QImage shot = window->grab().toImage();
    const QPoint inside = canvas->mapTo(window.get(), QPointF(root.left() + 5, root.center().y()).toPoint());
    // The grabbed image is in device pixels: at a ratio of 2 the window point (100, 60) is read at
    // (200, 120).
    const QColor fill = shot.pixelColor(inside * shot.devicePixelRatio());
    const QColor primary = chromeScheme(canvas).primary;
    // Sums the differences of the three channels, so 3 + 4 + 4 = 11 still passes and 12 does not.
    EXPECT_LT(std::abs(fill.red() - primary.red()) + std::abs(fill.green() - primary.green()) +
                  std::abs(fill.blue() - primary.blue()),
              12)
        << fill.name().toStdString() << " instead of " << primary.name().toStdString();

    clickNode(canvas, "node-a");
    ASSERT_EQ(canvas->selectedNodeId(), std::optional<QString>("node-a"));
    // Focus has to be on the canvas for Escape to be offered to it first.
    canvas->setFocus();
    QTest::keyClick(canvas, Qt::Key_Escape);
    settle();
    EXPECT_EQ(canvas->selectedNodeId(), std::nullopt);
    EXPECT_EQ(navigator->current(), page) << "a used-up back request does not leave";

    click("btn_auto_align");
    waitForMap(mapId);
    ASSERT_EQ(page->canvas(), canvas) << "a reload keeps the canvas";
    EXPECT_EQ(commandStackProvider(mapId).undoDescription(), "Auto-align layout");
    testing::expectCanvasShowsStoredSheet(*canvas, stored(), sheetId, rootId);
    testing::saveScreenshot(window.get(), "canvas_on_screen_auto_aligned");

    QTest::keyClick(canvas, Qt::Key_Z, Qt::ControlModifier);
    waitForMap(mapId);
    // The auto-align was the only command pushed, so one undo must empty the history.
    EXPECT_FALSE(commandStackProvider(mapId).canUndo());
    testing::expectCanvasShowsStoredSheet(*canvas, stored(), sheetId, rootId);
}

}  // namespace
}  // namespace idealoom
