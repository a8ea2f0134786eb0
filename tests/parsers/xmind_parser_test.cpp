/*
 * Checks how the XMind parser turns an archive, built in memory, into maps, sheets, nodes, edges,
 * boundaries and styles, and which message a bad archive gives. Table-driven suites pair an input
 * with its expected result, and single tests cover behaviour that needs more setup. Successful
 * reads mostly go through readJson, which parses directly, while failures go through xmindError,
 * which waits for the asynchronous parse and returns its message as text. Since the parser
 * replaces the ids found in the input, the tests look nodes up by their title and then compare the
 * generated ids.
 */
#include <gtest/gtest.h>

#include <functional>

#include "parsers/shared/import_error.h"
#include "parsers/xmind_parser.h"
#include "parsers_fixture.h"
#include "support/async_helpers.h"

namespace idealoom {
namespace {

using testing::idsAreUnique;
using testing::makeZip;
using testing::nodeWithText;
using testing::xmindWithJson;

// The file name matters to the result: a map without sheets takes its title from it, so with the
// default name such a map is called "plan".
MindMap readJson(const QByteArray& json, const QByteArray& styles = {}, const QString& fileName = "plan.xmind") {
    return XMindParser::parseNow(xmindWithJson(json, styles), fileName);
}

// A parse that succeeds gives the text "<no error>", so a test that expected a failure shows a
// readable mismatch instead of reading an empty optional.
QString xmindError(const QByteArray& bytes) {
    const auto outcome = testing::waitForOutcome(XMindParser().parse(bytes, QStringLiteral("plan.xmind")));
    return outcome.error.value_or(QStringLiteral("<no error>"));
}

using testing::node;

// One sheet whose root topic has these attached children (JSON text of the array's elements).
QByteArray sheetWithChildren(const QByteArray& children, const QByteArray& rootExtra = {}) {
    // rootExtra is placed directly after the root's title, so it has to begin with its own comma.
    // The children text goes between the array's brackets unchanged and must already be valid JSON
    // elements separated by commas.
    return R"([{"id":"s1","rootTopic":{"id":"root","title":"Root")" + rootExtra + R"(,"children":{"attached":[)" +
           children + "]}}}]";
}

// One input with the assertions that belong to it. The name becomes part of the GoogleTest test
// name, so it may hold only letters, digits and underscores and has to be unique within its suite.
struct JsonCase {
    std::string name;
    QByteArray json;
    std::function<void(const MindMap&)> check;
};

// GoogleTest finds this by argument-dependent lookup, so it has to stay in the namespace of the
// type. Without it a failing case would be printed as the raw bytes of the struct.
void PrintTo(const JsonCase& c, std::ostream* os) {
    *os << c.name;
}

// The parameterised cases register under prefixed names such as Sheets/XMindJsonTest. The plain
// TESTs further down that use the same name therefore form a suite of their own and do not run on
// this fixture.
class XMindJsonTest : public ::testing::TestWithParam<JsonCase> {};

// A failed ASSERT inside the check returns from that lambda only. As the call is the whole test
// body, nothing runs on after it with bad data; code added below it would.
TEST_P(XMindJsonTest, ReadsTheContentAsTheRulesSay) {
    GetParam().check(readJson(GetParam().json));
}

// These cases fix what counts as a sheet: a lone object with a rootTopic is one sheet, an empty
// "sheet" array gives way to "sheets", and "topic" is accepted in place of "rootTopic", but "root"
// is not.
INSTANTIATE_TEST_SUITE_P(
    Sheets, XMindJsonTest,
    ::testing::Values(
        JsonCase{"OneSheetObjectWithRootTopic", R"({"id":"s","rootTopic":{"title":"Only"}})",
                 [](const MindMap& m) {
                     ASSERT_EQ(m.sheets().size(), 1u);
                     EXPECT_EQ(m.title(), "Only");
                 }},
        JsonCase{"EmptySheetArrayFallsBackToSheets",
                 R"({"sheet":[],"sheets":[{"rootTopic":{"title":"A"}},{"topic":{"title":"B"}}]})",
                 [](const MindMap& m) {
                     ASSERT_EQ(m.sheets().size(), 2u);
                     EXPECT_EQ(m.sheets()[1].title(), "B");
                     EXPECT_EQ(m.sheets()[1].displayOrder(), 1);
                 }},
        JsonCase{"ObjectWithOnlyRootGivesNoSheet", R"({"root":{"title":"x"}})",
                 [](const MindMap& m) {
                     EXPECT_TRUE(m.sheets().empty());
                     EXPECT_TRUE(m.nodes().empty());
                     // With no sheet to take a title from, the map falls back to the file name
                     // without its extension.
                     EXPECT_EQ(m.title(), "plan");
                 }},
        JsonCase{"SkippedEntriesStillCountForTitlesAndOrder", R"([7,{"rootTopic":{"title":"  "}},{"title":"x"}])",
                 [](const MindMap& m) {
                     // The number 7 at index 0 yields no sheet but still uses up its position. The
                     // blank-titled sheet at index 1 is therefore named "Sheet 2" and has order 1.
                     // The third entry has a title but no root topic, so it is left out.
                     ASSERT_EQ(m.sheets().size(), 1u);
                     EXPECT_EQ(m.sheets()[0].title(), "Sheet 2");
                     EXPECT_EQ(m.sheets()[0].displayOrder(), 1);
                 }},
        JsonCase{"SheetTitleIsNormalisedNodeTextOnlyTrimmed",
                 "[{\"title\":\"sheet\",\"rootTopic\":{\"title\":\"  Big \\n   plan  \"}}]",
                 [](const MindMap& m) {
                     // The root topic's title wins over the sheet's own title "sheet". For the
                     // sheet title each run of white space becomes one space, whereas the node
                     // text loses only its outer white space and keeps the line break inside.
                     EXPECT_EQ(m.sheets()[0].title(), "Big plan");
                     EXPECT_EQ(m.nodes()[0].text(), "Big \n   plan");
                 }},
        JsonCase{"SheetOwnTitleWhenTheRootHasNone", R"([{"title":" Sheet\ttitle ","rootTopic":{}}])",
                 [](const MindMap& m) { EXPECT_EQ(m.sheets()[0].title(), "Sheet title"); }}),
    [](const auto& caseInfo) { return caseInfo.param.name; });

// Each topic here carries several competing or malformed fields, so the assertions show which key
// wins and whether a bad value lets the next key have its turn.
INSTANTIATE_TEST_SUITE_P(
    Topics, XMindJsonTest,
    ::testing::Values(
        JsonCase{"LinksImagesMarkersLabelsStyle",
                 sheetWithChildren(
                     R"({"title":"a","href":"xmind:#x","link":"https://ignored"},
                        {"title":"b","link":7,"xlink:href":"https://b.org"},
                        {"title":"c","image":{"src":"xap:resources/c.png"},"imageRef":"other"},
                        {"title":"d","image":{"type":"image"},"imageRef":"other"},
                        {"title":"e","imageRef":"xap:"},
                        {"title":"f","imageRef":"f.png","styleId":7,"style-id":"st"},
                        {"title":"g","markers":["priority-2","nowhere",{"markerId":"TASK-DONE"},{"x":1},{"marker-id":"flag-red"},{"id":"flag-blue"},3]},
                        {"title":"h","labels":[" one ","",{"title":"two"},{"x":"y"},5,"  "]})"),
                 [](const MindMap& m) {
                     // The "xmind:" address in href is dropped, and the link key is not tried in
                     // its place. In the next topic link is the number 7, which is not text, so
                     // reading goes on to xlink:href.
                     EXPECT_FALSE(node(m, "a").link());
                     EXPECT_EQ(node(m, "b").link(), "https://b.org");
                     // The image's src beats imageRef, and its "xap:" prefix is cut off.
                     EXPECT_EQ(node(m, "c").imageRef(), "resources/c.png");
                     // An image object without a src still blocks imageRef, so the topic ends up
                     // with no image and not with "other".
                     EXPECT_FALSE(node(m, "d").imageRef());
                     // Nothing is left once the "xap:" prefix is removed, and an empty reference
                     // counts as none.
                     EXPECT_FALSE(node(m, "e").imageRef());
                     EXPECT_EQ(node(m, "f").imageRef(), "f.png");
                     // styleId holds a number here, so the reader passes it over and takes the
                     // text in style-id.
                     EXPECT_EQ(node(m, "f").localisedStyleRef(), "st");
                     // The seven markers give four icons. The id is matched without regard to case
                     // and may stand under markerId, marker-id or id. The unknown name, the object
                     // without an id and the number drop out. Both flag colours map to the same
                     // icon, and the repeat is kept.
                     EXPECT_EQ(node(m, "g").icons().items(),
                               (std::vector<QString>{"priority_2", "checkmark", "flag", "flag"}));
                     // Labels are trimmed and blank ones dropped. An object counts through its
                     // title, so {"x":"y"} adds nothing, and neither does the number 5.
                     EXPECT_EQ(node(m, "h").tags().items(), (std::vector<QString>{"one", "two"}));
                     const MindMapNode& b = node(m, "b");
                     EXPECT_FALSE(b.edgeStyle());
                     EXPECT_FALSE(b.detailHtml());
                     EXPECT_FALSE(b.positionX());
                     EXPECT_EQ(b.nodeType(), NodeType::normal);
                 }},
        JsonCase{"Notes",
                 sheetWithChildren(
                     R"({"title":"text","notes":"  as is "},
                        {"title":"html","notes":{"plain":{"content":"  "},"html":{"content":"<p>x</p>"}}},
                        {"title":"plain","notes":{"plain":{"text":" p "},"html":{"content":"<p>x</p>"}}},
                        {"title":"own","notes":{"plain":"not an object","content":" "}},
                        {"title":"none","notes":{"plain":{"content":""}}},
                        {"title":"number","notes":5})"),
                 [](const MindMap& m) {
                     // A note given directly as text keeps its outer spaces, unlike titles and
                     // labels.
                     EXPECT_EQ(node(m, "text").noteHtml(), "  as is ");
                     // The plain part is blank, so the HTML part is used; in the next topic the
                     // plain part has content and wins over the HTML.
                     EXPECT_EQ(node(m, "html").noteHtml(), "<p>x</p>");
                     EXPECT_EQ(node(m, "plain").noteHtml(), " p ");
                     // A plain part that is not an object is ignored and the note's own content is
                     // read instead. There a single space is enough to make a note, though a blank
                     // plain part is passed over.
                     EXPECT_EQ(node(m, "own").noteHtml(), " ");
                     EXPECT_FALSE(node(m, "none").noteHtml());
                     EXPECT_FALSE(node(m, "number").noteHtml());
                 }},
        JsonCase{"Timestamps",
                 sheetWithChildren(
                     R"({"title":"ms","timestamp":1700000000123},{"title":"text","timestamp":"1700000000000"},
                        {"title":"real","timestamp":1700000000999.9},{"title":"zero","timestamp":0},
                        {"title":"negative","timestamp":-4},{"title":"word","timestamp":"soon"})"),
                 [](const MindMap& m) {
                     // Timestamps are milliseconds since 1970, and one value sets both the
                     // creation and the modification time.
                     EXPECT_EQ(node(m, "ms").createdAt(), LocalDateTime::fromMSecsSinceEpoch(1700000000123));
                     EXPECT_EQ(node(m, "ms").modifiedAt(), node(m, "ms").createdAt());
                     EXPECT_EQ(node(m, "text").createdAt(), LocalDateTime::fromMSecsSinceEpoch(1700000000000));
                     // The fraction is cut off, not rounded: 1700000000999.9 becomes ...999 and
                     // not the next full second.
                     EXPECT_EQ(node(m, "real").createdAt(), LocalDateTime::fromMSecsSinceEpoch(1700000000999));
                     // Zero, negative and non-numeric values fall back to the map's own creation
                     // time, so a node is not left without a date.
                     for (const char* parseTime : {"zero", "negative", "word"})
                         EXPECT_EQ(node(m, parseTime).createdAt(), m.createdAt()) << parseTime;
                 }},
        JsonCase{"ChildrenOrderDetachedCalloutAndSummaryGroups",
                 R"([{"rootTopic":{"title":"r","children":{"summary":[{"title":"s"}],"callout":[{"title":"c"}],
                     "detached":[{"title":"d"}],"attached":[{"title":"a"},"skip",{"title":"b"}]}}}])",
                 [](const MindMap& m) {
                     // The groups are read in a fixed order, attached, detached, callout and then
                     // summary, whatever order the JSON keys have. The bare string "skip" among
                     // the attached children is ignored.
                     EXPECT_EQ(testing::textsOf(m), (std::vector<QString>{"r", "a", "b", "d", "c", "s"}));
                     EXPECT_EQ(node(m, "d").nodeType(), NodeType::normal);
                     EXPECT_EQ(node(m, "c").nodeType(), NodeType::normal);
                     EXPECT_EQ(node(m, "s").nodeType(), NodeType::summary);
                     // Standing in the summary group is enough to get the summary type. The
                     // covered nodes come from a separate "summaries" entry, which this input does
                     // not have, so the list is empty.
                     EXPECT_TRUE(node(m, "s").summaryOf().empty());
                     EXPECT_FALSE(node(m, "d").positionX());
                 }}),
    [](const auto& caseInfo) { return caseInfo.param.name; });

