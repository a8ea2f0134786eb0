/*
 * Checks how map edits are rescued from JSON that a model wrote badly. The first half runs each
 * text repair alone, comparing its whole output, so a repair that touches more than its target
 * fails as well. The second half runs tolerantParse, which reads the array element by element,
 * keeps the valid edits and logs reasons for dropped ones; EditsLogCapture records those lines.
 * Results pass through describe on both sides, so a mismatch shows readable edits.
 */
#include <gtest/gtest.h>

#include <functional>

#include "ai/models/json_repair.h"
#include "ai_prompts_fixture.h"

namespace idealoom {
namespace {

using namespace prompts_fixture;

// repair takes the text and returns the rewritten one, so every row can name a different function
// with the same shape.
struct RepairCase {
    const char* name;
    std::function<QString(const QString&)> repair;
    const char* in;
    const char* out;
};

// Prints the row's name, where GoogleTest would otherwise dump the bytes of the struct.
void PrintTo(const RepairCase& c, std::ostream* os) { *os << c.name; }

class TextRepairs : public ::testing::TestWithParam<RepairCase> {};

TEST_P(TextRepairs, RewriteExactlyWhatTheyAreFor) {
    // The tables hold characters such as "…" and "•", so the input is decoded as UTF-8 and the
    // result encoded back before the comparison.
    EXPECT_EQ(GetParam().repair(QString::fromUtf8(GetParam().in)).toStdString(), GetParam().out);
}

// Many rows pin what must stay unchanged. quoteBareIds quotes any bare word after an id key, even
// null, but leaves -1 and a bare "text" value. quoteBareKeys also mends parentId" with its first
// quote missing, yet skips the key "other" and keys whose value is unquoted. stripComments
// respects strings and escaped quotes, keeps the line break after a // comment, and drops an
// unclosed block to the end. mergeDetachedIds moves an id into the object just before it only if
// that has an action and lacks the key, and only once: of two detached ids the second stays.
INSTANTIATE_TEST_SUITE_P(
    Table, TextRepairs,
    ::testing::Values(
        RepairCase{"CanonicaliseAnyCase", &MapEditJson::canonicaliseKey, R"({"MapEdits":[],"MAPEDITS":1,"mapedits":2})",
                   R"({"mapEdits":[],"mapEdits":1,"mapEdits":2})"},
        RepairCase{"CanonicaliseOnlyQuoted", &MapEditJson::canonicaliseKey, "MapEdits: 'MAPEDITS'",
                   "MapEdits: 'MAPEDITS'"},
        RepairCase{"QuoteBareIds", &MapEditJson::quoteBareIds,
                   R"({"parentId": a1b2c3d4, "nodeId":x_1-2}, {"tempId" : t1 ] "text": plain,)",
                   R"({"parentId": "a1b2c3d4", "nodeId":"x_1-2"}, {"tempId" : "t1" ] "text": plain,)"},
        RepairCase{"QuoteBareIdsTurnsNullIntoText", &MapEditJson::quoteBareIds, R"({"nodeId": null})",
                   R"({"nodeId": "null"})"},
        RepairCase{"QuoteBareIdsLeavesQuotedAndNumbersFirstOnlyIfAlnum", &MapEditJson::quoteBareIds,
                   R"({"nodeId": "a", "parentId": -1})", R"({"nodeId": "a", "parentId": -1})"},
        RepairCase{"QuoteBareKeys", &MapEditJson::quoteBareKeys,
                   R"({action: "addChild", parentId": "a", text : "x", other: "y"})",
                   R"({"action": "addChild", "parentId": "a", "text" : "x", other: "y"})"},
        RepairCase{"QuoteBareKeysNeedsAQuotedValue", &MapEditJson::quoteBareKeys, "{action: addChild}",
                   "{action: addChild}"},
        RepairCase{"DropStrayQuotes", &MapEditJson::dropStrayQuotes, "[{\"a\":1},\n  \" \n{\"b\":2}, \"{\"c\":3}]",
                   "[{\"a\":1}, \n{\"b\":2},{\"c\":3}]"},
        RepairCase{"DropStrayQuotesKeepsStrings", &MapEditJson::dropStrayQuotes, R"([{"a":1}, "text"])",
                   R"([{"a":1}, "text"])"},
        RepairCase{"FixMissingCommas", &MapEditJson::fixMissingCommas,
                   "{\"action\": \"addChild\"\n  \"text\": \"x\"  \n\t\"url\": \"u\"}",
                   "{\"action\": \"addChild\",\n  \"text\": \"x\",  \n\t\"url\": \"u\"}"},
        RepairCase{"FixMissingCommasLeavesCommaLines", &MapEditJson::fixMissingCommas, "{\"a\": \"b\",\n\"c\": 1}",
                   "{\"a\": \"b\",\n\"c\": 1}"},
        RepairCase{"StripComments", &MapEditJson::stripComments,
                   "// intro\n{\"url\": \"https://x.org//a\", /* why */ \"t\": \"a/*b*/\"} // end\nok",
                   "\n{\"url\": \"https://x.org//a\",  \"t\": \"a/*b*/\"} \nok"},
        RepairCase{"StripCommentsUnterminated", &MapEditJson::stripComments, "{\"a\":1} /* open", "{\"a\":1} "},
        RepairCase{"StripCommentsLineAtEnd", &MapEditJson::stripComments, "{} // tail", "{} "},
        RepairCase{"StripCommentsEscapedQuote", &MapEditJson::stripComments, R"({"t": "say \"//\" x"} //c)",
                   R"({"t": "say \"//\" x"} )"},
        RepairCase{"NormalizeActionNames", &MapEditJson::normalizeActionNames,
                   R"({"action": "- addChild"}, {"action":"1. appendNote"}, {"action":"• setLink"}, {"action":"42"})",
                   R"({"action": "addChild"}, {"action":"appendNote"}, {"action":"setLink"}, {"action":"42"})"},
        RepairCase{"MergeDetachedIds", &MapEditJson::mergeDetachedIds,
                   R"([{"action":"appendNote","text":"…"}, {"nodeId":"a1b2c3d4"}])",
                   R"([{"action":"appendNote","text":"…","nodeId":"a1b2c3d4"}])"},
        RepairCase{"MergeDetachedTempId", &MapEditJson::mergeDetachedIds,
                   R"({"action":"addChild","parentId":"p","text":"x"} , { "tempId" : "t1" })",
                   R"({"action":"addChild","parentId":"p","text":"x","tempId" : "t1"})"},
        RepairCase{"MergeDetachedOnlyFirstOfTwo", &MapEditJson::mergeDetachedIds,
                   R"([{"action":"appendNote","text":"x"},{"nodeId":"a"},{"nodeId":"b"}])",
                   R"([{"action":"appendNote","text":"x","nodeId":"a"},{"nodeId":"b"}])"},
        RepairCase{"MergeDetachedKeepsAnEditThatHasTheKey", &MapEditJson::mergeDetachedIds,
                   R"([{"action":"appendNote","nodeId":"a"},{"nodeId":"b"}])",
                   R"([{"action":"appendNote","nodeId":"a"},{"nodeId":"b"}])"},
        RepairCase{"MergeDetachedNeedsAnAction", &MapEditJson::mergeDetachedIds, R"([{"text":"x"},{"nodeId":"b"}])",
                   R"([{"text":"x"},{"nodeId":"b"}])"}),
    [](const auto& caseInfo) { return std::string(caseInfo.param.name); });

