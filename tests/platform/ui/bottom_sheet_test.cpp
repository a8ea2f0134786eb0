/*
 * Drives bottom sheets the way a user would and checks what each one answers. A test opens a sheet
 * over the fixture's host and keeps the task it gets back, then finds the scrim, panel, handle and
 * choices by object name and clicks, drags or types. It ends by awaiting the task, which yields
 * the chosen text, or nullopt when the sheet was dismissed or its window went away. Geometry
 * checks assume the fixture's 800 by 600 window, so a share of the height turns directly into
 * pixels.
 */
#include <QApplication>
#include <QImage>
#include <ostream>
#include <QLabel>
#include <QPushButton>
#include <qcoro/qcorotask.h>

#include "overlay_fixture.h"
#include "platform/ui/bottom_sheet.h"
#include "support/screenshot.h"

namespace idealoom::platform {
namespace {

// Three choices; each closes the sheet with its own label.
QWidget* choiceContent(int extraHeight = 0) {
    // Built without a parent; the caller passes it straight to showBottomSheet. A positive
    // extraHeight adds an empty filler, which makes the content ask for more height than the
    // window has.
    auto* content = new QWidget;
    auto* column = new QVBoxLayout(content);
    column->setContentsMargins(0, 0, 0, 0);
    column->addWidget(new QLabel(QStringLiteral("Index details"), content));
    for (const char* label : {"Rebuild", "Pause", "Cancel indexing"}) {
        auto* choice = new QPushButton(QString::fromLatin1(label), content);
        // Only the first word goes into the object name, in lower case: "Cancel indexing" becomes
        // choice_cancel. The tests look the buttons up by these names.
        choice->setObjectName(QStringLiteral("choice_") + QString::fromLatin1(label).section(' ', 0, 0).toLower());
        // The button is also the context object, so the connection ends with it. Its text is read
        // at the click and becomes the sheet's result.
        QObject::connect(choice, &QPushButton::clicked, choice,
                         [choice] { ModalOverlay::closeEnclosing(choice, choice->text()); });
        column->addWidget(choice);
    }
    if (extraHeight > 0) {
        auto* filler = new QWidget(content);
        filler->setMinimumHeight(extraHeight);
        column->addWidget(filler);
    }
    return content;
}

class BottomSheetTest : public testing::OverlayFixture {
protected:
    // Looks the scrim up afresh at each call, so it gives null once the sheet has been removed
    // instead of a stale pointer.
    ModalOverlay* scrim() const { return find<ModalOverlay>("sheet_scrim"); }
};

// The click closes the sheet with the button's text, and waitFor runs the event loop until the
// task delivers it. The scrim is checked after settle() because its removal may come later than
// the result.
TEST_F(BottomSheetTest, ReturnsTheChoiceOfItsContent) {
    auto outcome = showBottomSheet<QString>(host, choiceContent());
    idealoom::testing::saveScreenshot(window.get(), QStringLiteral("bottom_sheet"));
    clickOn(find("choice_pause"));
    EXPECT_EQ(QCoro::waitFor(outcome), std::optional(QStringLiteral("Pause")));
    settle();
    EXPECT_EQ(scrim(), nullptr);
}

TEST_F(BottomSheetTest, RestsOnTheBottomEdgeAtMostThreeQuartersHigh) {
    auto outcome = showBottomSheet<QString>(host, choiceContent(2000));
    // The content wants over 2000 pixels, so the cap applies: three quarters of 600 is 450. At 640
    // wide in an 800 window the sheet covers columns 80 to 719, whose integer centre is 399, hence
    // the tolerance of 1. QRect::bottom() is the last row inside the rectangle, so 1 is added to
    // compare it with a height.
    const QRect tall = find("bottom_sheet")->geometry();
    EXPECT_EQ(tall.bottom() + 1, window->height());
    EXPECT_EQ(tall.height(), 450);
    EXPECT_EQ(tall.width(), 640);
    EXPECT_NEAR(tall.center().x(), 400, 1);
    // The first sheet is dismissed and its task awaited before the second opens, because both are
    // found under the same object names.
    scrim()->dismiss();
    QCoro::waitFor(outcome);

    auto shortOne = showBottomSheet<QString>(host, choiceContent());
    const QRect small = find("bottom_sheet")->geometry();
    EXPECT_LT(small.height(), 450) << "a short sheet is as tall as its content";
    EXPECT_EQ(small.bottom() + 1, window->height());
    scrim()->dismiss();
    QCoro::waitFor(shortOne);
}

enum class Dismissal { scrimClick, escape, dragDown };

// One way of trying to leave the sheet, paired with whether the options allow it. The name serves
// as test suffix and as printed value.
struct SheetDismissCase {
    const char* name;
    Dismissal how;
    bool dismissible;
};

// GoogleTest finds this by argument-dependent lookup and prints the case name in its messages
// instead of the raw bytes of the struct.
void PrintTo(const SheetDismissCase& c, std::ostream* os) { *os << c.name; }

// The leading :: reaches GoogleTest's namespace, since a plain testing:: in this scope names the
// project's own, where OverlayFixture lives.
class SheetDismissalTest : public BottomSheetTest, public ::testing::WithParamInterface<SheetDismissCase> {};

TEST_P(SheetDismissalTest, EndsWithNoneOnlyWhenDismissible) {
    const SheetDismissCase c = GetParam();
    SheetOptions options;
    options.dismissible = c.dismissible;
    auto outcome = showBottomSheet<QString>(host, choiceContent(), options);
    QWidget* handle = find("sheet_drag_handle");
    ASSERT_NE(handle, nullptr);
    // Taken before any input, so that the forbidden cases can prove that the sheet is back at
    // exactly this place.
    const QRect resting = find("bottom_sheet")->geometry();

    switch (c.how) {
    case Dismissal::scrimClick:
        // A sheet is at most 450 high in the 600 window, so its top is at row 150 or lower and row
        // 40 always hits the scrim.
        clickAt(QPoint(400, 40));
        break;
    case Dismissal::escape:
        QTest::keyClick(QApplication::focusWidget(), Qt::Key_Escape);
        break;
    // Pulls the handle down by half the sheet's own height, far enough to count as a dismissal
    // whatever height the content gives. Compare the 20 pixel drag in AShortDragSnapsBack.
    case Dismissal::dragDown: {
        const QPoint start = handle->rect().center();
        QTest::mousePress(handle, Qt::LeftButton, {}, start);
        QTest::mouseMove(handle, start + QPoint(0, resting.height() / 2));
        QTest::mouseRelease(handle, Qt::LeftButton, {}, start + QPoint(0, resting.height() / 2));
        break;
    }
    }
    settle();

    // A click on the scrim must not reach the page in either mode, whether or not it closes the
    // sheet.
    EXPECT_EQ(pageClicks, 0);
    if (c.dismissible) {
        EXPECT_EQ(QCoro::waitFor(outcome), std::nullopt);
        // What follows needs a sheet that is still open, so the dismissible cases stop here.
        return;
    }
    ASSERT_NE(scrim(), nullptr);
    EXPECT_FALSE(scrim()->isFinished());
    EXPECT_EQ(find("bottom_sheet")->geometry(), resting) << "a sheet that must stay does not move";
    // A sheet that cannot be dismissed can still be closed by its content. This also completes the
    // task, which would otherwise stay pending.
    clickOn(find("choice_rebuild"));
    EXPECT_EQ(QCoro::waitFor(outcome), std::optional(QStringLiteral("Rebuild")));
}

// The lambda turns each case name into the test's suffix, so names must be unique and hold only
// letters and digits.
INSTANTIATE_TEST_SUITE_P(Cases, SheetDismissalTest,
                         ::testing::Values(SheetDismissCase{"ScrimDismissible", Dismissal::scrimClick, true},
                                           SheetDismissCase{"ScrimForbidden", Dismissal::scrimClick, false},
                                           SheetDismissCase{"EscapeDismissible", Dismissal::escape, true},
                                           SheetDismissCase{"EscapeForbidden", Dismissal::escape, false},
                                           SheetDismissCase{"DragDismissible", Dismissal::dragDown, true},
                                           SheetDismissCase{"DragForbidden", Dismissal::dragDown, false}),
                         [](const auto& info) { return std::string(info.param.name); });

// A drag has two phases: while the button is held the sheet moves along with the pointer, and the
// release decides. After 20 pixels it returns to its resting place at once, as the geometry is
// read without waiting.
TEST_F(BottomSheetTest, AShortDragSnapsBack) {
    auto outcome = showBottomSheet<QString>(host, choiceContent());
    QWidget* handle = find("sheet_drag_handle");
    const QRect resting = find("bottom_sheet")->geometry();
    const QPoint start = handle->rect().center();
    QTest::mousePress(handle, Qt::LeftButton, {}, start);
    QTest::mouseMove(handle, start + QPoint(0, 20));
    EXPECT_EQ(find("bottom_sheet")->y(), resting.y() + 20) << "the sheet follows the pointer";
    QTest::mouseRelease(handle, Qt::LeftButton, {}, start + QPoint(0, 20));
    EXPECT_EQ(find("bottom_sheet")->geometry(), resting);
    EXPECT_FALSE(scrim()->isFinished());
    scrim()->dismiss();
    QCoro::waitFor(outcome);
}

// Drags the handle by `dy` through the window, as a pointer would: the press's grab follows the
// handle while the sheet moves under it.
void dragHandle(QWidget* window, QWidget* handle, int dy) {
    // The start is fixed in window coordinates. A position local to the handle would shift as the
    // sheet moves and distort the distance.
    const QPoint start = handle->mapTo(window, handle->rect().center());
    QWindow* surface = window->windowHandle();
    QTest::mousePress(surface, Qt::LeftButton, {}, start);
    // Four moves let the sheet follow step by step. For dy = -60 they lie at -15, -30, -45 and
    // -60, so the last one is already at the release point.
    for (int step = 1; step <= 4; ++step)
        QTest::mouseMove(surface, start + QPoint(0, dy * step / 4));
    QTest::mouseRelease(surface, Qt::LeftButton, {}, start + QPoint(0, dy));
}

TEST_F(BottomSheetTest, TheHandleIsABarWithRoomAboveAndBelow) {
    auto outcome = showBottomSheet<QString>(host, choiceContent());
    QWidget* handle = find("sheet_drag_handle");
    // Rows 0 to 7 are room, 8 to 11 the bar and 12 to 19 room again. That is why row 10 must have
    // the bar's colour while rows 6 and 13 must not.
    EXPECT_EQ(handle->height(), 8 + 4 + 8);
    const QImage image = handle->grab().toImage();
    const QRgb bar = handle->palette().color(QPalette::Mid).rgba();
    const int centre = handle->width() / 2;
    EXPECT_EQ(image.pixel(centre, 10), bar);
    // Half of 36 is 18, so 17 left of the centre is still on the bar and 19 is just past its end.
    EXPECT_EQ(image.pixel(centre - 17, 10), bar) << "36 wide";
    EXPECT_NE(image.pixel(centre - 19, 10), bar);
    EXPECT_NE(image.pixel(centre, 6), bar) << "8 above";
    EXPECT_NE(image.pixel(centre, 13), bar) << "8 below";
    scrim()->dismiss();
    QCoro::waitFor(outcome);
}

// A sized sheet rests at its share of the window whatever its content wants, and its handle
// resizes it between the two limits; pulled below the lower one it goes.
TEST_F(BottomSheetTest, ASizedSheetIsDraggedBetweenItsLimits) {
    SheetOptions options;
    // In the 600 window the shares come to 372 at first (0.62), 180 at least (0.3) and 540 at most
    // (0.9).
    options.sizes = SheetSizes{.initialShare = 0.62, .minimumShare = 0.3, .maximumShare = 0.9};
    auto outcome = showBottomSheet<QString>(host, choiceContent(), options);
    QWidget* sheet = find("bottom_sheet");
    QWidget* handle = find("sheet_drag_handle");
    // The scrim object is the BottomSheet itself, while "bottom_sheet" names the panel on it.
    auto* overlay = find<BottomSheet>("sheet_scrim");
    EXPECT_EQ(sheet->height(), 372);
    EXPECT_EQ(sheet->geometry().bottom() + 1, window->height());

    // Each drag starts from the height the last one left: 372 + 60 = 432, then 432 + 400 is cut to
    // 540, and 540 - 360 lands exactly on 180. Changing one distance therefore changes the steps
    // after it.
    dragHandle(window.get(), handle, -60);
    EXPECT_EQ(sheet->height(), 432) << "the sheet follows the handle up";
    dragHandle(window.get(), handle, -400);
    EXPECT_EQ(sheet->height(), 540) << "at most 0.9";
    EXPECT_NEAR(*overlay->heightShare(), 0.9, 1e-9);
    dragHandle(window.get(), handle, 360);
    settle();
    EXPECT_FALSE(overlay->isFinished()) << "a pull that ends at the lower limit keeps the sheet";
    EXPECT_EQ(sheet->height(), 180) << "at least 0.3";
    EXPECT_EQ(sheet->geometry().bottom() + 1, window->height());

    // From 180 this would leave 60 pixels, a share of 0.1 against the minimum of 0.3.
    dragHandle(window.get(), handle, 120);
    EXPECT_EQ(QCoro::waitFor(outcome), std::nullopt) << "pulled well below the lower limit it closes";
}

TEST_F(BottomSheetTest, TheWindowClosingAnswersNone) {
    auto outcome = showBottomSheet<QString>(host, choiceContent());
    // Destroys the window with the sheet still open, so no widget found through it may be used
    // after this. The task must still complete instead of leaving its caller waiting.
    window.reset();
    EXPECT_EQ(QCoro::waitFor(outcome), std::nullopt);
}

}  // namespace
}  // namespace idealoom::platform