// Every note is stored as HTML: the plain and Markdown forms, which are text, go in escaped, so that
// a "<Enter>" in them stays text for every reader.
INSTANTIATE_TEST_SUITE_P(
    PlainNotes, XMindJsonTest,
    ::testing::Values(JsonCase{
        "PlainAndMarkdownTextIsStoredEscaped",
        sheetWithChildren(
            R"({"title":"plain","notes":{"plain":{"content":"press <Enter> & \"go\"\nnext"}}},
               {"title":"markdown","notes":{"markdown":{"content":"**a** <b>"}}},
               {"title":"html","notes":{"plain":{"content":" "},"html":{"content":"<p>a &amp; b</p>"}}})"),
        [](const MindMap& m) {
            // The angle brackets, the ampersand and the quotes are escaped, while the line break
            // stays as it is.
            EXPECT_EQ(node(m, "plain").noteHtml(), "press &lt;Enter&gt; &amp; &quot;go&quot;\nnext");
            // Markdown is not rendered: the asterisks stay in the text and only the HTML
            // characters are escaped.
            EXPECT_EQ(node(m, "markdown").noteHtml(), "**a** &lt;b&gt;");
            // The blank plain part is skipped, and text that is already HTML is stored unchanged.
            // Escaping it again would turn &amp; into &amp;amp;.
            EXPECT_EQ(node(m, "html").noteHtml(), "<p>a &amp; b</p>");
        }}),
    [](const auto& caseInfo) { return caseInfo.param.name; });

