/*
 * Fixes, character by character, the text that describes a mind map or one of its nodes. Three
 * forms are covered: a terse outline of the map, a labelled block for the map, and a block for one
 * node with its ancestors, siblings and children. The map forms walk down from the root of each
 * sheet, while the node form climbs from the selected node through the parent ids. Metadata lines
 * have a table of their own, which feeds changed node fields through the node form. The later
 * tests use damaged maps, with missing parents, missing roots and loops, where the walks must
 * still end.
 */
#include <gtest/gtest.h>

#include "ai/models/node_ai_context.h"
#include "ai/strategies/default_strategy.h"
#include "ai_prompts_fixture.h"
#include "support/text_literals.h"

namespace idealoom {
namespace {

using namespace prompts_fixture;

using testing::s;

// One space of indent per level, and a line break after the last line too. Halley, the child of
// Comets, has no line because a collapsed node is written without its children.
TEST(NodeAiContextWorkedExample, MapOutline) {
    EXPECT_EQ(s(DefaultStrategy::serializeMap(solarSystem())),
              "- [a1b2c3d4] Sun\n"
              " - [b7e41f02] Planets\n"
              "  - [c93d5a60] Earth\n"
              " - [d20f8c11] Comets\n");
}

// The root and its children carry the labels Root and Branch; deeper nodes have just their quoted
// title. Metadata is indented two spaces further than the dash of its node. Unlike the outline,
// the block ends without a line break.
TEST(NodeAiContextWorkedExample, MapContextBlock) {
    EXPECT_EQ(s(NodeAiContextFormatter::buildMapContextBlock(solarSystem())),
              "## Map context: \"Solar system\"\n"
              "- Root: \"Sun\"\n"
              "  Node ID: [a1b2c3d4]\n"
              "  - Branch: \"Planets\"\n"
              "    Node ID: [b7e41f02]\n"
              "    Note: Eight & counting\n"
              "    Tags: astronomy\n"
              "    - \"Earth\"\n"
              "      Node ID: [c93d5a60]\n"
              "      Attributes: moons=1\n"
              "  - Branch: \"Comets\"\n"
              "    Node ID: [d20f8c11]");
}

// The chain is climbed from Earth to Sun but written from the root down: the first entry is Root,
// the last is Selected and those between are Ancestor. Earth has no siblings and so no such line,
// while an empty list of children is spelled out as "- none".
TEST(NodeAiContextWorkedExample, NodeContextBlockOfEarth) {
    const MindMap map = solarSystem();
    EXPECT_EQ(s(NodeAiContextFormatter::buildNodeContextBlock(map.nodes(), nodeWithId(map, earthId))),
              "## Connected context (root -> selected node)\n"
              "- Root: \"Sun\"\n"
              "  Node ID: [a1b2c3d4]\n"
              "- Ancestor: \"Planets\"\n"
              "  Node ID: [b7e41f02]\n"
              "  Note: Eight & counting\n"
              "  Tags: astronomy\n"
              "  Siblings: \"Comets\"\n"
              "- Selected: \"Earth\"\n"
              "  Node ID: [c93d5a60]\n"
              "  Attributes: moons=1\n"
              "Path from root: Sun > Planets > Earth\n"
              "\n"
              "Immediate children:\n"
              "- none");
}

// With a chain of one, the label Selected wins over Root. Children come with their metadata but
// without children of their own, so Earth does not appear. The third argument replaces the default
// heading.
TEST(NodeAiContextBlock, RootIsTheOnlyEntryAndListsItsChildrenWithTheGivenHeading) {
    const MindMap map = solarSystem();
    EXPECT_EQ(s(NodeAiContextFormatter::buildNodeContextBlock(map.nodes(), nodeWithId(map, sunId),
                                                               "Node context (root -> selected)")),
              "Node context (root -> selected)\n"
              "- Selected: \"Sun\"\n"
              "  Node ID: [a1b2c3d4]\n"
              "Path from root: Sun\n"
              "\n"
              "Immediate children:\n"
              "- \"Planets\"\n"
              "  Node ID: [b7e41f02]\n"
              "  Note: Eight & counting\n"
              "  Tags: astronomy\n"
              "- \"Comets\"\n"
              "  Node ID: [d20f8c11]");
}

// Being collapsed cuts a branch in the map forms, but not here: whoever asks about a node gets its
// children.
TEST(NodeAiContextBlock, CollapsedNodeStillListsItsChildren) {
    const MindMap map = solarSystem();
    const QString block = NodeAiContextFormatter::buildNodeContextBlock(map.nodes(), nodeWithId(map, cometsId));
    EXPECT_TRUE(block.endsWith("Immediate children:\n- \"Halley\"\n  Node ID: [e5aa0b73]")) << s(block);
    EXPECT_TRUE(block.contains("- Selected: \"Comets\"\n  Node ID: [d20f8c11]\n  Siblings: \"Planets\"\n")) << s(block);
}

// Siblings are found by comparing parent ids, so they turn up even when the parent itself is not
// in the list. The chain, in contrast, needs the parent node and stops without it.
TEST(NodeAiContextBlock, ParentMissingFromTheListMakesTheNodeTheOnlyEntryButKeepsItsSiblings) {
    const MindMap map = solarSystem();
    // Only the siblings: Sun (the parent) is not given.
    const ModelList<MindMapNode> nodes{nodeWithId(map, planetsId), nodeWithId(map, cometsId)};
    EXPECT_EQ(s(NodeAiContextFormatter::buildNodeContextBlock(nodes, nodeWithId(map, planetsId))),
              "## Connected context (root -> selected node)\n"
              "- Selected: \"Planets\"\n"
              "  Node ID: [b7e41f02]\n"
              "  Note: Eight & counting\n"
              "  Tags: astronomy\n"
              "  Siblings: \"Comets\"\n"
              "Path from root: Planets\n"
              "\n"
              "Immediate children:\n"
              "- none");
    // The selected node need not be in the list: with an empty list it is still described from its
    // own fields.
    EXPECT_EQ(s(NodeAiContextFormatter::buildNodeContextBlock({}, node("x", "p", "Lonely"))),
              "## Connected context (root -> selected node)\n"
              "- Selected: \"Lonely\"\n"
              "  Node ID: [x]\n"
              "Path from root: Lonely\n"
              "\n"
              "Immediate children:\n"
              "- none");
}

// Climbing from C visits B and A; the parent of A is C, which was already seen, so A becomes the
// root of the path. The search for children compares parent ids alone, which is why A is listed a
// second time, as a child of C.
TEST(NodeAiContextBlock, LoopingParentsEndAtTheFirstRepeatedId) {
    // a -> b -> c -> a: the chain from c stops before it meets c again.
    const ModelList<MindMapNode> nodes{node("aaaa", "cccc", "A"), node("bbbb", "aaaa", "B"), node("cccc", "bbbb", "C")};
    const QString block = NodeAiContextFormatter::buildNodeContextBlock(nodes, nodes[2]);
    EXPECT_TRUE(block.contains("Path from root: A > B > C\n")) << s(block);
    EXPECT_TRUE(block.startsWith("## Connected context (root -> selected node)\n- Root: \"A\"\n")) << s(block);
    EXPECT_TRUE(block.endsWith("Immediate children:\n- \"A\"\n  Node ID: [aaaa]")) << s(block);
}

// The selected node does not count towards the limit. With 10 siblings the line ends after "S10";
// with 11 the last name gives way to an ellipsis, so the count of 11 tests the first value past
// the border.
TEST(NodeAiContextBlock, TenSiblingsAreNamedAndAnEleventhBecomesAnEllipsis) {
    for (int count : {10, 11}) {
        std::vector<MindMapNode> nodes{node("root", std::nullopt, "R"), node("me", "root", "Me")};
        for (int i = 1; i <= count; ++i)
            nodes.push_back(node(QStringLiteral("s%1").arg(i), "root", QStringLiteral("S%1").arg(i)));
        const ModelList<MindMapNode> list(nodes);
        const QString block = NodeAiContextFormatter::buildNodeContextBlock(list, list[1]);
        const QString named = R"("S1", "S2", "S3", "S4", "S5", "S6", "S7", "S8", "S9", "S10")";
        const QString expected = "  Siblings: " + named + (count == 11 ? ", …" : "") + "\n";
        EXPECT_TRUE(block.contains(expected)) << count << "\n" << s(block);
    }
}

// A title keeps its quotes, line break, tags and entities, whereas notes and details have their
// HTML removed.
TEST(NodeAiContextBlock, TextsGoInUnescaped) {
    const ModelList<MindMapNode> nodes{node("root", std::nullopt, "Say \"hi\"\n<b>&amp;</b>")};
    EXPECT_TRUE(NodeAiContextFormatter::buildNodeContextBlock(nodes, nodes[0])
                    .contains("- Selected: \"Say \"hi\"\n<b>&amp;</b>\"\n"));
}

struct MetadataCase {
    const char* name;
    // Edits the fields before the node is built from them. std::function gives the differently
    // typed lambdas of the rows one common type.
    std::function<void(MindMapNode::Fields&)> change;
    // The metadata lines after the node's "Node ID:" line.
    std::string lines;
};

// Prints the row's name, as a std::function has no readable form of its own.
void PrintTo(const MetadataCase& c, std::ostream* os) { *os << c.name; }

// Instantiated twice below; the prefixes Table and StoredForms must differ, or the test names
// would clash.
class NodeMetadataLines : public ::testing::TestWithParam<MetadataCase> {};

// Cuts the metadata out of the block, from the end of the fixed head to the path line. The node is
// a root without children, so nothing else lies in between. No row may use the text "Path from
// root: " itself, since the first match ends the cut.
TEST_P(NodeMetadataLines, FollowTheNodeIdLineInOrder) {
    auto fields = nodeFields("1234567", std::nullopt, "Root");
    GetParam().change(fields);
    const ModelList<MindMapNode> nodes{MindMapNode(fields)};
    const QString block = NodeAiContextFormatter::buildNodeContextBlock(nodes, nodes[0], "H");
    const QString head = "H\n- Selected: \"Root\"\n  Node ID: [1234567]\n";
    // Fatal because the cut below starts at the length of head and would mean nothing if the block
    // began differently.
    ASSERT_TRUE(block.startsWith(head)) << s(block);
    const qsizetype end = block.indexOf("Path from root: ");
    EXPECT_EQ(s(block.mid(head.size(), end - head.size())), GetParam().lines);
}

// The cut at 220 falls after 44 words of 5 characters, so the shortened note ends in a space
// followed by the ellipsis.
const QString kLongNote = QString("word ").repeated(60);  // 300 characters

// Whether a note gets a line is decided on the stored HTML: " \n " gives none, but "<p></p>" keeps
// its label with nothing after it. Notes and attributes are cut at 220 characters and the limit
// includes the key, so "k=" leaves room for 218 of the 230 letters. Tags and icons have no limit.
INSTANTIATE_TEST_SUITE_P(
    Table, NodeMetadataLines,
    ::testing::Values(
        MetadataCase{"Nothing", [](auto&) {}, ""},
        MetadataCase{"ParagraphsBecomeSpaces", [](auto& f) { f.noteHtml = "<p>A</p><p>B</p>"; }, "  Note: A B\n"},
        MetadataCase{"BreaksAndDivsAnyCase", [](auto& f) { f.detailHtml = "one<BR/>two<br >three</DIV>four"; },
                     "  Details: one two three four\n"},
        MetadataCase{"EmptyParagraphNoteKeepsItsLabel", [](auto& f) { f.noteHtml = "<p></p>"; }, "  Note: \n"},
        MetadataCase{"BlankNoteGivesNoLine", [](auto& f) { f.noteHtml = " \n "; }, ""},
        MetadataCase{"LongNoteCutAt220",
                     [](auto& f) { f.noteHtml = "<p>" + kLongNote + "</p>"; },
                     "  Note: " + kLongNote.left(220).toStdString() + "…\n"},
        MetadataCase{"AllInOrder",
                     [](auto& f) {
                         // All six fields are filled at once to fix the order of their lines,
                         // which is not the order of the assignments here. The link loses its
                         // outer spaces.
                         f.noteHtml = "<p>n</p>";
                         f.detailHtml = "<p>d</p>";
                         f.tags = {"x", "y"};
                         f.attributes = {NodeAttribute("k", "v"), NodeAttribute("a", "b c")};
                         f.link = "  https://example.org/a  ";
                         f.icons = {"star", "flag"};
                     },
                     "  Note: n\n  Details: d\n  Tags: x, y\n  Attributes: k=v, a=b c\n"
                     "  Link: https://example.org/a\n  Icons: star, flag\n"},
        MetadataCase{"BlankLinkGivesNoLine", [](auto& f) { f.link = "   "; }, ""},
        MetadataCase{"TagsAndIconsNeverShortened",
                     [](auto& f) {
                         f.tags = {QString(230, 't')};
                         f.icons = {QString(230, 'i')};
                     },
                     "  Tags: " + std::string(230, 't') + "\n  Icons: " + std::string(230, 'i') + "\n"},
        MetadataCase{"AttributesShortened",
                     [](auto& f) { f.attributes = {NodeAttribute("k", QString(230, 'v'))}; },
                     "  Attributes: k=" + std::string(218, 'v') + "…\n"}),
    [](const auto& caseInfo) { return std::string(caseInfo.param.name); });

// Notes as imported files and older versions stored them read as the editor shows them.
INSTANTIATE_TEST_SUITE_P(
    StoredForms, NodeMetadataLines,
    ::testing::Values(
        MetadataCase{"XmindNoteParagraphsBecomeSpaces",
                     [](auto& f) {
                         // Tags with a namespace prefix count like plain ones: a closing paragraph
                         // and a break each become a space, and runs of spaces then collapse into
                         // one.
                         f.noteHtml =
                             "<html><xhtml:p>line1</xhtml:p><xhtml:p>line2<xhtml:br/>line3</xhtml:p></html>";
                     },
                     "  Note: line1 line2 line3\n"},
        MetadataCase{"ListItemsAndSelfClosedParagraphsBecomeSpaces",
                     [](auto& f) { f.noteHtml = "<ul><li>a</li><li>b</li></ul>c<p/>d"; },
                     "  Note: a b c d\n"},
        MetadataCase{"EscapedTagStaysText", [](auto& f) { f.noteHtml = "press &lt;Enter&gt; now"; },
                     "  Note: press <Enter> now\n"},
        // A note that reads "&lt;" in the editor reads so here too.
        MetadataCase{"EntitiesDecodedOnceInOrder", [](auto& f) { f.noteHtml = "&amp;lt; &nbsp;x&quot;&gt;"; },
                     "  Note: &lt; x\">\n"}),
    [](const auto& caseInfo) { return std::string(caseInfo.param.name); });

// White space is collapsed first, so it does not use up the limit. A text of 220 characters stays
// whole; one of 221 is cut to 220 and gains the ellipsis, which makes the result 221 long again.
TEST(NodeAiContextText, ShortenCollapsesWhiteSpaceBeforeCounting) {
    EXPECT_EQ(s(NodeAiContextFormatter::shorten("  a \n\t b  ")), "a b");
    EXPECT_EQ(s(NodeAiContextFormatter::shorten(QString(220, 'x'))), std::string(220, 'x'));
    EXPECT_EQ(s(NodeAiContextFormatter::shorten(QString(221, 'x'))), std::string(220, 'x') + "…");
    // Tags are removed before entities are decoded. The other way round, "&lt;b&gt;" would turn
    // into a tag and vanish.
    EXPECT_EQ(s(NodeAiContextFormatter::stripHtml("<p>x &lt;b&gt; y</p>")), "x <b> y");
}

// Puts the special cases into one map: a collapsed node with a child, a sheet whose root id
// belongs to no node, and a node whose parent does not exist.
MindMap twoSheetMap() {
    auto collapsed = nodeFields("b2", "r2", "Folded");
    collapsed.sheetId = "s2";
    collapsed.collapsed = true;
    auto hidden = nodeFields("c2", "b2", "Hidden");
    hidden.sheetId = "s2";
    auto root2 = nodeFields("r2", std::nullopt, "Second");
    root2.sheetId = "s2";
    auto orphan = nodeFields("o1", "gone", "Orphan");
    return mapOf("Two", {sheet("s1", "First", "r1"), sheet("s2", "Other", "r2"), sheet("s3", "Empty", "none")},
                 {node("r1", std::nullopt, "One"), MindMapNode(root2), MindMapNode(collapsed), MindMapNode(hidden),
                  MindMapNode(orphan)});
}

// With more than one sheet the block gains a list of sheet names and a heading for each. A
// collapsed node keeps its own line and loses its children. The third sheet keeps its heading
// although its root is missing.
TEST(MapContextBlock, SeveralSheetsGetHeadingsCollapsedAndUnreachableNodesAreLeftOut) {
    EXPECT_EQ(s(NodeAiContextFormatter::buildMapContextBlock(twoSheetMap())),
              "## Map context: \"Two\"\n"
              "Sheets: First, Other, Empty\n"
              "\n"
              "### First\n"
              "- Root: \"One\"\n"
              "  Node ID: [r1]\n"
              "\n"
              "### Other\n"
              "- Root: \"Second\"\n"
              "  Node ID: [r2]\n"
              "  - Branch: \"Folded\"\n"
              "    Node ID: [b2]\n"
              "\n"
              "### Empty");
    EXPECT_EQ(s(DefaultStrategy::serializeMap(twoSheetMap())),
              "### First\n"
              "- [r1] One\n"
              "### Other\n"
              "- [r2] Second\n"
              " - [b2] Folded\n"
              "### Empty\n");
}

// The walk starts at the root id of the sheet and does not look for another node without a parent,
// so "Alone" is left out. A single sheet gets no heading, which leaves the outline empty.
TEST(MapContextBlock, OneSheetWithoutItsRootGivesOnlyTheTitle) {
    const MindMap map = mapOf("Lost", {sheet("s1", "S", "missing")}, {node("n1", std::nullopt, "Alone")});
    EXPECT_EQ(s(NodeAiContextFormatter::buildMapContextBlock(map)), "## Map context: \"Lost\"");
    EXPECT_EQ(s(DefaultStrategy::serializeMap(map)), "");
}

TEST(MapContextBlock, LinksThatLoopThroughTheRootStillEnd) {
    // The root names its own grandchild as parent: the walk must not go round for ever.
    const MindMap map = mapOf("Loop", {sheet("s1", "S", "r")},
                              {node("r", "g", "Root"), node("c", "r", "Child"), node("g", "c", "Grandchild")});
    // Going down from r reaches c and then g. The child of g would be r again, which has already
    // been written, so the walk ends there with each node listed once.
    EXPECT_EQ(s(DefaultStrategy::serializeMap(map)), "- [r] Root\n - [c] Child\n  - [g] Grandchild\n");
    EXPECT_TRUE(NodeAiContextFormatter::buildMapContextBlock(map).endsWith("    - \"Grandchild\"\n      Node ID: [g]"));
}

}  // namespace
}  // namespace idealoom
