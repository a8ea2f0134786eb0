#include <gtest/gtest.h>

#include <QApplication>
#include <QLabel>
#include <QStackedWidget>

#include "app.h"
#include "app_entry.h"
#include "platform/theme/desktop_appearance.h"
#include "platform/theme/theme_controller.h"
#include "platform/ui/navigator.h"
#include "platform/ui/notice.h"
#include "platform/ui/overlay_host.h"
#include "support/screenshot.h"

namespace idealoom {
namespace {

class FixedDesktop : public platform::DesktopAppearance {
public:
    std::optional<platform::Brightness> preferredBrightness() const override { return platform::Brightness::dark; }
    double textScaleFactor() const override { return 1.0; }
};

TEST(AppRoot, ShowsTheHomePageThemedInLightAndDark) {
    platform::ThemeController::setAnimationsEnabled(false);
    auto* theme = new platform::ThemeController(std::make_unique<FixedDesktop>());
    App app(theme);
    theme->setParent(&app);
    app.resize(1280, 720);
    app.show();
    ASSERT_NE(app.findChild<QWidget*>("encryption_gate"), nullptr);

    theme->setMode(platform::ThemeMode::light);
    const QColor light = QApplication::palette().color(QPalette::Window);
    testing::saveScreenshot(&app, "app_root_light");
    theme->setMode(platform::ThemeMode::system);  // the desktop prefers dark
    const QColor dark = QApplication::palette().color(QPalette::Window);
    testing::saveScreenshot(&app, "app_root_dark");
    platform::OverlayHost::setAnimationsEnabled(false);
    platform::showNotice(app.overlays(), "Welcome to Idealoom");
    testing::saveScreenshot(&app, "app_root_dark_notice");
    EXPECT_EQ(app.navigator()->depth(), 1);
    EXPECT_GT(light.lightnessF(), 0.8);
    EXPECT_LT(dark.lightnessF(), 0.2);
}

TEST(AppRoot, WindowTitleCarriesTheFullVersion) {
    EXPECT_TRUE(windowTitle().startsWith("Idealoom 0.1.0+"));
}

}  // namespace
}  // namespace idealoom
