/*
 * Feeds model replies to the parseMapEdits of several strategies and compares the edits that come
 * back, and the lines logged on the way, with exact expected values. Small helpers build the
 * expected edits, ReadingCase rows carry one reply each, and a single parameterised test runs the
 * rows of every suite. Some replies are shared between suites, so the same text shows where one
 * strategy gives nothing and another recovers edits. Two plain tests at the end compare LM Studio
 * variants with their base classes and check a contract over the strategies returned by
 * allModelStrategies().
 */
#include <gtest/gtest.h>

#include "ai/models/ai_prompts_fixture.h"
#include "ai/strategies/default_strategy.h"
#include "ai/strategies/gemma4_strategy.h"
#include "ai/strategies/lmstudio/bonsai_lmstudio_strategy.h"
#include "ai/strategies/mistral_strategy.h"
#include "ai/strategies/muse_glimmer_strategy.h"
#include "ai/strategies/qwen25_strategy.h"
#include "ai/strategies/qwen36_strategy.h"
#include "ai/strategy_choice/model_strategies.h"

// Replies as the families really write them, each read by its strategy into exact edits (or noEdits)
// with the exact "[edits]" lines logged on the way.
namespace idealoom {
namespace {

using namespace prompts_fixture;
using A = MapEditAction;

// An empty optional, not a list of length zero. The contract test at the end rejects a list that
// is present but empty, so a row whose reply yields nothing must expect this and not
// MapEditList{}.
std::optional<MapEditList> noEdits() {
    return std::nullopt;
}

// tempId is an optional so that an absent id and an empty one stay apart: the Mistral suite
// expects an absent id to be numbered but "" to stay "". The designated initialisers must follow
// the order in which MapEdit declares its fields, so reordering that struct stops these helpers
// from compiling.
MapEdit add(const QString& parent, const QString& text, std::optional<QString> tempId = std::nullopt) {
    return MapEdit{.action = A::addChild, .parentId = parent, .text = text, .tempId = std::move(tempId)};
}
MapEdit note(const QString& node, const QString& text) {
    return MapEdit{.action = A::appendNote, .nodeId = node, .text = text};
}
MapEdit detail(const QString& node, const QString& text) {
    return MapEdit{.action = A::appendDetail, .nodeId = node, .text = text};
}
MapEdit link(const QString& node, const QString& url) { return MapEdit{.action = A::setLink, .nodeId = node, .url = url}; }
MapEdit del(const QString& node) { return MapEdit{.action = A::deleteNode, .nodeId = node}; }
// Leaves url unset. The Qwen25 row whose renameNode also carries a url therefore builds its
// MapEdit by hand, as does the row that needs an addChild with a nodeId.
MapEdit rename(const QString& node, const QString& text) {
    return MapEdit{.action = A::renameNode, .nodeId = node, .text = text};
}

// One row of a suite. The strategy pointer is not owned, and reply points at a string literal, so
// a row can be copied freely without lifetime concerns.
struct ReadingCase {
    // Becomes the last part of the gtest test name, so it may hold only letters, digits and
    // underscores and must be unique within its suite. The same name in two suites is fine, as
    // with SpecExample under Default and Gemma4, because the suite prefix differs.
    const char* name;
    const ModelStrategy* strategy;
    const char* reply;
    std::optional<MapEditList> edits;
    // Left out, it means that no line may be logged, not that logging is ignored: the test
    // compares it in every row. A row without a log thus also pins that the strategy reached its
    // result without a logged failure.
    std::vector<QString> log{};
};

// gtest finds this by argument-dependent lookup when it prints a parameter. Without it gtest falls
// back to dumping the bytes of the struct, which are mostly pointers and differ from run to run.
void PrintTo(const ReadingCase& c, std::ostream* os) { *os << c.name; }

// Holds no state, so rows cannot affect each other through the fixture. Each
// INSTANTIATE_TEST_SUITE_P below adds its rows to the one TEST_P.
class StrategyReadings : public ::testing::TestWithParam<ReadingCase> {};

TEST_P(StrategyReadings, GiveTheExactEditsAndLogLines) {
    const ReadingCase& c = GetParam();
    // Must exist before parseMapEdits is called, since the lines wanted are those logged during
    // that call.
    EditsLogCapture logs;
    // Both checks are EXPECT, so when the edits differ the log is still compared and printed,
    // which usually tells at which attempt the reading went another way.
    EXPECT_EQ(describe(c.strategy->parseMapEdits(QString::fromUtf8(c.reply))), describe(c.edits));
    EXPECT_EQ(describe(logs.lines()), describe(c.log));
}

// The sizes in the expected logs reveal the order of attempts for this strategy: fenced blocks
// first, then the object around each quoted mapEdits key, then the reply as a whole. A candidate
// that fails to decode logs a line and the next is tried. The same object can thus be logged
// twice, once from the fence and once from the bare step. Other suites start with the same lines
// before their own tolerant reading takes over.
const ModelStrategy* const base = &DefaultStrategy::instance();
const ModelStrategy* const gemma = &Gemma4Strategy::instance();
const ModelStrategy* const mistral = &MistralStrategy::instance();
const ModelStrategy* const qwen25 = &Qwen25Strategy::instance();
const ModelStrategy* const qwen36 = &Qwen36Strategy::instance();
const ModelStrategy* const muse = &MuseGlimmerStrategy::instance();
const ModelStrategy* const bonsai = &BonsaiLmStudioStrategy::instance();

// The second edit names "t1" as its parent, the tempId that the first edit gives to its new node.
// Order matters here: the edit that introduces an id comes before the one that uses it.
const char* const kSpecExample = R"(Here are my suggestions.
```json
{"mapEdits":[
  {"action":"addChild","parentId":"a1b2c3d4","text":"Orbits","tempId":"t1"},
  {"action":"addChild","parentId":"t1","text":"Kepler's laws"},
  {"action":"appendDetail","nodeId":"a1b2c3d4","text":"The star at the centre of the solar system."}
]}
```)";

// Shared by the Default and Gemma4 suites, whose rows expect no log, so a well-formed fenced reply
// has to decode at the first logged attempt in both.
const MapEditList kSpecExampleEdits{add("a1b2c3d4", "Orbits", "t1"), add("t1", "Kepler's laws"),
                                    detail("a1b2c3d4", "The star at the centre of the solar system.")};

const char* const kTrailingComma = R"(```json
{"mapEdits":[
  {"action":"addChild","parentId":"a1b2c3d4","text":"Orbits"},
  {"action":"appendNote","nodeId":"a1b2c3d4","text":"Bright."},
]}
```)";

// One unknown action next to a valid edit. Default loses both, because the unknown action fails
// the decoding of the whole candidate; MuseGlimmer drops only the first element and keeps Corona.
const char* const kUpdateThenAdd = R"(```json
{"mapEdits":[{"action":"update","nodeId":"a1b2c3d4","text":"Star"},{"action":"addChild","parentId":"a1b2c3d4","text":"Corona"}]}
```)";

// The brace inside the text misleads a scan that only counts braces. It appears to close the edit,
// so the edit's real closing brace appears to close the outer object, and the candidate stops
// after 79 characters, just before "]}". That explains the error at column 80, expecting "]". The
// following 91 characters run from the "T" of the prose to the last brace, dropping " ok?", and
// fail at column 1.
const char* const kBraceInTextWithProse =
    R"(Try this: {"mapEdits":[{"action":"addChild","parentId":"a1b2c3d4","text":"Close } brace"}]} ok?)";

// Once the reasoning is taken out only "Done." is left, which is the 5B in the expected logs.
// Default stops at that and finds nothing; Qwen36 then looks further and finds the deleteNode
// inside the reasoning.
const char* const kListInReasoning =
    R"(<think>{"mapEdits":[{"action":"deleteNode","nodeId":"d20f8c11"}]}</think>Done.)";

// nlohmann's own texts for the syntax errors of these replies.
QString parseError(const char* detail) { return QStringLiteral("[json.exception.parse_error.101] parse error at ") + detail; }

// Sets the baseline for what costs one edit and what costs the whole candidate. An addChild
// without a parent or a bare "x" is dropped and counted, as in "2 of 3", while a text of one blank
// is kept. An unknown action or a numeric id voids every edit beside it. Sizes marked B count
// characters: the curly-quote reply is 58 characters but 78 bytes in UTF-8. Ids lose surrounding
// blanks and square brackets, so " [t1] " becomes "t1", but backticks stay.
INSTANTIATE_TEST_SUITE_P(
    Default, StrategyReadings,
    ::testing::Values(
        ReadingCase{"SpecExample", base, kSpecExample, kSpecExampleEdits},
        ReadingCase{"FenceWithoutLanguageTag", base,
                    "```\n{\"mapEdits\":[{\"action\":\"deleteNode\",\"nodeId\":\"d20f8c11\"}]}\n```",
                    MapEditList{del("d20f8c11")}},
        ReadingCase{"CapitalJsonTagOpensNoBlock", base,
                    "```JSON\n{\"mapEdits\":[{\"action\":\"deleteNode\",\"nodeId\":\"d20f8c11\"}]}\n```",
                    MapEditList{del("d20f8c11")}},
        ReadingCase{
            "BareObjectWithTextAround", base,
            R"(Sure. {"mapEdits":[{"action":"renameNode","nodeId":"b7e41f02","text":"Worlds"}]} Anything else?)",
            MapEditList{rename("b7e41f02", "Worlds")}},
        ReadingCase{
            "WholeReplyObject", base,
            R"(  {"mapEdits":[{"action":"setLink","nodeId":"a1b2c3d4","url":"https://example.org/sun"}]}  )",
            MapEditList{link("a1b2c3d4", "https://example.org/sun")}},
        ReadingCase{"BareArrayIsNotRead",
                    base,
                    R"([{"action":"deleteNode","nodeId":"d20f8c11"}])",
                    noEdits(),
                    {"D [edits] block did not decode (45B): the candidate is not a JSON object"}},
        ReadingCase{"EnvelopeReadThroughItsInnerObject", base,
                    R"({"response":{"mapEdits":[{"action":"deleteNode","nodeId":"d20f8c11"}]}})",
                    MapEditList{del("d20f8c11")}},
        ReadingCase{
            "TwoFencesInReplyOrder", base,
            "First:\n```json\n{\"mapEdits\":[{\"action\":\"deleteNode\",\"nodeId\":\"d20f8c11\"}]}\n```\n"
            "Then:\n```json\n{\"mapEdits\":[{\"action\":\"appendNote\",\"nodeId\":\"b7e41f02\",\"text\":"
            "\"N\"}]}\n```",
            MapEditList{del("d20f8c11"), note("b7e41f02", "N")}},
        ReadingCase{"SentenceInsideTheFence", base,
                    "```json\n{\"mapEdits\":[{\"action\":\"deleteNode\",\"nodeId\":\"d20f8c11\"}]}\nThat is "
                    "all.\n```",
                    MapEditList{del("d20f8c11")}},
        ReadingCase{"ReasoningBeforeTheJson", base,
                    "<think>Maybe {\"mapEdits\": later}</think>\n```json\n"
                    "{\"mapEdits\":[{\"action\":\"deleteNode\",\"nodeId\":\"d20f8c11\"}]}\n```",
                    MapEditList{del("d20f8c11")}},
        ReadingCase{
            "ListOnlyInsideReasoning",
            base,
            kListInReasoning,
            noEdits(),
            {"D [edits] block did not decode (5B): " +
             parseError(
                 "line 1, column 1: syntax error while parsing value - invalid literal; last read: 'D'")}},
        ReadingCase{
            "IdsInBracketsCleaned", base,
            R"({"mapEdits":[{"action":"addChild","parentId":"[a1b2c3d4]","text":"Orbits","tempId":" [t1] "}]})",
            MapEditList{add("a1b2c3d4", "Orbits", "t1")}},
        ReadingCase{"IdsInBackticksKept", base,
                    R"({"mapEdits":[{"action":"deleteNode","nodeId":"`d20f8c11`"}]})",
                    MapEditList{del("`d20f8c11`")}},
        ReadingCase{
            "InvalidEditDroppedAndCounted",
            base,
            R"({"mapEdits":[{"action":"addChild","text":"No parent"},{"action":"addChild","parentId":"a1b2c3d4","text":" "},"x"]})",
            MapEditList{add("a1b2c3d4", " ")},
            {"W [edits] 2 of 3 proposed edits were not valid"}},
        ReadingCase{"EmptyListIsNone", base, R"({"mapEdits":[]})", noEdits()},
        ReadingCase{"NoMapEditsKey",
                    base,
                    R"({"edits":[{"action":"deleteNode","nodeId":"d20f8c11"}]})",
                    noEdits(),
                    {"D [edits] block has no mapEdits key"}},
        ReadingCase{"MapEditsNotAList",
                    base,
                    R"({"mapEdits":{"action":"deleteNode","nodeId":"d20f8c11"}})",
                    noEdits(),
                    {"D [edits] block did not decode (56B): \"mapEdits\" is not a JSON array",
                     "D [edits] block did not decode (56B): \"mapEdits\" is not a JSON array"}},
        ReadingCase{"OneBadElementVoidsItsCandidate",
                    base,
                    kUpdateThenAdd,
                    noEdits(),
                    {"D [edits] block did not decode (128B): Unknown map edit action: update",
                     "D [edits] block did not decode (128B): Unknown map edit action: update",
                     "D [edits] block did not decode (136B): " +
                         parseError("line 1, column 1: syntax error while parsing value - invalid literal; "
                                    "last read: '`'")}},
        ReadingCase{"NumberIdVoidsItsCandidate",
                    base,
                    R"({"mapEdits":[{"action":"deleteNode","nodeId":5}]})",
                    noEdits(),
                    {"D [edits] block did not decode (49B): Map edit \"nodeId\" must be text, not number",
                     "D [edits] block did not decode (49B): Map edit \"nodeId\" must be text, not number"}},
        ReadingCase{"TrailingCommaDefeatsDecoding",
                    base,
                    kTrailingComma,
                    noEdits(),
                    {"D [edits] block did not decode (143B): " +
                         parseError("line 4, column 1: syntax error while parsing value - unexpected ']'; "
                                    "expected '[', '{', or a literal"),
                     "D [edits] block did not decode (143B): " +
                         parseError("line 4, column 1: syntax error while parsing value - unexpected ']'; "
                                    "expected '[', '{', or a literal"),
                     "D [edits] block did not decode (151B): " +
                         parseError("line 1, column 1: syntax error while parsing value - invalid literal; "
                                    "last read: '`'")}},
        ReadingCase{"SingleQuotes",
                    base,
                    "{'mapEdits':[{'action':'deleteNode','nodeId':'d20f8c11'}]}",
                    noEdits(),
                    {"D [edits] block did not decode (58B): " +
                     parseError("line 1, column 2: syntax error while parsing object key - invalid literal; "
                                "last read: '{''; expected string literal")}},
        ReadingCase{"SmartQuotes",
                    base,
                    "{“mapEdits”:[{“action”:“deleteNode”,“nodeId”:“d20f8c11”}]}",
                    noEdits(),
                    {"D [edits] block did not decode (58B): " +
                     parseError("line 1, column 2: syntax error while parsing object key - invalid literal; "
                                "last read: '{\xE2'; expected string literal")}},
        ReadingCase{
            "BraceInsideATextDefeatsTheBareStep",
            base,
            kBraceInTextWithProse,
            noEdits(),
            {"D [edits] block did not decode (79B): " +
                 parseError("line 1, column 80: syntax error while parsing array - unexpected end of input; "
                            "expected ']'"),
             "D [edits] block did not decode (91B): " +
                 parseError("line 1, column 1: syntax error while parsing value - invalid literal; last "
                            "read: 'T'")}},
        // An opening that never closes is passed over; the next one that closes is read.
        ReadingCase{
            "BareObjectAfterAnUnclosedOne", base,
            R"(Start {"mapEdits":[ oops. Then {"mapEdits":[{"action":"deleteNode","nodeId":"d20f8c11"}]})",
            MapEditList{del("d20f8c11")}},
        // Two keys of one object give the same candidate twice: tried twice, logged twice.
        ReadingCase{"SameOpeningForTwoKeys",
                    base,
                    R"({"note":"mapEdits","mapEdits":[{"action":"update"}]})",
                    noEdits(),
                    {"D [edits] block did not decode (52B): Unknown map edit action: update",
                     "D [edits] block did not decode (52B): Unknown map edit action: update",
                     "D [edits] block did not decode (52B): Unknown map edit action: update"}},
        // The inner object of a nest is read when the outer one gives nothing.
        ReadingCase{
            "InnerObjectOfANest",
            base,
            R"(x {"mapEdits":"none","more":{"mapEdits":[{"action":"deleteNode","nodeId":"d20f8c11"}]}} y)",
            MapEditList{del("d20f8c11")},
            {"D [edits] block did not decode (85B): \"mapEdits\" is not a JSON array"}}),
    [](const auto& caseInfo) { return std::string(caseInfo.param.name); });

