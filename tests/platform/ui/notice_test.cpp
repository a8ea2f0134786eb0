/*
 * Checks the short notices at the bottom of the window: where they sit, how long they stay and
 * what their buttons do. showNotice puts one into the host's notices layer, and it leaves when its
 * time is up, when its action or close button is clicked, or when another takes its place. Tests
 * hold it in a QPointer where they expect its deletion. The page around a notice must stay
 * clickable, which pageClicks shows.
 */
#include <QLabel>
#include <QPushButton>
#include <QToolButton>
#include <exception>

#include "overlay_fixture.h"
#include "platform/async/clock_timer.h"
#include "platform/async/detached.h"
#include "platform/ui/notice.h"
#include "support/screenshot.h"

namespace idealoom::platform {
namespace {

using namespace std::chrono_literals;

class NoticeTest : public testing::OverlayFixture {};

TEST_F(NoticeTest, SitsAtTheBottomCentreForFourSecondsByDefault) {
    Notice* notice = showNotice(host, QStringLiteral("Renamed to “Plans”"));

    ASSERT_EQ(find("notice"), notice);
    EXPECT_EQ(notice->duration(), std::optional(4000ms));
    EXPECT_EQ(find<QLabel>("notice_text")->text(), QStringLiteral("Renamed to “Plans”"));
    const QRect box = notice->geometry();
    // The bottom margin is 16, so in a window 600 high the notice ends at 584.
    EXPECT_EQ(box.bottom() + 1, window->height() - 16);
    EXPECT_NEAR(box.center().x(), window->width() / 2, 1);
    EXPECT_TRUE(notice->isVisible());
    // A notice that leaves by itself needs neither button. Compare
    // WithoutDurationStaysUntilClosed, where a close button must appear.
    EXPECT_EQ(find("notice_action"), nullptr);
    EXPECT_EQ(find("notice_close"), nullptr);
    idealoom::testing::saveScreenshot(window.get(), QStringLiteral("notice"));
}

TEST_F(NoticeTest, DisappearsAfterItsDuration) {
    QPointer<Notice> notice = showNotice(host, QStringLiteral("Saved"), NoticeOptions::lasting(40ms));
    // Waits in real time for up to 3 seconds, though the notice lasts only 40 ms, so a slow
    // machine does not fail the test.
    EXPECT_TRUE(QTest::qWaitFor([&] { return notice.isNull(); }, 3000));
    EXPECT_EQ(find("notice"), nullptr);
    EXPECT_FALSE(host->isVisible()) << "an empty host must not cover the page";
}

TEST_F(NoticeTest, WithoutDurationStaysUntilClosed) {
    ManualClock clock;
    QPointer<Notice> notice = showNotice(host, QStringLiteral("Index is stale"), NoticeOptions::untilDismissed());
    // Moves the manual clock ten default durations ahead without waiting. settle() then gives a
    // wrongly started timeout the chance to act before the notice is checked.
    clock.advance(defaultNoticeDuration * 10);
    settle();
    ASSERT_FALSE(notice.isNull());
    auto* close = find<QToolButton>("notice_close");
    ASSERT_NE(close, nullptr) << "nothing else could dismiss it";
    clickOn(close);
    settle();
    EXPECT_TRUE(notice.isNull());
}

TEST_F(NoticeTest, ANewNoticeReplacesTheCurrentOne) {
    QPointer<Notice> first = showNotice(host, QStringLiteral("First"));
    Notice* second = showNotice(host, QStringLiteral("Second"));

    EXPECT_EQ(find("notice"), second);
    // The old notice may be already deleted or just hidden at this point, but after settle() it
    // must be gone.
    EXPECT_TRUE(first.isNull() || first->isHidden());
    settle();
    EXPECT_TRUE(first.isNull());
    EXPECT_EQ(host->pane(OverlayHost::Layer::notices)->findChildren<Notice*>().size(), 1);
}

TEST_F(NoticeTest, ActionRunsItsCallbackOnceAndClosesTheNotice) {
    int undone = 0;
    QPointer<Notice> notice =
        showNotice(host, QStringLiteral("Node deleted"), NoticeOptions().withAction(QStringLiteral("Undo"), [&] { ++undone; }));
    auto* action = find<QPushButton>("notice_action");
    ASSERT_NE(action, nullptr);
    EXPECT_EQ(action->text(), QStringLiteral("Undo"));

    // The point is kept because the button goes away with its notice. The second click has to hit
    // the same place, where it now reaches the page and must not run the callback again.
    const QPoint onAction = centreOf(action);
    clickAt(onAction);  // through the window's hit testing, past the host's mask
    EXPECT_EQ(undone, 1);
    EXPECT_EQ(pageClicks, 0) << "the click landed on the notice, not the page under it";

    clickAt(onAction);
    settle();
    EXPECT_EQ(undone, 1);
    EXPECT_TRUE(notice.isNull());
    EXPECT_EQ(pageClicks, 1) << "once closed, the notice no longer covers the page";
}

TEST_F(NoticeTest, ThePageAroundANoticeStaysUsable) {
    // The action has a label but an empty callback. The click lies far to the left of the centred
    // notice, so it belongs to the page.
    showNotice(host, QStringLiteral("Imported 3 maps"), NoticeOptions().withAction(QStringLiteral("Open"), {}));
    clickAt(QPoint(60, 300));
    EXPECT_EQ(pageClicks, 1);
}

TEST_F(NoticeTest, AFailingActionReachesTheUncaughtErrorHandler) {
    std::exception_ptr caught;
    // The handler stays installed beyond this test and captures a local by reference, so it is
    // reset directly after the click. The exception must arrive here and not escape through Qt's
    // event delivery.
    setUncaughtErrorHandler([&](std::exception_ptr e) { caught = e; });
    showNotice(host, QStringLiteral("Boom"),
               NoticeOptions().withAction(QStringLiteral("Retry"), [] { throw std::runtime_error("retry failed"); }));
    clickOn(find("notice_action"));
    setUncaughtErrorHandler({});
    ASSERT_TRUE(caught);
    EXPECT_THROW(std::rethrow_exception(caught), std::runtime_error);
}

TEST_F(NoticeTest, MisuseIsATypedError) {
    EXPECT_THROW(showNotice(nullptr, QStringLiteral("x")), OverlayError);
    // A duration of zero is refused; a notice that should stay is requested with untilDismissed().
    // Neither failed call may leave a notice behind.
    EXPECT_THROW(showNotice(host, QStringLiteral("x"), NoticeOptions::lasting(0ms)), OverlayError);
    EXPECT_EQ(find("notice"), nullptr);
}

TEST_F(NoticeTest, FollowsTheWindowsSize) {
    Notice* notice = showNotice(host, QStringLiteral("Layout reset"), NoticeOptions::lasting(2000ms));
    window->resize(500, 400);
    ASSERT_TRUE(QTest::qWaitFor([&] { return host->size() == QSize(500, 400); }, 2000));
    // In the 500 by 400 window the bottom edge moves to 384. The width may be at most 468, which
    // leaves 16 on either side.
    EXPECT_EQ(notice->geometry().bottom() + 1, 400 - 16);
    EXPECT_LE(notice->width(), 500 - 32);
}

}  // namespace
}  // namespace idealoom::platform
