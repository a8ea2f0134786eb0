/*
 * Checks how stored notes are read as HTML when they come with namespace prefixes, self-closed
 * elements or indented markup. One table covers the splitting of a single tag by
 * readStoredHtmlTag, the other the lines storedHtmlToPlainText gives for a whole note. The closing
 * tests cover the one-line form and compare what htmlToDelta makes of prefixed and plain markup.
 */
#include "core/util/stored_html.h"

#include "core/util/rich_html.h"

#include <gtest/gtest.h>

namespace idealoom {
namespace {

struct TagRow {
    const char* name;
    const char* tag;
    // Expected name in lower case and without prefix; empty for a comment, a declaration or a tag
    // of nothing but spaces.
    const char* element;
    bool closing;
    bool selfClosing;
};

class StoredHtmlTagTest : public ::testing::TestWithParam<TagRow> {};

TEST_P(StoredHtmlTagTest, NamesTheElementWithoutItsPrefix) {
    const TagRow& row = GetParam();
    const StoredHtmlTag tag = readStoredHtmlTag(QString::fromUtf8(row.tag));
    EXPECT_EQ(tag.name.toStdString(), row.element);
    EXPECT_EQ(tag.closing, row.closing);
    EXPECT_EQ(tag.selfClosing, row.selfClosing);
}

// A slash counts by its place: before the name it closes, directly before the final bracket it
// marks a self-closed tag. In the row with a link the slash is followed by a quote and so belongs
// to the attribute value. The prefix is whatever stands before the colon, dashes and dots
// included, so my-ns.v2:STRONG gives strong.
INSTANTIATE_TEST_SUITE_P(
    Rows, StoredHtmlTagTest,
    ::testing::Values(TagRow{"Opening", "<p>", "p", false, false},
                      TagRow{"ClosingSpacedAndInCapitals", "< / P >", "p", true, false},
                      TagRow{"WithAttributes", "<b class=\"k\">", "b", false, false},
                      TagRow{"XmindPrefix", "<xhtml:p>", "p", false, false},
                      TagRow{"XmindPrefixClosing", "</xhtml:p>", "p", true, false},
                      TagRow{"PrefixWithDashAndDot", "<my-ns.v2:STRONG>", "strong", false, false},
                      TagRow{"EmptyParagraph", "<p/>", "p", false, true},
                      TagRow{"BreakWithSpaceAndPrefix", "<xhtml:br />", "br", false, true},
                      TagRow{"SlashInsideAValueIsNoEnd", "<a href=\"x/\">", "a", false, false},
                      TagRow{"Comment", "<!-- c -->", "", false, false},
                      TagRow{"Declaration", "<!DOCTYPE html>", "", false, false},
                      TagRow{"NothingButSpaces", "< >", "", false, false}),
    [](const auto& caseInfo) { return std::string(caseInfo.param.name); });

struct TextRow {
    const char* name;
    const char* html;
    const char* plain;
};

class StoredHtmlTextTest : public ::testing::TestWithParam<TextRow> {};

TEST_P(StoredHtmlTextTest, ReadsTheLinesOfTheNote) {
    EXPECT_EQ(storedHtmlToPlainText(QString::fromUtf8(GetParam().html)).toStdString(), GetParam().plain);
}

// Line feeds and indents that merely lay out a document fold away, while a note without tags keeps
// its own line feed. A self-closed paragraph gives a blank line, but an empty list item at the end
// does not, and closing two nested blocks ends one line. Two breaks in a row leave a blank line
// here, whereas htmlToDelta gives a single line feed for such a pair. In EntitiesDecodedOnce the
// space from the final nbsp is trimmed off the end.
INSTANTIATE_TEST_SUITE_P(
    Rows, StoredHtmlTextTest,
    ::testing::Values(
        TextRow{"Empty", "", ""}, TextRow{"ProgramForm", "<p>a</p><p><b>b</b> c</p>", "a\nb c"},
        TextRow{"EmptyParagraphIsABlankLine", "<p>a</p><p></p><p>b</p>", "a\n\nb"},
        TextRow{"SelfClosedParagraphIsABlankLineToo", "<p>a</p><p/><p>b</p>", "a\n\nb"},
        TextRow{
            "XmindNoteKeepsItsParagraphs",
            "<html><xhtml:p>line1</xhtml:p><xhtml:p>line2</xhtml:p><xhtml:p/><xhtml:p>line4</xhtml:p></html>",
            "line1\nline2\n\nline4"},
        TextRow{"XmindBreak", "<html><xhtml:p>a<xhtml:br/>b</xhtml:p></html>", "a\nb"},
        TextRow{"FreeplaneDocumentLayoutFolds",
                "<html>\n  <head>\n\n  </head>\n  <body>\n    <p>\n      first line\n    </p>\n    <p/>\n"
                "    <p>\n      access.<br/><br/>Now\n    </p>\n  </body>\n</html>",
                "first line\n\naccess.\n\nNow"},
        TextRow{"EscapedPlainTextKeepsItsTags", "by pressing &lt;Enter&gt; FreeMind\njumps",
                "by pressing <Enter> FreeMind\njumps"},
        TextRow{"EntitiesDecodedOnce", "&amp;lt;b&amp;gt; &quot;&#39;&nbsp;", "&lt;b&gt; \"'"},
        TextRow{"NestedBlocksAddNoBlankLines", "<div><div>a</div></div><ul><li>b</li><li/></ul>", "a\nb"},
        TextRow{"BreakWithAttributesAndClosingBreak", "a<br class=\"x\">b</br>c", "a\nb\nc"}),
    [](const auto& caseInfo) { return std::string(caseInfo.param.name); });

TEST(StoredHtmlTextTest, OneLineJoinsTheLinesWithSpaces) {
    EXPECT_EQ(
        storedHtmlToOneLine(QStringLiteral("<html><xhtml:p>line1</xhtml:p><xhtml:p>line2</xhtml:p></html>")),
        QStringLiteral("line1 line2"));
    // The blank paragraph between the two adds no second space, and the no-break space with the
    // ordinary one after it shrinks to one space.
    EXPECT_EQ(storedHtmlToOneLine(QStringLiteral("<p> a </p><p/>\n<p>b\u00A0 c</p>")),
              QStringLiteral("a b c"));
}

// The editor reads every form the other readers read line for line.
TEST(StoredHtmlTextTest, TheEditorReadsThePrefixedAndSelfClosedFormsAlike) {
    // Merging takes out differences in how the reader splits its runs, so that just text and
    // styles are compared.
    const auto lines = [](const char* html) { return htmlToDelta(QString::fromUtf8(html)).merged(); };
    EXPECT_EQ(lines("<html><xhtml:p>a</xhtml:p><xhtml:p>b <xhtml:strong>c</xhtml:strong></xhtml:p></html>"),
              lines("<p>a</p><p>b <b>c</b></p>"));
    // A self-closed paragraph has no closing tag to end a line, so the reader must treat it as an
    // empty pair to keep the blank line between a and b.
    EXPECT_EQ(lines("<p>a</p><p/><p>b</p>"), lines("<p>a</p><p></p><p>b</p>"));
    EXPECT_EQ(lines("a<xhtml:br/>b"), lines("a<br>b"));
}

}  // namespace
}  // namespace idealoom