// Children A, B and C with text ids, a summary topic S, and one summary entry with this range.
QByteArray summaryWithRange(const QByteArray& range) {
    // The topic without an id does not count towards the range, so index 0 is A, 1 is B and 2 is
    // C. The same range goes into a summary and a boundary, which lets one expected list check
    // both. It is inserted as raw JSON, so a text range has to bring its own quotes.
    return R"([{"rootTopic":{"id":"r","title":"r","children":{
        "attached":[{"id":"A","title":"A"},{"title":"no id"},{"id":"B","title":"B"},{"id":"C","title":"C"}],
        "summary":[{"id":"S","title":"S"}]},
        "summaries":[{"topicId":"S","range":)" +
           range + R"(}],"boundaries":[{"id":"F","title":"  frame ","range":)" + range + "}]}}]";
}

// The expected nodes are given by their titles, because their ids are generated anew in each
// parse.
struct RangeCase {
    std::string name;
    QByteArray range;
    std::vector<QString> covered;
};

void PrintTo(const RangeCase& c, std::ostream* os) {
    *os << c.name;
}

class XMindRangeTest : public ::testing::TestWithParam<RangeCase> {};

// The ids in the result are turned back into titles before comparing. nodeWithId returns a null
// pointer for an id that no node has, so the loops rely on each listed id belonging to a node.
TEST_P(XMindRangeTest, SummariesAndFramesCoverTheirRange) {
    const MindMap map = readJson(summaryWithRange(GetParam().range));
    std::vector<QString> covered;
    for (const QString& id : node(map, "S").summaryOf())
        covered.push_back(testing::nodeWithId(map, id)->text());
    EXPECT_EQ(covered, GetParam().covered);
    // S stays a summary even in the cases where its range covers nothing.
    EXPECT_EQ(node(map, "S").nodeType(), NodeType::summary);

    // The boundary is likewise kept when its range is unusable; it just has no nodes.
    ASSERT_EQ(map.boundaries().size(), 1u);
    const Boundary& frame = map.boundaries().front();
    std::vector<QString> framed;
    for (const QString& id : frame.nodeIds())
        framed.push_back(testing::nodeWithId(map, id)->text());
    EXPECT_EQ(framed, GetParam().covered);
    EXPECT_EQ(frame.title(), "frame");
    EXPECT_EQ(frame.sheetId(), map.sheets().front().id());
    EXPECT_EQ(frame.mapId(), map.id());
}

