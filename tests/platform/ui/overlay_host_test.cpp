/*
 * Exercises the overlay host on a real shown window: lookup, geometry, stacking, input, Escape
 * handling and colours. Overlays are opened through the public helpers and then found by object
 * name, while clicks and keys go in as a user's would. Confirmations and sheets are tasks, so a
 * test first closes the overlay and then waits for the answer that closing produced.
 */
#include <QLabel>

#include "overlay_fixture.h"
#include "platform/ui/bottom_sheet.h"
#include "platform/ui/modal_dialog.h"
#include "platform/ui/notice.h"
#include "support/screenshot.h"

namespace idealoom::platform {
namespace {

class OverlayHostTest : public testing::OverlayFixture {};

TEST_F(OverlayHostTest, IsFoundFromAnyWidgetOfItsWindowAndInstalledOnce) {
    EXPECT_EQ(OverlayHost::of(pageButton), host);
    EXPECT_EQ(OverlayHost::install(window.get()), host);
    EXPECT_EQ(OverlayHost::of(nullptr), nullptr);
    // This is a window of its own without a host, so the lookup must not fall back to the
    // fixture's.
    QWidget other;
    EXPECT_EQ(OverlayHost::of(&other), nullptr);
    EXPECT_THROW(OverlayHost::require(nullptr), OverlayError);
    EXPECT_THROW(OverlayHost::install(nullptr), OverlayError);
}

TEST_F(OverlayHostTest, CoversTheWindowAndFollowsItsSize) {
    EXPECT_EQ(host->geometry(), window->rect());
    window->resize(640, 480);
    // The new size may reach the host on a later turn of the event loop, so it is awaited for up
    // to 2 s before the panes are compared.
    ASSERT_TRUE(QTest::qWaitFor([&] { return host->size() == QSize(640, 480); }, 2000));
    EXPECT_EQ(host->passThroughPane()->geometry(), window->rect());
    EXPECT_EQ(host->pane(OverlayHost::Layer::modals)->size(), QSize(640, 480));
}

TEST_F(OverlayHostTest, TakesNoInputWhileEmpty) {
    EXPECT_FALSE(host->isVisible());
    // The middle of the 800 × 600 window lies on the page button, which takes all the height its
    // line edit leaves.
    clickAt(QPoint(400, 300));
    EXPECT_EQ(pageClicks, 1);
}

TEST_F(OverlayHostTest, StaysAboveWidgetsAddedLater) {
    showNotice(host, QStringLiteral("Above everything"));
    auto* late = new QLabel(QStringLiteral("late"), window.get());
    late->setGeometry(window->rect());
    late->show();
    settle();
    // childAt gives the deepest widget at the point, which may be a label inside the notice, so a
    // descendant counts as well.
    QWidget* hit = window->childAt(centreOf(find("notice")));
    ASSERT_NE(hit, nullptr);
    EXPECT_TRUE(hit == find("notice") || find("notice")->isAncestorOf(hit));
}

TEST_F(OverlayHostTest, AnimatedOverlaysStillOpenAndCloseCompletely) {
    OverlayHost::setAnimationsEnabled(true);
    // The guarded pointers turn null once the overlays are deleted, which is how the test tells a
    // complete close from a mere hide.
    QPointer<Notice> notice = showNotice(host, QStringLiteral("Saved"), NoticeOptions::lasting(std::chrono::milliseconds(30)));
    auto answer = confirm(host, QStringLiteral("Discard changes?"), QString(), QStringLiteral("Discard"), true);
    QPointer<ModalOverlay> dialog = find<ModalOverlay>("dialog_scrim");
    ASSERT_FALSE(dialog.isNull());
    // The corner lies on the scrim, outside the dialog, and a click there answers the question
    // with false.
    clickAt(QPoint(10, 10));
    EXPECT_FALSE(QCoro::waitFor(answer));
    EXPECT_TRUE(QTest::qWaitFor([&] { return dialog.isNull() && notice.isNull(); }, 5000));
    EXPECT_FALSE(host->isVisible());
    clickAt(QPoint(400, 300));
    EXPECT_EQ(pageClicks, 1);
}

TEST_F(OverlayHostTest, EscapeClosesOnlyTheTopmostOverlay) {
    auto sheet = showBottomSheet<QString>(host, new QLabel(QStringLiteral("Downloads")));
    auto answer = confirm(host, QStringLiteral("Cancel the download?"), QString(), QStringLiteral("Cancel download"));
    EXPECT_EQ(host->topBlocker(), find("dialog_scrim"));
    QTest::keyClick(QApplication::focusWidget(), Qt::Key_Escape);
    EXPECT_FALSE(QCoro::waitFor(answer));
    // Lets the closed dialog be deleted before the sheet beneath it is examined.
    settle();
    ASSERT_NE(find<ModalOverlay>("sheet_scrim"), nullptr);
    EXPECT_FALSE(find<ModalOverlay>("sheet_scrim")->isFinished());
    EXPECT_EQ(host->topBlocker(), find("sheet_scrim"));
    QTest::keyClick(QApplication::focusWidget(), Qt::Key_Escape);
    EXPECT_EQ(QCoro::waitFor(sheet), std::nullopt);
}

TEST_F(OverlayHostTest, FollowsADarkPalette) {
    QPalette dark;
    dark.setColor(QPalette::Window, QColor(0x1b, 0x1b, 0x1f));
    dark.setColor(QPalette::WindowText, QColor(0xe4, 0xe2, 0xe6));
    dark.setColor(QPalette::Base, QColor(0x12, 0x12, 0x16));
    dark.setColor(QPalette::Text, QColor(0xe4, 0xe2, 0xe6));
    dark.setColor(QPalette::Button, QColor(0x2a, 0x2a, 0x30));
    dark.setColor(QPalette::ButtonText, QColor(0xe4, 0xe2, 0xe6));
    dark.setColor(QPalette::Highlight, QColor(0xa8, 0xc8, 0xff));
    window->setPalette(dark);
    auto answer = confirm(host, QStringLiteral("Delete “Plans”?"), QStringLiteral("This action cannot be undone."),
                          QStringLiteral("Delete"), true);
    idealoom::testing::saveScreenshot(window.get(), QStringLiteral("dialog_confirm_dark"));
    // The question is dismissed and its task awaited, so that the dialog no longer covers the
    // window in the second screenshot.
    find<ModalOverlay>("dialog_scrim")->dismiss();
    QCoro::waitFor(answer);
    settle();
    Notice* notice = showNotice(host, QStringLiteral("“Plans” deleted"), NoticeOptions().withAction(QStringLiteral("Undo"), {}));
    // The notice swaps the colours round: its background is the window's text colour.
    EXPECT_EQ(notice->palette().color(QPalette::Window), dark.color(QPalette::WindowText)) << "inverse surface";
    idealoom::testing::saveScreenshot(window.get(), QStringLiteral("notice_dark"));
}

}  // namespace
}  // namespace idealoom::platform
