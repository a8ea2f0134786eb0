/*
 * Builds the root widget on a controlled theme and reads back what it sets up: the application
 * palette in light and dark, the navigator's depth, the route table and the window title. A table
 * of install sources checks the update channel line separately, with no widget involved. The
 * palette, the routes and the global state scope are shared by the whole process, so the routes
 * test clears the routes before and after itself.
 */
#include <gtest/gtest.h>

#include <QApplication>
#include <QLabel>
#include <QStackedWidget>

#include "app.h"
#include "app_entry.h"
#include "app_routes.h"
#include "features/map_view/map_view_screen.h"
#include "features/update/install_source.h"
#include "platform/state/state_scope.h"
#include "platform/theme/desktop_appearance.h"
#include "platform/theme/theme_controller.h"
#include "platform/ui/navigator.h"
#include "platform/ui/notice.h"
#include "platform/ui/overlay_host.h"
#include "routes/routes.h"
#include "support/screenshot.h"

namespace idealoom {
namespace {

class FixedDesktop : public platform::DesktopAppearance {
public:
    std::optional<platform::Brightness> preferredBrightness() const override { return platform::Brightness::dark; }
    double textScaleFactor() const override { return 1.0; }
};

TEST(AppRoot, ShowsTheHomePageThemedInLightAndDark) {
    // The palette is read straight after each setMode, so a colour change must be complete at once
    // and not fade in.
    platform::ThemeController::setAnimationsEnabled(false);
    auto* theme = new platform::ThemeController(std::make_unique<FixedDesktop>());
    App app(theme);
    // App takes the theme in its constructor, so the theme has to exist first; parenting it
    // afterwards makes app delete it.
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

struct ChannelLineCase {
    const char* name;
    InstallSource source;
    QString line;
};

class ChannelLine : public ::testing::TestWithParam<ChannelLineCase> {};

TEST_P(ChannelLine, NamesWhoUpdatesTheCopy) { EXPECT_EQ(installChannelLine(GetParam().source), GetParam().line); }

// A label adds the "managed by" suffix, except for "cdn", which stays bare even when labelled
// "Direct download". The label of two spaces counts as missing, so the id "corp" takes its place.
INSTANTIATE_TEST_SUITE_P(
    Sources, ChannelLine,
    ::testing::Values(ChannelLineCase{"directDownloadOwnsItsUpdates", {"cdn", std::nullopt, std::nullopt}, "channel  : cdn"},
                      ChannelLineCase{"directDownloadNamedByAStamp", {"cdn", "Direct download", std::nullopt},
                                      "channel  : cdn"},
                      ChannelLineCase{"storeNamesItsLabel", {"snap", "Snap Store", std::nullopt},
                                      "channel  : snap (updates managed by Snap Store)"},
                      ChannelLineCase{"blankNameFallsBackToTheId", {"corp", "  ", std::nullopt},
                                      "channel  : corp (updates managed by corp)"}),
    [](const auto& caseInfo) { return std::string(caseInfo.param.name); });

TEST(AppRoot, FillsTheRoutesWithTheProgramsScreens) {
    // Emptied first, so that a filled mapScreen can only come from the App built below.
    routes() = {};
    auto* theme = new platform::ThemeController(std::make_unique<FixedDesktop>());
    App app(theme);
    theme->setParent(&app);
    ASSERT_TRUE(routes().mapScreen);
    std::unique_ptr<QWidget> screen(routes().mapScreen("map-1", "Plans"));
    auto* map = qobject_cast<MapViewScreen*>(screen.get());
    ASSERT_NE(map, nullptr);
    EXPECT_EQ(map->mapId(), "map-1");
    // The screen goes before the state scope is reset, while the state it was built on still
    // exists.
    screen.reset();
    platform::StateScope::global().reset();
    routes() = {};
}

TEST(AppRoot, WindowTitleCarriesTheFullVersion) {
    // Only the beginning is compared, so what follows the plus sign may differ between builds.
    EXPECT_TRUE(windowTitle().startsWith("Idealoom 0.1.0+"));
}

}  // namespace
}  // namespace idealoom