// Envelope elements that are unusable vanish without a log line, and an envelope left with no
// valid edit gives way to the fence after it. The alternate schema is tried last, as the logs
// show: strict decoding fails, each element is then dropped, and only after that are names such as
// add_child, target_id and content translated. In that row five elements give four edits, since
// "rename" is not translated. One non-text value, such as target_id 7, voids the whole alternate
// reading, including the good add_child before it.
INSTANTIATE_TEST_SUITE_P(
    Gemma4, StrategyReadings,
    ::testing::Values(
        ReadingCase{"SpecExample", gemma, kSpecExample, kSpecExampleEdits},
        ReadingCase{"KeyInAnyCase", gemma, R"({"MAPEDITS":[{"action":"deleteNode","nodeId":"d20f8c11"}]})",
                    MapEditList{del("d20f8c11")}},
        ReadingCase{
            "BareIds", gemma,
            R"({"MapEdits":[{"action":"addChild","parentId": a1b2c3d4,"text":"Orbits","tempId":t1}]})",
            MapEditList{add("a1b2c3d4", "Orbits", "t1")}},
        ReadingCase{"BareNullIdBecomesText", gemma,
                    R"({"mapEdits":[{"action":"deleteNode","nodeId": null}]})", MapEditList{del("null")}},
        ReadingCase{"Envelope", gemma,
                    R"({"response":{"mapEdits":[{"action":"addChild","parentId":"a1b2c3d4","text":"Orbits"},)"
                    R"({"action":"update"},7,{"action":"appendNote","text":"no target"}]}})",
                    MapEditList{add("a1b2c3d4", "Orbits")}},
        ReadingCase{"EnvelopeWithoutValidEditsGivesWay", gemma,
                    "{\"response\":{\"mapEdits\":[{\"action\":\"addChild\",\"text\":\"x\"}]}}\n"
                    "```json\n{\"mapEdits\":[{\"action\":\"deleteNode\",\"nodeId\":\"d20f8c11\"}]}\n```",
                    MapEditList{del("d20f8c11")}},
        ReadingCase{
            "AlternateSchema",
            gemma,
            R"({"mapEdits":[{"action":"add_child","parent":"a1b2c3d4","content":"Orbits","tempId":"t1"},)"
            R"({"action":"add_note","target_id":"t1","content":"Ellipses"},)"
            R"({"action":"append","parent":"b7e41f02","text":"Eight"},)"
            R"({"action":"- add_detail","nodeId":"c93d5a60","text":"Home"},)"
            R"({"action":"rename","target_id":"d20f8c11","content":"Icy"}]})",
            MapEditList{add("a1b2c3d4", "Orbits", "t1"), note("t1", "Ellipses"), note("b7e41f02", "Eight"),
                        detail("c93d5a60", "Home")},
            {"D [edits] block did not decode (324B): Unknown map edit action: add_child",
             "D [edits] block did not decode (324B): Unknown map edit action: add_child",
             "D [edits] dropped an unrepairable element: Unknown map edit action: add_child",
             "D [edits] dropped an unrepairable element: Unknown map edit action: add_note",
             "D [edits] dropped an unrepairable element: Unknown map edit action: append",
             "D [edits] dropped an unrepairable element: Unknown map edit action: - add_detail",
             "D [edits] dropped an unrepairable element: Unknown map edit action: rename"}},
        ReadingCase{"AlternateBareArray",
                    gemma,
                    R"([{"action":"add_child","parent":"a1b2c3d4","content":"Orbits"}])",
                    MapEditList{add("a1b2c3d4", "Orbits")},
                    {"D [edits] block did not decode (63B): the candidate is not a JSON object",
                     "D [edits] dropped an unrepairable element: Unknown map edit action: add_child"}},
        ReadingCase{"AlternateNonTextVoidsTheReading",
                    gemma,
                    R"({"mapEdits":[{"action":"add_child","parent":"a1b2c3d4","content":"x"},)"
                    R"({"action":"add_note","target_id":7,"content":"y"}]})",
                    noEdits(),
                    {"D [edits] block did not decode (121B): Unknown map edit action: add_child",
                     "D [edits] block did not decode (121B): Unknown map edit action: add_child",
                     "D [edits] dropped an unrepairable element: Unknown map edit action: add_child",
                     "D [edits] dropped an unrepairable element: Unknown map edit action: add_note"}}),
    [](const auto& caseInfo) { return std::string(caseInfo.param.name); });

