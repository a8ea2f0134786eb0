/*
 * Checks the path that formulas take from text to picture. The syntax classes find math in a line
 * or in a list of lines and yield elements, contentSpanOf turns an element into a span with its
 * TeX and source, and a renderer chain typesets that span or draws its source text. The stages are
 * tested apart, each on input written by hand, so a failure points at one stage.
 */
#include "widgets/content_rendering.h"

#include <gtest/gtest.h>

namespace idealoom {
namespace {

// One text and the position to match at. Position and length count QString characters, delimiters
// included in the length. Where `tex` is null, `display` and `length` are not looked at.
struct InlineCase {
    const char* name;
    const char* text;
    int position;
    const char* tex;      // nullptr: no formula here
    const char* display;
    int length;
};

// gtest finds this by argument-dependent lookup and names the row in messages instead of dumping
// its bytes.
void PrintTo(const InlineCase& row, std::ostream* os) { *os << row.name; }

std::string inlineName(const ::testing::TestParamInfo<InlineCase>& caseInfo) { return caseInfo.param.name; }

class InlineMath : public ::testing::TestWithParam<InlineCase> {};

TEST_P(InlineMath, matchesAtThePosition) {
    const auto& row = GetParam();
    const auto match = InlineMathSyntax().matchAt(QString::fromUtf8(row.text), row.position);
    // A row without TeX expects no match, and returning here keeps the null pointer out of the
    // comparisons below.
    if (!row.tex) {
        EXPECT_FALSE(match.has_value());
        return;
    }
    ASSERT_TRUE(match.has_value());
    EXPECT_EQ(match->element.tag, QStringLiteral("math-inline"));
    EXPECT_EQ(match->element.textContent.toStdString(), row.tex);
    EXPECT_EQ(match->element.attributes.value(QStringLiteral("display")).toStdString(), row.display);
    EXPECT_EQ(match->length, row.length);
    // The source must be the exact slice matched, so text around the formula is not swallowed and
    // delimiters are not lost.
    EXPECT_EQ(match->element.attributes.value(QStringLiteral("src")), QString::fromUtf8(row.text).mid(row.position, row.length));
}

// In "a $x^2$ b" the formula starts at 2 and takes 5 characters. In "$5 and $6" the dollars at 0
// and 7 pair up: 8 characters, with the TeX trimmed to "5 and". Brackets may span a line break
// while single dollars may not, and "a $x$" at 0 shows that the matcher does not search ahead.
INSTANTIATE_TEST_SUITE_P(
    Rows, InlineMath,
    ::testing::Values(InlineCase{"dollar", "a $x^2$ b", 2, "x^2", "false", 5},
                      InlineCase{"paren", R"(\( a \))", 0, "a", "false", 7},
                      InlineCase{"bracketIsDisplay", "\\[a\nb\\]", 0, "a\nb", "true", 7},
                      InlineCase{"doubleDollarIsDisplay", "$$x$$ and more", 0, "x", "true", 5},
                      InlineCase{"pricesPairUp", "$5 and $6", 0, "5 and", "false", 8},
                      InlineCase{"blankDollarDeclines", "$ $", 0, nullptr, "", 0},
                      InlineCase{"blankParenDeclines", R"(\( \))", 0, nullptr, "", 0},
                      InlineCase{"notAtPosition", "a $x$", 0, nullptr, "", 0},
                      InlineCase{"dollarDoesNotCrossLines", "$a\nb$", 0, nullptr, "", 0}),
    inlineName);

// A block starts and ends on lines that hold nothing else but the formula; trailing or leading
// text makes canParse decline.
TEST(BlockMath, scansOpenersClosersAndRejectsTrailingText) {
    const BlockMathSyntax syntax;
    const QStringList spread = {QStringLiteral("$$"), QStringLiteral("x^2"), QStringLiteral("$$"), QStringLiteral("after")};
    const auto block = syntax.parse(spread, 0);
    ASSERT_TRUE(block.has_value());
    EXPECT_EQ(block->element.attributes.value(QStringLiteral("tex")), QStringLiteral("x^2"));
    EXPECT_EQ(block->element.attributes.value(QStringLiteral("src")), QStringLiteral("$$\nx^2\n$$"));
    // Opener, body and closer are consumed, which leaves "after" for whatever parses next.
    EXPECT_EQ(block->linesConsumed, 3);

    // Blanks around the delimiters are allowed: two before the opener here and two after the
    // closer.
    const QStringList brackets = {QStringLiteral("  \\["), QStringLiteral("a"), QStringLiteral("\\]  ")};
    // Asserted, because the next line dereferences the parse result without a check.
    ASSERT_TRUE(syntax.canParse(brackets, 0));
    EXPECT_EQ(syntax.parse(brackets, 0)->element.attributes.value(QStringLiteral("tex")), QStringLiteral("a"));

    EXPECT_TRUE(syntax.canParse({QStringLiteral("$$x$$")}, 0));
    EXPECT_FALSE(syntax.canParse({QStringLiteral("$$x$$ and more")}, 0));
    EXPECT_FALSE(syntax.canParse({QStringLiteral("$$ a $$ b")}, 0));
    // An opener without a closer is no block, so the rest of the text is not taken for a formula.
    // The empty list below must be declined too, though index 0 is already past its end.
    EXPECT_FALSE(syntax.canParse({QStringLiteral("$$"), QStringLiteral("never closed")}, 0));
    EXPECT_FALSE(syntax.canParse({QStringLiteral("text $$x$$")}, 0));
    EXPECT_FALSE(syntax.canParse({}, 0));
}

// None of these elements has a "src" attribute, so the source is rebuilt from the TeX: "a+b" as a
// block becomes "$$a+b$$" and "y" inline becomes "$y$".
TEST(ContentSpanOf, fillsMissingSourcesWithDelimiters) {
    MathElement block{QStringLiteral("math-block"), {}, {{QStringLiteral("tex"), QStringLiteral("a+b")}}};
    const ContentSpan fromBlock = contentSpanOf(block, true);
    EXPECT_EQ(fromBlock.kind, ContentSpanKind::displayMath);
    EXPECT_EQ(fromBlock.src, QStringLiteral("$$a+b$$"));
    EXPECT_EQ(contentSpanOf(MathElement{}, true).tex, QString());

    // The "display" attribute makes the span display math even though the second argument says it
    // is not a block.
    MathElement inlineDisplay{QStringLiteral("math-inline"), QStringLiteral("x"), {{QStringLiteral("display"), QStringLiteral("true")}}};
    EXPECT_EQ(contentSpanOf(inlineDisplay, false).kind, ContentSpanKind::displayMath);
    MathElement plain{QStringLiteral("math-inline"), QStringLiteral("y"), {}};
    EXPECT_EQ(contentSpanOf(plain, false).kind, ContentSpanKind::inlineMath);
    EXPECT_EQ(contentSpanOf(plain, false).src, QStringLiteral("$y$"));
}

// Shares one font and the default chain, so sizes measured in a test differ only through the span
// or the pixel ratio.
class RendererChain : public ::testing::Test {
protected:
    QFont font{QStringLiteral("DejaVu Sans"), 12};
    const ContentRendererChain& chain = ContentRendererChain::defaultChain();
};

TEST_F(RendererChain, typesetsInlineAndDisplayAndRefusesWhatDoesNotParse) {
    const auto inlineSpan = chain.build({ContentSpanKind::inlineMath, QStringLiteral("\\frac{a}{b}"), "$\\frac{a}{b}$"}, font, Qt::black);
    const auto displaySpan = chain.build({ContentSpanKind::displayMath, QStringLiteral("\\frac{a}{b}"), "$$\\frac{a}{b}$$"}, font, Qt::black);
    ASSERT_TRUE(inlineSpan && displaySpan);
    EXPECT_GT(displaySpan->height, inlineSpan->height);  // display style sets the fraction larger
    EXPECT_GT(inlineSpan->ascent, 0);
    // The ascent lies strictly inside the height, as a fraction reaches below the baseline too.
    EXPECT_LT(inlineSpan->ascent, inlineSpan->height);

    // An unclosed brace, an unknown command and blank TeX each give an empty result, which lets a
    // caller fall back to the source.
    EXPECT_FALSE(chain.build({ContentSpanKind::inlineMath, QStringLiteral("\\frac{a"), "$\\frac{a$"}, font, Qt::black));
    EXPECT_FALSE(chain.build({ContentSpanKind::inlineMath, QStringLiteral("\\nosuchcommand"), "$\\x$"}, font, Qt::black));
    EXPECT_FALSE(chain.build({ContentSpanKind::inlineMath, QStringLiteral("   "), "$ $"}, font, Qt::black));
}

// The fallback is reached two ways: by TeX that cannot be parsed and by a chain with no renderers
// in it. Either way the width is that of the source text, delimiters included, to within a pixel.
TEST_F(RendererChain, drawsTheSourceWhenNothingCanTypeset) {
    const ContentSpan broken{ContentSpanKind::inlineMath, QStringLiteral("\\frac{"), QStringLiteral("$\\frac{$")};
    const RenderedSpan source = chain.buildOrSource(broken, font, Qt::black);
    EXPECT_FALSE(source.image.isNull());
    EXPECT_NEAR(source.width, QFontMetricsF(font).horizontalAdvance(broken.src), 1.0);
    const RenderedSpan nothing = ContentRendererChain().buildOrSource(
        {ContentSpanKind::inlineMath, QStringLiteral("x"), QStringLiteral("$x$")}, font, Qt::black);
    EXPECT_NEAR(nothing.width, QFontMetricsF(font).horizontalAdvance(QStringLiteral("$x$")), 1.0);
}

// The width stays in logical units while the image doubles its pixels. The tolerances leave room
// for rounding to whole pixels.
TEST_F(RendererChain, honoursTheDevicePixelRatio) {
    const ContentSpan span{ContentSpanKind::inlineMath, QStringLiteral("x^2"), QStringLiteral("$x^2$")};
    const auto single = chain.build(span, font, Qt::black, 1.0);
    const auto doubled = chain.build(span, font, Qt::black, 2.0);
    ASSERT_TRUE(single && doubled);
    EXPECT_NEAR(single->width, doubled->width, 1.0);
    EXPECT_NEAR(doubled->image.width(), 2 * single->image.width(), 2);
    EXPECT_EQ(doubled->image.devicePixelRatio(), 2.0);
}

// Covers an environment the parser does not support and a stray closing brace; both come back as
// an empty optional.
TEST(TryParseTex, answersNoneInsteadOfThrowing) {
    EXPECT_TRUE(tryParseTex(QStringLiteral("\\sum_{k=1}^n k")).has_value());
    EXPECT_FALSE(tryParseTex(QStringLiteral("\\begin{tikzpicture}\\end{tikzpicture}")).has_value());
    EXPECT_FALSE(tryParseTex(QStringLiteral("}")).has_value());
}

}  // namespace
}  // namespace idealoom
