/*
 * Checks how the theme and text scale notifiers load from the settings file, apply a save before
 * it is written, and hold a saved value against later loads. Tests mostly write the file as JSON,
 * then call load or save on a fresh notifier. Access to the file depends on the active master key,
 * which is shared state: the fixture sets it before each test.
 */
#include <gtest/gtest.h>

#include <QJsonObject>

#include "core/crypto/active_master_key.h"
#include "core/crypto/crypto_fixture.h"
#include "core/crypto/master_key.h"
#include "core/storage/app_settings_file.h"
#include "features/settings/display_settings.h"
#include "support/async_helpers.h"

namespace idealoom {
namespace {

class DisplaySettingsTest : public testing::CryptoFixture {
protected:
    void SetUp() override {
        CryptoFixture::SetUp();
        std::array<unsigned char, 32> bytes;
        bytes.fill(7);
        ActiveMasterKey::set(MasterKey::fromBytes(bytes));
    }
    void store(const QJsonObject& settings) {
        ASSERT_FALSE(testing::waitForOutcome(AppSettingsFile::write(settings)).error.has_value());
    }
    // Needs a readable file, as the outcome's value is taken directly.
    QJsonObject stored() { return *testing::waitForOutcome(AppSettingsFile::read()).value; }
    template <typename N>
    void load(N& notifier) {
        // A locked file passes here too: load then reports no error and leaves the default in
        // place.
        ASSERT_FALSE(testing::waitForOutcome(notifier.load()).error.has_value());
    }
};

struct ThemeCase {
    const char* name;
    QJsonValue stored;
    ThemeMode expected;
    // Whether the load counted as an answer. An unknown string such as "Dark" does and gives
    // system; a number does not, and system is then just the default.
    bool settled;
};

class ThemeModeLoadTest : public DisplaySettingsTest, public ::testing::WithParamInterface<ThemeCase> {};

TEST_P(ThemeModeLoadTest, ReadsTheStoredMode) {
    store({{"theme_mode", GetParam().stored}});
    ThemeModeNotifier notifier;
    load(notifier);
    EXPECT_EQ(notifier.value(), GetParam().expected);
    EXPECT_EQ(notifier.isSettled(), GetParam().settled);
}

INSTANTIATE_TEST_SUITE_P(Cases, ThemeModeLoadTest,
                         ::testing::Values(ThemeCase{"dark", "dark", ThemeMode::dark, true},
                                           ThemeCase{"light", "light", ThemeMode::light, true},
                                           ThemeCase{"otherCaseIsSystem", "Dark", ThemeMode::system, true},
                                           ThemeCase{"notAStringIsIgnored", 2, ThemeMode::system, false}),
                         [](const auto& caseInfo) { return std::string(caseInfo.param.name); });

TEST_F(DisplaySettingsTest, TextScaleTakesAnyNumberAndIgnoresStrings) {
    store({{"ui_text_scale", 2}});
    UiSettingsNotifier integer;
    load(integer);
    EXPECT_DOUBLE_EQ(integer.value(), 2.0);

    // A number in quotes is not parsed: the scale stays at 1.0 and unsettled.
    store({{"ui_text_scale", "1.15"}});
    UiSettingsNotifier text;
    load(text);
    EXPECT_DOUBLE_EQ(text.value(), 1.0);
    EXPECT_FALSE(text.isSettled());
}

TEST_F(DisplaySettingsTest, SaveAppliesAtOnceAndLaterLoadsChangeNothing) {
    store({{"ai_model", "qwen2.5:7b"}});
    ThemeModeNotifier theme;
    UiSettingsNotifier scale;
    auto themeSave = theme.save(ThemeMode::dark);
    EXPECT_EQ(theme.value(), ThemeMode::dark);  // before the file is written
    auto scaleSave = scale.save(1.3);
    // Both saves are under way together, and neither may lose the other's key or the ai_model
    // already stored.
    testing::waitForOutcome(std::move(themeSave));
    testing::waitForOutcome(std::move(scaleSave));
    const QJsonObject settings = stored();
    EXPECT_EQ(settings.value("theme_mode").toString(), "dark");
    EXPECT_DOUBLE_EQ(settings.value("ui_text_scale").toDouble(), 1.3);
    EXPECT_EQ(settings.value("ai_model").toString(), "qwen2.5:7b");

    store({{"theme_mode", "light"}, {"ui_text_scale", 0.85}});
    load(theme);
    load(scale);
    EXPECT_EQ(theme.value(), ThemeMode::dark);
    EXPECT_DOUBLE_EQ(scale.value(), 1.3);
}

TEST_F(DisplaySettingsTest, LockedFileLeavesTheDefaultsUntilALaterLoad) {
    store({{"theme_mode", "dark"}});
    ActiveMasterKey::clear();
    ThemeModeNotifier theme;
    load(theme);
    EXPECT_EQ(theme.value(), ThemeMode::system);
    std::array<unsigned char, 32> bytes;
    bytes.fill(7);
    // The same bytes as in SetUp, since another key could not open the file. The first load
    // settled nothing, so this one still takes effect.
    ActiveMasterKey::set(MasterKey::fromBytes(bytes));
    load(theme);
    EXPECT_EQ(theme.value(), ThemeMode::dark);
}

}  // namespace
}  // namespace idealoom
