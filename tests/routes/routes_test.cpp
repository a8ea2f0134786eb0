/*
 * Checks that opening a map screen goes through the factory registered in the shared routes table.
 * Without a factory nothing is pushed; with one, the widget it returns becomes the navigator's
 * current screen.
 */
#include <gtest/gtest.h>

#include <QLabel>
#include <QStackedWidget>

#include "platform/ui/navigator.h"
#include "routes/routes.h"

namespace idealoom {
namespace {

class RoutesTest : public ::testing::Test {
protected:
    // The table is shared by the whole process, so it is emptied on both sides of a test; the
    // factory below also captures a local variable that must not be used afterwards.
    void SetUp() override { routes() = {}; }
    void TearDown() override { routes() = {}; }

    QStackedWidget stack;
    platform::Navigator* navigator = new platform::Navigator(&stack);
};

TEST_F(RoutesTest, WithoutAMapScreenNothingIsPushed) {
    EXPECT_FALSE(openMapScreen(*navigator, "m1", "Plans"));
    EXPECT_EQ(navigator->depth(), 0);
}

TEST_F(RoutesTest, TheRegisteredMapScreenIsMadeForTheMapAndPushed) {
    QString askedId;
    routes().mapScreen = [&](const QString& mapId, const QString& title) -> QWidget* {
        askedId = mapId;
        return new QLabel(title);
    };
    ASSERT_TRUE(openMapScreen(*navigator, "m1", "Plans"));
    EXPECT_EQ(askedId, "m1");
    ASSERT_EQ(navigator->depth(), 1);
    auto* shown = qobject_cast<QLabel*>(navigator->current());
    ASSERT_NE(shown, nullptr);
    EXPECT_EQ(shown->text(), "Plans");
}

}  // namespace
}  // namespace idealoom