// An addChild without a tempId is numbered t1, t2 and so on, which is what makes a later
// "parentId":"t1" refer to something. Other actions get no number, an empty tempId stays empty,
// and an id the reply supplies is kept. Comments are removed before decoding, even an unclosed one
// at the end, yet the "//" inside the https address must survive because it stands in a string.
// Numbering also follows the tolerant reading: the trailing-comma reply logs its three failures
// and still ends with t1 on Orbits.
INSTANTIATE_TEST_SUITE_P(
    Mistral, StrategyReadings,
    ::testing::Values(
        ReadingCase{"CommentsAroundAndInsideTheJson", mistral,
                    "// Here is the plan\n```json\n{\"mapEdits\":[ // children first\n"
                    "  {\"action\":\"addChild\",\"parentId\":\"a1b2c3d4\",\"text\":\"Orbits\"}, /* nested next */\n"
                    "  {\"action\":\"addChild\",\"parentId\":\"t1\",\"text\":\"Kepler\"},\n"
                    "  {\"action\":\"setLink\",\"nodeId\":\"t1\",\"url\":\"https://example.org/orbits\"}\n]}\n```\n"
                    "/* done",
                    MapEditList{add("a1b2c3d4", "Orbits", "t1"), add("t1", "Kepler", "t2"),
                                link("t1", "https://example.org/orbits")}},
        ReadingCase{"TakenNumberIsNotReused", mistral,
                    R"({"mapEdits":[{"action":"addChild","parentId":"a1b2c3d4","text":"A"},)"
                    R"({"action":"appendNote","nodeId":"a1b2c3d4","text":"N"},)"
                    R"({"action":"addChild","parentId":"a1b2c3d4","text":"B","tempId":""},)"
                    R"({"action":"addChild","parentId":"t1","text":"C","tempId":"t2"}]})",
                    MapEditList{add("a1b2c3d4", "A", "t1"), note("a1b2c3d4", "N"), add("a1b2c3d4", "B", ""),
                                add("t1", "C", "t2")}},
        ReadingCase{"MissingCommasBetweenKeys", mistral,
                    "{\"mapEdits\":[{\n  \"action\": \"appendDetail\"\n  \"nodeId\": \"c93d5a60\"\n"
                    "  \"text\": \"Third planet.\"\n}]}",
                    MapEditList{detail("c93d5a60", "Third planet.")}},
        ReadingCase{"TrailingCommaReadTolerantlyThenNumbered", mistral, kTrailingComma,
                    MapEditList{add("a1b2c3d4", "Orbits", "t1"), note("a1b2c3d4", "Bright.")},
                    {"D [edits] block did not decode (143B): " +
                         parseError("line 4, column 1: syntax error while parsing value - unexpected ']'; "
                                    "expected '[', '{', or a literal"),
                     "D [edits] block did not decode (143B): " +
                         parseError("line 4, column 1: syntax error while parsing value - unexpected ']'; "
                                    "expected '[', '{', or a literal"),
                     "D [edits] block did not decode (151B): " +
                         parseError("line 1, column 1: syntax error while parsing value - invalid literal; last read: '`'")}}),
    [](const auto& caseInfo) { return std::string(caseInfo.param.name); });

