/*
 * Checks how buildRichContentSpan turns a mix of HTML, inline Markdown and formulas into styled
 * runs. Each table row goes through the builder with one fixed base style, and describe then
 * flattens the resulting children into a short string that is compared with the row's expected
 * one. The tests at the end look at the children directly, for colours, weight and font family
 * that the short string reduces to flags.
 */
#include "widgets/rich_content_view.h"

#include "rich_content_view_fixture.h"

#include <QApplication>
#include <gtest/gtest.h>

namespace idealoom {
namespace {

// The background is an invalid colour on purpose: describe reports "m" for a valid background, so
// the flag can come only from what the builder added, not from the base style.
RichTextStyle baseStyle() { return {QApplication::font(), QColor(0x19, 0x1C, 0x20), QColor()}; }

// Neighbouring runs of one style joined, each written as [flags]text, formulas as {kind:tex},
// separated by "|"; a line break reads "⏎".
std::string describe(const RichTextSpan& span) {
    const RichTextStyle base = baseStyle();
    std::vector<std::pair<std::string, std::string>> pieces;
    for (const RichSpan& child : span.children) {
        // Flags are appended in the fixed order b, i, u, s, m, code, whatever the nesting in the
        // text. Expected strings must keep that order: a strike inside an underline and an
        // underline inside a strike would both read [us].
        std::string flags;
        if (child.style.font.weight() >= QFont::Bold)
            flags += "b";
        if (child.style.font.italic())
            flags += "i";
        if (child.style.font.underline())
            flags += "u";
        if (child.style.font.strikeOut())
            flags += "s";
        if (child.style.background.isValid())
            flags += "m";
        if (child.style.font.families().contains(QStringLiteral("monospace")))
            flags += "code";
        // A formula becomes a piece of its own, with its TeX, its source and, if it has a style,
        // the flags inside the braces. In bold, $x$ reads {inline:x|$x$|b}. The flags stored
        // beside it stay empty, which the joining below has to allow for.
        if (child.formula) {
            const char* kind = child.formula->kind == ContentSpanKind::displayMath ? "display" : "inline";
            pieces.emplace_back("", "{" + std::string(kind) + ":" + child.formula->tex.toStdString() + "|" +
                                        child.formula->src.toStdString() + (flags.empty() ? "" : "|" + flags) + "}");
            continue;
        }
        QString text = child.text;
        // A visible sign in place of the line feed keeps each expected string on one line and
        // shows blank lines as two signs in a row.
        text.replace(u'\n', QStringLiteral("⏎"));
        // Text joins the piece before it only when the flags agree and that piece is no formula.
        // Without the brace test, plain text after an unstyled formula would be glued on, since
        // both have empty flags: "so \(x^2\) is" must give three pieces, not two.
        if (!pieces.empty() && pieces.back().first == flags && !pieces.back().second.starts_with('{') &&
            (flags.empty() || pieces.back().second.starts_with("[" + flags + "]")))
            pieces.back().second += text.toStdString();
        else
            pieces.emplace_back(flags, (flags.empty() ? "" : "[" + flags + "]") + text.toStdString());
    }
    std::string out;
    // The separator goes in only once something has been written, so a span without children gives
    // an empty string, as the Empty row expects.
    for (const auto& piece : pieces)
        out += (out.empty() ? "" : "|") + piece.second;
    return out;
}

// The name becomes part of the test's name, so it may hold only letters and digits and must be
// unique within its table. The last field is in the notation of describe.
struct SpanRow {
    const char* name;
    const char* html;
    const char* spans;
};

class BuildRichContentSpanTest : public ::testing::TestWithParam<SpanRow> {};

TEST_P(BuildRichContentSpanTest, Builds) {
    const SpanRow& row = GetParam();
    // The source literals are read as UTF-8 and describe writes UTF-8 back, so the comparison of
    // bytes also holds for signs such as © and ⏎.
    EXPECT_EQ(describe(buildRichContentSpan(QString::fromUtf8(row.html), baseStyle())), row.spans);
}

// Some rows fix choices that are easy to change by accident. In "<b>a<b>b</b>c</b>" the first
// closing tag ends bold, so c is plain. In "$5 and $6" the TeX is trimmed to "5 and" while the
// source keeps its blank. Blanks at the very end of a text are dropped, but those between runs
// stay.
INSTANTIATE_TEST_SUITE_P(
    Rows, BuildRichContentSpanTest,
    ::testing::Values(
        SpanRow{"Empty", "", ""},
        SpanRow{"TwoParagraphsNoTrailingLine", "<p>One</p><p>Two</p>", "One⏎Two"},
        SpanRow{"BoldAndStrongThenPlain", "<b>a</b><strong>b</strong>c", "[b]ab|c"},
        SpanRow{"Mark", "<mark>x</mark>", "[m]x"},
        SpanRow{"StrikeInsideUnderline", "<u><s>x</s></u>", "[us]x"},
        SpanRow{"ItalicEmStrikeDel", "<i>a</i><em>b</em><strike>c</strike><del>d</del>", "[i]ab|[s]cd"},
        SpanRow{"FlagsDoNotCountNesting", "<b>a<b>b</b>c</b>", "[b]ab|c"},
        SpanRow{"Break", "a<br>b", "a⏎b"},
        SpanRow{"ClosingBreak", "a</br>b", "a⏎b"},
        SpanRow{"SelfClosingBreak", "a<br />b", "a⏎b"},
        SpanRow{"ClosingDiv", "a</div>b", "a⏎b"},
        SpanRow{"ClosingLi", "a</li>b", "a⏎b"},
        SpanRow{"EmptyParagraphIsABlankLine", "<p>a</p><p></p><p>b</p>", "a⏎⏎b"},
        SpanRow{"UnknownTagsAndAttributesIgnored", "<span class=\"x\">a</span><b style=\"y\">b</b>", "a|[b]b"},
        SpanRow{"LoneLessThanIsText", "a < b", "a < b"},
        SpanRow{"EntitiesDecoded", "&lt;x&gt; &quot;q&quot; it&#39;s&nbsp;&amp;", "<x> \"q\" it's &"},
        SpanRow{"OtherEntityLeftToMarkdown", "&copy; 2026", "© 2026"},
        SpanRow{"SpacesAroundTagsKept", "<b>bold</b> normal <i>it</i> ", "[b]bold| normal |[i]it"},
        SpanRow{"MarkdownStrongAndCode", "<p>**a** and `c`</p>", "[b]a| and |[code]c"},
        SpanRow{"MarkdownEmphasisInsideBold", "<b>x *y*</b>", "[b]x |[bi]y"},
        SpanRow{"EmphasisDoesNotReachAcrossATag", "*a<b>b</b>c*", "*a|[b]b|c*"},
        SpanRow{"MarkdownLinkKeepsText", "see [docs](http://x)", "see docs"},
        SpanRow{"MarkdownImageGivesNothing", "a ![alt](i.png)b", "a b"},
        SpanRow{"BlockSyntaxStaysText", "# not a heading<br>- nor a list<br>1. nor this<br>&gt; quote",
                "# not a heading⏎- nor a list⏎1. nor this⏎> quote"},
        SpanRow{"IndentedTextIsNoCode", "<p>    four spaces</p>", "    four spaces"},
        SpanRow{"LineFeedInsideRun", "a\n# b", "a⏎# b"},
        SpanRow{"InlineParenFormula", "<p>so \\(x^2\\) is</p>", "so |{inline:x^2|\\(x^2\\)}| is"},
        SpanRow{"InlineDollarFormula", "<p>$a_1 * b_2$</p>", "{inline:a_1 * b_2|$a_1 * b_2$}"},
        SpanRow{"DoubleDollarIsDisplayStyle", "x $$y$$", "x |{display:y|$$y$$}"},
        SpanRow{"TwoPricesAreOneFormula", "$5 and $6", "{inline:5 and|$5 and $}|6"},
        SpanRow{"BlankDollarsStayText", "$ $", "$ $"},
        SpanRow{"BlankParenFormulaReadAsEscapes", "\\( \\)", "( )"},
        SpanRow{"EscapedDollarIsNoFormula", "\\$x$ y", "$x$ y"},
        SpanRow{"CodeSpanKeepsItsDollars", "`$x$` and $y$", "[code]$x$| and |{inline:y|$y$}"},
        SpanRow{"FormulaInBoldKeepsTheStyle", "<b>$x$</b>", "{inline:x|$x$|b}"},
        SpanRow{"UnclosedBraceStaysAFormulaSpan", "$\\frac{a$", "{inline:\\frac{a|$\\frac{a$}"},
        SpanRow{"TrailingBlankRunsRemovedNotFormulas", "$x$ <br> ", "{inline:x|$x$}"}),
    [](const auto& caseInfo) { return std::string(caseInfo.param.name); });

// Notes as imported files store them.
INSTANTIATE_TEST_SUITE_P(
    ImportedRows, BuildRichContentSpanTest,
    ::testing::Values(SpanRow{"SelfClosedParagraphIsABlankLine", "<p>a</p><p/><p>b</p>", "a⏎⏎b"},
                      SpanRow{
                          "XmindNoteWithPrefixedNames",
                          "<html><xhtml:p>a "
                          "<xhtml:strong>b</xhtml:strong></xhtml:p><xhtml:p>c<xhtml:br/>d</xhtml:p></html>",
                          "a |[b]b|⏎c⏎d"},
                      SpanRow{"SelfClosedStyleStylesNothing", "<b/>a", "a"}),
    [](const auto& caseInfo) { return std::string(caseInfo.param.name); });

// On a light theme the marked text keeps the base colour. On a dark theme the base colour is
// nearly white and would hardly show on the yellow, so there the run must get a dark colour of its
// own.
TEST(BuildRichContentSpanStyleTest, MarkIsOpaqueYellowAndKeepsDarkText) {
    RichTextStyle light = baseStyle();
    const RichTextSpan onLight = buildRichContentSpan(QStringLiteral("<mark>x</mark>"), light);
    // The size is asserted first because the next lines index the children, which would be
    // undefined on an empty list.
    ASSERT_EQ(onLight.children.size(), 1u);
    EXPECT_EQ(onLight.children[0].style.background, QColor(0xFF, 0xF1, 0x76));
    EXPECT_EQ(onLight.children[0].style.color, light.color);

    RichTextStyle dark = light;
    dark.color = QColor(0xE2, 0xE2, 0xE9);
    const RichTextSpan onDark = buildRichContentSpan(QStringLiteral("<mark>x</mark>"), dark);
    EXPECT_LT(onDark.children[0].style.color.lightnessF(), 0.3);
}

TEST(BuildRichContentSpanStyleTest, CodeIsMonospaceAndStrongIsWeight700) {
    const RichTextSpan span = buildRichContentSpan(QStringLiteral("**a**`b`"), baseStyle());
    // The two runs touch without a blank, so exactly two children also shows that no empty run is
    // left between them.
    ASSERT_EQ(span.children.size(), 2u);
    EXPECT_EQ(span.children[0].style.font.weight(), 700);
    // The whole list is compared: the monospace family replaces the base font's families rather
    // than being added to them.
    EXPECT_EQ(span.children[1].style.font.families(), QStringList{QStringLiteral("monospace")});
}

}  // namespace
}  // namespace idealoom
