/*
 * Pins the exact HTML that markdownToStyledHtml gives for small Markdown inputs, one construct to
 * a row, including those whose structure is lost, such as tables and nested lists. Whole strings
 * are compared, so a changed space or line feed fails a row. The last test hands the HTML on to
 * htmlToDelta to show which runs come out of it.
 */
#include "core/util/markdown_styled_html.h"

#include "core/util/rich_html.h"
#include "rich_document_printer.h"

#include <gtest/gtest.h>

namespace idealoom {
namespace {

struct MarkdownRow {
    const char* name;
    const char* markdown;
    const char* html;
};

class MarkdownToStyledHtmlTest : public ::testing::TestWithParam<MarkdownRow> {};

TEST_P(MarkdownToStyledHtmlTest, Converts) {
    const MarkdownRow& row = GetParam();
    // The left side is a std::string, which makes this a comparison of contents; two char pointers
    // would be compared by address.
    EXPECT_EQ(markdownToStyledHtml(QString::fromUtf8(row.markdown)).toStdString(), row.html);
}

// Text is escaped after Markdown has resolved its entities, so a bare ampersand and a written amp
// entity give the same HTML. Math spans keep their stars and underscores as typed but are still
// escaped. A double quote stays bare here, while deltaToHtml writes it as an entity, so this
// output can change when it is read and written once.
INSTANTIATE_TEST_SUITE_P(
    Rows, MarkdownToStyledHtmlTest,
    ::testing::Values(
        MarkdownRow{"Empty", "", ""},
        MarkdownRow{"Blank", " \n\t ", ""},
        MarkdownRow{"Heading", "# Title", "<p><b>Title</b></p>"},
        MarkdownRow{"BulletList", "- one\n- two", "<p>• one</p><p>• two</p>"},
        MarkdownRow{"OrderedListGetsBullets", "1. a", "<p>• a</p>"},
        MarkdownRow{"LooseListRunsItemBlocksTogether", "- a\n\n  more\n- b", "<p>• amore</p><p>• b</p>"},
        MarkdownRow{"NestedListTextRunsIntoItem", "- a\n  - b", "<p>• ab</p>"},
        MarkdownRow{"TaskList", "- [x] done", "<p>• done</p>"},
        MarkdownRow{"Emphasis", "**a** _b_ ~~c~~", "<p><b>a</b> <i>b</i> <s>c</s></p>"},
        MarkdownRow{"SingleTildeStrike", "~c~", "<p><s>c</s></p>"},
        MarkdownRow{"LinkKeepsText", "[text](target)", "<p>text</p>"},
        MarkdownRow{"AutolinkKeepsText", "see www.example.com", "<p>see www.example.com</p>"},
        MarkdownRow{"ImageGivesNothing", "a ![alt](x.png) b", "<p>a  b</p>"},
        MarkdownRow{"RuleAlone", "---", ""},
        MarkdownRow{"FencedCode", "```\na < b\n```", "<p>a &lt; b</p>"},
        MarkdownRow{"CodeBlockKeepsLineFeeds", "```\na\nb\n```", "<p>a\nb</p>"},
        MarkdownRow{"CodeSpan", "use `a<b` now", "<p>use a&lt;b now</p>"},
        MarkdownRow{"SoftBreakStaysLineFeed", "a\nb", "<p>a\nb</p>"},
        MarkdownRow{"HardBreak", "a  \nb", "<p>a<br>b</p>"},
        MarkdownRow{"QuoteLosesItsMark", "> a\n>\n> b", "<p>a</p><p>b</p>"},
        MarkdownRow{"TableRunsTogether", "| a | b |\n|---|---|\n| 1 | 2 |", "<p>ab12</p>"},
        MarkdownRow{"Footnote", "a[^n]\n\n[^n]: note", "<p>a1</p><p>note</p>"},
        MarkdownRow{"MathSurvives", "$x_1$ and $$y$$", "<p>$x_1$ and $$y$$</p>"},
        MarkdownRow{"MathEscaped", "$a<b$", "<p>$a&lt;b$</p>"},
        MarkdownRow{"MathKeepsEmphasisMarks", "$a*b*c$ and \\(x_1 _y_\\)", "<p>$a*b*c$ and \\(x_1 _y_\\)</p>"},
        MarkdownRow{"DisplayMathAcrossLines", "$$\na_1\n$$", "<p>$$\na_1\n$$</p>"},
        MarkdownRow{"TwoPricesAreOneSpan", "$5 and $6", "<p>$5 and $6</p>"},
        MarkdownRow{"HeadingWithBold", "# A **b** c", "<p><b>A <b>b</b> c</b></p>"},
        MarkdownRow{"InlineHtmlStaysVisible", "<b>x</b> typed", "<p>&lt;b&gt;x&lt;/b&gt; typed</p>"},
        MarkdownRow{"HtmlBlockIsText", "<div>\nhi\n</div>", "<p>&lt;div&gt;\nhi\n&lt;/div&gt;</p>"},
        MarkdownRow{"EntityResolvedBeforeEscaping", "A &amp; B", "<p>A &amp; B</p>"},
        MarkdownRow{"BareAmpersand", "A & B", "<p>A &amp; B</p>"},
        MarkdownRow{"DoubleQuoteNotEscaped", "say \"hi\"", "<p>say \"hi\"</p>"},
        MarkdownRow{"TwoParagraphs", "a\n\nb", "<p>a</p><p>b</p>"}),
    [](const auto& caseInfo) { return std::string(caseInfo.param.name); });

// The reader holds bold as a flag and not as a depth: the inner closing tag already ends it, so
// the trailing c is plain although it stands inside the heading's own bold element. Of the two
// line feeds, the first comes from the closing paragraph tag and the second is the one that ends
// the document.
TEST(MarkdownToStyledHtmlReadBackTest, BoldHeadingWithBoldInsideReadsAsFlags) {
    const RichDocument document = htmlToDelta(markdownToStyledHtml(QStringLiteral("# A **b** c")));
    EXPECT_EQ(document, (RichDocument{{run("A ", "b"), run("b", "b"), run(" c"), run("\n"), run("\n")}}));
}

}  // namespace
}  // namespace idealoom
