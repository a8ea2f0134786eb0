/*
 * Feeds small Freeplane and FreeMind maps to the parser and checks the map, the error message or
 * the import report that comes back. The table-driven suites wrap a body in a map element, read it
 * and hand the result to the case's own check, while the failure suite waits for the asynchronous
 * parse and compares its message. The later tests cover encodings, dropped icons and character
 * references, stop requests, and files that change XML reader part way through. To compare two
 * readings of one file, they turn both maps into JSON text with numbered ids, because every
 * reading makes fresh ids.
 */
#include <gtest/gtest.h>

#include <QFile>
#include <QRegularExpression>
#include <QStringEncoder>
#include <QUuid>
#include <functional>
#include <map>

#include "parsers/freeplane_parser.h"
#include "parsers/shared/import_error.h"
#include "parsers/shared/reading_stop.h"
#include "parsers/shared/xml_scanner.h"
#include "parsers/shared/xml_text_encoding.h"
#include "parsers/shared/xml_tree.h"
#include "parsers_fixture.h"
#include "platform/async/cancel_token.h"
#include "support/async_helpers.h"

namespace idealoom {
namespace {

using testing::idsAreUnique;
using testing::nodeWithId;
using testing::nodeWithText;

QByteArray mmFile(const QString& body) {
    return (QStringLiteral("<map version=\"freeplane 1.9.13\">\n") + body + QStringLiteral("\n</map>")).toUtf8();
}

// The file name matters to maps whose root has no text, because the title then comes from it.
// Other cases can leave the default.
MindMap readMm(const QString& body, const QString& fileName = QStringLiteral("map.mm")) {
    return FreeplaneParser::parseNow(mmFile(body), fileName);
}

// Goes through the asynchronous parse and waits for its outcome. A parse that succeeds gives the
// text "<no error>", so a failure case whose file was accepted shows a readable difference instead
// of reading an empty optional.
QString mmError(const QByteArray& bytes) {
    const auto outcome = testing::waitForOutcome(FreeplaneParser().parse(bytes, QStringLiteral("map.mm")));
    return outcome.error.value_or(QStringLiteral("<no error>"));
}

using testing::node;

// One rule of the reader: a map body and what the map must show.
struct RuleCase {
    // Becomes the last part of the test's name, so it must hold letters, digits or underscores and
    // be unique within its instantiation.
    std::string name;
    // The content of the map element, not a whole file: mmFile adds the element around it.
    QString body;
    // Returns nothing, which the ASSERT macros need: on failure they leave the function with a
    // plain return, skipping the rest of that check.
    std::function<void(const MindMap&)> check;
};

// GoogleTest finds this by the argument's type, so it has to stay in the same namespace as the
// struct. Without it a failing case would be printed as raw bytes.
void PrintTo(const RuleCase& c, std::ostream* os) {
    *os << c.name;
}

// Has no state of its own. The instantiations below share it and differ in their prefix, which
// must be unique for this suite.
class FreeplaneRulesTest : public ::testing::TestWithParam<RuleCase> {};

// The body is read anew for each case, so no case can see another one's map.
TEST_P(FreeplaneRulesTest, ReadsTheFileAsTheRulesSay) {
    GetParam().check(readMm(GetParam().body));
}

// Where a node's text comes from, in order of preference: the TEXT attribute, then the first rich
// content of type NODE that is not empty. Within one rich content, the html element comes before
// the text child, which is used when the html has nothing visible.
INSTANTIATE_TEST_SUITE_P(
    NodeText, FreeplaneRulesTest,
    ::testing::Values(
        RuleCase{"TextIsTrimmed", R"(<node TEXT="  Plan  "/>)",
                 [](const MindMap& m) {
                     // The same trimmed text has to arrive in three places: the map, its first
                     // sheet and the root node.
                     EXPECT_EQ(m.title(), "Plan");
                     EXPECT_EQ(m.sheets().front().title(), "Plan");
                     EXPECT_EQ(m.nodes().front().text(), "Plan");
                 }},
        RuleCase{"RichHtmlWhiteSpaceBecomesOneSpace",
                 "<node><richcontent TYPE=\"NODE\"><html><body><p>Hello</p>\n  <p>world</p></body></html>"
                 "</richcontent></node>",
                 [](const MindMap& m) { EXPECT_EQ(m.nodes().front().text(), "Hello world"); }},
        RuleCase{"NbspIsWhiteSpaceInRichHtml",
                 R"(<node><richcontent TYPE="NODE"><html><p>a&nbsp;&nbsp;b</p></html></richcontent></node>)",
                 [](const MindMap& m) { EXPECT_EQ(m.nodes().front().text(), "a b"); }},
        RuleCase{"TextChildWithoutMarkupIsTrimmed",
                 R"(<node><richcontent TYPE="NODE"><text>  plain  words </text></richcontent></node>)",
                 [](const MindMap& m) { EXPECT_EQ(m.nodes().front().text(), "plain  words"); }},
        RuleCase{"TextChildMarkupGivesItsText",
                 R"(<node><richcontent TYPE="NODE"><text>&lt;b&gt;bold&lt;/b&gt;   and more</text></richcontent></node>)",
                 [](const MindMap& m) { EXPECT_EQ(m.nodes().front().text(), "bold and more"); }},
        RuleCase{"TextChildSyntaxErrorKeepsTheText",
                 R"(<node><richcontent TYPE="NODE"><text>a &lt; b</text></richcontent></node>)",
                 [](const MindMap& m) { EXPECT_EQ(m.nodes().front().text(), "a < b"); }},
        RuleCase{"TextChildMarkupWithoutTextKeepsTheMarkup",
                 R"(<node><richcontent TYPE="NODE"><text>&lt;br/&gt;</text></richcontent></node>)",
                 [](const MindMap& m) { EXPECT_EQ(m.nodes().front().text(), "<br/>"); }},
        RuleCase{"EmptyHtmlFallsBackToTheTextChild",
                 R"(<node><richcontent TYPE="NODE"><html><p> </p></html><text>x</text></richcontent></node>)",
                 [](const MindMap& m) { EXPECT_EQ(m.nodes().front().text(), "x"); }},
        RuleCase{"FirstNonEmptyNodeRichContentWins",
                 R"(<node><richcontent TYPE="NOTE"><text>note</text></richcontent><richcontent TYPE="NODE"><text> </text></richcontent><richcontent TYPE="NODE"><text>second</text></richcontent></node>)",
                 [](const MindMap& m) { EXPECT_EQ(m.nodes().front().text(), "second"); }},
        RuleCase{"TextAttributeWinsOverRichContent",
                 R"(<node TEXT="attr"><richcontent TYPE="NODE"><text>rich</text></richcontent></node>)",
                 [](const MindMap& m) { EXPECT_EQ(m.nodes().front().text(), "attr"); }},
        RuleCase{"InlineHtmlTextGivesItsVisibleText",
                 R"(<node TEXT="&lt;html&gt;&lt;head&gt;&lt;style&gt;p {}&lt;/style&gt;&lt;/head&gt;&lt;b&gt;Big&lt;/b&gt;&lt;br&gt;deal &amp;amp; more&lt;/html&gt;"/>)",
                 [](const MindMap& m) { EXPECT_EQ(m.nodes().front().text(), "Big deal & more"); }},
        RuleCase{"InlineHtmlWithOnlyAnImageHasNoText",
                 R"(<node TEXT="r"><node TEXT="&lt;html&gt;&lt;img src=&quot;a.png&quot;&gt;"/><node TEXT="&lt;html&gt;&lt;body&gt;&amp;nbsp;&lt;br&gt;&lt;/body&gt;&lt;/html&gt;"/></node>)",
                 [](const MindMap& m) {
                     // Index 0 is the root "r". An image, or a no-break space with a line break,
                     // leaves nothing to show, so the text is empty. This differs from markup in a
                     // text child, where a lone "<br/>" is kept as it was written.
                     EXPECT_EQ(m.nodes()[1].text(), "");
                     EXPECT_EQ(m.nodes()[2].text(), "");
                 }},
        RuleCase{"TitleIsOneLineWhileTheRootKeepsItsLineBreaks", R"(<node TEXT="  Central&#10;  Idea "/>)",
                 [](const MindMap& m) {
                     // The break is written as &#10; because XML turns a literal line break inside
                     // an attribute into a space. For the title, the run of line break and two
                     // spaces shrinks to one space.
                     EXPECT_EQ(m.title(), "Central Idea");
                     EXPECT_EQ(m.sheets().front().title(), "Central Idea");
                     // Trimming takes off the outer spaces and nothing else: the line break and
                     // the two spaces after it stay.
                     EXPECT_EQ(m.nodes().front().text(), "Central\n  Idea");
                 }},
        RuleCase{"RichHtmlTitleIsOneLine",
                 R"(<node><richcontent TYPE="NODE"><text>Basic Freeplane
Functions</text></richcontent></node>)",
                 [](const MindMap& m) {
                     // The line break in this body is a real one inside the raw string, so the
                     // text child holds two lines. The title joins them and the node keeps them.
                     EXPECT_EQ(m.title(), "Basic Freeplane Functions");
                     EXPECT_EQ(m.nodes().front().text(), "Basic Freeplane\nFunctions");
                 }}),
    [](const auto& caseInfo) { return caseInfo.param.name; });

// Texts as FreeMind and Freeplane show them: a line break reads as a space, never as nothing, and
// every note is stored as HTML, plain text escaped, so that its "<Enter>" stays text.
INSTANTIATE_TEST_SUITE_P(
    ShownText, FreeplaneRulesTest,
    ::testing::Values(
        RuleCase{
            "RichHtmlBreaksAndParagraphsAreSpaces",
            R"(<node><richcontent TYPE="NODE"><html><head><style>p { margin: 0 }</style></head><body><p>fast access.<br/><br/>Now</p><p>next</p></body></html></richcontent></node>)",
            [](const MindMap& m) { EXPECT_EQ(m.nodes().front().text(), "fast access. Now next"); }},
        RuleCase{
            "TextChildMarkupBreaksAreSpaces",
            R"(<node><richcontent TYPE="NODE"><text>one&lt;br/&gt;two&lt;p&gt;three&lt;/p&gt;</text></richcontent></node>)",
            [](const MindMap& m) { EXPECT_EQ(m.nodes().front().text(), "one two three"); }},
        RuleCase{
            "PlainTextNotesAndDetailsAreStoredEscaped",
            R"(<node TEXT="r"><richcontent TYPE="NOTE"><text>press &lt;Enter&gt; &amp; go</text></richcontent><richcontent TYPE="DETAILS"><text>say "&lt;b&gt;"</text></richcontent><node TEXT="old"><hook NAME="accessories/plugins/NodeNote.properties"><text>by pressing &lt;Enter&gt;&#xa;FreeMind jumps</text></hook></node></node>)",
            [](const MindMap& m) {
                // The file's escapes are undone once by XML, giving "press <Enter> & go", and the
                // plain text is then escaped again for storage as HTML. Without the second step
                // "<Enter>" would be taken for a tag.
                EXPECT_EQ(m.nodes().front().noteHtml(), "press &lt;Enter&gt; &amp; go");
                // Quotation marks are escaped as well as the angle brackets, although they stand
                // bare in the file.
                EXPECT_EQ(m.nodes().front().detailHtml(), "say &quot;&lt;b&gt;&quot;");
                // The note of the older hook is escaped in the same way. Its &#xa; stays a line
                // feed and is not turned into a break tag.
                EXPECT_EQ(node(m, "old").noteHtml(), "by pressing &lt;Enter&gt;\nFreeMind jumps");
            }}),
    [](const auto& caseInfo) { return caseInfo.param.name; });

// One node element spreads its data over attributes, child elements and hooks. These cases pin
// down which source fills which field, and what a field holds when its source is missing or cannot
// be read.
INSTANTIATE_TEST_SUITE_P(
    NodeFields, FreeplaneRulesTest,
    ::testing::Values(
        RuleCase{"PlainFieldsAndStyle",
                 R"(<node TEXT="r" ID="ID_1" FOLDED="true" LINK="https://x.org/a?b" COLOR="#112233" BACKGROUND_COLOR="#ffeedd" STYLE="OVAL" LOCALIZED_STYLE_REF="styles.topic" POSITION="top_or_left"><font NAME="Serif" SIZE="14.5" BOLD="true" ITALIC="TRUE"/><font NAME="Other"/><hook NAME="ExternalObject" URI="img/a.png"/></node>)",
                 [](const MindMap& m) {
                     // The node list is in document order, so its front is the root.
                     const MindMapNode& n = m.nodes().front();
                     EXPECT_TRUE(n.collapsed());
                     EXPECT_EQ(n.link(), "https://x.org/a?b");
                     // The image comes from the URI of the ExternalObject hook, not from an
                     // attribute of the node.
                     EXPECT_EQ(n.imageRef(), "img/a.png");
                     EXPECT_EQ(n.localisedStyleRef(), "styles.topic");
                     EXPECT_EQ(n.positionSide(), PositionSide::topOrLeft);
                     // The file says OVAL in capitals, and other cases write "fork" and "bubble"
                     // in small letters. Names of shapes are therefore matched without regard to
                     // case, unlike the boolean attributes below.
                     EXPECT_EQ(n.style().shape(), NodeShape::oval);
                     EXPECT_EQ(n.style().color(), "#112233");
                     EXPECT_EQ(n.style().backgroundColor(), "#ffeedd");
                     // The body has a second font element named "Other", and the first one wins.
                     EXPECT_EQ(n.style().fontFamily(), "Serif");
                     // 14.5 has an exact binary form, so comparing for equality works here without
                     // a tolerance.
                     EXPECT_EQ(n.style().fontSize(), 14.5);
                     EXPECT_TRUE(n.style().bold());
                     EXPECT_FALSE(n.style().italic()) << "only exactly true counts";
                     // The body gives no source for this and the next three fields, so they must
                     // stay empty and not receive some default object.
                     EXPECT_FALSE(n.positionX());
                     EXPECT_FALSE(n.edgeStyle());
                     EXPECT_FALSE(n.cloud());
                     EXPECT_EQ(n.nodeType(), NodeType::normal);
                 }},
        RuleCase{"MissingAndUnreadableValuesFallBack",
                 R"(<node TEXT="r" FOLDED="True" POSITION="left"><font SIZE="big"/><hook NAME="ExternalObject"/></node>)",
                 [](const MindMap& m) {
                     const MindMapNode& n = m.nodes().front();
                     // The value is "True" with a capital letter. As with the font flags, nothing
                     // but the exact word "true" counts.
                     EXPECT_FALSE(n.collapsed());
                     // "left" is not among the values read from POSITION here, so the side falls
                     // back to bottomOrRight, the same as when the attribute is missing.
                     EXPECT_EQ(n.positionSide(), PositionSide::bottomOrRight);
                     // A size that is no number leaves the field empty; it gives neither an error
                     // nor a zero.
                     EXPECT_FALSE(n.style().fontSize());
                     // The hook is there but has no URI, which counts as no image.
                     EXPECT_FALSE(n.imageRef());
                     EXPECT_FALSE(n.link());
                     EXPECT_FALSE(n.localisedStyleRef());
                     // A node without a STYLE attribute has the shape fork.
                     EXPECT_EQ(n.style().shape(), NodeShape::fork);
                 }},
        RuleCase{"EdgeAndCloud",
                 R"(<node TEXT="r"><node TEXT="a"><edge STYLE="SHARP_LINEAR" COLOR="#808080" WIDTH="2.5" DASH="close_dots"/><cloud COLOR="#f0f0f0" SHAPE="star"/></node><node TEXT="b"><edge STYLE="hide_edge" WIDTH="thin"/><cloud/></node></node>)",
                 [](const MindMap& m) {
                     const MindMapNode& a = node(m, "a");
                     // An ASSERT, because the lines below read through the optional, which must
                     // not happen when it is empty.
                     ASSERT_TRUE(a.edgeStyle());
                     EXPECT_EQ(a.edgeStyle()->style(), EdgeStyleType::sharp);
                     EXPECT_EQ(a.edgeStyle()->color(), "#808080");
                     EXPECT_EQ(a.edgeStyle()->width(), 2.5);
                     EXPECT_EQ(a.edgeStyle()->dash(), DashPattern::closeDots);
                     ASSERT_TRUE(a.cloud());
                     EXPECT_EQ(a.cloud()->color(), "#f0f0f0");
                     EXPECT_EQ(a.cloud()->shape(), CloudShape::star);
                     const MindMapNode& b = node(m, "b");
                     // An unreadable width does not discard the edge element: the style is still
                     // read and the width alone stays empty.
                     EXPECT_EQ(b.edgeStyle()->style(), EdgeStyleType::hidden);
                     EXPECT_FALSE(b.edgeStyle()->width());
                     EXPECT_EQ(b.edgeStyle()->dash(), DashPattern::solid);
                     // A cloud element without attributes is still a cloud. It gets the shape arc
                     // and no colour.
                     EXPECT_EQ(b.cloud()->shape(), CloudShape::arc);
                     EXPECT_FALSE(b.cloud()->color());
                 }},
        RuleCase{"FloatingIsForkWithACloud",
                 R"(<node TEXT="r"><node TEXT="f" STYLE="fork"><cloud/></node><node TEXT="n" STYLE="fork"/><node TEXT="b" STYLE="bubble"><cloud/></node></node>)",
                 [](const MindMap& m) {
                     // Both conditions are needed: "f" has the fork style and a cloud, "n" lacks
                     // the cloud, and "b" has a cloud but a different style.
                     EXPECT_EQ(node(m, "f").nodeType(), NodeType::floating);
                     EXPECT_EQ(node(m, "n").nodeType(), NodeType::normal);
                     EXPECT_EQ(node(m, "b").nodeType(), NodeType::normal);
                     EXPECT_EQ(node(m, "b").style().shape(), NodeShape::roundRect);
                 }},
        RuleCase{"IconsAttributesTags",
                 R"(<node TEXT="r"><icon BUILTIN="button_ok"/><icon/><icon BUILTIN=""/><icon BUILTIN="yes"/><icon BUILTIN="idea"/><icon BUILTIN="unknown-icon"/><icon BUILTIN="star"/><attribute NAME="owner" VALUE="ann"/><attribute NAME="empty"/><attribute NAME="owner" VALUE="bob"/><tags><tag> a </tag><tag>  </tag><tag>b<![CDATA[c]]></tag></tags><tags><tag>ignored</tag></tags></node>)",
                 [](const MindMap& m) {
                     const MindMapNode& n = m.nodes().front();
                     // Of seven icon elements four remain. "button_ok" and "yes" both become
                     // "checkmark", and the repeat is kept. The nameless, the empty and the
                     // unknown icon are left out without leaving a gap.
                     EXPECT_EQ(n.icons().items(), (std::vector<QString>{"checkmark", "checkmark", "idea", "star"}));
                     // The key "owner" occurs twice and both entries are kept in order, so
                     // attributes are a list and not a lookup by key. The size is asserted first
                     // because the next lines index into it.
                     ASSERT_EQ(n.attributes().size(), 3u);
                     EXPECT_EQ(n.attributes()[1].key(), "empty");
                     EXPECT_EQ(n.attributes()[1].value(), "");
                     EXPECT_EQ(n.attributes()[2].value(), "bob");
                     // Tags are trimmed and blank ones dropped. Character data and a CDATA section
                     // within one tag join to "bc", and a second tags element is ignored.
                     EXPECT_EQ(n.tags().items(), (std::vector<QString>{"a", "bc"}));
                 }},
        RuleCase{"NotesAndDetails",
                 R"(<node TEXT="r"><richcontent TYPE="NOTE"><html><body><p a="1">first &amp; <b>bold</b></p></body></html></richcontent><richcontent TYPE="DETAILS"><text>  detail text </text></richcontent><node TEXT="later wins"><richcontent TYPE="NOTE"><text>one</text></richcontent><richcontent TYPE="NOTE"><text>two</text></richcontent></node><node TEXT="empty clears"><richcontent TYPE="NOTE"><text>one</text></richcontent><richcontent TYPE="NOTE"><text> </text></richcontent></node></node>)",
                 [](const MindMap& m) {
                     const MindMapNode& r = m.nodes().front();
                     // A note given as html is written back as markup with its tags and
                     // attributes, and the ampersand is escaped again, so it comes out as it stood
                     // in the file.
                     EXPECT_EQ(r.noteHtml(), "<html><body><p a=\"1\">first &amp; <b>bold</b></p></body></html>");
                     EXPECT_EQ(r.detailHtml(), "detail text");
                     // For notes the last rich content decides, even when it is blank, as the next
                     // check shows. Node text works the other way round, with the first non-empty
                     // one winning.
                     EXPECT_EQ(node(m, "later wins").noteHtml(), "two");
                     EXPECT_FALSE(node(m, "empty clears").noteHtml());
                 }},
        RuleCase{"FreeMindNoteHookUnlessANoteRichContentSaysOtherwise",
                 R"(<node TEXT="r"><node TEXT="old"><hook NAME="accessories/plugins/NodeNote.properties"><text> old note </text></hook></node><node TEXT="both"><hook NAME="accessories/plugins/NodeNote.properties"><text>old</text></hook><richcontent TYPE="NOTE"><text>new</text></richcontent></node></node>)",
                 [](const MindMap& m) {
                     EXPECT_EQ(node(m, "old").noteHtml(), "old note");
                     // The hook stands before the rich content here, and the rich content's text
                     // is the one that stays.
                     EXPECT_EQ(node(m, "both").noteHtml(), "new");
                 }},
        RuleCase{"PreOrderWithParents",
                 R"(<node TEXT="r"><node TEXT="a"><node TEXT="a1"/></node><node TEXT="b"/></node>)",
                 [](const MindMap& m) {
                     // A parent comes before its children, and a whole branch is finished before
                     // the next sibling begins: "a1" comes before "b".
                     EXPECT_EQ(testing::textsOf(m), (std::vector<QString>{"r", "a", "a1", "b"}));
                     // Ids are made during reading, so the expected parent has to be looked up in
                     // the same map and cannot be written as a constant.
                     EXPECT_EQ(node(m, "a1").parentId(), node(m, "a").id());
                     EXPECT_EQ(node(m, "b").parentId(), m.nodes().front().id());
                     EXPECT_FALSE(m.nodes().front().parentId());
                     // Every node repeats the ids of its map and sheet, the deeper ones included,
                     // not just the root.
                     for (const MindMapNode& n : m.nodes()) {
                         EXPECT_EQ(n.mapId(), m.id());
                         EXPECT_EQ(n.sheetId(), m.sheets().front().id());
                     }
                 }}),
    [](const auto& caseInfo) { return caseInfo.param.name; });

// Links name their target by the ID from the file, while nodes get fresh ids. Each target
// therefore has to be translated, including one that is read later than the link.
INSTANTIATE_TEST_SUITE_P(
    ArrowLinks, FreeplaneRulesTest,
    ::testing::Values(
        // The reader builds a node at its end tag, after its children: what it holds after them
        // still counts, and the lists stay in document order.
        RuleCase{
            "ContentAfterTheChildNodesAndLinksInDocumentOrder",
            R"(<node TEXT="r" ID="R"><node TEXT="c" ID="C"><arrowlink DESTINATION="R"/><node TEXT="g"/></node><arrowlink DESTINATION="C"/><richcontent TYPE="NOTE"><html><body><p>late</p></body></html></richcontent><icon BUILTIN="yes"/></node><node TEXT="second root"/>)",
            [](const MindMap& m) {
                ASSERT_EQ(m.nodes().size(), 3u) << "a second node below the map element is not read";
                EXPECT_EQ(m.nodes()[0].text(), "r");
                EXPECT_EQ(m.nodes()[1].text(), "c");
                EXPECT_EQ(m.nodes()[2].text(), "g");
                EXPECT_EQ(m.nodes()[2].parentId(), m.nodes()[1].id());
                // The note and the icon stand after the child node in the file, so they would be
                // lost if the parent were finished when its first child began.
                ASSERT_TRUE(m.nodes()[0].noteHtml());
                EXPECT_TRUE(m.nodes()[0].noteHtml()->contains(QStringLiteral("late")));
                EXPECT_EQ(m.nodes()[0].icons().size(), 1u);
                ASSERT_EQ(m.edges().size(), 2u);
                // In the file the link of "c" comes before that of the root, yet the root's edge
                // is first. Edges follow the order of their source nodes in the node list, not the
                // order in which the link elements are met.
                EXPECT_EQ(m.edges()[0].sourceId(), m.nodes()[0].id());
                EXPECT_EQ(m.edges()[0].targetId(), m.nodes()[1].id());
                EXPECT_EQ(m.edges()[1].sourceId(), m.nodes()[1].id());
                EXPECT_EQ(m.edges()[1].targetId(), m.nodes()[0].id());
            }},
        RuleCase{
            "DefaultsForwardReferencesAndUnknownTargets",
            R"(<node TEXT="r" ID="R"><arrowlink DESTINATION="B"/><arrowlink DESTINATION="NOWHERE"/><arrowlink COLOR="#000000"/><node TEXT="b" ID="B"/></node>)",
            [](const MindMap& m) {
                // Three link elements give two edges: the one without a DESTINATION has nothing to
                // point to and is left out.
                ASSERT_EQ(m.edges().size(), 2u);
                const MindMapEdge& toB = m.edges()[0];
                EXPECT_EQ(toB.sourceId(), m.nodes().front().id());
                // "B" is defined after the link that names it, so the target cannot be resolved
                // until the later node is known.
                EXPECT_EQ(toB.targetId(), node(m, "b").id());
                // The transparency used when the attribute is missing; the next case expects the
                // same number for the unreadable value "lots".
                EXPECT_EQ(toB.style().transparency(), 200);
                // A missing arrow attribute means no arrow. It is not the same as the value
                // "Default", which gives defaultArrow in the next case.
                EXPECT_EQ(toB.style().endArrow(), ArrowType::none);
                EXPECT_EQ(toB.style().startArrow(), ArrowType::none);
                EXPECT_EQ(toB.style().shape(), ArrowLinkShape::cubicCurve);
                EXPECT_EQ(toB.style().dash(), DashPattern::solid);
                EXPECT_FALSE(toB.style().color());
                EXPECT_FALSE(toB.style().width());
                EXPECT_FALSE(toB.label());
                // A target that matches no node is kept with the file's own ID instead of a fresh
                // one. Code that follows edges has to expect targets that are not in the node
                // list.
                EXPECT_EQ(m.edges()[1].targetId(), "NOWHERE");
            }},
        RuleCase{
            "EveryAttribute",
            R"(<node TEXT="r" ID="R"><arrowlink DESTINATION="R" SHAPE="linear_path" COLOR="#ff0000" WIDTH="3" TRANSPARENCY="80" DASH="DASHED" STARTARROW="circle" ENDARROW="Default" FONT_SIZE="9" FONT_FAMILY="Mono"/><arrowlink DESTINATION="R" SHAPE="LINE" TRANSPARENCY="lots" STARTARROW="SQUARE" ENDARROW="NONE"/></node>)",
            [](const MindMap& m) {
                ASSERT_EQ(m.edges().size(), 2u);
                const ArrowLinkStyle& a = m.edges()[0].style();
                // "linear_path" and "LINE" are two spellings of the same straight shape; the
                // second link checks the other one.
                EXPECT_EQ(a.shape(), ArrowLinkShape::straight);
                EXPECT_EQ(a.color(), "#ff0000");
                EXPECT_EQ(a.width(), 3.0);
                EXPECT_EQ(a.transparency(), 80);
                EXPECT_EQ(a.dash(), DashPattern::dashed);
                EXPECT_EQ(a.startArrow(), ArrowType::circle);
                EXPECT_EQ(a.endArrow(), ArrowType::defaultArrow);
                EXPECT_EQ(a.labelFontSize(), 9.0);
                EXPECT_EQ(a.labelFontFamily(), "Mono");
                const ArrowLinkStyle& b = m.edges()[1].style();
                EXPECT_EQ(b.shape(), ArrowLinkShape::straight);
                EXPECT_EQ(b.transparency(), 200);
                EXPECT_EQ(b.startArrow(), ArrowType::square);
                EXPECT_EQ(b.endArrow(), ArrowType::none);
                // Both links run from the root to itself. Edges with the same ends must still have
                // separate ids.
                EXPECT_NE(m.edges()[0].id(), m.edges()[1].id());
            }},
        RuleCase{
            "RepeatedIdsGiveDistinctNodesAndLinksResolveToTheFirst",
            R"(<node TEXT="r" ID="X"><node TEXT="dup" ID="X"><arrowlink DESTINATION="X"/></node><node TEXT="dup2" ID="X"/></node>)",
            [](const MindMap& m) {
                // All three nodes say ID="X" in the file. Fresh ids keep them apart in the map,
                // which an id copied from the file could not do.
                EXPECT_TRUE(idsAreUnique(m));
                // The link is inside "dup", which also has the ID "X", but it goes to the root
                // because the first node with that ID keeps it.
                EXPECT_EQ(m.edges().front().targetId(), m.nodes().front().id());
                // Parents come from the nesting of the elements, not from the file's IDs, so the
                // repeats cannot confuse them.
                EXPECT_EQ(node(m, "dup").parentId(), m.nodes().front().id());
                EXPECT_EQ(m.sheets().front().rootNodeId(), m.nodes().front().id());
            }}),
    [](const auto& caseInfo) { return caseInfo.param.name; });

// The MapStyle hook is accepted in two places, inside the root node and beside it below the map
// element. It supplies both the map's properties and its named styles.
INSTANTIATE_TEST_SUITE_P(
    MapStyles, FreeplaneRulesTest,
    ::testing::Values(
        RuleCase{"InsideTheRootNodeAsFreeplaneWritesThem",
                 R"(<node TEXT="r"><hook NAME="MapStyle"><properties edgeColorConfiguration="#808080ff,,#ff0000ff" show_icons="HIDE" show_note_icons="false" auto_compact_layout="true" fit_to_viewport="true"/><map_styles><stylenode LOCALIZED_TEXT="styles.root_node"><stylenode LOCALIZED_TEXT="default" STYLE="bubble" COLOR="#000000" BACKGROUND_COLOR="#ffffff"><font NAME="Dialog" SIZE="10" BOLD="true"/></stylenode><stylenode TEXT="user style"/></stylenode></map_styles></hook></node>)",
                 [](const MindMap& m) {
                     const MapProperties& p = m.properties();
                     // The list in the file has an empty entry between its two commas,
                     // "#808080ff,,#ff0000ff", which is skipped: two colours remain, not three.
                     EXPECT_EQ(p.edgeColorConfiguration().items(), (std::vector<QString>{"#808080ff", "#ff0000ff"}));
                     EXPECT_FALSE(p.showIconsBesideNodes());
                     EXPECT_FALSE(p.showNoteIcons());
                     EXPECT_TRUE(p.autoCompactLayout());
                     EXPECT_TRUE(p.fitToViewport());
                     // This property is not in the file, so its default, true, shows through while
                     // its neighbours are set.
                     EXPECT_TRUE(p.showTagsUnderNodes());
                     // The hook has three stylenode elements. The outer one, which also serves as
                     // a container, and "default" both count; "user style" has TEXT but no
                     // LOCALIZED_TEXT and gives no named style.
                     ASSERT_EQ(m.namedStyles().size(), 2u);
                     EXPECT_EQ(m.namedStyles()[0].name(), "styles.root_node");
                     const NamedStyle& d = m.namedStyles()[1];
                     EXPECT_EQ(d.name(), "default");
                     EXPECT_EQ(d.mapId(), m.id());
                     EXPECT_EQ(d.style().shape(), NodeShape::roundRect);
                     EXPECT_EQ(d.style().color(), "#000000");
                     EXPECT_EQ(d.style().backgroundColor(), "#ffffff");
                     EXPECT_EQ(d.style().fontFamily(), "Dialog");
                     EXPECT_EQ(d.style().fontSize(), 10.0);
                     EXPECT_TRUE(d.style().bold());
                     EXPECT_EQ(m.nodes().size(), 1u) << "style nodes are no nodes";
                 }},
        RuleCase{"BelowTheRootElementWithoutProperties",
                 R"(<hook NAME="MapStyle"><map_styles><stylenode LOCALIZED_TEXT="default"/></map_styles></hook><node TEXT="r"/>)",
                 [](const MindMap& m) {
                     // The hook has styles but no properties element, so the map has to hold the
                     // default properties, while the style is still read.
                     EXPECT_TRUE(m.properties().isSameObject(MapProperties::defaultValue()));
                     EXPECT_EQ(m.namedStyles().size(), 1u);
                 }},
        RuleCase{"DeeperHooksAreNotRead",
                 R"(<node TEXT="r"><node TEXT="c"><hook NAME="MapStyle"><properties fit_to_viewport="true"/><map_styles><stylenode LOCALIZED_TEXT="default"/></map_styles></hook></node></node>)",
                 [](const MindMap& m) {
                     // The hook sits in a child of the root and asks for fit_to_viewport. Had it
                     // been read, the properties would differ from the default.
                     EXPECT_TRUE(m.properties().isSameObject(MapProperties::defaultValue()));
                     EXPECT_TRUE(m.namedStyles().empty());
                 }}),
    [](const auto& caseInfo) { return caseInfo.param.name; });

// When the root's children all lie on one side, the reader divides them between both sides. The
// first half in document order goes to bottomOrRight and the rest to topOrLeft.
INSTANTIATE_TEST_SUITE_P(
    RootBalance, FreeplaneRulesTest,
    ::testing::Values(
        RuleCase{"ChildrenOnOneSideAreSplitFirstHalfRoundedUp",
                 R"(<node TEXT="r"><node TEXT="1"/><node TEXT="2"/><node TEXT="3"/><node TEXT="f" STYLE="fork"><cloud/></node><node TEXT="g"><node TEXT="g1"/><node TEXT="g2"/></node></node>)",
                 [](const MindMap& m) {
                     // No child has a POSITION, so all five start on bottomOrRight. The floating
                     // "f" is not counted, which leaves 1, 2, 3 and g: the first two stay and the
                     // last two move.
                     EXPECT_EQ(node(m, "1").positionSide(), PositionSide::bottomOrRight);
                     EXPECT_EQ(node(m, "2").positionSide(), PositionSide::bottomOrRight);
                     EXPECT_EQ(node(m, "3").positionSide(), PositionSide::topOrLeft);
                     EXPECT_EQ(node(m, "g").positionSide(), PositionSide::topOrLeft);
                     EXPECT_EQ(node(m, "f").positionSide(), PositionSide::bottomOrRight) << "floating nodes stay";
                     EXPECT_EQ(node(m, "g2").positionSide(), PositionSide::bottomOrRight) << "only root children";
                 }},
        RuleCase{"ChildrenOnBothSidesStay",
                 R"(<node TEXT="r"><node TEXT="1" POSITION="top_or_left"/><node TEXT="2"/><node TEXT="3"/></node>)",
                 [](const MindMap& m) {
                     // One child on the other side is enough to leave every position alone, even
                     // though the sides hold one and two nodes.
                     EXPECT_EQ(node(m, "1").positionSide(), PositionSide::topOrLeft);
                     EXPECT_EQ(node(m, "3").positionSide(), PositionSide::bottomOrRight);
                 }},
        RuleCase{"AllOnTheLeftAreSplitToo",
                 R"(<node TEXT="r"><node TEXT="1" POSITION="top_or_left"/><node TEXT="2" POSITION="top_or_left"/></node>)",
                 [](const MindMap& m) {
                     // Splitting sets the sides anew instead of keeping the first half where it
                     // was: node 1 moves to bottomOrRight and node 2 stays on the left.
                     EXPECT_EQ(node(m, "1").positionSide(), PositionSide::bottomOrRight);
                     EXPECT_EQ(node(m, "2").positionSide(), PositionSide::topOrLeft);
                 }}),
    [](const auto& caseInfo) { return caseInfo.param.name; });

// The extension is given without its dot and compared with regard to case, so a caller with "MM"
// has to change it to small letters first.
TEST(FreeplaneParserTest, AcceptsExactlyTheMmExtension) {
    const FreeplaneParser parser;
    EXPECT_TRUE(parser.canParse("mm"));
    EXPECT_FALSE(parser.canParse("MM"));
    EXPECT_FALSE(parser.canParse("xmind"));
}

TEST(FreeplaneParserTest, MapRecordsAreFreshAndTheTitleFallsBackToTheFileName) {
    // Taken before the reading, so that the creation time can be checked against a lower bound
    // without knowing the exact moment.
    const LocalDateTime before = LocalDateTime::now();
    const MindMap map = readMm(R"(<node ID="ID_1"><node TEXT="c" ID="ID_2"/></node>)", "notes.v2.mm");
    // The root has no text, so the name of the file is used. It is cut at the first dot, not the
    // last: "notes.v2.mm" gives "notes" and not "notes.v2".
    EXPECT_EQ(map.title(), "notes");
    EXPECT_EQ(map.sheets().front().title(), "notes");
    EXPECT_EQ(map.sourceFormat(), SourceFormat::freeplane);
    EXPECT_FALSE(map.lastOpened());
    EXPECT_GE(map.createdAt(), before);
    // One moment serves for both times, so a map that was just read does not look modified.
    EXPECT_EQ(map.createdAt(), map.modifiedAt());
    EXPECT_TRUE(map.boundaries().empty());
    EXPECT_EQ(QUuid::fromString(map.id()).version(), QUuid::Random);
    // The IDs in the file begin with "ID_", and none may survive into the map. Two maps read from
    // one file can then be kept side by side without a clash, as the next check shows.
    for (const MindMapNode& n : map.nodes())
        EXPECT_FALSE(n.id().startsWith("ID_"));
    EXPECT_NE(readMm(R"(<node ID="ID_1"/>)").nodes().front().id(), map.nodes().front().id());
}

TEST(FreeplaneParserTest, TimestampsBelowOneOrUnreadableAreTheMomentOfReading) {
    // This moment and the one taken after the reading form the interval in which the substituted
    // times must lie.
    const LocalDateTime before = LocalDateTime::now();
    const MindMap map = readMm(
        R"(<node TEXT="r" CREATED="1700000000123" MODIFIED="0"><node TEXT="a" CREATED="-5" MODIFIED="soon"/><node TEXT="b" CREATED="99999999999999999999"/></node>)");
    const LocalDateTime after = LocalDateTime::now();
    // A usable timestamp is taken to the millisecond, as shown by the 123 at its end.
    EXPECT_EQ(map.nodes().front().createdAt(), LocalDateTime::fromMSecsSinceEpoch(1700000000123));
    // Four ways to be unusable: "0" and "-5" are below one, "soon" is no number, and the last is
    // too large for 64 bits. They do not make the reading fail, unlike a number that can be read
    // but lies beyond the date range, which is an error in the failure cases.
    for (const LocalDateTime& t : {map.nodes().front().modifiedAt(), node(map, "a").createdAt(),
                                   node(map, "a").modifiedAt(), node(map, "b").createdAt()}) {
        EXPECT_GE(t, before);
        EXPECT_LE(t, after);
    }
}

struct FailureCase {
    std::string name;
    // Bytes and not a QString, so that a case can hold text that is invalid in its encoding.
    QByteArray bytes;
    QString message;  // the whole message, or its beginning when it ends in "…"
};

void PrintTo(const FailureCase& c, std::ostream* os) {
    *os << c.name;
}

class FreeplaneFailureTest : public ::testing::TestWithParam<FailureCase> {};

TEST_P(FreeplaneFailureTest, FailsWithAClearMessage) {
    const FailureCase& c = GetParam();
    const QString error = mmError(c.bytes);
    // chopped(1) takes off the "…" and the rest must be the start of the error. Cases use this
    // where the end of the message is of no interest, such as a position or the XML reader's own
    // wording.
    if (c.message.endsWith(u'…'))
        EXPECT_TRUE(error.startsWith(c.message.chopped(1))) << error.toStdString();
    else
        EXPECT_EQ(error, c.message);
}

// Each kind of failure has its own message. In "DeclaredUtf8ThatIsNot" the byte C3 begins a
// two-byte character that a quotation mark cuts short; as the file declares its encoding, the
// message does not speak of trying others. "CutOffMidTree" chops eight bytes: the line break, the
// closing map tag and the ">" of the last start tag.
INSTANTIATE_TEST_SUITE_P(
    Files, FreeplaneFailureTest,
    ::testing::Values(
        FailureCase{"NoRootNode", mmFile(R"(<hook NAME="MapStyle"/>)"), "No root node in .mm file"},
        FailureCase{"NodeOnlyDeeper", mmFile(R"(<x><node TEXT="deep"/></x>)"), "No root node in .mm file"},
        FailureCase{"NotXml", "just text", "The .mm file is not well-formed XML (line 1, column 1): …"},
        FailureCase{"Empty", "", "The .mm file is not well-formed XML …"},
        FailureCase{"InNoEncoding", QByteArray("<map><node TEXT=\"a\x81\xff\"/></map>"),
                    "The .mm file is not valid UTF-8 text, and no other encoding reads it cleanly"},
        FailureCase{"DeclaredUtf8ThatIsNot",
                    QByteArray("<?xml version=\"1.0\" encoding=\"utf-8\"?><map><node TEXT=\"\xc3\"/></map>"),
                    "The .mm file is not valid UTF-8 text"},
        FailureCase{
            "DocumentTypeDeclaration",
            "<!DOCTYPE map [<!ENTITY x SYSTEM \"file:///etc/passwd\">]><map><node TEXT=\"&x;\"/></map>",
            "The .mm file has a document type declaration (DTD), which is not accepted"},
        FailureCase{
            "WronglyNestedRichText",
            mmFile(
                R"(<node><richcontent TYPE="NODE"><text>&lt;b&gt;x&lt;/i&gt;</text></richcontent></node>)"),
            "The rich text of a node is not well-formed XML (line 1, column 14): Opening and ending tag "
            "mismatch."},
        // A fault of a node does not hide a later fault of the file, and of two faulty nodes the
        // first in the list (the parent, built after its child) is the one reported.
        FailureCase{"FaultyNodeThenBrokenFile",
                    mmFile(R"(<node TEXT="r" CREATED="8640000000000001"/><node>)"),
                    "The .mm file is not well-formed XML (…"},
        FailureCase{
            "FaultyParentAndFaultyChild",
            mmFile(
                R"(<node><richcontent TYPE="NODE"><text>&lt;b&gt;x&lt;/i&gt;</text></richcontent><node TEXT="c" CREATED="8640000000000001"/></node>)"),
            "The rich text of a node is not well-formed XML (line 1, column 14): Opening and ending tag "
            "mismatch."},
        FailureCase{"CutOffMidTree", mmFile(R"(<node TEXT="r"><node TEXT="a"><node TEXT="b">)").chopped(8),
                    "The .mm file is not well-formed XML (…"},
        FailureCase{"TimestampBeyondTheDateRange", mmFile(R"(<node TEXT="r" CREATED="8640000000000001"/>)"),
                    "Timestamp out of range: 8640000000000001 ms since 1970"}),
    [](const auto& caseInfo) { return caseInfo.param.name; });

// A reference to a character that XML forbids is dropped, as Freeplane reads it; one that is written
// wrongly stays an error.
INSTANTIATE_TEST_SUITE_P(
    References, FreeplaneFailureTest,
    ::testing::Values(FailureCase{
        "IllegalCharacterReference", mmFile(R"(<node TEXT="a&#X41;b"/>)"),
        "The .mm file is not well-formed XML (line 2, column 19): Invalid character reference."}),
    [](const auto& caseInfo) { return caseInfo.param.name; });

TEST(FreeplaneParserTest, ReadsTenThousandLevelsWithoutRecursing) {
    // The map element takes up one level of the limit, so this is the largest number of nested
    // nodes that still fits.
    constexpr int depth = XmlDocument::maxDepth - 1;  // below the map element
    QString body;
    for (int i = 0; i < depth; ++i)
        body += QStringLiteral("<node TEXT=\"%1\">").arg(i);
    // Nesting is a matter of closing tags: they all come at the end, so each node lies inside the
    // one before it.
    body += QString(QStringLiteral("</node>")).repeated(depth);
    const MindMap map = readMm(body);
    ASSERT_EQ(map.nodes().size(), static_cast<std::size_t>(depth));
    // The last node has the index depth - 1, so the one just above it in the chain is at depth -
    // 2.
    EXPECT_EQ(map.nodes().back().parentId(), map.nodes()[depth - 2].id());

    // One more node around the outermost one goes a single level past the limit. The pattern
    // matches once, since just the first node has the text "0", and the added end tag keeps the
    // file well-formed, so depth is the sole reason to refuse it. The replacement changes body
    // itself, which is why it comes after the reading above.
    EXPECT_TRUE(mmError(mmFile(body.replace(QStringLiteral("<node TEXT=\"0\">"), QStringLiteral("<node><node TEXT=\"0\">")) +
                               QStringLiteral("</node>")))
                    .contains(QStringLiteral("deeper than 10000 levels")));
}

// Throws when the file cannot be opened, so a missing fixture is named as such and does not turn
// up as an error about an empty map.
QByteArray fixture(const QString& name) {
    QFile file(QStringLiteral(IDEALOOM_IMPORT_FIXTURES_DIR "/") + name);
    if (!file.open(QIODevice::ReadOnly))
        throw std::runtime_error("missing fixture " + name.toStdString());
    return file.readAll();
}

// The expected texts are compared after decoding, so a wrongly chosen code page shows up as
// different letters even when the file can be read.
struct CodePageCase {
    const char* name;
    const char* file;
    QString title;
    QString child;
    QString encoding;
};

void PrintTo(const CodePageCase& c, std::ostream* os) {
    *os << c.name;
}

class FreeplaneCodePageTest : public ::testing::TestWithParam<CodePageCase> {};

// FreeMind wrote its maps in the system's code page and declared nothing.
TEST_P(FreeplaneCodePageTest, ReadsAnUndeclaredCodePageAndSaysWhichItAssumed) {
    // Decoding has to get three things right: the title, one further node, and the name of the
    // encoding in the report, which tells the user what was assumed.
    const CodePageCase& c = GetParam();
    ImportReport report;
    const MindMap map = FreeplaneParser::parseNow(fixture(QString::fromUtf8(c.file)), QString::fromUtf8(c.file), &report);
    EXPECT_EQ(map.title(), c.title);
    // The lookup gives a null pointer when no node has exactly this text, so one wrongly decoded
    // character is enough to fail.
    EXPECT_NE(nodeWithText(map, c.child), nullptr) << c.child.toStdString();
    EXPECT_EQ(report.assumedEncoding, c.encoding);
}

// The Windows-1252 child has low quotation marks, a dash and a euro sign. Their codes lie between
// 80 and 9F, where ISO-8859-1 has control characters, so this text tells the two encodings apart;
// the umlauts alone would not.
INSTANTIATE_TEST_SUITE_P(
    Fixtures, FreeplaneCodePageTest,
    ::testing::Values(CodePageCase{"Windows1251", "freemind_windows1251.mm", QStringLiteral("Планы на год"),
                                   QStringLiteral("Отчёт к марту"), QStringLiteral("Windows-1251")},
                      CodePageCase{"Windows1252", "freemind_windows1252.mm", QStringLiteral("Größere Pläne für 2010"),
                                   QStringLiteral("Café „Zur Mühle“ – 30 €"), QStringLiteral("Windows-1252")}),
    [](const auto& caseInfo) { return std::string(caseInfo.param.name); });

TEST(FreeplaneParserTest, HonoursAByteOrderMarkAndADeclaredEncoding) {
    const QString body = QStringLiteral("<map><node TEXT=\"Noël à Besançon\"/></map>");
    QStringEncoder utf16(QStringConverter::Utf16LE);
    QStringEncoder latin1(QStringConverter::Latin1);
    // The encoder writes no byte order mark unless asked, so its two bytes are put in front by
    // hand. This file has no XML declaration: the mark is all that reveals the encoding.
    const QByteArray marked = QByteArray("\xFF\xFE") + QByteArray(utf16.encode(body));
    // The declaration is plain ASCII, so it can be read before the encoding is known. The accented
    // letters after it are single bytes that would not be valid UTF-8.
    const QByteArray declared =
        QByteArray("<?xml version=\"1.0\" encoding=\"ISO-8859-1\"?>\n") + QByteArray(latin1.encode(body));
    for (const QByteArray& bytes : {marked, declared}) {
        // A fresh report for each file, so nothing left by the first can hide what the second
        // does.
        ImportReport report;
        EXPECT_EQ(FreeplaneParser::parseNow(bytes, "map.mm", &report).title(), "Noël à Besançon");
        EXPECT_EQ(report.assumedEncoding, std::nullopt) << "declared, not assumed";
    }
    ImportReport report;
    FreeplaneParser::parseNow(mmFile(QStringLiteral("<node TEXT=\"Noël\"/>")), "map.mm", &report);
    EXPECT_EQ(report.assumedEncoding, std::nullopt) << "UTF-8 needs no assumption";
}

TEST(FreeplaneParserTest, ReportsTheIconsItLeavesOut) {
    ImportReport report;
    FreeplaneParser::parseNow(
        mmFile(R"(<node TEXT="r"><icon BUILTIN="idea"/><icon BUILTIN="family"/><icon/><node TEXT="c"><icon BUILTIN="male1"/><icon BUILTIN="star"/></node></node>)"),
        "map.mm", &report);
    // "family" and "male1" are counted across two nodes. The count covers the whole file.
    EXPECT_EQ(report.droppedIcons, 2) << "unknown names count, nameless icon elements do not";
    // The import entry point returns its report together with the maps instead of filling one
    // passed in, so the count is checked on that path too.
    const ParsedImport parsed =
        testing::awaitTask(FreeplaneParser().parseForImport(mmFile(R"(<node TEXT="r"><icon BUILTIN="family"/></node>)"), "m.mm"));
    ASSERT_EQ(parsed.maps.size(), 1u);
    EXPECT_EQ(parsed.report.droppedIcons, 1);
}

// FreeMind wrote references to characters that XML forbids, and Freeplane opens such files: they are
// dropped wherever they stand for a character, counted, and everything else is read. The scanner
// reads the file with Unix line ends, QXmlStreamReader the one with Windows line ends.
TEST(FreeplaneParserTest, DropsReferencesToForbiddenCharactersOnEitherReadingAndCountsThem) {
    // Three references stand for characters and are dropped: &#x0; in the text, &#1; in the note
    // and &#xFFFF; in the attribute name. The &#0; in the CDATA section and the one in the comment
    // are ordinary characters there and must not be counted.
    const QString body = QStringLiteral(
        "<node TEXT=\"error in ApplyPatternAction&#x0;\" ID=\"ID_r\">\n"
        "<richcontent TYPE=\"NOTE\"><html><body><p>a&#1;b<![CDATA[ &#0; ]]></p></body></html></richcontent>\n"
        "<attribute NAME=\"k&#xFFFF;\" VALUE=\"v\"/><!-- &#0; -->\n"
        "<node TEXT=\"child\"/>\n</node>");
    QByteArray windows = mmFile(body);
    windows.replace("\n", "\r\n");
    // The two files differ in nothing but their line ends, so both XML readers must give the same
    // count and the same content.
    for (const QByteArray& bytes : {mmFile(body), windows}) {
        const std::optional<ParsedImport> parsed = FreeplaneParser().parseForImportNow(bytes, "map.mm");
        ASSERT_TRUE(parsed);
        const MindMap& map = parsed->maps.front();
        EXPECT_EQ(parsed->report.droppedCharacterReferences, 3);
        EXPECT_EQ(map.title(), "error in ApplyPatternAction");
        ASSERT_EQ(map.nodes().size(), 2u);
        // "a&#1;b" closes up to "ab". The CDATA text keeps its five visible characters, and its
        // ampersand is escaped when the note is written back as markup.
        EXPECT_EQ(map.nodes().front().noteHtml(), "<html><body><p>ab &amp;#0; </p></body></html>");
        EXPECT_EQ(map.nodes().front().attributes()[0].key(), "k");
    }
}

// What the reader refuses without the references stays refused, and its place is that of the file.
TEST(FreeplaneParserTest, AFileThatIsDamagedBesideTheReferencesIsStillRefusedWhereItIs) {
    // On line 2 of both: a reference (or as many plain characters) and then a mismatched end tag.
    const QString damaged =
        QStringLiteral("<node TEXT=\"r\">\r\n<node TEXT=\"&#0;&#x1;\"><b></i></node></node>");
    // The references &#0; and &#x1; are four and five characters long, so nine letters take their
    // place. The mismatched end tag is then at the same column in both files.
    const QString plain =
        QStringLiteral("<node TEXT=\"r\">\r\n<node TEXT=\"abcdefghi\"><b></i></node></node>");
    const QString error = mmError(mmFile(damaged));
    EXPECT_TRUE(error.contains(QStringLiteral("line 3"))) << error.toStdString();
    // Comparing the whole message also compares the column. If positions were counted after the
    // references were dropped, the first file would report a place nine characters too early.
    EXPECT_EQ(error, mmError(mmFile(plain)));
    // References that stand for no character in the content are not dropped: before and after the
    // root element, or inside a tag name. The last one is written with a capital X, which XML does
    // not allow.
    for (const char* outside : {"&#0;<map><node TEXT=\"r\"/></map>", "<map><node TEXT=\"r\"/></map>&#0;",
                                "<map><no&#0;de TEXT=\"r\"/></map>", "<map><node TEXT=\"r&#X0;\"/></map>"})
        EXPECT_TRUE(mmError(outside).contains(QStringLiteral("not well-formed"))) << outside;
}

// The import reads on a worker and stops it through a flag of that thread: the reading ends with
// CancelledError instead of a map, and a reading without a stop request (or after the request's
// scope) is whole and the same as the one the library's coroutine gives.
TEST(FreeplaneParserTest, AStopRequestEndsALargeReadingAndOtherwiseItIsWhole) {
    // Large enough for a stop to matter: 3000 children with an icon each.
    QByteArray xml = "<map><node TEXT=\"Root\">";
    for (int i = 0; i < 3000; ++i)
        xml += "<node TEXT=\"n" + QByteArray::number(i) + "\"><icon BUILTIN=\"idea\"/></node>\n";
    xml += "</node></map>";
    const FreeplaneParser parser;
    {
        // Set before the reading begins, so the outcome does not depend on timing. The flag is
        // declared before the object that uses it and so outlives it.
        std::atomic<bool> stop{true};
        ReadingStop stopping(stop);
        EXPECT_THROW(parser.parseForImportNow(xml, QStringLiteral("big.mm")), platform::CancelledError);
    }
    // Runs after the block has ended, which shows that the stop request does not linger on this
    // thread.
    const std::optional<ParsedImport> now = parser.parseForImportNow(xml, QStringLiteral("big.mm"));
    ASSERT_TRUE(now.has_value());
    const ParsedImport awaited = testing::awaitTask(parser.parseForImport(xml, QStringLiteral("big.mm")));
    ASSERT_EQ(now->maps.size(), 1u);
    ASSERT_EQ(now->maps.front().nodes().size(), 3001u);
    ASSERT_EQ(awaited.maps.front().nodes().size(), 3001u);
    // Starts at 1 because the root has no icon. Texts and icons are compared instead of ids, which
    // differ between the two readings.
    for (std::size_t i = 1; i < 3001; ++i) {
        EXPECT_EQ(now->maps.front().nodes()[i].text(), awaited.maps.front().nodes()[i].text());
        EXPECT_EQ(now->maps.front().nodes()[i].icons().size(), 1u);
        EXPECT_EQ(awaited.maps.front().nodes()[i].icons().size(), 1u);
    }
}

// The map's records as JSON, their fresh ids numbered in the order they first appear.
QString comparableJson(const MindMap& map) {
    // Collects the nodes, edges, named styles, properties and title in a fixed order. That order
    // also decides the numbers the ids get, so two equal maps give the same text.
    QString all;
    for (const MindMapNode& n : map.nodes()) all += n.toJsonText() + u'\n';
    for (const MindMapEdge& e : map.edges()) all += e.toJsonText() + u'\n';
    for (const NamedStyle& style : map.namedStyles()) all += style.toJsonText() + u'\n';
    all += map.properties().toJsonText() + u'\n' + map.title();
    // Matches ids in small hexadecimal letters. It is static so that the pattern is compiled once.
    static const QRegularExpression uuid(
        QStringLiteral("[0-9a-f]{8}-[0-9a-f]{4}-[0-9a-f]{4}-[0-9a-f]{4}-[0-9a-f]{12}"));
    std::map<QString, std::size_t> numbers;
    QString numbered;
    // The end of what has been copied so far. Each round copies the text between this place and
    // the next id, and the remainder is added after the loop.
    qsizetype copied = 0;
    for (const QRegularExpressionMatch& match : uuid.globalMatch(all)) {
        numbered += QStringView(all).mid(copied, match.capturedStart() - copied);
        // The size is read before the insertion, so the first id becomes #0 and the second #1. An
        // id seen before is not inserted again and gives its old number, which keeps references
        // between records comparable: a parent #0 is the same #0 as in the parent's own record.
        numbered +=
            QStringLiteral("#%1").arg(numbers.try_emplace(match.captured(), numbers.size()).first->second);
        copied = match.capturedEnd();
    }
    numbered += QStringView(all).mid(copied);
    return numbered;
}

// Most files are read by the fast scanner, the others (here: Windows line ends) by QXmlStreamReader
// from the start; both give the same map.
TEST(FreeplaneParserTest, ReadsTheSameMapWhicheverXmlReaderReadsIt) {
    // Every node has both timestamps, because a missing one would take the moment of reading and
    // the two maps would differ. The body mixes attributes, hooks, notes with entities, tags and
    // links in both directions, to cover many paths of both readers.
    const QString body = QStringLiteral(
        "<node TEXT=\"Root &amp; co\" ID=\"ID_root\" CREATED=\"1700000000000\" MODIFIED=\"1700000000001\">\n"
        "<hook NAME=\"MapStyle\"><properties edgeColorConfiguration=\"#808080ff,#ff0000ff\" "
        "show_icons=\"HIDE\"/>\n"
        "  <map_styles><stylenode LOCALIZED_TEXT=\"styles.topic\" COLOR=\"#112233\"><font SIZE=\"14\" "
        "BOLD=\"true\"/></stylenode>"
        "</map_styles></hook>\n"
        "<font NAME=\"Serif\" SIZE=\"18\" ITALIC=\"true\"/>\n"
        "<node TEXT=\"First\" ID=\"ID_a\" POSITION=\"left\" FOLDED=\"true\" COLOR=\"#0033ff\" "
        "STYLE=\"bubble\" "
        "LINK=\"https://example.org/?a=1&amp;b=2\" CREATED=\"1700000000002\" MODIFIED=\"1700000000003\">\n"
        "  <edge STYLE=\"bezier\" COLOR=\"#808080\" WIDTH=\"2\" DASH=\"DOTTED\"/><cloud COLOR=\"#f0f0f0\" "
        "SHAPE=\"STAR\"/>\n"
        "  <icon BUILTIN=\"idea\"/><icon BUILTIN=\"no-such-icon\"/><icon BUILTIN=\"yes\"/>\n"
        "  <attribute NAME=\"owner\" VALUE=\"me &lt;me@example.org&gt;\"/>\n"
        "  <arrowlink DESTINATION=\"ID_b\" COLOR=\"#ff0000\" WIDTH=\"3\" TRANSPARENCY=\"80\" "
        "STARTARROW=\"NONE\" ENDARROW=\"DEFAULT\"/>\n"
        "  <richcontent TYPE=\"NOTE\"><html>\n  <head>\n\n  </head>\n  <body>\n    <p>\n      Note "
        "&#160;<b>bold</b> &nbsp;"
        "caf&eacute;\n    </p>\n  </body>\n</html>\n</richcontent>\n"
        "  <richcontent TYPE=\"DETAILS\"><html><body><p>Details</p></body></html></richcontent>\n"
        "  <node TEXT=\"Child&#xa;two lines\" ID=\"ID_b\" CREATED=\"1700000000004\" "
        "MODIFIED=\"1700000000005\">"
        "<arrowlink DESTINATION=\"ID_a\"/></node>\n"
        "</node>\n"
        "<node ID=\"ID_c\" POSITION=\"right\" CREATED=\"1700000000006\" MODIFIED=\"1700000000007\">\n"
        "  <richcontent TYPE=\"NODE\"><html><body><p>Rich <i>node</i></p></body></html></richcontent>\n"
        "  <hook NAME=\"accessories/plugins/NodeNote.properties\"><text>old note</text></hook>\n"
        "  <tags><tag>one</tag><tag> two </tag></tags>\n"
        "</node>\n"
        "<node ID=\"ID_d\" CREATED=\"1700000000008\" MODIFIED=\"1700000000009\"><richcontent TYPE=\"NODE\">"
        "<text>&lt;b&gt;marked&lt;/b&gt; up</text></richcontent></node>\n"
        "</node>");
    const QByteArray unix = mmFile(body);
    QByteArray windows = unix;
    windows.replace("\n", "\r\n");
    {
        // This block checks the premise of the test: the scanner gets through the first file and
        // gives up on the second. Otherwise the comparison below might set one reader against
        // itself.
        const QString text = decodeXmlText(unix, QStringLiteral("map.mm")).text;
        XmlScanner scanner(text);
        EXPECT_NO_THROW(while (!scanner.atEnd()) scanner.next());
        const QString windowsText = decodeXmlText(windows, QStringLiteral("map.mm")).text;
        XmlScanner unsure(windowsText);
        // Unsure is not a verdict on the file. It means that the scanner leaves the file to the
        // other reader, which accepts it.
        EXPECT_THROW(while (!unsure.atEnd()) unsure.next(), XmlScanner::Unsure);
    }
    const MindMap scanned = FreeplaneParser::parseNow(unix, QStringLiteral("map.mm"));
    const MindMap read = FreeplaneParser::parseNow(windows, QStringLiteral("map.mm"));
    // Fixed counts come first, since two readings that both lost nodes or links would still be
    // equal to each other.
    ASSERT_EQ(scanned.nodes().size(), 5u);
    ASSERT_EQ(scanned.edges().size(), 2u);
    EXPECT_EQ(comparableJson(scanned), comparableJson(read));
}

// A large file that the scanner finds unsure of only at its end, after it has given back most of
// the text it read, is read again from its bytes to the same map, in the import as elsewhere.
TEST(FreeplaneParserTest, ALargeFileLeftToQXmlStreamReaderAtItsEndReadsAlike) {
    // Fixed times for every node, so that readings at different moments can be compared as text.
    const QString stamps = QStringLiteral("CREATED=\"1700000000000\" MODIFIED=\"1700000000001\"");
    QString body = QStringLiteral("<node TEXT=\"Root\" ID=\"ID_root\" %1>\n").arg(stamps);
    // Each child has a thousand letters, so the file holds about three million characters. The
    // first arg fills both places of %1, and the second fills %2 and %3 in one step.
    for (int i = 0; i < 3000; ++i)
        body += QStringLiteral("<node TEXT=\"n%1 %2\" ID=\"ID_%1\" %3><icon BUILTIN=\"idea\"/></node>\n")
                    .arg(i)
                    .arg(QString(u'w').repeated(1000), stamps);
    body += QStringLiteral("</node>");
    const QByteArray unix = mmFile(body);
    QByteArray late = unix;
    // The carriage return goes in front of the root's end tag, between elements, where it changes
    // nothing in the map. The scanner reaches it after all 3000 children.
    late.insert(late.lastIndexOf("</node>"), "\r\n");
    {
        // Confirms that the scanner does give up on this text, without which the rest would test
        // an ordinary reading.
        const QString lateText = decodeXmlText(late, QStringLiteral("map.mm")).text;
        XmlScanner unsure(lateText);
        EXPECT_THROW(while (!unsure.atEnd()) unsure.next(), XmlScanner::Unsure);
    }
    const QString expected = comparableJson(FreeplaneParser::parseNow(unix, QStringLiteral("map.mm")));
    EXPECT_EQ(comparableJson(FreeplaneParser::parseNow(late, QStringLiteral("map.mm"))), expected);
    // A copy, because the import takes the bytes out of the variable it is given, as the check for
    // emptiness below shows.
    QByteArray taken = late;
    const std::optional<ParsedImport> imported =
        FreeplaneParser().parseForImportTaking(taken, QStringLiteral("map.mm"));
    ASSERT_TRUE(imported);
    EXPECT_TRUE(taken.isEmpty());
    ASSERT_EQ(imported->maps.size(), 1u);
    // Having emptied the caller's bytes, the import must still have been able to start over from
    // the beginning, with no child lost or read twice.
    EXPECT_EQ(comparableJson(imported->maps.front()), expected);
}

struct ReadAgainCase {
    const char* name;
    bool lateCarriageReturn;  // leaves the reading to QXmlStreamReader near the end
    // How often the callback is expected to run: not at all when the scanner reaches the end.
    int readsAgain;
};

void PrintTo(const ReadAgainCase& c, std::ostream* os) {
    *os << c.name;
}

class FreeplaneReadAgainTest : public ::testing::TestWithParam<ReadAgainCase> {};

// Given a way to read the bytes again, the import lets them go as soon as they are decoded: a
// reading that starts over takes its bytes from there, and only then, to the same map.
TEST_P(FreeplaneReadAgainTest, StartsOverFromTheBytesReadAgain) {
    const ReadAgainCase& c = GetParam();
    const QString stamps = QStringLiteral("CREATED=\"1700000000000\" MODIFIED=\"1700000000001\"");
    QString body = QStringLiteral("<node TEXT=\"Root\" ID=\"ID_root\" %1>\n").arg(stamps);
    for (int i = 0; i < 200; ++i)
        body += QStringLiteral("<node TEXT=\"n%1\" ID=\"ID_%1\" %2><icon BUILTIN=\"idea\"/></node>\n")
                    .arg(i)
                    .arg(stamps);
    body += QStringLiteral("</node>");
    QByteArray file = mmFile(body);
    // The same trick as in the test above: a line end that the scanner does not accept, placed
    // where most of the file has already been read.
    if (c.lateCarriageReturn)
        file.insert(file.lastIndexOf("</node>"), "\r\n");
    // Read from the same bytes without taking them, so each case is compared with an ordinary
    // reading of its own file.
    const QString expected = comparableJson(FreeplaneParser::parseNow(file, QStringLiteral("map.mm")));
    QByteArray taken = file;
    int reads = 0;
    // Starts out non-empty, so the later check for emptiness can pass only if the callback has
    // replaced it.
    QByteArray heldWhenReadAgain = "unset";
    const std::optional<ParsedImport> imported =
        FreeplaneParser().parseForImportTaking(taken, QStringLiteral("map.mm"), [&] {
            // Notes what the caller's variable still holds at the moment the bytes are asked for,
            // then hands over the whole file again. It captures by reference and is used while
            // these variables are alive.
            ++reads;
            heldWhenReadAgain = taken;
            return file;
        });
    ASSERT_TRUE(imported);
    EXPECT_TRUE(taken.isEmpty());
    // An exact count: a callback that ran without need would cost a second read of the file, and a
    // start over without it would have no bytes to use.
    EXPECT_EQ(reads, c.readsAgain);
    if (c.readsAgain > 0) {
        EXPECT_TRUE(heldWhenReadAgain.isEmpty()) << "the bytes were held until the start over";
    }
    ASSERT_EQ(imported->maps.size(), 1u);
    EXPECT_EQ(comparableJson(imported->maps.front()), expected);
}

// The pair differs in the late carriage return alone, so a difference in the number of reads can
// be put down to it.
INSTANTIATE_TEST_SUITE_P(Files, FreeplaneReadAgainTest,
                         ::testing::Values(ReadAgainCase{"scannedToTheEnd", false, 0},
                                           ReadAgainCase{"startedOverNearTheEnd", true, 1}),
                         [](const auto& caseInfo) { return std::string(caseInfo.param.name); });

}  // namespace
}  // namespace idealoom