// An element holding only a nodeId is merged into the edit before it, which lacked one. List marks
// such as "- " and "2) " are cut from action names. An addChild that puts its own new id in nodeId
// has it moved to tempId, so "new1" can be used as a target by the next edits; when a tempId is
// already there, as with "t9", nodeId "x" is left alone. A url on a renameNode is carried along
// and does not make the edit invalid.
INSTANTIATE_TEST_SUITE_P(
    Qwen25, StrategyReadings,
    ::testing::Values(
        ReadingCase{"DetachedIdMerged", qwen25,
                    R"({"mapEdits":[{"action":"appendNote","text":"Gas giants dominate."}, {"nodeId":"b7e41f02"}]})",
                    MapEditList{note("b7e41f02", "Gas giants dominate.")}},
        ReadingCase{"DecoratedActionNames", qwen25,
                    R"({"mapEdits":[{"action": "- addChild","parentId":"a1b2c3d4","text":"Orbits"},)"
                    R"({"action":"2) deleteNode","nodeId":"d20f8c11"}]})",
                    MapEditList{add("a1b2c3d4", "Orbits"), del("d20f8c11")}},
        ReadingCase{"OwnNodeIdBecomesTempId", qwen25,
                    R"({"mapEdits":[{"action":"addChild","parentId":"a1b2c3d4","nodeId":"new1","text":"Orbits"},)"
                    R"({"action":"appendNote","nodeId":"new1","text":"Ellipses"},)"
                    R"({"action":"addChild","parentId":"new1","nodeId":"x","tempId":"t9","text":"Kepler"}]})",
                    MapEditList{add("a1b2c3d4", "Orbits", "new1"), note("new1", "Ellipses"),
                                MapEdit{.action = A::addChild, .nodeId = "x", .parentId = "new1", .text = "Kepler",
                                        .tempId = "t9"}}},
        ReadingCase{"MissingCommaAcrossLines", qwen25,
                    "{\"mapEdits\":[{\"action\":\"renameNode\",\"nodeId\":\"b7e41f02\",\"text\":\"Worlds\"\n"
                    "\"url\":\"ignored\"}]}",
                    MapEditList{MapEdit{.action = A::renameNode, .nodeId = "b7e41f02", .text = "Worlds", .url = "ignored"}}}),
    [](const auto& caseInfo) { return std::string(caseInfo.param.name); });