// The three forms of a range follow different rules. Text must have the shape (a,b) without
// spaces, but may stand inside other text, and a reversed pair covers nothing. In an array the end
// is held to the existing topics, so [1,9] gives B and C, and [2,1] still covers its start, C. In
// an object a start of -2 counts as 0. The raw strings use ~ as delimiter because the text itself
// contains a parenthesis followed by a quote, which would end a plain raw string.
INSTANTIATE_TEST_SUITE_P(
    Ranges, XMindRangeTest,
    ::testing::Values(RangeCase{"TextPair", R"~("(0,1)")~", {"A", "B"}},
                      RangeCase{"TextPairInsideOtherText", R"~("range(1,2)x")~", {"B", "C"}},
                      RangeCase{"TextWithSpacesCoversNothing", R"~("(0, 1)")~", {}},
                      RangeCase{"TextEndBeforeStartCoversNothing", R"~("(2,0)")~", {}},
                      RangeCase{"ArrayStopsAtTheEnd", "[1,9]", {"B", "C"}},
                      RangeCase{"ArrayEndBeforeStartCoversTheStart", "[2,1]", {"C"}},
                      RangeCase{"ArrayOfTextNumbers", R"(["0","0"])", {"A"}},
                      RangeCase{"ArrayTooShort", "[1]", {}},
                      RangeCase{"ObjectNegativeStartCountsAsZero", R"({"start":-2,"end":0})", {"A"}},
                      RangeCase{"ObjectWithoutEnd", R"({"start":0})", {}},
                      RangeCase{"Number", "3", {}}),
    [](const auto& caseInfo) { return caseInfo.param.name; });

// An end that is merely past the last topic is cut down, as with [1,9], but this one has twenty
// digits and does not fit a 64-bit integer, so the whole import fails and the message quotes the
// range.
TEST(XMindJsonTest, RangeNumbersBeyondSixtyFourBitsFailTheImport) {
    EXPECT_EQ(xmindError(xmindWithJson(summaryWithRange(R"~("(0,99999999999999999999)")~"))),
              QStringLiteral("Range number too large: (0,99999999999999999999)"));
}

// The entry for an unknown topic and the bare string "x" are skipped without an error. L is an
// attached child of B, not in a summary group, and becomes a summary only because an entry names
// it. Its range (0,0) counts among the root's children and so covers A.
TEST(XMindJsonTest, SummariesSkipUnknownTopicsAndLaterOnes) {
    const MindMap map = readJson(R"~([{"rootTopic":{"title":"r","children":{
        "attached":[{"id":"A","title":"A"},{"id":"B","title":"B","children":{"attached":[{"id":"L","title":"L"}]}}]},
        "summaries":[{"topicId":"nowhere","range":"(0,1)"},{"topic-id":"L","range":"(0,0)"},"x"],
        "boundaries":[{"range":"none"}]}}])~");
    EXPECT_EQ(node(map, "L").nodeType(), NodeType::summary) << "a topic read before the summary is found";
    ASSERT_EQ(node(map, "L").summaryOf().size(), 1u);
    EXPECT_EQ(node(map, "L").summaryOf()[0], node(map, "A").id());
    // A boundary with an unreadable range and no title still makes a record, with an empty node
    // list and no title.
    ASSERT_EQ(map.boundaries().size(), 1u);
    EXPECT_TRUE(map.boundaries().front().nodeIds().empty());
    EXPECT_FALSE(map.boundaries().front().title());
}

