/*
 * Feeds small hand-written sheet fragments to XMindParser and checks the MindMap that comes back.
 * readXml wraps a fragment in a complete content document, so a test writes only the sheets it is
 * about. Nodes are then looked up by their text, since a record's id need not equal the id in the
 * file. The cases go from the fields of single topics, through sheets, to the links between topics
 * and to ids that clash.
 */
#include <gtest/gtest.h>

#include "parsers/xmind_parser.h"
#include "parsers_fixture.h"

namespace idealoom {
namespace {

using testing::nodeWithId;
using testing::nodeWithText;

MindMap readXml(const QByteArray& sheets) {
    // The root element declares the xhtml, xlink and svg prefixes, because a fragment that used an
    // undeclared prefix would not be well-formed namespaced XML.
    const QByteArray content = R"(<?xml version="1.0" encoding="UTF-8"?><xmap-content xmlns="urn:xmind:xmap:xmlns:content:2.0" xmlns:xhtml="http://www.w3.org/1999/xhtml" xmlns:xlink="http://www.w3.org/1999/xlink" xmlns:svg="http://www.w3.org/2000/svg">)" +
                               sheets + "</xmap-content>";
    return XMindParser::parseNow(testing::xmindWithXml(content), QStringLiteral("plan.xmind"));
}

using testing::node;

TEST(XMindXmlContentTest, ReadsTopicFields) {
    const MindMap map = readXml(R"~(<sheet id="s"><topic id="r" timestamp="1700000000123" style-id="st" structure-class="org.xmind.ui.logic.right"><title>  Root
 topic </title><children><topics type="attached">
      <topic id="a" xlink:href="https://a.org" structure-class="org.xmind.ui.map.curve"><title>a</title>
        <notes><plain>plain only here</plain><html><xhtml:p>Note &amp; <xhtml:b>bold</xhtml:b></xhtml:p></html></notes>
        <marker-refs><marker-ref marker-id="Priority-2"/><marker-ref/><marker-ref marker-id="people-red"/><marker-ref marker-id="task-done"/></marker-refs>
        <labels><label> one </label><label/><label>two</label></labels>
        <xhtml:img svg:width="10" xhtml:src="xap:attachments/p.png"/></topic>
      <topic id="b" xlink:href="xmind:#a" timestamp="soon"><title>b</title><notes><plain>plain only</plain></notes><img src=""/></topic>
      <topic timestamp="99999999999999999999999"><title>c</title><img src="pic.png"/></topic>
    </topics></children></topic></sheet>)~");
    const MindMapNode& root = map.nodes().front();
    // Only the ends of a topic's text are trimmed; the line break and space inside it stay. The
    // sheet has no title of its own, so it takes the root's text, with that break and space made
    // one space.
    EXPECT_EQ(root.text(), "Root\n topic");
    EXPECT_EQ(map.sheets().front().title(), "Root topic");
    EXPECT_EQ(root.createdAt(), LocalDateTime::fromMSecsSinceEpoch(1700000000123));
    EXPECT_EQ(root.localisedStyleRef(), "st");
    EXPECT_FALSE(root.edgeStyle());

    const MindMapNode& a = node(map, "a");
    EXPECT_EQ(a.link(), "https://a.org");
    // Where a note has both forms the html one wins, and it comes back as markup, with its
    // prefixes and the escaped ampersand kept.
    EXPECT_EQ(a.noteHtml(), "<html><xhtml:p>Note &amp; <xhtml:b>bold</xhtml:b></xhtml:p></html>");
    // Four marker refs give two icons: the one without a marker-id and people-red are left out,
    // and Priority-2 is recognised despite its capital.
    EXPECT_EQ(a.icons().items(), (std::vector<QString>{"priority_2", "checkmark"}));
    EXPECT_EQ(a.tags().items(), (std::vector<QString>{"one", "two"}));
    EXPECT_EQ(a.imageRef(), "attachments/p.png");
    ASSERT_TRUE(a.edgeStyle());
    EXPECT_EQ(a.edgeStyle()->style(), EdgeStyleType::bezier);
    EXPECT_EQ(a.edgeStyle()->dash(), DashPattern::solid);
    EXPECT_FALSE(a.edgeStyle()->color());
    EXPECT_FALSE(a.edgeStyle()->width());

    const MindMapNode& b = node(map, "b");
    // The link xmind:#a points inside the file and is not kept as a link.
    EXPECT_FALSE(b.link());
    EXPECT_FALSE(b.noteHtml()) << "a note held only as plain text is not read";
    EXPECT_FALSE(b.imageRef());
    // A timestamp that is not a number, or is too large for 64 bits as on topic c, falls back to
    // the map's own creation time.
    EXPECT_EQ(b.createdAt(), map.createdAt());
    EXPECT_EQ(node(map, "c").createdAt(), map.createdAt());
    EXPECT_EQ(node(map, "c").imageRef(), "pic.png");
}

TEST(XMindXmlContentTest, SheetsRootsAndDefaultTitles) {
    const MindMap map = readXml(R"~(<sheet id="s1"><title>no topic</title></sheet>
        <sheet id="s2"><x:topic xmlns:x="u"><title/><children><x:topics type="attached"><topic><title>hidden</title></topic></x:topics></children></x:topic></sheet>
        <sheet><title> Own   title </title><topic id="r3"/></sheet>)~");
    ASSERT_EQ(map.sheets().size(), 2u);
    // The first sheet has no topic and is dropped, but it still counts: the next one is second in
    // the file, so it is named Sheet 2 and has the zero-based order 1.
    EXPECT_EQ(map.sheets()[0].title(), "Sheet 2");
    EXPECT_EQ(map.sheets()[0].displayOrder(), 1);
    EXPECT_EQ(map.sheets()[0].rootNodeId(), map.nodes().front().id());
    EXPECT_EQ(map.sheets()[1].title(), "Own title");
    EXPECT_EQ(map.title(), "Sheet 2");
    EXPECT_EQ(map.nodes().size(), 2u) << "a prefixed topics group is not read";
    EXPECT_EQ(nodeWithText(map, "hidden"), nullptr);
}

TEST(XMindXmlContentTest, GroupsSummariesFramesAndRelationships) {
    const MindMap map = readXml(R"~(<sheet id="s"><topic id="r"><title>r</title><children>
        <topics type="detached"><topic id="d"><title>d</title></topic></topics>
        <topics type="attached"><topic id="A"><title>A</title></topic><topic id=""><title>empty id</title></topic><topic id="B"><title>B</title></topic><topic id="C"><title>C</title><children><topics type="attached"><topic id="later"><title>later</title></topic></topics></children></topic></topics>
        <topics type="summary"><topic id="S"><title>S</title></topic></topics>
        <topics type="attached"><topic id="E"><title>second group</title></topic></topics></children>
      <summaries><summary topic-id="S" range="(0,1)"/><summary range="(0,0)"/><summary topic-id="nowhere" range="(0,0)"/><summary topic-id="next" range="(2,2)"/></summaries>
      <boundaries><boundary id="F" range="(1,5)"><title> frame </title></boundary><boundary range="none"/></boundaries></topic>
      <relationships><relationship id="rel" end1="A" end2="gone"><title> link </title></relationship><relationship end1="A"/></relationships></sheet>
      <sheet id="s2"><topic id="next"><title>next</title></topic></sheet>)~");
    EXPECT_EQ(testing::textsOf(map).size(), 10u);
    EXPECT_EQ(node(map, "d").nodeType(), NodeType::normal);
    const MindMapNode& s = node(map, "S");
    EXPECT_EQ(s.nodeType(), NodeType::summary);
    // Positions count the topics of the first attached group that have a non-empty id: A is 0, B
    // is 1 and C is 2. Range (0,1) therefore gives A and B, although another topic stands between
    // them.
    EXPECT_EQ(s.summaryOf().items(), (std::vector<QString>{node(map, "A").id(), node(map, "B").id()}));
    EXPECT_EQ(node(map, "next").nodeType(), NodeType::normal) << "a topic read only later is not found";
    EXPECT_EQ(node(map, "second group").nodeType(), NodeType::normal);

    ASSERT_EQ(map.boundaries().size(), 2u);
    // Range (1,5) runs past the last position and is cut to 1 and 2. Neither the child of C nor
    // the topic in the second attached group is drawn in.
    EXPECT_EQ(map.boundaries()[0].nodeIds().items(), (std::vector<QString>{node(map, "B").id(), node(map, "C").id()}));
    EXPECT_EQ(map.boundaries()[0].title(), "frame");
    // A boundary whose range cannot be read is still kept, only with no members.
    EXPECT_TRUE(map.boundaries()[1].nodeIds().empty());
    EXPECT_FALSE(map.boundaries()[1].title());

    ASSERT_EQ(map.edges().size(), 1u);
    EXPECT_EQ(map.edges()[0].sourceId(), node(map, "A").id());
    EXPECT_EQ(map.edges()[0].targetId(), "gone") << "an end that names nothing keeps the file's text";
    EXPECT_EQ(map.edges()[0].label(), "link");
    EXPECT_EQ(map.edges()[0].style().transparency(), 255);
    EXPECT_TRUE(testing::idsAreUnique(map));
}

TEST(XMindXmlContentTest, RepeatedIdsGiveDistinctRecords) {
    const MindMap map = readXml(R"~(<sheet id="T"><topic id="T"><title>r</title><children><topics type="attached">
        <topic id="A"><title>first</title></topic><topic id="A"><title>second</title></topic></topics></children></topic>
        <relationships><relationship id="A" end1="A" end2="T"/></relationships></sheet>)~");
    EXPECT_TRUE(testing::idsAreUnique(map));
    EXPECT_EQ(map.edges()[0].sourceId(), node(map, "first").id());
    // T names both the sheet and its root topic, and the end resolves to the sheet. A likewise
    // resolves to the first topic with that id, not to the second.
    EXPECT_EQ(map.edges()[0].targetId(), map.sheets()[0].id());
    EXPECT_NE(nodeWithId(map, node(map, "second").id()), nullptr);
}

}  // namespace
}  // namespace idealoom