// The stray quote before the second object is repaired without any logged failure, so that repair
// has to come before the first logged decoding. The reasoning row is the counterpart of
// ListOnlyInsideReasoning in the Default suite: same reply and same log line, but here a list is
// found.
INSTANTIATE_TEST_SUITE_P(
    Qwen36, StrategyReadings,
    ::testing::Values(
        ReadingCase{"StrayQuoteBetweenObjects", qwen36,
                    "```json\n{\"mapEdits\":[{\"action\":\"deleteNode\",\"nodeId\":\"d20f8c11\"},\n  \"{\"action\":"
                    "\"appendNote\",\"nodeId\":\"a1b2c3d4\",\"text\":\"Hot\"}]}\n```",
                    MapEditList{del("d20f8c11"), note("a1b2c3d4", "Hot")}},
        ReadingCase{"ListOnlyInsideReasoningFoundTolerantly", qwen36, kListInReasoning, MapEditList{del("d20f8c11")},
                    {"D [edits] block did not decode (5B): " +
                     parseError("line 1, column 1: syntax error while parsing value - invalid literal; last read: 'D'")}}),
    [](const auto& caseInfo) { return std::string(caseInfo.param.name); });

// Reads element by element once strict decoding has failed, so the strict failures come first in
// each log and the dropped elements after them. A numeric nodeId costs only its own element here,
// where Default loses the candidate. The brace row logs no dropped element: the tolerant reading
// respects string boundaries and gets the edit whole, with "Close } brace" intact.
INSTANTIATE_TEST_SUITE_P(
    MuseGlimmer, StrategyReadings,
    ::testing::Values(
        ReadingCase{"UnknownActionDroppedOthersKept", muse, kUpdateThenAdd, MapEditList{add("a1b2c3d4", "Corona")},
                    {"D [edits] block did not decode (128B): Unknown map edit action: update",
                     "D [edits] block did not decode (128B): Unknown map edit action: update",
                     "D [edits] block did not decode (136B): " +
                         parseError("line 1, column 1: syntax error while parsing value - invalid literal; last read: '`'"),
                     "D [edits] dropped an unrepairable element: Unknown map edit action: update"}},
        ReadingCase{"NumberIdVoidsOnlyItsElement", muse,
                    R"({"mapEdits":[{"action":"deleteNode","nodeId":5},{"action":"deleteNode","nodeId":"d20f8c11"}]})",
                    MapEditList{del("d20f8c11")},
                    {"D [edits] block did not decode (93B): Map edit \"nodeId\" must be text, not number",
                     "D [edits] block did not decode (93B): Map edit \"nodeId\" must be text, not number",
                     "D [edits] dropped an unrepairable element: Map edit \"nodeId\" must be text, not number"}},
        ReadingCase{"BraceInsideATextReadTolerantly", muse, kBraceInTextWithProse,
                    MapEditList{add("a1b2c3d4", "Close } brace")},
                    {"D [edits] block did not decode (79B): " +
                         parseError("line 1, column 80: syntax error while parsing array - unexpected end of input; "
                                    "expected ']'"),
                     "D [edits] block did not decode (91B): " +
                         parseError("line 1, column 1: syntax error while parsing value - invalid literal; last read: 'T'")}}),
    [](const auto& caseInfo) { return std::string(caseInfo.param.name); });