// The ends of a relationship may go under several keys, here end1, source or end1Id for the start
// and targetId, end2 or end2Id for the target. Entries under "associations" are read as well and
// come after those under "relationships".
TEST(XMindJsonTest, RelationshipsBecomeConnectorsWithTheDefaultStyle) {
    const MindMap map = readJson(R"([{"rootTopic":{"id":"r","title":"r","children":{"attached":[{"id":"A","title":"A"},{"id":"B","title":"B"}]}},
        "relationships":[{"id":"rel","end1":"A","targetId":"B","title":"  uses "},{"end1":"A"},{"source":"B","end2":"ghost"}],
        "associations":[{"end1Id":"B","end2Id":"A","label":""}]}])");
    // Four entries go in and three edges come out: one of the two incomplete entries is dropped,
    // while the other gives an edge whose target matches no node. Code that follows an edge must
    // therefore expect an end that cannot be found.
    ASSERT_EQ(map.edges().size(), 3u);
    const MindMapEdge& uses = map.edges()[0];
    EXPECT_EQ(uses.sourceId(), node(map, "A").id());
    EXPECT_EQ(uses.targetId(), node(map, "B").id());
    EXPECT_EQ(uses.label(), "uses");
    EXPECT_EQ(uses.sheetId(), map.sheets().front().id());
    EXPECT_EQ(uses.style().transparency(), 255);
    EXPECT_EQ(uses.style().endArrow(), ArrowType::defaultArrow);
    EXPECT_EQ(uses.style().shape(), ArrowLinkShape::cubicCurve);
    EXPECT_EQ(testing::nodeWithId(map, map.edges()[1].targetId()), nullptr) << "a fresh id that no node has";
    EXPECT_NE(map.edges()[1].targetId(), "ghost");
    // An empty label is stored as no label at all.
    EXPECT_FALSE(map.edges()[2].label());
    EXPECT_EQ(map.edges()[2].sourceId(), node(map, "B").id());
}

// The ids X and A are reused on purpose for sheets, topics, a boundary and a relationship. Every
// record must still get an id of its own, and a reference goes to whichever record was read first
// with that id.
TEST(XMindJsonTest, RepeatedIdsGiveDistinctRecordsAndReferencesResolveToTheFirst) {
    const MindMap map = readJson(R"~([{"id":"X","rootTopic":{"id":"X","title":"r","children":{
        "attached":[{"id":"A","title":"first"},{"id":"A","title":"second"}]},"boundaries":[{"id":"A","range":"(0,0)"}]},
        "relationships":[{"id":"A","end1":"A","end2":"X"}]},{"id":"X","rootTopic":{"id":"A","title":"other sheet"}}])~");
    EXPECT_TRUE(idsAreUnique(map));
    EXPECT_EQ(map.sheets().size(), 2u);
    EXPECT_EQ(map.edges().front().sourceId(), node(map, "first").id());
    // The sheet is read before its root topic, so X stands for the sheet, and this edge ends at a
    // sheet id and not at a node.
    EXPECT_EQ(map.edges().front().targetId(), map.sheets().front().id()) << "the sheet met X first";
    // The range (0,0) selects the first child alone, although the second has the same id in the
    // input.
    EXPECT_EQ(map.boundaries().front().nodeIds().items(), (std::vector<QString>{node(map, "first").id()}));
}

// Entry names are compared with regard to case and only at the top level of the archive. With both
// entries present the JSON is read; a "Content.json" does not count, so there the XML is used.
TEST(XMindParserTest, ContentEntriesAreFoundByTheirExactNameAndJsonWins) {
    const QByteArray xml = R"(<xmap-content><sheet><topic><title>from xml</title></topic></sheet></xmap-content>)";
    const QByteArray json = R"([{"rootTopic":{"title":"from json"}}])";
    EXPECT_EQ(XMindParser::parseNow(makeZip({{"content.xml", xml}, {"content.json", json}}), "a.xmind").title(),
              "from json");
    EXPECT_EQ(XMindParser::parseNow(makeZip({{"Content.json", json}, {"content.xml", xml}}), "a.xmind").title(),
              "from xml");
    for (const QByteArray& archive :
         {makeZip({{"Content.json", json}}), makeZip({{"folder/content.json", json}}), makeZip({{"other", "x"}})})
        EXPECT_EQ(xmindError(archive), "Neither content.xml nor content.json found in .xmind archive");
}

// The bytes are the whole file handed to the parser, so a case may also hold something that is not
// an archive.
struct XMindFailureCase {
    std::string name;
    QByteArray bytes;
    QString message;  // the whole message, or its beginning when it ends in "…"
};

void PrintTo(const XMindFailureCase& c, std::ostream* os) {
    *os << c.name;
}

class XMindFailureTest : public ::testing::TestWithParam<XMindFailureCase> {};

TEST_P(XMindFailureTest, FailsWithAClearMessage) {
    const QString error = xmindError(GetParam().bytes);
    const QString& message = GetParam().message;
    // The ellipsis is a single UTF-16 unit, so chopped(1) removes just that mark and leaves the
    // beginning to compare.
    if (message.endsWith(u'…'))
        EXPECT_TRUE(error.startsWith(message.chopped(1))) << error.toStdString();
    else
        EXPECT_EQ(error, message);
}

// Valid content with one sheet, so a failure in a case that adds a style sheet can come only from
// the styles. Other tests use it too and rely on its title "fine".
const QByteArray okJson = R"([{"rootTopic":{"title":"fine"}}])";

