/*
 * Compares the Markdown written for a map with exact text: a heading from the title, a nested list
 * of nodes with their notes as quotes, and a fixed footer. Most tests call outline for the text,
 * and one waits for exportMap and decodes its bytes. The common concern is that text from a map
 * must not act as Markdown or HTML. Titles, notes and nodes each have their own tests for that,
 * the nodes in a table.
 */
#include <gtest/gtest.h>
#include <qcoro/qcorotask.h>

#include "export_fixture.h"
#include "features/export/markdown_exporter.h"
#include "support/text_literals.h"

namespace idealoom {
namespace {

using testing::makeMap;

using testing::q;

// Begins with a line feed of its own, so a blank line separates the rule from the last list item.
const char* const footer = "\n---\n\n*Made with Idealoom — [https://idealoom.app](https://idealoom.app)*\n";

TEST(MarkdownExporter, WritesTheWholeOutlineOfASmallMap) {
    const QByteArray bytes = QCoro::waitFor(MarkdownExporter().exportMap(testing::summerTrip()));
    // Each level indents by two spaces. A note's quote lines and the child items both start where
    // the text of their parent item starts, four spaces in for "Places", which is what makes
    // Markdown count them as part of that item.
    EXPECT_EQ(QString::fromUtf8(bytes), q("# Summer trip\n"
                                          "\n"
                                          "- Summer trip\n"
                                          "  - [Places](https://example.com/places)\n"
                                          "    > Book early\n"
                                          "    > Bring 2 \\< 3 bags\n"
                                          "    - Rome\n"
                                          "  - Budget\n") +
                                            q(footer));
}

TEST(MarkdownExporter, AMapWithoutNodesIsHeadingAndFooter) {
    // The heading's blank line and the footer's leading line feed meet here, giving two empty
    // lines. The ampersand before a space needs no backslash, but the angle brackets do.
    EXPECT_EQ(MarkdownExporter::outline(makeMap(q("Plans & <ideas>"), {})), q("# Plans & \\<ideas\\>\n\n") + q(footer));
}

TEST(MarkdownExporter, ABlankNoteLineKeepsItsQuoteMarker) {
    // "<p/>" is how an imported note holds an empty paragraph.
    for (const QString& note :
         {q("<p>a</p><p></p><p> b </p>"), q("<html><body><p>a</p><p/><p>b</p></body></html>")}) {
        const QString outline =
            MarkdownExporter::outline(makeMap(q("M"), {{q("r"), std::nullopt, q("R"), std::nullopt, note}}));
        // The middle line is empty but still gets "> ", with its trailing space. Without the
        // marker, Markdown would end the quote there and start a second one for b. Both notes must
        // give the same three lines, though only the second is a whole HTML document.
        EXPECT_TRUE(outline.contains(q("- R\n  > a\n  > \n  > b\n"))) << outline.toStdString();
    }
}

// The line feed becomes a space. Kept as it was, it would end the heading and turn "- two" into a
// list item. Inside the line the dash has no meaning, so it gets no backslash.
TEST(MarkdownExporter, ATitleWithLineBreaksStaysTheHeading) {
    EXPECT_TRUE(MarkdownExporter::outline(makeMap(q("One\n- two"), {})).startsWith(q("# One - two\n\n")));
}

// Some markers count only at the start of a line, so each note line has to be looked at by itself.
// "===" below "Title" would otherwise turn that line into a heading, and "- not a list" would open
// a list within the quote. One backslash before the first character is enough for both.
TEST(MarkdownExporter, NotesAreEscapedLineByLine) {
    const QString outline = MarkdownExporter::outline(makeMap(
        q("M"), {{q("r"), std::nullopt, q("R"), std::nullopt,
                  q("<p>&lt;img src=x onerror=alert(1)&gt;</p><p>Title</p><p>===</p><p>- not a list</p><p>&gt; deeper</p>")}}));
    EXPECT_TRUE(outline.contains(q("- R\n"
                                   "  > \\<img src=x onerror=alert(1)\\>\n"
                                   "  > Title\n"
                                   "  > \\===\n"
                                   "  > \\- not a list\n"
                                   "  > \\> deeper\n")))
        << outline.toStdString();
}

// The closing "#" is escaped as well, because Markdown drops a run of # at the end of a heading.
TEST(MarkdownExporter, ATitleCannotBecomeMarkup) {
    EXPECT_TRUE(MarkdownExporter::outline(makeMap(q("# <b>x</b> #"), {}))
                    .startsWith(q("# \\# \\<b\\>x\\</b\\> \\#\n\n")));
}

// line is the whole list item with its "- " marker, but without the line feed.
struct LineCase {
    const char* name;
    QString text;
    std::optional<QString> link;
    QString line;
};

class MarkdownNodeLine : public ::testing::TestWithParam<LineCase> {};

// The whole output is compared, not searched, so a node whose text or link breaks out into a
// second line fails.
TEST_P(MarkdownNodeLine, KeepsTheNodeOneListItem) {
    const LineCase& c = GetParam();
    const QString outline = MarkdownExporter::outline(makeMap(q("M"), {{q("r"), std::nullopt, c.text, c.link}}));
    EXPECT_EQ(outline, q("# M\n\n") + c.line + u'\n' + q(footer));
}

// Escapes appear only where the text would act as markup. "1. first" becomes "1\. first" because a
// number, a dot and a space open a numbered list, while "1.5 litres" and "-dash" stay as they are.
// In a label, square brackets get a backslash so that "](" cannot close it early. In a live
// address, round brackets, inner spaces and line feeds are percent-encoded: ")" becomes %29, as a
// bare one could end the destination. Outer spaces are kept there, yet a refused link is shown
// without them. Line breaks in a node's text become one space each, "\r\n" included.
INSTANTIATE_TEST_SUITE_P(
    Nodes, MarkdownNodeLine,
    ::testing::Values(
        LineCase{"plain", q("Idea"), std::nullopt, q("- Idea")},
        LineCase{"onlySpacesIsUntitled", q("  \t "), std::nullopt, q("- (untitled)")},
        LineCase{"htmlCharactersEscaped", q("a & <b>"), std::nullopt, q("- a & \\<b\\>")},
        LineCase{"imageTagNeverLive", q("<img src=x onerror=alert(1)>"), std::nullopt,
                 q("- \\<img src=x onerror=alert(1)\\>")},
        LineCase{"entityStaysText", q("AT&T &lt;b&gt; &#60;"), std::nullopt, q("- AT\\&T \\&lt;b\\&gt; \\&#60;")},
        LineCase{"emphasisStaysText", q("*bold* _it_ `code` ~~gone~~ a|b"), std::nullopt,
                 q("- \\*bold\\* \\_it\\_ \\`code\\` \\~\\~gone\\~\\~ a\\|b")},
        LineCase{"headingMarkerKeptAsText", q("# big"), std::nullopt, q("- \\# big")},
        LineCase{"javascriptLinkIsText", q("A"), q("javascript:alert(1)"), q("- A (javascript:alert(1))")},
        LineCase{"vbscriptLinkIsText", q("A"), q(" VBScript:msgbox(1)"), q("- A (VBScript:msgbox(1))")},
        LineCase{"dataLinkIsText", q("A"), q("data:text/html,<script>x</script>"),
                 q("- A (data:text/html,\\<script\\>x\\</script\\>)")},
        LineCase{"mailtoLinkIsLive", q("Write"), q("mailto:ann@example.org"), q("- [Write](mailto:ann@example.org)")},
        LineCase{"labelCannotLeaveItsLinkText", q("x](javascript:alert(1)) [y"), q("https://x.org"),
                 q("- [x\\](javascript:alert(1)) \\[y](https://x.org)")},
        LineCase{"linkCannotLeaveItsDestination", q("A"), q("https://x.org) [e](javascript:alert(1)"),
                 q("- [A](https://x.org%29%20[e]%28javascript:alert%281%29)")},
        LineCase{"nodeLinkIsPlain", q("A"), q("node:1234"), q("- A")},
        LineCase{"blankLinkIsPlain", q("A"), q("  "), q("- A")},
        LineCase{"linkUntrimmed", q("A"), q(" https://x.org "), q("- [A]( https://x.org )")},
        LineCase{"lineBreaksBecomeSpaces", q("one\ntwo\r\nthree\rfour"), std::nullopt, q("- one two three four")},
        LineCase{"bracketsInLinkTextEscaped", q("see [1]"), q("https://x.org"), q("- [see \\[1\\]](https://x.org)")},
        LineCase{"backslashInLinkTextEscaped", q("C:\\"), q("https://x.org"), q("- [C:\\\\](https://x.org)")},
        LineCase{"lineBreakInLinkEncoded", q("A"), q("https://x.org/a\nb"), q("- [A](https://x.org/a%0Ab)")},
        LineCase{"bracketsWithoutLinkEscaped", q("[x] done"), std::nullopt, q("- \\[x\\] done")},
        LineCase{"leadingBulletKeptAsText", q("- item"), std::nullopt, q("- \\- item")},
        LineCase{"loneMarkerKeptAsText", q("+"), std::nullopt, q("- \\+")},
        LineCase{"leadingNumberKeptAsText", q("1. first"), std::nullopt, q("- 1\\. first")},
        LineCase{"leadingParenNumberKeptAsText", q("2023) year"), std::nullopt, q("- 2023\\) year")},
        LineCase{"dashesAloneKeptAsText", q("--"), std::nullopt, q("- \\--")},
        LineCase{"codeFenceKeptAsText", q("```cpp"), std::nullopt, q("- \\`\\`\\`cpp")},
        LineCase{"tildeFenceKeptAsText", q("~~~"), std::nullopt, q("- \\~\\~\\~")},
        LineCase{"leadingTagKeptAsText", q("<div>box</div>"), std::nullopt, q("- \\<div\\>box\\</div\\>")},
        LineCase{"dashWordUnchanged", q("-dash"), std::nullopt, q("- -dash")},
        LineCase{"decimalUnchanged", q("1.5 litres"), std::nullopt, q("- 1.5 litres")}),
    [](const auto& caseInfo) { return std::string(caseInfo.param.name); });

}  // namespace
}  // namespace idealoom
