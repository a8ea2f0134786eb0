/*
 * Checks how the math layout places boxes: TeX is parsed, laid out at a fixed pixel size with the
 * real math font, and the resulting tree is searched for boxes by their role. Positions are
 * relative to the formula's origin, with y growing downward from the baseline, so what lies above
 * the baseline has negative y. Expectations compare boxes with each other, with the font's own
 * constants or with a share of the pixel size. Two smaller groups check which font files are
 * refused on loading and which TeX makes the parser throw.
 */
#include "widgets/math/math_font.h"
#include "widgets/math/math_layout.h"
#include "widgets/math/tex_parser.h"

#include <gtest/gtest.h>

namespace idealoom::math {
namespace {

constexpr qreal pixelSize = 20;

class MathLayout : public ::testing::Test {
protected:
    // The search folder for the font is set in math_font_fixture.cpp while globals are
    // initialised, before a test runs. If the font is missing, the fatal assertion here keeps the
    // test body from running, so the tests can dereference font.
    void SetUp() override {
        font = MathFont::instance();
        ASSERT_TRUE(font) << "the math font is missing from the data folder";
    }
    BoxPtr layout(const char* tex, MathStyle style = MathStyle::display) const {
        return layoutFormula(parseTex(QString::fromUtf8(tex)), style, pixelSize, *font);
    }
    // For roles that must occur once. The count check does not stop the test; with several matches
    // the first is returned and with none an empty FoundBox.
    static FoundBox only(const MathBox& root, BoxRole role) {
        const auto found = findBoxes(root, role);
        EXPECT_EQ(found.size(), 1u);
        return found.empty() ? FoundBox{} : found.front();
    }
    // The size of the first glyph under a box.
    static qreal glyphSize(const MathBox& box) {
        // Searches depth first in the order of the children; a box with no glyph below it, such as
        // a rule, gives 0, which makes the caller's loop move on to the next child.
        if (box.kind == BoxKind::glyph)
            return box.pixelSize;
        for (const auto& child : box.children)
            if (qreal size = glyphSize(*child.box); size > 0)
                return size;
        return 0;
    }
    std::shared_ptr<const MathFont> font;
};

TEST_F(MathLayout, fractionBarLiesBetweenNumeratorAndDenominator) {
    for (MathStyle style : {MathStyle::display, MathStyle::text}) {
        const BoxPtr box = layout(R"(\frac{a+b}{c_1})", style);
        const FoundBox num = only(*box, BoxRole::numerator);
        const FoundBox den = only(*box, BoxRole::denominator);
        const FoundBox bar = only(*box, BoxRole::fractionRule);
        EXPECT_LT(num.rect.bottom(), bar.rect.top());
        EXPECT_GT(den.rect.top(), bar.rect.bottom());
        EXPECT_LT(bar.rect.bottom(), 0);  // on the math axis, above the baseline
        EXPECT_GE(bar.rect.width(), std::max(num.rect.width(), den.rect.width()));
        EXPECT_NEAR(num.rect.center().x(), bar.rect.center().x(), 0.5);
        EXPECT_NEAR(den.rect.center().x(), bar.rect.center().x(), 0.5);
    }
}

TEST_F(MathLayout, displayFractionIsLargerThanTextFraction) {
    const BoxPtr display = layout(R"(\frac{a}{b})", MathStyle::display);
    const BoxPtr text = layout(R"(\frac{a}{b})", MathStyle::text);
    EXPECT_GT(display->height + display->depth, text->height + text->depth);
    EXPECT_GT(glyphSize(*only(*display, BoxRole::numerator).box), glyphSize(*only(*text, BoxRole::numerator).box));
    // \dfrac forces display style inside text.
    const BoxPtr forced = layout(R"(\dfrac{a}{b})", MathStyle::text);
    EXPECT_DOUBLE_EQ(forced->height, display->height);
}

TEST_F(MathLayout, scriptsAreRaisedOrLoweredAndSmaller) {
    const BoxPtr sup = layout("x^2");
    const FoundBox two = only(*sup, BoxRole::superscript);
    EXPECT_LT(two.baseline, 0);
    // The size comes from the font as a percentage: 70, for example, would make 14 of the 20
    // pixels.
    EXPECT_NEAR(glyphSize(*two.box), pixelSize * font->constants().scriptPercentScaleDown / 100.0, 0.01);

    const BoxPtr sub = layout("x_i");
    EXPECT_GT(only(*sub, BoxRole::subscript).baseline, 0);

    const BoxPtr both = layout("x_i^2");
    const FoundBox up = only(*both, BoxRole::superscript);
    const FoundBox down = only(*both, BoxRole::subscript);
    EXPECT_LT(up.rect.bottom(), down.rect.top());  // the gap between them is kept
    EXPECT_GE(up.rect.left(), 0);

    const BoxPtr nested = layout("x^{y^z}");
    const auto scripts = findBoxes(*nested, BoxRole::superscript);
    ASSERT_EQ(scripts.size(), 2u);
    // The outer superscript is found first. The script in a script takes its own percentage of the
    // full size, not a share of the outer script's size: 50 would make it 10 pixels.
    EXPECT_NEAR(glyphSize(*scripts[1].box), pixelSize * font->constants().scriptScriptPercentScaleDown / 100.0, 0.01);
    EXPECT_LT(scripts[1].baseline, scripts[0].baseline);
}

TEST_F(MathLayout, delimitersGrowWithTheirContent) {
    const BoxPtr small = layout(R"(\left( x \right))");
    const BoxPtr tall = layout(R"(\left( \frac{\frac{a}{b}}{\frac{c}{d}} \right))");
    const BoxPtr huge = layout(R"(\left[ \begin{matrix} 1 \\ 2 \\ 3 \\ 4 \\ 5 \\ 6 \\ 7 \\ 8 \\ 9 \end{matrix} \right])");
    auto delimiterHeight = [](const MathBox& box) {
        const auto found = findBoxes(box, BoxRole::delimiter);
        EXPECT_EQ(found.size(), 2u);
        return found.front().rect.height();
    };
    const qreal smallHeight = delimiterHeight(*small);
    const qreal tallHeight = delimiterHeight(*tall);
    const qreal hugeHeight = delimiterHeight(*huge);
    EXPECT_LT(smallHeight, tallHeight);
    EXPECT_LT(tallHeight, hugeHeight);
    // Even the assembled delimiter covers nearly all of its content, as TeX's rule asks.
    const auto cells = findBoxes(*huge, BoxRole::matrixCell);
    ASSERT_EQ(cells.size(), 9u);
    // Cells come row by row, so this is the distance from the top of 1 to the bottom of 9. With
    // 200 pixels of content the delimiter must be at least 180 high.
    const qreal content = cells.back().rect.bottom() - cells.front().rect.top();
    EXPECT_GE(hugeHeight, content * 0.9);
}

TEST_F(MathLayout, middleDelimiterTakesTheSizeOfItsPair) {
    const BoxPtr box = layout(R"(\left\langle \frac{a}{b} \middle| \frac{c}{d} \right\rangle)");
    const auto found = findBoxes(*box, BoxRole::delimiter);
    ASSERT_EQ(found.size(), 3u);
    // The delimiters are found from left to right, so index 1 is the bar. It is a different glyph
    // from the angle brackets, and a quarter of their height is allowed as difference: 30 to 50
    // pixels beside a bracket of 40.
    EXPECT_NEAR(found[1].rect.height(), found[0].rect.height(), found[0].rect.height() * 0.25);
}

// A smaller y is higher: the sign has to start no lower than the radicand and reach down to its
// bottom, with half a pixel of slack there, and it ends where the radicand begins. The index lies
// above the radicand's baseline and starts left of the sign's middle.
TEST_F(MathLayout, radicalSignCoversItsRadicandAndIndexSitsAboveLeft) {
    const BoxPtr box = layout(R"(\sqrt[3]{\frac{a}{b}})");
    const FoundBox sign = only(*box, BoxRole::radicalSign);
    const FoundBox radicand = only(*box, BoxRole::radicand);
    const FoundBox index = only(*box, BoxRole::radicalIndex);
    EXPECT_LE(sign.rect.top(), radicand.rect.top());
    EXPECT_GE(sign.rect.bottom() + 0.5, radicand.rect.bottom());
    EXPECT_LE(sign.rect.right(), radicand.rect.left() + 0.5);
    EXPECT_LT(index.rect.left(), sign.rect.center().x());
    EXPECT_LT(index.rect.bottom(), radicand.baseline);
}

TEST_F(MathLayout, bigOperatorsTakeLimitsInDisplayAndScriptsInText) {
    const BoxPtr display = layout(R"(\sum_{k=1}^{n} k)", MathStyle::display);
    const FoundBox op = only(*display, BoxRole::largeOperator);
    const FoundBox upper = only(*display, BoxRole::upperLimit);
    const FoundBox lower = only(*display, BoxRole::lowerLimit);
    EXPECT_LT(upper.rect.bottom(), op.rect.top());
    EXPECT_GT(lower.rect.top(), op.rect.bottom());
    EXPECT_NEAR(lower.rect.center().x(), op.rect.center().x(), 1.0);

    const BoxPtr text = layout(R"(\sum_{k=1}^{n} k)", MathStyle::text);
    const FoundBox textOp = only(*text, BoxRole::largeOperator);
    EXPECT_GE(only(*text, BoxRole::superscript).rect.left(), textOp.rect.right() - 1);
    EXPECT_TRUE(findBoxes(*text, BoxRole::upperLimit).empty());
    EXPECT_LT(textOp.rect.height(), op.rect.height());  // the display variant is the larger glyph

    // Integrals keep their scripts beside them, also in display style, unless asked otherwise.
    EXPECT_TRUE(findBoxes(*layout(R"(\int_0^1 x)"), BoxRole::upperLimit).empty());
    EXPECT_FALSE(findBoxes(*layout(R"(\int\limits_0^1 x)"), BoxRole::upperLimit).empty());
    EXPECT_FALSE(findBoxes(*layout(R"(\lim_{x \to 0} x)"), BoxRole::lowerLimit).empty());
}

TEST_F(MathLayout, matrixCellsFormRowsAndColumns) {
    const BoxPtr box = layout(R"(\begin{pmatrix} a & bb \\ ccc & d \end{pmatrix})");
    const auto cells = findBoxes(*box, BoxRole::matrixCell);
    ASSERT_EQ(cells.size(), 4u);
    EXPECT_NEAR(cells[0].baseline, cells[1].baseline, 0.01);
    EXPECT_GT(cells[2].baseline, cells[0].baseline);
    EXPECT_LT(cells[0].rect.right(), cells[1].rect.left());
    // The cells a and ccc differ in width, so equal centres can only come from centring; with left
    // or right alignment they would be apart.
    EXPECT_NEAR(cells[0].rect.center().x(), cells[2].rect.center().x(), 0.5);  // centred columns
    const auto delimiters = findBoxes(*box, BoxRole::delimiter);
    ASSERT_EQ(delimiters.size(), 2u);
    EXPECT_LT(delimiters[0].rect.right(), cells[0].rect.left() + 0.5);
    EXPECT_GT(delimiters[1].rect.left(), cells[1].rect.right() - 0.5);

    // Aligned equations meet at the column boundary: right-aligned, then left-aligned.
    const BoxPtr aligned = layout(R"(\begin{aligned} a &= b \\ ccc &= d \end{aligned})");
    const auto parts = findBoxes(*aligned, BoxRole::matrixCell);
    ASSERT_EQ(parts.size(), 4u);
    EXPECT_NEAR(parts[0].rect.right(), parts[2].rect.right(), 0.5);
    EXPECT_NEAR(parts[1].rect.left(), parts[3].rect.left(), 0.5);
}

TEST_F(MathLayout, accentsSitAboveTheirBase) {
    for (const char* tex : {R"(\hat{a})", R"(\vec{v})", R"(\tilde{n})", R"(\bar{x})", R"(\dot{A})", R"(\widehat{xyz})"}) {
        const BoxPtr box = layout(tex);
        const FoundBox accent = only(*box, BoxRole::accent);
        // A glyph's box can be larger than its ink, so the ink bounds are taken from the font and
        // moved from the glyph's origin to its place in the formula. An accent that is not a
        // single glyph box is judged by its rectangle.
        const QRectF ink = accent.box->kind == BoxKind::glyph
                               ? font->inkBounds(accent.box->glyph, accent.box->pixelSize).translated(accent.rect.left(), accent.baseline)
                               : accent.rect;
        EXPECT_LT(ink.bottom(), -pixelSize * 0.3) << tex;
        EXPECT_GT(ink.right(), 0) << tex;
        EXPECT_LT(ink.left(), box->width) << tex;
    }
}

TEST_F(MathLayout, lettersAreItalicAndDigitsAndOperatorNamesUpright) {
    const BoxPtr box = layout(R"(x2\sin)");
    std::vector<quint32> glyphs;
    std::function<void(const MathBox&)> collect = [&](const MathBox& b) {
        if (b.kind == BoxKind::glyph)
            glyphs.push_back(b.glyph);
        for (const auto& child : b.children)
            collect(*child.box);
    };
    collect(*box);
    // Five glyphs in reading order: x, 2, s, i and n. The letters of the operator name are the
    // plain characters, while the variable x is the separate mathematical italic one.
    ASSERT_EQ(glyphs.size(), 5u);
    EXPECT_EQ(glyphs[0], font->glyphFor(0x1D465));  // mathematical italic x
    EXPECT_EQ(glyphs[1], font->glyphFor('2'));
    EXPECT_EQ(glyphs[2], font->glyphFor('s'));
    EXPECT_EQ(glyphs[3], font->glyphFor('i'));
}

TEST_F(MathLayout, spacingFollowsAtomClasses) {
    const qreal em = pixelSize;
    // Braces around a sign turn it into an ordinary atom without space of its own, so the
    // difference is the space alone. A relation has 5/18 em on each side, 2 * 5 / 18 * 20 = 11.1
    // pixels; a binary operator has 4/18, which makes 8.9.
    EXPECT_NEAR(layout("a=b")->width - layout("a{=}b")->width, 2 * 5 / 18.0 * em, 0.05);
    EXPECT_NEAR(layout("a+b")->width - layout("a{+}b")->width, 2 * 4 / 18.0 * em, 0.05);
    // A leading minus is unary: no space after it.
    EXPECT_NEAR(layout("-b")->width, layout("{-}b")->width, 0.05);
    // Scripts drop the medium and thick spaces.
    EXPECT_NEAR(layout("x^{a=b}")->width, layout("x^{a{=}b}")->width, 0.05);
    EXPECT_NEAR(layout(R"(a\quad b)")->width - layout("ab")->width, em, 0.05);
}

TEST(MathFontLoading, missingOrPlainFontsAreRefused) {
    EXPECT_FALSE(MathFont::fromFile(QStringLiteral("/nonexistent/latinmodern-math.otf")));
    EXPECT_FALSE(MathFont::fromFile(QStringLiteral(IDEALOOM_TEST_DATA_DIR "/fonts/MaterialIcons-Regular.ttf")));  // no MATH table
    const auto font = MathFont::fromFile(QStringLiteral(IDEALOOM_TEST_DATA_DIR "/fonts/latinmodern-math.otf"));
    ASSERT_TRUE(font);
    EXPECT_GT(font->constants().axisHeight, 0);
    // The parenthesis needs a vertical construction in the MATH table, from which larger sizes are
    // taken for tall content.
    EXPECT_NE(font->verticalConstruction(font->glyphFor('(')), nullptr);
}

struct Refused {
    const char* name;
    const char* tex;
};
void PrintTo(const Refused& row, std::ostream* os) { *os << row.name; }
std::string refusedName(const ::testing::TestParamInfo<Refused>& caseInfo) { return caseInfo.param.name; }

class TexRefusal : public ::testing::TestWithParam<Refused> {};

TEST_P(TexRefusal, failsTheParse) { EXPECT_THROW(parseTex(QString::fromUtf8(GetParam().tex)), TexParseError); }

// Rows near accepted forms mark the limits: x^a^b is refused while x^{y^z} is laid out above, and
// an & is refused outside an environment. The string of trailingBackslash is not raw, so its TeX
// ends in a single backslash.
INSTANTIATE_TEST_SUITE_P(
    Rows, TexRefusal,
    ::testing::Values(Refused{"unknownCommand", R"(\foo x)"}, Refused{"unclosedBrace", R"(\frac{a}{b)"},
                      Refused{"strayClosingBrace", "a}"}, Refused{"rightWithoutLeft", R"(a \right))"},
                      Refused{"leftWithoutRight", R"(\left( a)"}, Refused{"doubleSuperscript", "x^a^b"},
                      Refused{"doubleSubscript", "x_a_b"}, Refused{"missingArgument", R"(\frac{a})"},
                      Refused{"unknownEnvironment", R"(\begin{tikzcd} a \end{tikzcd})"},
                      Refused{"mismatchedEnd", R"(\begin{matrix} a \end{pmatrix})"},
                      Refused{"tabOutsideEnvironment", "a & b"}, Refused{"notADelimiter", R"(\left a \right))"},
                      Refused{"trailingBackslash", "x \\"}, Refused{"unknownCommandInText", R"(\text{\foo})"},
                      Refused{"dollarInside", "a $ b"}, Refused{"colorIsUnknown", R"(\color{red} x)"},
                      Refused{"tooDeep", "{{{{{{{{{{{{{{{{{{{{{{{{{{{{{{{{{{{{{{{{{{{{{{{{{{{{{{{{{{{{{{{{{{{{{x}}}}}}}}}}}}}}}}}}}}}}}}}}}}}}}}}}}}}}}}}}}}}}}}}}}}}}}}}}}}}}}}}}}}"}),
    refusedName);

}  // namespace
}  // namespace idealoom::math
