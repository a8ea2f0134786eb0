/*
 * Compares the HTML page written for a map with exact expected text. The whole-page tests join the
 * head, outline and foot constants below, while the others search the page for one fragment.
 * exportMap is asynchronous and gives bytes, so its test waits for it and decodes them; page gives
 * the text directly. A table of node texts and links then fixes what is escaped, what becomes a
 * live link and what stays plain text.
 */
#include <qcoro/qcorotask.h>
#include <gtest/gtest.h>

#include "export_fixture.h"
#include "features/export/html_exporter.h"
#include "support/text_literals.h"

namespace idealoom {
namespace {

using testing::makeMap;

using testing::q;

// Everything before the list. The map's title is part of it twice, in <title> and <h1>, so it fits
// only maps titled "Summer trip". The style sheet is compared character by character, so a change
// to the page's style has to be repeated here.
const char* const expectedHead = R"(<!DOCTYPE html>
<html lang="en">
<head>
<meta charset="utf-8">
<meta name="viewport" content="width=device-width, initial-scale=1">
<title>Summer trip</title>
<style>
:root { --bg:#fff; --fg:#14161a; --muted:#5b6472; --line:#e3e7ee; --accent:#2f6feb; --note:#f7f9fc; }
@media (prefers-color-scheme: dark) {
  :root { --bg:#0f1216; --fg:#e8ebf0; --muted:#9aa4b2; --line:#262c35; --accent:#5b8cff; --note:#161b22; }
}
* { box-sizing:border-box; }
body { margin:0; padding:32px 20px 64px; background:var(--bg); color:var(--fg);
       font:16px/1.6 system-ui,-apple-system,"Segoe UI",Roboto,Helvetica,Arial,sans-serif; }
main { max-width:820px; margin:0 auto; }
h1 { font-size:1.9rem; line-height:1.25; margin:0 0 28px; letter-spacing:-0.02em; }
ul { list-style:none; margin:0; padding-left:22px; }
/* The connector lines are what make a nested list read as a *map* rather than an outline. */
li { position:relative; padding:3px 0 3px 16px; }
li::before { content:""; position:absolute; left:0; top:0; bottom:0; border-left:1px solid var(--line); }
li:last-child::before { bottom:auto; height:16px; }
li::after { content:""; position:absolute; left:0; top:16px; width:10px; border-top:1px solid var(--line); }
.node { font-weight:500; }
.note { margin:6px 0 8px; padding:10px 12px; background:var(--note); border:1px solid var(--line);
        border-radius:8px; color:var(--muted); font-size:0.92rem; white-space:pre-wrap; }
a { color:var(--accent); }
footer { max-width:820px; margin:48px auto 0; padding-top:16px; border-top:1px solid var(--line);
         color:var(--muted); font-size:0.85rem; }
footer a { color:var(--muted); }
</style>
</head>
<body>
<main>
<h1>Summer trip</h1>
)";

// The node "other" is absent because it lies on the second sheet. " Places " is written trimmed,
// the two note paragraphs become two lines of one div, and the note's "&lt;" is decoded and then
// escaped again. A child list stands inside its parent's <li>, after the note.
const char* const expectedOutline = R"(<ul>
<li><span class="node">Summer trip</span>
<ul>
<li><span class="node"><a href="https://example.com/places">Places</a></span>
<div class="note">Book early
Bring 2 &lt; 3 bags</div>
<ul>
<li><span class="node">Rome</span>
</li>
</ul>
</li>
<li><span class="node">Budget</span>
</li>
</ul>
</li>
</ul>
)";

// The footer holds the one href of a page without live links, which the node tests count on.
const char* const expectedFoot = R"(</main>
<footer>
  Made with Idealoom — <a href="https://idealoom.app">https://idealoom.app</a>
</footer>
</body>
</html>
)";

TEST(HtmlExporter, WritesTheWholePageOfASmallMap) {
    // Going through exportMap covers the encoding as well: the footer's long dash is not ASCII and
    // must come back intact from the UTF-8 bytes.
    const QByteArray bytes = QCoro::waitFor(HtmlExporter().exportMap(testing::summerTrip()));
    EXPECT_EQ(QString::fromUtf8(bytes), q(expectedHead) + q(expectedOutline) + q(expectedFoot));
}

TEST(HtmlExporter, AMapWithoutNodesHasAnEmptyList) {
    const QString page = HtmlExporter::page(makeMap(q("Summer trip"), {}));
    // The list tags are written even with nothing between them.
    EXPECT_EQ(page, q(expectedHead) + q("<ul>\n</ul>\n") + q(expectedFoot));
}

// Unlike a node's text, the title keeps its outer spaces.
TEST(HtmlExporter, EscapesTheTitleAndKeepsItUntrimmed) {
    const QString page = HtmlExporter::page(makeMap(q(" Say \"hi\" & <go> "), {}));
    EXPECT_TRUE(page.contains(q("<title> Say &quot;hi&quot; &amp; &lt;go&gt; </title>\n")));
    EXPECT_TRUE(page.contains(q("<h1> Say &quot;hi&quot; &amp; &lt;go&gt; </h1>\n")));
}

// The note is decoded once, from "&amp;lt;" to "&lt;", and the writer then escapes the ampersand
// back to "&amp;lt;". Decoding twice would show the reader <script> where the note says
// &lt;script&gt;.
TEST(HtmlExporter, EscapesNoteTextThatWasAnEntity) {
    const QString page = HtmlExporter::page(
        makeMap(q("M"), {{q("r"), std::nullopt, q("R"), std::nullopt, q("<p>&amp;lt;script&amp;gt;</p>")}}));
    EXPECT_TRUE(page.contains(q("<div class=\"note\">&amp;lt;script&amp;gt;</div>\n")));
}

// content is finished HTML, already escaped and including the <a> tag if the link is to be live.
struct NodeCase {
    const char* name;
    QString text;
    std::optional<QString> link;
    QString content;  // between <span class="node"> and </span>
};

class HtmlNodeContent : public ::testing::TestWithParam<NodeCase> {};

TEST_P(HtmlNodeContent, IsWrittenEscapedWithOnlySafeLinksLive) {
    const NodeCase& c = GetParam();
    const QString page = HtmlExporter::page(makeMap(q("M"), {{q("r"), std::nullopt, c.text, c.link}}));
    // The surrounding tags are part of the search, so extra text before or after the content fails
    // too.
    EXPECT_TRUE(page.contains(q("\n<li><span class=\"node\">") + c.content + q("</span>\n"))) << page.toStdString();
    // For a link that is not live, this also proves that its address did not end up in an href
    // elsewhere on the page.
    if (!c.content.contains(q("<a "))) {
        EXPECT_EQ(page.count(q("href=")), 1) << "only the footer's link";
    }
}

// A link has three possible outcomes. https and mailto addresses, in upper or lower case, become
// an <a>, with outer spaces kept. Blank links and node: links disappear, leaving only the node's
// text. Anything else, relative paths included, is shown in brackets after the text. Leading
// spaces must not hide a scheme: "  javascript:x" stays text. A quote in a live address is written
// as &quot;, since a bare one would end the attribute and let the rest of the address add new
// ones.
INSTANTIATE_TEST_SUITE_P(
    Nodes, HtmlNodeContent,
    ::testing::Values(
        NodeCase{"plain", q("Idea"), std::nullopt, q("Idea")},
        NodeCase{"onlySpacesIsUntitled", q("   "), std::nullopt, q("(untitled)")},
        NodeCase{"textEscaped", q("a & <b> \"c\""), std::nullopt, q("a &amp; &lt;b&gt; &quot;c&quot;")},
        NodeCase{"nodeLinkIsPlain", q("A"), q("node:1234"), q("A")},
        NodeCase{"blankLinkIsPlain", q("A"), q("   "), q("A")},
        NodeCase{"linkUntrimmed", q("A"), q(" https://x.org/a "), q("<a href=\" https://x.org/a \">A</a>")},
        NodeCase{"mailto", q("Mail"), q("mailto:me@x.org"), q("<a href=\"mailto:me@x.org\">Mail</a>")},
        NodeCase{"schemeAnyCase", q("A"), q("HTTPS://X.ORG"), q("<a href=\"HTTPS://X.ORG\">A</a>")},
        NodeCase{"quoteCannotLeaveTheHref", q("A"), q("https://x.org/\"onclick=\"alert(1)"),
                 q("<a href=\"https://x.org/&quot;onclick=&quot;alert(1)\">A</a>")},
        NodeCase{"scriptLinkIsText", q("A"), q("javascript:alert(1)"), q("A (javascript:alert(1))")},
        NodeCase{"scriptLinkAnyCase", q("A"), q("JaVaScRiPt:alert(\"x\")"), q("A (JaVaScRiPt:alert(&quot;x&quot;))")},
        NodeCase{"scriptLinkAfterSpaces", q("A"), q("  javascript:x"), q("A (  javascript:x)")},
        NodeCase{"dataLinkIsText", q("A"), q("data:text/html,<script>"), q("A (data:text/html,&lt;script&gt;)")},
        NodeCase{"fileLinkIsText", q("A"), q("file:///home/me/a.txt"), q("A (file:///home/me/a.txt)")},
        NodeCase{"relativeLinkIsText", q("A"), q("notes/a.html"), q("A (notes/a.html)")}),
    [](const auto& caseInfo) { return std::string(caseInfo.param.name); });

}  // namespace
}  // namespace idealoom
