/*
 * Checks the colour scheme derived from the seed colour, in light and dark: that it is repeatable
 * and complete, that text stands out from what lies under it, and that surfaces, hues and blending
 * behave as the theme expects. Roles are handled as pointers to members, so one loop or one
 * parameterized test can cover many of them. Lightness and hue are measured instead of comparing
 * fixed colour values, which leaves room for small rounding differences.
 */
#include "platform/theme/color_scheme.h"

#include "platform/theme/hct.h"

#include <gtest/gtest.h>
#include <cmath>
#include <string>
#include <tuple>

namespace idealoom::platform {
namespace {

ColorScheme seededScheme(Brightness b) {
    return ColorScheme::fromSeed(QColor::fromRgba(idealoomSeedColor), b);
}

std::string brightnessName(Brightness b) { return b == Brightness::light ? "light" : "dark"; }

TEST(ColorScheme, SameSeedGivesTheSameSchemeAndTheBrightnessesDiffer) {
    for (Brightness b : {Brightness::light, Brightness::dark}) EXPECT_EQ(seededScheme(b), seededScheme(b));
    EXPECT_FALSE(seededScheme(Brightness::light) == seededScheme(Brightness::dark));
    EXPECT_EQ(seededScheme(Brightness::dark).brightness, Brightness::dark);
}

TEST(ColorScheme, EveryRoleIsSetAndOpaque) {
    // Fixes the size of the role list, so adding or removing a role must be matched here. The loop
    // below sees only roles on that list.
    EXPECT_EQ(ColorScheme::roles().size(), 31);
    for (Brightness b : {Brightness::light, Brightness::dark}) {
        const ColorScheme s = seededScheme(b);
        for (const auto& [name, role] : ColorScheme::roles()) {
            EXPECT_TRUE((s.*role).isValid()) << name;
            EXPECT_EQ((s.*role).alpha(), 255) << name;
        }
    }
}

// One foreground role, the role it is drawn on and the lowest contrast ratio allowed between them.
// The name becomes part of the test's name, so it must be unique and free of spaces.
struct ContrastPair {
    const char* name;
    ColorScheme::Role on;
    ColorScheme::Role under;
    double minimum;
};

class SchemeContrast : public ::testing::TestWithParam<std::tuple<Brightness, ContrastPair>> {};

TEST_P(SchemeContrast, TextOnItsRoleIsReadable) {
    const auto& [brightness, pair] = GetParam();
    const ColorScheme s = seededScheme(brightness);
    // The bounds differ by use: 7.0 for the main text on its surfaces, 4.5 for other text and
    // accents, 3.0 for the outline. On failure the two actual colours are printed.
    EXPECT_GE(contrastRatio(s.*pair.on, s.*pair.under), pair.minimum)
        << (s.*pair.on).name().toStdString() << " on " << (s.*pair.under).name().toStdString();
}

INSTANTIATE_TEST_SUITE_P(
    Roles, SchemeContrast,
    ::testing::Combine(
        ::testing::Values(Brightness::light, Brightness::dark),
        ::testing::Values(
            ContrastPair{"onPrimary", &ColorScheme::onPrimary, &ColorScheme::primary, 4.5},
            ContrastPair{"onPrimaryContainer", &ColorScheme::onPrimaryContainer, &ColorScheme::primaryContainer, 4.5},
            ContrastPair{"onSecondaryContainer", &ColorScheme::onSecondaryContainer,
                         &ColorScheme::secondaryContainer, 4.5},
            ContrastPair{"onTertiary", &ColorScheme::onTertiary, &ColorScheme::tertiary, 4.5},
            ContrastPair{"onError", &ColorScheme::onError, &ColorScheme::error, 4.5},
            ContrastPair{"onErrorContainer", &ColorScheme::onErrorContainer, &ColorScheme::errorContainer, 4.5},
            ContrastPair{"onSurface", &ColorScheme::onSurface, &ColorScheme::surface, 7.0},
            ContrastPair{"onSurfaceOnHighest", &ColorScheme::onSurface, &ColorScheme::surfaceContainerHighest, 7.0},
            ContrastPair{"onSurfaceVariant", &ColorScheme::onSurfaceVariant, &ColorScheme::surfaceContainerHigh, 4.5},
            ContrastPair{"primaryOnSurface", &ColorScheme::primary, &ColorScheme::surface, 4.5},
            ContrastPair{"errorOnSurface", &ColorScheme::error, &ColorScheme::surface, 4.5},
            ContrastPair{"inverseOnSurface", &ColorScheme::inverseOnSurface, &ColorScheme::inverseSurface, 7.0},
            ContrastPair{"inversePrimary", &ColorScheme::inversePrimary, &ColorScheme::inverseSurface, 4.5},
            ContrastPair{"outlineOnSurface", &ColorScheme::outline, &ColorScheme::surface, 3.0})),
    [](const auto& caseInfo) {
        // Fourteen pairs in two brightnesses give 28 tests, with names such as light_onPrimary.
        return brightnessName(std::get<0>(caseInfo.param)) + "_" + std::get<1>(caseInfo.param).name;
    });

TEST(ColorScheme, LightSurfacesAreLightAndDarkSurfacesAreDark) {
    const ColorScheme light = seededScheme(Brightness::light);
    const ColorScheme dark = seededScheme(Brightness::dark);
    // Lightness runs from 0 for black to 100 for white, so these bounds keep surface and text near
    // opposite ends.
    EXPECT_GT(lstarOf(light.surface), 90);
    EXPECT_LT(lstarOf(dark.surface), 15);
    EXPECT_GT(lstarOf(dark.onSurface), 80);
    EXPECT_LT(lstarOf(light.onSurface), 20);
}

// Depth reads as "higher = further from the background": lighter in dark, darker in light.
TEST(ColorScheme, SurfaceContainerLadderClimbsAwayFromTheBackground) {
    // The order matters: each entry is compared with the one before it, giving four steps per
    // brightness.
    const QList<ColorScheme::Role> ladder{&ColorScheme::surfaceContainerLowest, &ColorScheme::surfaceContainerLow,
                                          &ColorScheme::surfaceContainer, &ColorScheme::surfaceContainerHigh,
                                          &ColorScheme::surfaceContainerHighest};
    for (Brightness b : {Brightness::light, Brightness::dark}) {
        const ColorScheme s = seededScheme(b);
        for (int i = 1; i < ladder.size(); ++i) {
            // Positive when the higher container is lighter. Going from 96 to 94 gives -2, which
            // passes in light and fails in dark. The margin of 0.5 also rejects two neighbours
            // that look the same.
            const double step = lstarOf(s.*ladder[i]) - lstarOf(s.*ladder[i - 1]);
            if (b == Brightness::light)
                EXPECT_LT(step, -0.5) << brightnessName(b) << " step " << i;
            else
                EXPECT_GT(step, 0.5) << brightnessName(b) << " step " << i;
        }
    }
}

TEST(ColorScheme, PrimaryKeepsTheSeedHueAtItsTone) {
    const double seedHue = Hct::fromColor(QColor::fromRgba(idealoomSeedColor)).hue;
    const Hct light = Hct::fromColor(seededScheme(Brightness::light).primary);
    const Hct dark = Hct::fromColor(seededScheme(Brightness::dark).primary);
    // Hue is an angle, so the difference is wrapped to the shorter way round: 0.5 against 359.5 is
    // -359, which becomes 1 and passes.
    EXPECT_LT(std::abs(std::remainder(light.hue - seedHue, 360.0)), 2.0);
    EXPECT_LT(std::abs(std::remainder(dark.hue - seedHue, 360.0)), 2.0);
    // The primary sits at tone 40 in light and 80 in dark; the tolerance covers rounding to whole
    // colour channels.
    EXPECT_NEAR(light.tone, 40, 0.5);
    EXPECT_NEAR(dark.tone, 80, 0.5);
    // The error colour is a red whichever the seed.
    EXPECT_LT(
        std::abs(std::remainder(Hct::fromColor(seededScheme(Brightness::light).error).hue - 25.0, 360.0)),
        3.0);
}

TEST(ColorScheme, LerpRunsFromOneSchemeToTheOther) {
    const ColorScheme light = seededScheme(Brightness::light);
    const ColorScheme dark = seededScheme(Brightness::dark);
    // Both ends must be exact, so a finished transition leaves precisely the target scheme.
    EXPECT_EQ(ColorScheme::lerp(light, dark, 0.0), light);
    EXPECT_EQ(ColorScheme::lerp(light, dark, 1.0), dark);
    const ColorScheme half = ColorScheme::lerp(light, dark, 0.5);
    // Red values of 250 and 20 should give about 135; one unit is allowed for rounding.
    EXPECT_NEAR(half.surface.red(), (light.surface.red() + dark.surface.red()) / 2.0, 1.0);
    // Brightness cannot be blended, so it switches from the first scheme's to the second's
    // somewhere between 0.4 and 0.6.
    EXPECT_EQ(ColorScheme::lerp(light, dark, 0.4).brightness, Brightness::light);
    EXPECT_EQ(ColorScheme::lerp(light, dark, 0.6).brightness, Brightness::dark);
    // A position past the end is held at 1, so an overshooting value gives the dark scheme and no
    // colours beyond it.
    EXPECT_EQ(ColorScheme::lerp(light, dark, 7.0), dark);
}

}  // namespace
}  // namespace idealoom::platform