// Some cases depend on the order of checks. The far negative timestamp fails the import, although
// a small one such as -4 merely falls back to the map's time. The encrypted entry is reported from
// the manifest, not as broken JSON. The nesting case has 40001 brackets, one more than allowed.
// XML columns point at the end of the offending text: the unclosed styles tag is 13 characters
// long, and the mismatched closing tag ends at character 36.
INSTANTIATE_TEST_SUITE_P(
    Files, XMindFailureTest,
    ::testing::Values(
        XMindFailureCase{"NotAnArchive", "<xmap-content/>", "Not a readable .xmind (ZIP) archive: …"},
        XMindFailureCase{"NotJson", xmindWithJson("{\"sheets\": [}"), "content.json is not valid JSON: …"},
        XMindFailureCase{"JsonNumberBeyondADouble", xmindWithJson("[{\"rootTopic\":{\"timestamp\":2E2066666}}]"),
                         "content.json is not valid JSON: …"},
        XMindFailureCase{"JsonNotUtf8", xmindWithJson("[{\"rootTopic\":{\"title\":\"\xff\"}}]"),
                         "content.json is not valid UTF-8 text"},
        XMindFailureCase{"StylesNotXml", xmindWithJson(okJson, "<xmap-styles>"),
                         "styles.xml is not well-formed XML (line 1, column 13): Premature end of document."},
        XMindFailureCase{"ContentXmlNotXml", testing::xmindWithXml("<xmap-content><sheet></xmap-content>"),
                         "content.xml is not well-formed XML (line 1, column 36): Opening and ending tag mismatch."},
        XMindFailureCase{"TimestampBeyondTheDateRange",
                         xmindWithJson(R"([{"rootTopic":{"title":"t","timestamp":-8640000000000001}}])"),
                         "Timestamp out of range: -8640000000000001 ms since 1970"},
        XMindFailureCase{"HugeRealTimestamp", xmindWithJson(R"([{"rootTopic":{"title":"t","timestamp":1e300}}])"),
                         "Timestamp out of range: …"},
        XMindFailureCase{"NestedTooDeep",
                         makeZip({{"content.json", QByteArray(40001, '[') + QByteArray(40001, ']'), true}}),
                         "content.json nests values deeper than 40000 levels"},
        XMindFailureCase{"EncryptedContent",
                         makeZip({{"content.json", "\x8f\x01garbage"},
                                  {"manifest.json",
                                   R"({"file-entries":{"content.json":{"encryption-data":{"algorithm-name":"AES"}}}})"}}),
                         "Encrypted XMind files are not supported. Remove the password in XMind, save the file and "
                         "import it again."},
        XMindFailureCase{"WarningPlaceholder",
                         xmindWithJson(R"([{"rootTopic":{"title":"Warning\n警告","children":{"attached":[
                             {"title":"This file can not be opened normally"}]}}}])"),
                         "XMind warning placeholder detected. Please open and resave this file in XMind 8 Update 3+ "
                         "(or a newer XMind version), then import again."}),
    [](const auto& caseInfo) { return caseInfo.param.name; });

// A root called "Warning" is a legitimate title. The placeholder error above also had the sentence
// about a file that cannot be opened; without it the map is read normally, with both nodes.
TEST(XMindParserTest, WarningsAloneAreNoPlaceholder) {
    const MindMap map = readJson(R"([{"rootTopic":{"title":"Warning","children":{"attached":[{"title":"Attention"}]}}}])");
    EXPECT_EQ(map.nodes().size(), 2u);
}

// A style is kept only if it has an id, the type "topic" and a topic-properties child. That leaves
// st1 and st4 out of the five. The prefix of the element does not matter, as x:topic-properties in
// st1 shows.
TEST(XMindParserTest, StyleSheetGivesNamedStylesAndEdgeColours) {
    const QByteArray styles = R"(<xmap-styles xmlns:fo="f" xmlns:svg="s"><styles>
        <style id="st1" type="topic"><x:topic-properties xmlns:x="p" fo:color="#112233" svg:fill="#ffffff" fo:font-family="Georgia" fo:font-size="13pt" border-line-color="#000"/></style>
        <style id="st2" type="topic"><other/></style>
        <style type="topic"><topic-properties fo:font-size="9"/></style>
        <style id="st3" type="boundary"><topic-properties/></style>
        <style id="st4" type="topic"><topic-properties fo:font-size="1.2.3"/></style>
        </styles><master-styles><style id="m" type="map"><map-properties multi-line-colors="#aaa  #bbb #ccc" color-gradient="none"/></style>
        <style type="map"><map-properties multi-line-colors="#ddd"/></style></master-styles></xmap-styles>)";
    const MindMap map = readJson(okJson, styles);
    ASSERT_EQ(map.namedStyles().size(), 2u);
    const NamedStyle& st1 = map.namedStyles()[0];
    EXPECT_EQ(st1.name(), "st1");
    EXPECT_EQ(st1.mapId(), map.id());
    EXPECT_EQ(st1.style().color(), "#112233");
    EXPECT_EQ(st1.style().backgroundColor(), "#ffffff");
    EXPECT_EQ(st1.style().fontFamily(), "Georgia");
    // The unit is removed from "13pt" before the number is read.
    EXPECT_EQ(st1.style().fontSize(), 13.0);
    EXPECT_FALSE(st1.style().borderColor());
    EXPECT_EQ(map.namedStyles()[1].name(), "st4");
    // "1.2.3" is not a number, so the size stays unset, but the style itself is kept.
    EXPECT_FALSE(map.namedStyles()[1].style().fontSize());
    // The first map style supplies the colours and the second, with #ddd, is ignored. The list is
    // split at runs of spaces, so the double space gives no empty entry.
    EXPECT_EQ(map.properties().edgeColorConfiguration().items(), (std::vector<QString>{"#aaa", "#bbb", "#ccc"}));
    EXPECT_TRUE(map.properties().showNoteIcons());
    EXPECT_FALSE(map.properties().fitToViewport());

    // Without any style sheet the map gets the default properties object itself, not a changed
    // copy.
    EXPECT_TRUE(readJson(okJson).properties().isSameObject(MapProperties::defaultValue()));
}