TEST(TolerantParse, KeepsGoodElementsAndLogsTheOthers) {
    // Must exist before the parse, as it records only while it lives.
    EditsLogCapture logs;
    // Five elements, two of them good. The braces inside "Braces } inside {" must not end the
    // element, the comma before the closing bracket must do no harm, and the text after that
    // bracket must not be read.
    const QString text = QStringLiteral(
        "Sure! \"mapEdits\": [\n"
        "  {\"action\":\"update\",\"nodeId\":\"a\"},\n"
        "  {\"action\":\"addChild\",\"parentId\":\"[a1b2c3d4]\",\"text\":\"Braces } inside {\"},\n"
        "  {\"action\":\"appendNote\",\"text\":\"no target\"},\n"
        "  {\"action\":\"deleteNode\",\"nodeId\":5},\n"
        "  {\"action\":\"setLink\",\"nodeId\":\"b\",\"url\":\"https://x.org\"},\n"
        "] and then } stray text ]");
    // The id written as "[a1b2c3d4]" comes back without its brackets, and the good edits keep
    // their order.
    EXPECT_EQ(describe(MapEditJson::tolerantParse(text)),
              describe(MapEditList{
                  MapEdit{.action = MapEditAction::addChild, .parentId = "a1b2c3d4", .text = "Braces } inside {"},
                  MapEdit{.action = MapEditAction::setLink, .nodeId = "b", .url = "https://x.org"}}));
    // Lines come in element order. An unknown action or a value of the wrong type is a debug line
    // with the reason; an element that reads well but lacks its target is a warning that lists the
    // element's keys, not its values.
    EXPECT_EQ(describe(logs.lines()),
              describe(std::vector<QString>{
                  "D [edits] dropped an unrepairable element: Unknown map edit action: update",
                  "W [edits] repaired element was still invalid: (action, text)",
                  "D [edits] dropped an unrepairable element: Map edit \"nodeId\" must be text, not number"}));
}