// Mixes two kinds of damage: the first edit has keys with no quotes at all, the second has keys
// missing only the opening quote. The object is 119 characters, and its first bad key starts at
// column 15, right after the 14 characters of {"mapEdits":[{ .
const char* const kUnquotedKeys =
    R"(```json
{"mapEdits":[{action: "addChild", parentId: "a1b2c3d4", text: "Orbits"}, {action": "deleteNode", nodeId": "d20f8c11"}]}
```)";

// The first row logs five failures, three from strict decoding and two dropped elements, before
// its edits come from the text with repaired keys. In the second, the fenced list would offer one
// edit once its keys are quoted, and the bare object offers one as it stands. With one against one
// the reply as written wins, so the delete is expected and the add is not. Its log has just two
// lines, because the third attempt, on the bare object, succeeds.
INSTANTIATE_TEST_SUITE_P(
    Bonsai, StrategyReadings,
    ::testing::Values(
        ReadingCase{"UnquotedKeysReadFromTheRepairedText", bonsai, kUnquotedKeys,
                    MapEditList{add("a1b2c3d4", "Orbits"), del("d20f8c11")},
                    {"D [edits] block did not decode (119B): " +
                         parseError("line 1, column 15: syntax error while parsing object key - invalid literal; "
                                    "last read: '\"mapEdits\":[{a'; expected string literal"),
                     "D [edits] block did not decode (119B): " +
                         parseError("line 1, column 15: syntax error while parsing object key - invalid literal; "
                                    "last read: '\"mapEdits\":[{a'; expected string literal"),
                     "D [edits] block did not decode (127B): " +
                         parseError("line 1, column 1: syntax error while parsing value - invalid literal; last read: '`'"),
                     "D [edits] dropped an unrepairable element: " +
                         parseError("line 1, column 2: syntax error while parsing object key - invalid literal; "
                                    "last read: '{a'; expected string literal"),
                     "D [edits] dropped an unrepairable element: " +
                         parseError("line 1, column 2: syntax error while parsing object key - invalid literal; "
                                    "last read: '{a'; expected string literal")}},
        ReadingCase{"TieTakesTheReplyAsWritten", bonsai,
                    "```json\n{\"mapEdits\":[{action: \"addChild\", parentId: \"b7e41f02\", text: \"X\"}]}\n```\n"
                    "or {\"mapEdits\":[{\"action\":\"deleteNode\",\"nodeId\":\"d20f8c11\"}]}",
                    MapEditList{del("d20f8c11")},
                    {"D [edits] block did not decode (68B): " +
                         parseError("line 1, column 15: syntax error while parsing object key - invalid literal; "
                                    "last read: '\"mapEdits\":[{a'; expected string literal"),
                     "D [edits] block did not decode (68B): " +
                         parseError("line 1, column 15: syntax error while parsing object key - invalid literal; "
                                    "last read: '\"mapEdits\":[{a'; expected string literal")}}),
    [](const auto& caseInfo) { return std::string(caseInfo.param.name); });

