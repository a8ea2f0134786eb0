/*
 * Checks three steps of an export: turning the flat node list into a tree, walking that tree, and
 * reducing a note's HTML to plain text. The tree tests build a map with makeMap and mostly compare
 * the one-line text from shapeOf. The walk test logs both callbacks in order, and the note
 * conversion is a table in which each row runs as its own test.
 */
#include <gtest/gtest.h>

#include "export_fixture.h"
#include "features/export/export_tree.h"
#include "features/export/html_exporter.h"
#include "features/export/html_plain_text.h"
#include "support/text_literals.h"

namespace idealoom {
namespace {

using testing::makeMap;
using testing::NodeSpec;

// The outline as "id(child,child)" text, so a whole shape compares in one line.
QString shapeOf(const std::vector<ExportTreeNode>& nodes) {
    // A leaf gives its bare id, and a node with children calls this function again for them, so r
    // with child c becomes "r(c)". The recursion is as deep as the tree, which suits small maps
    // only; the deep chain test below counts tags instead.
    QStringList parts;
    for (const auto& n : nodes)
        parts << (n.children.empty() ? n.node.id() : n.node.id() + u'(' + shapeOf(n.children) + u')');
    return parts.join(u',');
}

QString shapeOf(const MindMap& map) { return shapeOf(buildExportTree(map)); }

std::optional<QString> none() { return std::nullopt; }
using testing::q;

// The first sheet is s1, so a, on s2, is dropped. That leaves x with a parent outside the tree and
// y with a parent id that no node has. Both must stay in the export, as roots after r in list
// order, rather than vanish with their parent.
TEST(BuildExportTree, TakesTheFirstSheetOnlyAndMakesForeignOrMissingParentsRoots) {
    const MindMap map = makeMap(q("Map"),
                                {{q("a"), none(), q("A"), none(), none(), q("s2")},
                                 {q("r"), none(), q("R")},
                                 {q("x"), q("a"), q("X")},
                                 {q("y"), q("gone"), q("Y")},
                                 {q("c"), q("r"), q("C")}},
                                {q("s1"), q("s2")});
    EXPECT_EQ(shapeOf(map), q("r(c),x,y"));
}

// Without sheets there is nothing to filter by: both nodes stay although their sheet ids differ,
// and b still hangs under a.
TEST(BuildExportTree, UsesEveryNodeWhenTheMapHasNoSheet) {
    const MindMap map = makeMap(q("Map"), {{q("a"), none(), q("A"), none(), none(), q("s1")},
                                           {q("b"), q("a"), q("B"), none(), none(), q("s9")}},
                                {});
    EXPECT_EQ(shapeOf(map), q("a(b)"));
}

// c3 stands in the list before its parent r, so a builder that looks only at nodes already seen
// would make it a root. Siblings keep their list order: c3, c1, c2.
TEST(BuildExportTree, KeepsNodeListOrderNotCanvasOrder) {
    const MindMap map = makeMap(q("Map"), {{q("c3"), q("r"), q("3")},
                                           {q("r"), none(), q("R")},
                                           {q("c1"), q("r"), q("1")},
                                           {q("g"), q("c1"), q("G")},
                                           {q("c2"), q("r"), q("2")}});
    EXPECT_EQ(shapeOf(map), q("r(c3,c1(g),c2)"));
}

TEST(BuildExportTree, LeavesOutParentCyclesAndPlacesRepeatedIdsOnce) {
    const MindMap cycles = makeMap(q("Map"), {{q("r"), none(), q("R")},
                                              {q("a"), q("b"), q("A")},
                                              {q("b"), q("a"), q("B")},
                                              {q("self"), q("self"), q("S")}});
    // a and b name each other and self names itself, so no root leads to them and only r is left.
    EXPECT_EQ(shapeOf(cycles), q("r"));

    // A node that is its own parent by a repeated id must not make the outline endless.
    const MindMap repeated = makeMap(q("Map"), {{q("d"), none(), q("first")}, {q("d"), q("d"), q("second")}});
    // Both nodes have the id d. The first has no parent and becomes the root; the second names d
    // as its parent and is placed under the first. It must not be placed again beneath itself, so
    // its own children stay empty.
    const auto roots = buildExportTree(repeated);
    ASSERT_EQ(roots.size(), 1u);
    ASSERT_EQ(roots[0].children.size(), 1u);
    EXPECT_EQ(roots[0].children[0].node.text(), q("second"));
    EXPECT_TRUE(roots[0].children[0].children.empty());
}

// One call per level would need 200000 nested stack frames, whether in building the tree, writing
// it or destroying it. Code that recurses over children in one of these steps can pass the small
// tests and still exhaust the stack here.
TEST(BuildExportTree, AVeryDeepChainIsBuiltWrittenAndFreedWithoutRecursion) {
    constexpr int depth = 200000;
    std::vector<NodeSpec> chain;
    chain.reserve(depth);
    // Node i names node i - 1 as its parent, so "2" hangs under "1" and "1" under the root "0".
    for (int i = 0; i < depth; ++i)
        chain.push_back({QString::number(i), i == 0 ? none() : std::optional(QString::number(i - 1)), q("n")});
    const MindMap map = makeMap(q("Deep"), chain);

    const QString html = HtmlExporter::page(map);
    // The node text "n" adds no tags of its own, so each count equals the number of nodes.
    EXPECT_EQ(html.count(q("<li>")), depth);
    EXPECT_EQ(html.count(q("</li>")), depth);
}

// A node is left only after its whole subtree, at the depth it was entered with: b at depth 2
// closes before a at 1 and r at 0. The second root s starts at depth 0 again, once r has been
// left.
TEST(WalkExportTree, EntersAndLeavesEveryNodeAtItsDepth) {
    const auto roots = buildExportTree(makeMap(q("Map"), {{q("r"), none(), q("R")},
                                                          {q("a"), q("r"), q("A")},
                                                          {q("b"), q("a"), q("B")},
                                                          {q("s"), none(), q("S")}}));
    QStringList events;
    walkExportTree(
        roots, [&](const ExportTreeNode& n, int d) { events << q("+") + n.node.id() + QString::number(d); },
        [&](const ExportTreeNode& n, int d) { events << q("-") + n.node.id() + QString::number(d); });
    EXPECT_EQ(events.join(u' '), q("+r0 +a1 +b2 -b2 -a1 -r0 +s0 -s0"));
}

// name becomes the end of the test's name, so it must be unique in the table and hold only
// letters, digits or underscores. html is optional because a node may have no note, which must
// give an empty text.
struct PlainTextCase {
    const char* name;
    std::optional<QString> html;
    QString plain;
};

class HtmlToPlainText : public ::testing::TestWithParam<PlainTextCase> {};

TEST_P(HtmlToPlainText, GivesTheNoteText) { EXPECT_EQ(htmlToPlainText(GetParam().html), GetParam().plain); }

// Some rows guard an order or a distinction. "&amp;lt;" must stop at "&lt;"; decoding the
// ampersand first would go on to "<". Line feeds within the paragraphs of an <html> document are
// layout and fold to a space, but in plain text and in bare <p> notes they end a line. Nested
// blocks end one line together, while an empty <p></p> keeps a line of its own. Indentation made
// of &nbsp; survives the trimming that drops layout spaces, and a tag prefix such as xhtml: makes
// no difference.
INSTANTIATE_TEST_SUITE_P(
    Notes, HtmlToPlainText,
    ::testing::Values(
        PlainTextCase{"none", std::nullopt, q("")},
        PlainTextCase{"blank", q("  \n "), q("")},
        PlainTextCase{"paragraphs", q("<p>one</p><p>two</p>"), q("one\ntwo")},
        PlainTextCase{"lineBreaksAnyCase", q("a<br>b<BR/>c<br  />d</P>"), q("a\nb\nc\nd")},
        PlainTextCase{"inlineTagsGo", q("<p><b>bold</b> and <i class=\"x\">it</i></p>"), q("bold and it")},
        PlainTextCase{"entitiesDecoded", q("x&nbsp;&lt;a&gt; &quot;q&quot; &#39;s&#39; &amp;"), q("x <a> \"q\" 's' &")},
        PlainTextCase{"ampersandDecodedLast", q("&amp;lt;"), q("&lt;")},
        PlainTextCase{"trimmed", q("<p>  padded  </p>\n"), q("padded")},
        PlainTextCase{"layoutSpaceOfImportsDropped",
                      q("<html>\n  <body>\n    <p>\n      one\n      more\n    </p>\n    <p>\n      two\n    </p>\n  </body>\n</html>"),
                      q("one more\ntwo")},
        PlainTextCase{"nonBreakingIndentKept", q("<p>x</p><p>&nbsp;&nbsp;indented</p>"), q("x\n  indented")},
        PlainTextCase{"nbspInsideALineKept", q("<p>a&nbsp;&nbsp;b</p>"), q("a  b")},
        PlainTextCase{"namespacedParagraphs", q("<xhtml:p>line1</xhtml:p><xhtml:p>line2<xhtml:br/>line3</xhtml:p>"),
                      q("line1\nline2\nline3")},
        PlainTextCase{"listItemsAndDivsAreLines", q("<ul><li>a</li><li>b</li></ul><div>c</div>d"), q("a\nb\nc\nd")},
        PlainTextCase{"plainTextKeepsItsLines", q("first line\nsecond line"), q("first line\nsecond line")},
        PlainTextCase{"plainTextKeepsIndentAndCrLf", q("list:\r\n  - one\r\n  - two"), q("list:\n  - one\n  - two")},
        PlainTextCase{"spacesWithinALineKept", q("<p>a  b</p>"), q("a  b")},
        PlainTextCase{"ownFormLineFeedEndsALine", q("<p>code:</p><p>x = 1\ny = 2</p>"), q("code:\nx = 1\ny = 2")},
        PlainTextCase{"documentKeepsSpacesWithinALine", q("<html>\n  <body>\n    <p>a  b</p>\n  </body>\n</html>"),
                      q("a  b")},
        PlainTextCase{"nestedBlocksAddNoEmptyLines", q("<ul><li><p>a</p></li><li><div><div>b</div></div></li></ul>"),
                      q("a\nb")},
        PlainTextCase{"emptyParagraphKeepsItsLine", q("<p>a</p><p></p><p>b</p>"), q("a\n\nb")},
        PlainTextCase{"namespacedDocumentFolds", q("<xhtml:html>\n <xhtml:p>\n  one\n </xhtml:p>\n</xhtml:html>"), q("one")}),
    [](const auto& caseInfo) { return std::string(caseInfo.param.name); });

}  // namespace
}  // namespace idealoom