TEST(XMindParserTest, MapRecordsCarryTheMapAndTheParseTime) {
    // Taken before the parse starts, so the creation time cannot be earlier than this.
    const LocalDateTime before = LocalDateTime::now();
    const MindMap map = readJson(sheetWithChildren(R"({"title":"a"},{"title":"b"},{"title":"c"})"), {}, "my.map.xmind");
    EXPECT_EQ(map.sourceFormat(), SourceFormat::xmind);
    EXPECT_GE(map.createdAt(), before);
    EXPECT_EQ(map.modifiedAt(), map.createdAt());
    EXPECT_FALSE(map.lastOpened());
    // With three children the first two go to one side and the third to the other.
    EXPECT_EQ(node(map, "a").positionSide(), PositionSide::bottomOrRight);
    EXPECT_EQ(node(map, "b").positionSide(), PositionSide::bottomOrRight);
    EXPECT_EQ(node(map, "c").positionSide(), PositionSide::topOrLeft);
    for (const MindMapNode& n : map.nodes()) {
        EXPECT_EQ(n.mapId(), map.id());
        // The id "root" from the input must not reach the result.
        EXPECT_NE(n.id(), "root");
    }
    // The title taken from a file name ends at the first dot, not the last, so "my.map.xmind"
    // gives "my". A name that begins with a dot leaves an empty title.
    EXPECT_EQ(readJson("[]", {}, "my.map.xmind").title(), "my");
    EXPECT_EQ(readJson("[]", {}, ".hidden.xmind").title(), "");
}

// Reads the same archive once as a whole and once split by sheet. In the split form each map must
// be complete on its own: its nodes, edges, boundaries and styles carry that map's id, and nothing
// refers to a sibling.
TEST(XMindParserTest, SeparateMapsGetOneSheetEachWithTheirOwnStyles) {
    const QByteArray json = R"~([
        {"id":"s1","rootTopic":{"id":"r1","title":"  First \n map ","children":{"attached":[{"id":"a","title":"a"}]},
         "boundaries":[{"range":"(0,0)"}]},"relationships":[{"end1":"r1","end2":"a"}]},
        {"id":"s2","title":"Second sheet","rootTopic":{"id":"r2"}},
        {"id":"s3","rootTopic":{"id":"r3","title":"Third"}}])~";
    const QByteArray styles = R"(<xmap-styles><style id="st" type="topic"><topic-properties/></style></xmap-styles>)";
    const MindMap whole = readJson(json, styles);
    const auto outcome =
        testing::waitForOutcome(XMindParser().parseAsSeparateMaps(xmindWithJson(json, styles), "plan.xmind"));
    // The streamed text is evaluated only when the assertion fails, so the error is read only when
    // there is no value.
    ASSERT_TRUE(outcome.value) << outcome.error->toStdString();
    const std::vector<MindMap>& maps = *outcome.value;
    ASSERT_EQ(maps.size(), 3u);
    EXPECT_EQ(maps[0].title(), "First map");
    EXPECT_EQ(maps[1].title(), "Second sheet");
    EXPECT_EQ(maps[2].title(), "Third");
    QSet<QString> mapIds;
    QSet<QString> styleIds;
    for (const MindMap& map : maps) {
        mapIds.insert(map.id());
        ASSERT_EQ(map.sheets().size(), 1u);
        // Each sheet is the only one in its map, so the order starts again at 0 and does not keep
        // its position in the file.
        EXPECT_EQ(map.sheets()[0].displayOrder(), 0);
        EXPECT_EQ(map.sheets()[0].mapId(), map.id());
        ASSERT_EQ(map.namedStyles().size(), 1u);
        EXPECT_EQ(map.namedStyles()[0].mapId(), map.id());
        // The styles are copied into every map with fresh ids; the set must reach three entries,
        // or two maps would share a style record.
        styleIds.insert(map.namedStyles()[0].id());
        for (const MindMapNode& n : map.nodes())
            EXPECT_EQ(n.mapId(), map.id());
        EXPECT_EQ(map.sourceFormat(), SourceFormat::xmind);
        // All the maps come from one parse and share its time.
        EXPECT_EQ(map.createdAt(), maps[0].createdAt());
    }
    EXPECT_EQ(mapIds.size(), 3);
    EXPECT_EQ(styleIds.size(), 3);
    EXPECT_FALSE(mapIds.contains(whole.id()));
    EXPECT_EQ(maps[0].nodes().size(), 2u);
    ASSERT_EQ(maps[0].edges().size(), 1u);
    EXPECT_EQ(maps[0].edges()[0].mapId(), maps[0].id());
    ASSERT_EQ(maps[0].boundaries().size(), 1u);
    EXPECT_EQ(maps[0].boundaries()[0].mapId(), maps[0].id());
    // The root is node 0 and its child "a" is node 1, so the range (0,0) has to point at node 1.
    EXPECT_EQ(maps[0].boundaries()[0].nodeIds()[0], maps[0].nodes()[1].id());
    EXPECT_EQ(maps[0].sheets()[0].rootNodeId(), maps[0].nodes()[0].id());
    EXPECT_TRUE(maps[1].edges().empty());

    // A file with one sheet goes the same way and gives a list with one map.
    const auto single = testing::waitForOutcome(XMindParser().parseAsSeparateMaps(xmindWithJson(okJson), "one.xmind"));
    ASSERT_EQ(single.value->size(), 1u);
    EXPECT_EQ(single.value->front().title(), "fine");
}