// The five LM Studio variants read every reply exactly as the class they extend.
TEST(LmStudioVariants, ReadAsTheirBaseClass) {
    // Names are looked up as strings, so renaming a class without updating this table is caught
    // only when the test runs, not by the compiler.
    const std::vector<std::pair<const char*, const char*>> pairs{
        {"Gemma4LmStudioStrategy", "Gemma4Strategy"},
        {"MistralLmStudioStrategy", "MistralStrategy"},
        {"Qwen25LmStudioStrategy", "Qwen25Strategy"},
        {"Qwen36LmStudioStrategy", "Qwen36Strategy"},
        {"MuseGlimmerLmStudioStrategy", "MuseGlimmerStrategy"}};
    // Chosen to reach the special readings of the families above: alternate schema, detached id,
    // trailing comma, list in reasoning and unquoted keys. A reply that a family cannot read is
    // still useful, since both sides must then agree on noEdits.
    const std::vector<const char*> replies{kSpecExample, kTrailingComma, kUpdateThenAdd, kBraceInTextWithProse,
                                           kListInReasoning, kUnquotedKeys,
                                           R"([{"action":"add_child","parent":"a1b2c3d4","content":"Orbits"}])",
                                           R"({"mapEdits":[{"action":"appendNote","text":"x"}, {"nodeId":"b7e41f02"}]})"};
    for (const auto& [variantName, baseName] : pairs) {
        const ModelStrategy* variant = strategyByClassName(variantName);
        const ModelStrategy* baseClass = strategyByClassName(baseName);
        // Has to be ASSERT because the next line dereferences both pointers. A failed lookup ends
        // the whole test, so later pairs are not checked in that run.
        ASSERT_TRUE(variant && baseClass) << variantName;
        // Guards the comparison below: if both names led to equal strategies, comparing their
        // readings would prove nothing about the variant.
        EXPECT_FALSE(*variant == *baseClass);
        // Only the edits are compared here; the log lines of variant and base class may differ
        // without failing this test.
        for (const char* reply : replies)
            EXPECT_EQ(describe(variant->parseMapEdits(reply)), describe(baseClass->parseMapEdits(reply)))
                << variantName << ": " << reply;
    }
}