TEST(TolerantParse, StartsAtTheFirstBracketWhenThereIsNoKeyAndEndsAtItsClose) {
    // The second object would be a valid edit, but it stands after the closing bracket and so must
    // be left out.
    const QString text = QStringLiteral(
        R"(x [ {"action":"deleteNode","nodeId":"a"} ] {"action":"deleteNode","nodeId":"b"})");
    EXPECT_EQ(describe(MapEditJson::tolerantParse(text)),
              describe(MapEditList{MapEdit{.action = MapEditAction::deleteNode, .nodeId = "a"}}));
}

TEST(TolerantParse, GivesNoneWithoutABracketOrWithoutAGoodElement) {
    EditsLogCapture logs;
    // There is no "[" anywhere in this text, so there is nothing to start from.
    EXPECT_EQ(MapEditJson::tolerantParse(R"({"mapEdits": {"action":"deleteNode","nodeId":"a"}})"), std::nullopt);
    // A list whose elements all fail gives std::nullopt, not an empty list, so a caller sees that
    // nothing was read.
    EXPECT_EQ(MapEditJson::tolerantParse(R"("mapEdits": [{"action":"deleteNode"}])"), std::nullopt);
    // Elements that are not objects are passed over without a log line.
    EXPECT_EQ(MapEditJson::tolerantParse(R"("mapEdits": [ "a", 1, ])"), std::nullopt);
    // One line for three calls: only the deleteNode without a nodeId is reported.
    EXPECT_EQ(describe(logs.lines()),
              describe(std::vector<QString>{"W [edits] repaired element was still invalid: (action)"}));
}

TEST(TolerantParse, AnElementLeftOpenIsNeverTried) {
    // The second object never gets its closing brace and the array never gets its bracket; the
    // complete first edit is still returned.
    EXPECT_EQ(describe(MapEditJson::tolerantParse(
                  R"("mapEdits": [{"action":"deleteNode","nodeId":"a"}, {"action":"deleteNode","nodeId":"b")")),
              describe(MapEditList{MapEdit{.action = MapEditAction::deleteNode, .nodeId = "a"}}));
}

}  // namespace
}  // namespace idealoom
