#include <QLabel>

#include "overlay_fixture.h"
#include "platform/ui/notice.h"

namespace idealoom::platform {
namespace {

class OverlayHostTest : public testing::OverlayFixture {};

TEST_F(OverlayHostTest, IsFoundFromAnyWidgetOfItsWindowAndInstalledOnce) {
    EXPECT_EQ(OverlayHost::of(pageButton), host);
    EXPECT_EQ(OverlayHost::install(window.get()), host);
    EXPECT_EQ(OverlayHost::of(nullptr), nullptr);
    QWidget other;
    EXPECT_EQ(OverlayHost::of(&other), nullptr);
    EXPECT_THROW(OverlayHost::require(nullptr), OverlayError);
}

TEST_F(OverlayHostTest, CoversTheWindowAndFollowsItsSize) {
    EXPECT_EQ(host->geometry(), window->rect());
    window->resize(640, 480);
    ASSERT_TRUE(QTest::qWaitFor([&] { return host->size() == QSize(640, 480); }, 2000));
    EXPECT_EQ(host->passThroughPane()->geometry(), window->rect());
    EXPECT_EQ(host->pane(OverlayHost::Layer::modals)->size(), QSize(640, 480));
}

TEST_F(OverlayHostTest, TakesNoInputWhileEmpty) {
    EXPECT_FALSE(host->isVisible());
    clickAt(QPoint(400, 300));
    EXPECT_EQ(pageClicks, 1);
}

TEST_F(OverlayHostTest, StaysAboveWidgetsAddedLater) {
    showNotice(host, QStringLiteral("Above everything"));
    auto* late = new QLabel(QStringLiteral("late"), window.get());
    late->setGeometry(window->rect());
    late->show();
    settle();
    QWidget* hit = window->childAt(centreOf(find("notice")));
    ASSERT_NE(hit, nullptr);
    EXPECT_TRUE(hit == find("notice") || find("notice")->isAncestorOf(hit));
}

}  // namespace
}  // namespace idealoom::platform