// What every strategy promises the map-edit run: at least one edit, all valid, or noEdits.
TEST(StrategyReadingContract, NeverAnEmptyListOrAnInvalidEdit) {
    // Replies that tempt a reader into returning something unusable: empty text, an empty fence,
    // an empty list, edits lacking a parent or holding an empty one, the same through an envelope
    // and the alternate schema, and lone tags or brackets that never close. The last group also
    // checks that scanning for a closing mark ends properly when there is none.
    const std::vector<const char*> replies{
        "", "```json\n```", R"({"mapEdits":[]})", R"({"mapEdits":[{"action":"addChild"}]})",
        R"({"response":{"mapEdits":[{"action":"addChild","text":"x"}]}})", R"([{"action":"add_child","content":"x"}])",
        R"({"mapEdits":[{"action":"addChild","parentId":"","text":"x"}]})", "<think>", "</think>", "[", "{"};
    // Strategies come from the shared list and not from the constants above, so one added to that
    // list is held to this contract without a change here.
    for (const ModelStrategy* strategy : allModelStrategies()) {
        for (const char* reply : replies) {
            const std::optional<MapEditList> edits = strategy->parseMapEdits(reply);
            // Giving nothing is an allowed answer to any of these replies, so the test does not
            // demand it but only checks a list when one is returned.
            if (!edits)
                continue;
            EXPECT_FALSE(edits->isEmpty()) << strategy->name().toStdString() << ": " << reply;
            // Checks each edit and not just the first, since a tolerant reading may mix repaired
            // elements with ones that still lack a required field.
            for (const MapEdit& edit : *edits)
                EXPECT_TRUE(edit.isValid()) << strategy->name().toStdString() << ": " << reply;
        }
    }
}

}  // namespace
}  // namespace idealoom
