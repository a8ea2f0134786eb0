/*
 * Checks both directions between the stored HTML of a note and a RichDocument: htmlToDelta
 * reading, deltaToHtml writing, and the two chained. Tables of rows fix the single rules, then
 * chosen notes and random documents must give the same bytes after a read and a second write. The
 * last tests cover the helpers beneath, namely escaping, merging of runs, plain text and length.
 */
#include "core/util/rich_html.h"

#include "rich_document_printer.h"

#include <gtest/gtest.h>

#include <QStringList>
#include <random>

namespace idealoom {
namespace {

std::string rowName(const char* name) { return name; }

struct ReadRow {
    const char* name;
    const char* html;
    // The runs are listed as the reader splits them, unmerged: a line feed made by a tag is a run
    // of its own, while one typed in the text stays inside its run.
    std::vector<RichOp> ops;
};

class HtmlToDeltaTest : public ::testing::TestWithParam<ReadRow> {};

TEST_P(HtmlToDeltaTest, ReadsTheStoredForm) {
    const ReadRow& row = GetParam();
    EXPECT_EQ(htmlToDelta(QString::fromUtf8(row.html)), RichDocument{row.ops});
}

// A tag that ends a line adds a line feed when text came before it on that line, so a second break
// in a row adds nothing. An empty paragraph is the exception and does add one. The document then
// gets a final line feed of its own. So a paragraph a, an empty one and a paragraph b read as a,
// feed, feed, b, feed, feed: one for the end of a, one for the empty paragraph, one for the end of
// b and the final one.
INSTANTIATE_TEST_SUITE_P(
    Rows, HtmlToDeltaTest,
    ::testing::Values(
        ReadRow{"Empty", "", {run("\n")}},
        ReadRow{"PlainText", "abc", {run("abc"), run("\n")}},
        ReadRow{"LineFeedsWithoutTags", "a\nb", {run("a\nb"), run("\n")}},
        ReadRow{"OneParagraph", "<p>a</p>", {run("a"), run("\n"), run("\n")}},
        ReadRow{"EmptyParagraphIsAnEmptyLine", "<p>a</p><p></p><p>b</p>",
                {run("a"), run("\n"), run("\n"), run("b"), run("\n"), run("\n")}},
        ReadRow{"LeadingEmptyParagraph", "<p></p><p>a</p>", {run("\n"), run("a"), run("\n"), run("\n")}},
        ReadRow{"ParagraphWithOnlyATagIsNotEmpty", "<p>a</p><p><b></b></p><p>b</p>",
                {run("a"), run("\n"), run("b"), run("\n"), run("\n")}},
        ReadRow{"EmptyDivAddsNoLine", "a</div><div></div>b", {run("a"), run("\n"), run("b"), run("\n")}},
        ReadRow{"DoubleBreakAddsOneLine", "a<br><br>b", {run("a"), run("\n"), run("b"), run("\n")}},
        ReadRow{"LineEndingTagsBeforeTextAddNothing", "<br/></div><p>a", {run("a"), run("\n")}},
        ReadRow{"LineFeedBetweenParagraphsIsText", "<p>x</p>\n<p>y</p>",
                {run("x"), run("\n"), run("\n"), run("y"), run("\n"), run("\n")}},
        ReadRow{"BreakInAllThreeForms", "a<br>b</br>c<br />d",
                {run("a"), run("\n"), run("b"), run("\n"), run("c"), run("\n"), run("d"), run("\n")}},
        ReadRow{"ClosingDivAndLiEndLines", "a</div>b</li>c",
                {run("a"), run("\n"), run("b"), run("\n"), run("c"), run("\n")}},
        ReadRow{"UpperCaseTag", "<B>x</B>", {run("x", "b"), run("\n")}},
        ReadRow{"Strong", "<strong>x</strong>", {run("x", "b"), run("\n")}},
        ReadRow{"TagWithAttributes", "<b class=\"k\">x</b>", {run("x", "b"), run("\n")}},
        ReadRow{"MarkWithOtherColourGetsTheFixedOne", "<mark style=\"background:#00f\">x</mark>",
                {run("x", "m"), run("\n")}},
        ReadRow{"EmItalicStrikeDelUnderline", "<em>a</em><strike>b</strike><del>c</del><u>d</u>",
                {run("a", "i"), run("b", "s"), run("c", "s"), run("d", "u"), run("\n")}},
        ReadRow{"AllFiveNested", "<mark><s><u><i><b>t</b></i></u></s></mark>", {run("t", "biusm"), run("\n")}},
        ReadRow{"FlagsDoNotCountNesting", "<b>a<b>b</b>c</b>", {run("a", "b"), run("b", "b"), run("c"), run("\n")}},
        ReadRow{"SpacedClosingTag", "<b>a< / b >c", {run("a", "b"), run("c"), run("\n")}},
        ReadRow{"UnknownTagCommentAndDeclarationIgnored", "<!DOCTYPE html><span>a</span><!-- c -->b",
                {run("a"), run("b"), run("\n")}},
        ReadRow{"BracketsAroundSpacesIgnored", "a< >b", {run("a"), run("b"), run("\n")}},
        ReadRow{"LoneLessThanStaysText", "a < b", {run("a < b"), run("\n")}},
        ReadRow{"AnyBracketSpanIsATag", "1 <2 and 3> 0", {run("1 "), run(" 0"), run("\n")}},
        ReadRow{"KnownEntities", "&lt;&gt;&quot;&#39;&nbsp;&amp;", {run("<>\"' &"), run("\n")}},
        ReadRow{"AmpersandDecodedLast", "&amp;lt;", {run("&lt;"), run("\n")}},
        ReadRow{"OtherEntitiesStay", "&apos;&copy;", {run("&apos;&copy;"), run("\n")}},
        ReadRow{"WhiteSpaceKept", "<p>  a  b </p>", {run("  a  b "), run("\n"), run("\n")}},
        ReadRow{"BoldParagraphLineEndIsPlain", "<p><b>a</b></p>", {run("a", "b"), run("\n"), run("\n")}},
        ReadRow{"UnclosedStyleCarriesOn", "<i>a</p>b", {run("a", "i"), run("\n"), run("b", "i"), run("\n")}}),
    [](const auto& caseInfo) { return rowName(caseInfo.param.name); });

struct WriteRow {
    const char* name;
    std::vector<RichOp> ops;
    const char* html;
};

class DeltaToHtmlTest : public ::testing::TestWithParam<WriteRow> {};

TEST_P(DeltaToHtmlTest, WritesTheStoredForm) {
    const WriteRow& row = GetParam();
    EXPECT_EQ(deltaToHtml(RichDocument{row.ops}).toStdString(), row.html);
}

// The letter m of run gives one fixed colour; rows that need another build their run here.
RichOp withBackground(const char* text, const char* colour) {
    RichAttributes attributes;
    attributes.background = QString::fromLatin1(colour);
    return RichOp::insert(QString::fromUtf8(text), attributes);
}

// The writer cuts the text at line feeds, wraps each line in a paragraph and opens the styles anew
// in it, so an italic run over two lines gives two italic elements. Empty lines at the end are
// dropped, which cancels the extra line feed the reader puts after a closed paragraph; without
// that a note would grow by a line with each save. Style elements nest in a fixed order, mark
// outermost and bold innermost, whatever order the flags were set in.
INSTANTIATE_TEST_SUITE_P(
    Rows, DeltaToHtmlTest,
    ::testing::Values(
        WriteRow{"NoOps", {}, ""},
        WriteRow{"LoneLineFeed", {run("\n")}, ""},
        WriteRow{"OnlyEmptyLines", {run("\n\n\n")}, ""},
        WriteRow{"OneLine", {run("a\n")}, "<p>a</p>"},
        WriteRow{"InnerEmptyLineStays", {run("a\n\nb\n")}, "<p>a</p><p></p><p>b</p>"},
        WriteRow{"TrailingEmptyLinesDropped", {run("a\n\n\n\n")}, "<p>a</p>"},
        WriteRow{"LeadingEmptyLineStays", {run("\na\n")}, "<p></p><p>a</p>"},
        WriteRow{"WithoutFinalLineFeed", {run("a")}, "<p>a</p>"},
        WriteRow{"Escapes", {run("\"&<>\n")}, "<p>&quot;&amp;&lt;&gt;</p>"},
        WriteRow{"ApostropheUnchanged", {run("it's\n")}, "<p>it's</p>"},
        WriteRow{"AllFiveInFixedOrder", {run("t", "biusm"), run("\n")}, "<p><mark><s><u><i><b>t</b></i></u></s></mark></p>"},
        WriteRow{"AnyBackgroundIsMark", {withBackground("x", "#00FF00"), run("\n")}, "<p><mark>x</mark></p>"},
        WriteRow{"AdjacentEqualRunsNotMerged", {run("a", "b"), run("b", "b"), run("\n")}, "<p><b>a</b><b>b</b></p>"},
        WriteRow{"StyledRunAcrossLines", {run("a\nb", "i"), run("\n")}, "<p><i>a</i></p><p><i>b</i></p>"},
        WriteRow{"EmbedDroppedWithoutLineEnd", {run("a"), RichOp::embed(), run("b\n")}, "<p>ab</p>"},
        WriteRow{"OnlySpaces", {run("   \n")}, "<p>   </p>"}),
    [](const auto& caseInfo) { return rowName(caseInfo.param.name); });

// Everything the writer produces reads back to a document that writes the same bytes, so a note
// opened and saved without an edit never changes.
class StoredFormRoundTripTest : public ::testing::TestWithParam<const char*> {};

TEST_P(StoredFormRoundTripTest, WriteReadWriteIsByteIdentical) {
    const QString stored = QString::fromUtf8(GetParam());
    // Holds just for text that is already in the written form. A strong element or a bare double
    // quote would read well but come back as a b element or an entity, so such input belongs in
    // the reader's table.
    EXPECT_EQ(deltaToHtml(htmlToDelta(stored)), stored);
}

// Test names come from the position in this list, so a note inserted in the middle renumbers those
// after it.
INSTANTIATE_TEST_SUITE_P(
    Notes, StoredFormRoundTripTest,
    ::testing::Values("", "<p>a</p>", "<p>a</p><p></p><p>b</p>", "<p></p><p>a</p>", "<p>&quot;&amp;&lt;&gt; it's</p>",
                      "<p><mark><s><u><i><b>all</b></i></u></s></mark> plain <b>bold</b><i>italic</i></p>",
                      "<p>  spaced   out  </p><p>   </p><p>x</p>", "<p>&amp;lt; stays &amp;nbsp;</p>",
                      "<p>Ünïcödé ∑ 😀</p>", "<p>$x_1$ and $$y$$</p>", "<p><b>a</b><b>b</b></p>"),
    [](const auto& caseInfo) { return "Note" + std::to_string(caseInfo.index); });

// Random documents from a fixed seed: text drawn from characters the form must escape, tags
// typed as text, line feeds and spaces, with every combination of the five styles.
TEST(StoredFormRoundTripTest, RandomDocumentsWriteTheSameBytesAfterReadingBack) {
    // The C++ standard fixes the output of mt19937 but not that of its distributions. Drawing with
    // a plain remainder therefore gives the same documents with every standard library, and a
    // failing sample can be repeated.
    std::mt19937 random(20261215);
    const QStringList pieces{QStringLiteral("a"), QStringLiteral(" "), QStringLiteral("\n"), QStringLiteral("&"),
                             QStringLiteral("<b>"), QStringLiteral("&nbsp;"), QStringLiteral("\""),
                             QStringLiteral("'"), QStringLiteral("&amp;lt;"), QStringLiteral("ü"),
                             QStringLiteral(">"), QStringLiteral("$x$")};
    for (int sample = 0; sample < 500; ++sample) {
        RichDocument document;
        // Gives 0 to 7 runs. With 0 the document is one line feed, which writes as an empty text.
        const int runs = int(random() % 8);
        for (int r = 0; r < runs; ++r) {
            QString text;
            // Counts down to 0 inclusive, so a run gets 1 to 4 pieces and its text is not empty.
            for (int n = int(random() % 4); n >= 0; --n)
                text += pieces[qsizetype(random() % pieces.size())];
            // One draw decides the five styles through its low five bits: a value ending in 18
            // gives italic (2) and background (16).
            const unsigned style = random();
            RichAttributes attributes;
            attributes.bold = style & 1;
            attributes.italic = style & 2;
            attributes.underline = style & 4;
            attributes.strike = style & 8;
            // Differs on purpose from the colour the reader sets. It does not survive the round
            // trip, yet the HTML does, since any background is written as a bare mark element.
            if (style & 16)
                attributes.background = QStringLiteral("#FF0000");
            document.ops.push_back(RichOp::insert(text, attributes));
        }
        document.ops.push_back(RichOp::insert(QStringLiteral("\n")));
        // The first writing is the reference, not the random document: colours and empty lines at
        // the end may be lost on the way, so comparing documents would fail where the bytes agree.
        const QString stored = deltaToHtml(document);
        ASSERT_EQ(deltaToHtml(htmlToDelta(stored)), stored) << describe(document);
    }
}

// Escaping must treat the ampersand first, or a less-than sign would become an entity whose own
// ampersand is then escaped again. Unescaping must treat it last for the same reason: a typed nbsp
// entity would otherwise be decoded twice and end up as a space.
TEST(RichEscapeTest, AmpersandFirstSoEntitiesAreNotDoubled) {
    EXPECT_EQ(escape(QStringLiteral("&lt;")), QStringLiteral("&amp;lt;"));
    EXPECT_EQ(unescape(escape(QStringLiteral("<a href=\"x\">&nbsp;'"))), QStringLiteral("<a href=\"x\">&nbsp;'"));
}

TEST(RichDocumentTest, MergedJoinsEqualNeighboursAndKeepsEmbeds) {
    // The empty plain run would part the two bold ones if merged kept it. The embed does part its
    // neighbours, so b and c stay in separate runs.
    const RichDocument document{{run("a", "b"), run(""), run("b", "b"), RichOp::embed(), run("c"), run("d")}};
    EXPECT_EQ(document.merged(), (RichDocument{{run("ab", "b"), RichOp::embed(), run("cd")}}));
    // An embed counts as one character, U+FFFC, which makes the length 5: a, b, the object, c and
    // d.
    EXPECT_EQ(document.plainText(), QStringLiteral("ab\uFFFCcd"));
    EXPECT_EQ(document.length(), 5);
}

}  // namespace
}  // namespace idealoom
