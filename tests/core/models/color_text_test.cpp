/*
 * Checks reading a colour from hex text and writing one back. Reading is driven by a table in
 * which a missing colour means the text must be refused. The two directions are not symmetric:
 * reading accepts an alpha pair, writing drops alpha, so the round trip is tested with an opaque
 * colour.
 */
#include <gtest/gtest.h>

#include "core/models/color_text.h"

namespace idealoom {
namespace {

struct ColorTextCase {
    std::string name;
    QString text;
    std::optional<QRgb> argb;  // none: no colour
};

class ParseColorTextTest : public ::testing::TestWithParam<ColorTextCase> {};

TEST_P(ParseColorTextTest, ReadsOnlySixOrEightHexDigits) {
    const auto& c = GetParam();
    const std::optional<QColor> color = parseColorText(c.text);
    // Must be an ASSERT: going on after a mismatch could dereference an empty optional below.
    ASSERT_EQ(color.has_value(), c.argb.has_value()) << c.text.toStdString();
    if (c.argb) {
        EXPECT_EQ(color->rgba(), *c.argb);
    }
}

// Hashes are dropped wherever they stand, then exactly six or eight ASCII hex digits must remain:
// "FF#00#00" becomes FF0000 and gets alpha FF. With eight digits alpha comes first, so 80FF0000 is
// red with alpha 0x80. The full-width literal is split because "3456" would otherwise be taken
// into the hex escape before it.
INSTANTIATE_TEST_SUITE_P(
    Texts, ParseColorTextTest,
    ::testing::Values(ColorTextCase{"HashUpperRgb", "#FF0000", 0xFFFF0000u},
                      ColorTextCase{"LowerRgbWithoutHash", "ff0000", 0xFFFF0000u},
                      ColorTextCase{"MixedCaseRgb", "#aB12Cd", 0xFFAB12CDu},
                      ColorTextCase{"HalfTransparentArgb", "#80FF0000", 0x80FF0000u},
                      ColorTextCase{"TransparentArgb", "00000000", 0x00000000u},
                      ColorTextCase{"EveryHashIgnored", "##FF0000", 0xFFFF0000u},
                      ColorTextCase{"HashInside", "FF#00#00", 0xFFFF0000u},
                      ColorTextCase{"ThreeDigits", "#F00", std::nullopt},
                      ColorTextCase{"SevenDigits", "#FF00000", std::nullopt},
                      ColorTextCase{"NineDigits", "#FF00000000", std::nullopt},
                      ColorTextCase{"NonHexDigit", "#GG0000", std::nullopt},
                      ColorTextCase{"Space", "#FF 0000", std::nullopt},
                      ColorTextCase{"ColourName", "red", std::nullopt},
                      ColorTextCase{"Empty", "", std::nullopt},
                      ColorTextCase{"OnlyHashes", "###", std::nullopt},
                      ColorTextCase{"FullWidthDigits", QString::fromUtf8("\xEF\xBC\x91\xEF\xBC\x92" "3456"),
                                    std::nullopt}),
    [](const auto& caseInfo) { return caseInfo.param.name; });

TEST(ColorTextTest, WritesHashAndSixUpperCaseDigitsWithoutAlpha) {
    EXPECT_EQ(colorText(QColor(0xAB, 0x0C, 0xEF)), "#AB0CEF");
    EXPECT_EQ(colorText(QColor(0, 0, 0)), "#000000");
    EXPECT_EQ(colorText(QColor::fromRgba(0x80FF0000u)), "#FF0000");
}

TEST(ColorTextTest, WrittenTextReadsBackAsTheSameOpaqueColour) {
    // This constructor gives alpha 255, the same alpha that six digits read back to.
    const QColor colour(0x12, 0xFE, 0x7A);
    EXPECT_EQ(parseColorText(colorText(colour))->rgba(), colour.rgba());
}

}  // namespace
}  // namespace idealoom
