/*
 * Tests the conversion between RGB colours and hue, chroma and tone, in both directions, together
 * with the contrast ratio of two colours. Fixed reference colours check Hct::fromColor first. The
 * solver tests then send a request through Hct::toColor and measure the result with fromColor, so
 * they lean on the reference tests having passed.
 */
#include "platform/theme/hct.h"

#include <gtest/gtest.h>
#include <cmath>
#include <string>
#include <tuple>

namespace idealoom::platform {
namespace {

struct KnownColour {
    const char* name;
    QRgb rgb;
    double hue;
    double chroma;
    double tone;
};

class HctKnownColours : public ::testing::TestWithParam<KnownColour> {};

// Reference values of the CAM16 model under the standard viewing conditions.
TEST_P(HctKnownColours, MatchReferenceAppearance) {
    const KnownColour& c = GetParam();
    const Hct hct = Hct::fromColor(QColor::fromRgb(c.rgb));
    // The hue is compared as a plain number, without wrapping at 360, so a new row needs a hue
    // that cannot come back from the other side of 0.
    EXPECT_NEAR(hct.hue, c.hue, 0.05);
    EXPECT_NEAR(hct.chroma, c.chroma, 0.05);
    EXPECT_NEAR(hct.tone, c.tone, 0.05);
}

INSTANTIATE_TEST_SUITE_P(Reference, HctKnownColours,
                         ::testing::Values(KnownColour{"red", 0xFFFF0000, 27.408, 113.357, 53.233},
                                           KnownColour{"green", 0xFF00FF00, 142.139, 108.410, 87.737},
                                           KnownColour{"blue", 0xFF0000FF, 282.788, 87.230, 32.303},
                                           KnownColour{"white", 0xFFFFFFFF, 209.492, 2.869, 100.0},
                                           KnownColour{"black", 0xFF000000, 0.0, 0.0, 0.0}),
                         [](const auto& caseInfo) { return std::string(caseInfo.param.name); });

using Request = std::tuple<double, double>;  // hue, tone

class HctSolve : public ::testing::TestWithParam<Request> {};

TEST_P(HctSolve, ReachableChromaComesBackWithItsHueAndTone) {
    const auto [hue, tone] = GetParam();
    const Hct back = Hct::fromColor(Hct::toColor(hue, 16.0, tone));
    EXPECT_NEAR(back.tone, tone, 0.5);
    EXPECT_NEAR(back.chroma, 16.0, 1.0);
    // Hue is an angle, so the difference is folded into -180 to 180 first. A request for 0 that
    // comes back as 359 differs by 359, which folds to -1 and passes.
    EXPECT_LT(std::abs(std::remainder(back.hue - hue, 360.0)), 3.0);
}

TEST_P(HctSolve, UnreachableChromaKeepsHueAndToneAndGivesUpChroma) {
    const auto [hue, tone] = GetParam();
    const Hct back = Hct::fromColor(Hct::toColor(hue, 200.0, tone));
    EXPECT_NEAR(back.tone, tone, 0.5);
    EXPECT_LT(back.chroma, 200.0);
    // The lower bound rules out a fallback to grey, which would keep the tone and stay below 200
    // but lose the hue.
    EXPECT_GT(back.chroma, 10.0);
    EXPECT_LT(std::abs(std::remainder(back.hue - hue, 360.0)), 3.0);
}

INSTANTIATE_TEST_SUITE_P(HuesAndTones, HctSolve,
                         ::testing::Combine(::testing::Values(0.0, 60.0, 140.0, 210.0, 265.0, 320.0),
                                            ::testing::Values(25.0, 40.0, 60.0, 80.0, 90.0)),
                         [](const auto& caseInfo) {
                             // GoogleTest names take only letters, digits and underscores, so the
                             // doubles are cut to whole numbers: 60.0 and 25.0 give hue60_tone25.
                             // Values that differ only after the decimal point would produce the
                             // same name twice, which GoogleTest rejects.
                             return "hue" + std::to_string(int(std::get<0>(caseInfo.param))) + "_tone" +
                                    std::to_string(int(std::get<1>(caseInfo.param)));
                         });

TEST(HctEnds, ToneZeroAndHundredAreBlackAndWhiteWhateverTheChroma) {
    EXPECT_EQ(Hct::toColor(120, 80, 0), QColor(0, 0, 0));
    EXPECT_EQ(Hct::toColor(120, 80, 100), QColor(255, 255, 255));
    // A negative hue must be accepted too. With no chroma the three channels have to agree, while
    // the grey level itself is left unchecked.
    const QColor grey = Hct::toColor(-30, 0, 50);
    EXPECT_EQ(grey.red(), grey.green());
    EXPECT_EQ(grey.green(), grey.blue());
}

struct ContrastCase {
    const char* name;
    QRgb a;
    QRgb b;
    double ratio;
};

class WcagContrast : public ::testing::TestWithParam<ContrastCase> {};

TEST_P(WcagContrast, MatchesTheWcagFormula) {
    const ContrastCase& c = GetParam();
    EXPECT_NEAR(contrastRatio(QColor::fromRgb(c.a), QColor::fromRgb(c.b)), c.ratio, 0.01);
    // The lighter colour belongs on top of the fraction whichever argument holds it, so swapping
    // the two must not change the ratio. Black and white give (1 + 0.05) / (0 + 0.05) = 21 both
    // ways.
    EXPECT_NEAR(contrastRatio(QColor::fromRgb(c.b), QColor::fromRgb(c.a)), c.ratio, 0.01);
}

INSTANTIATE_TEST_SUITE_P(Pairs, WcagContrast,
                         ::testing::Values(ContrastCase{"blackOnWhite", 0xFF000000, 0xFFFFFFFF, 21.0},
                                           ContrastCase{"same", 0xFF3A7BD5, 0xFF3A7BD5, 1.0},
                                           ContrastCase{"grey767676OnWhite", 0xFF767676, 0xFFFFFFFF, 4.54}),
                         [](const auto& caseInfo) { return std::string(caseInfo.param.name); });

}  // namespace
}  // namespace idealoom::platform
