/*
 * Clicks the Display tab's theme and text size buttons on an open settings page and checks that
 * the choices reach their providers at once, while the settings file may follow later. It also
 * saves a scale that fits no button.
 */
#include "features/settings/display_settings_tab.h"

#include <gtest/gtest.h>

#include <QPushButton>

#include "features/settings/display_settings.h"
#include "features/settings/settings_fixture.h"

namespace idealoom {
namespace {

using testing::waitUntil;

// The Display tab, on the page over a fake Ollama.
class DisplaySettingsTabTest : public testing::SettingsOverOllamaFixture {};

TEST_F(DisplaySettingsTabTest, TheDisplayTabAppliesAtOnce) {
    open();
    screen->showTab(SettingsScreen::displayTab);
    QApplication::processEvents();
    QTest::mouseClick(find<QPushButton>(QStringLiteral("theme-dark")), Qt::LeftButton);
    QTest::mouseClick(find<QPushButton>(QStringLiteral("text-size-large")), Qt::LeftButton);
    EXPECT_EQ(themeModeProvider.in(scope).value(), ThemeMode::dark);
    EXPECT_EQ(uiTextScaleProvider.in(scope).value(), 1.15);
    EXPECT_TRUE(find<QPushButton>(QStringLiteral("theme-dark"))->isChecked());
    // A stored factor outside the table selects no segment.
    testing::awaitTask(uiTextScaleProvider.in(scope).save(2.0));
    QApplication::processEvents();
    // text-size-large was checked by the click above, so it has to be released when 2.0 arrives.
    for (const char* key : {"text-size-small", "text-size-normal", "text-size-large", "text-size-xl"})
        EXPECT_FALSE(find<QPushButton>(QString::fromLatin1(key))->isChecked()) << key;
    // The click does not wait for the write, so the file is polled.
    ASSERT_TRUE(waitUntil([] { return storedSettingsFile().value("theme_mode").toString() == "dark"; }));
}

}  // namespace
}  // namespace idealoom