// The extension is passed without its dot, and a longer one that begins with "xmind" is refused.
TEST(XMindParserTest, AcceptsExactlyTheXmindExtension) {
    EXPECT_TRUE(XMindParser().canParse("xmind"));
    EXPECT_FALSE(XMindParser().canParse("xmind8"));
    EXPECT_FALSE(XMindParser().canParse("mm"));
}

// A chain of `levels` topics, each the one attached child of the one above.
QByteArray topicChain(int levels) {
    QByteArray json = R"([{"rootTopic":)";
    for (int i = 0; i < levels; ++i) {
        json += R"({"title":"t)" + QByteArray::number(i) + '"';
        // The innermost topic gets no children key, which is why its closing differs from that of
        // the others.
        if (i + 1 < levels)
            json += R"(,"children":{"attached":[)";
    }
    // Closes from the inside out. The first step ends the innermost topic with one brace; each
    // further step closes the attached array, the children object and the topic around them. For
    // two levels that gives "}" and then "]}}".
    for (int i = 0; i < levels; ++i)
        json += i == 0 ? "}" : "]}}";
    return json + "}]";
}

// Each topic above the last adds three JSON levels: the topic, its children object and the
// attached array. With 10001 topics that is 30001 levels, plus the outer array and the sheet
// object, 30003 in all. This stays below the 40000 limit on JSON nesting, so it is the topic limit
// that stops the import.
TEST(XMindParserTest, DepthIsBoundInTopicLevelsAsForTheMmReader) {
    const MindMap deep = readJson(topicChain(4990));
    ASSERT_EQ(deep.nodes().size(), 4990u);
    // In a chain each node follows its parent, so the last node, at index 4989, has the one at
    // 4988 as its parent.
    EXPECT_EQ(deep.nodes().back().parentId(), deep.nodes()[4988].id());
    EXPECT_EQ(readJson(topicChain(10000)).nodes().size(), 10000u);
    EXPECT_EQ(xmindError(xmindWithJson(topicChain(10001))), "content.json nests topics deeper than 10000 levels");
}

TEST(XMindParserTest, ReportsTheMarkersItLeavesOut) {
    const QByteArray json = sheetWithChildren(
        R"({"title":"a","markers":["priority-2","people-red",{"markerId":"smiley-laugh"},{"x":1},""]},{"title":"b","markers":[{"id":"task-done"}]})");
    ImportReport report;
    XMindParser::parseNow(xmindWithJson(json), "plan.xmind", &report);
    // The two counted ids are people-red and smiley-laugh.
    EXPECT_EQ(report.droppedIcons, 2) << "unknown ids count; entries without an id do not";

    const QByteArray xml = R"(<xmap-content><sheet id="s"><topic id="r"><title>R</title>
        <marker-refs><marker-ref marker-id="Priority-2"/><marker-ref/><marker-ref marker-id="people-red"/></marker-refs>
        </topic></sheet></xmap-content>)";
    // parseForImport returns the report together with the maps, where parseNow fills one passed by
    // pointer. Of the XML markers only people-red is counted: "Priority-2" is recognised despite
    // its capital, and the reference without an id is ignored.
    const ParsedImport parsed = testing::awaitTask(XMindParser().parseForImport(testing::xmindWithXml(xml), "p.xmind"));
    ASSERT_EQ(parsed.maps.size(), 1u);
    EXPECT_EQ(parsed.report.droppedIcons, 1);
    EXPECT_EQ(parsed.report.assumedEncoding, std::nullopt);
}

// parseForImport splits a file by sheet, as parseAsSeparateMaps does, whereas parseNow puts all
// the sheets into one map.
TEST(XMindParserTest, ImportsEverySheetAsAMapOfItsOwn) {
    const QByteArray json = R"([{"id":"s1","rootTopic":{"title":"One"}},{"id":"s2","rootTopic":{"title":"Two"}}])";
    const ParsedImport parsed = testing::awaitTask(XMindParser().parseForImport(xmindWithJson(json), "two.xmind"));
    ASSERT_EQ(parsed.maps.size(), 2u);
    EXPECT_EQ(parsed.maps[0].title(), "One");
    EXPECT_EQ(parsed.maps[1].title(), "Two");
    EXPECT_NE(parsed.maps[0].id(), parsed.maps[1].id());
}

}  // namespace
}  // namespace idealoom
