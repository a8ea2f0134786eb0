/*
 * Follows a map edit from JSON text to a checked value, and covers the clean-up of a model's
 * answer. Action names are translated in both directions first, then fromJson reads a JSON object
 * into a MapEdit or throws one of two exception types. Reading and validity are separate steps:
 * fromJson accepts an edit with missing fields, and isValid later decides whether the action has
 * what it needs. The last test takes reasoning blocks out of answer text and does not touch edits
 * at all.
 */
#include <gtest/gtest.h>

#include <nlohmann/json.hpp>

#include "ai/models/map_edit.h"
#include "ai/strategies/model_strategy.h"
#include "ai_prompts_fixture.h"

namespace idealoom {
namespace {

using namespace prompts_fixture;
using Json = nlohmann::ordered_json;

TEST(MapEditAction, NamesAndTextForms) {
    // The order of this list matters: the loop expects the enumerator at index i to have the value
    // i, so a reordered enum fails here.
    const std::vector<std::pair<MapEditAction, const char*>> all{
        {MapEditAction::addChild, "addChild"},       {MapEditAction::renameNode, "renameNode"},
        {MapEditAction::deleteNode, "deleteNode"},   {MapEditAction::appendDetail, "appendDetail"},
        {MapEditAction::appendNote, "appendNote"},   {MapEditAction::setLink, "setLink"}};
    for (std::size_t i = 0; i < all.size(); ++i) {
        const auto [action, name] = all[i];
        EXPECT_EQ(int(action), int(i));
        EXPECT_EQ(mapEditActionName(action), name);
        EXPECT_EQ(toString(action), QStringLiteral("MapEditAction.") + name);
        EXPECT_EQ(mapEditActionNamed(name), action);
    }
    // Names are matched exactly; neither another case nor an underscore form is accepted.
    EXPECT_EQ(mapEditActionNamed("AddChild"), std::nullopt);
    EXPECT_EQ(mapEditActionNamed("add_child"), std::nullopt);
}

TEST(MapEditFromJson, ReadsEveryKeyAndCleansOnlyTheIds) {
    // Cleaning drops outer spaces and all square brackets of the three ids, inner ones too: "
    // [a1b2[c3]d4] " becomes "a1b2c3d4". The text and url keep theirs, as brackets may belong to
    // the content. The unknown key "extra" is ignored.
    const MapEdit edit = MapEdit::fromJson(Json::parse(
        R"({"action":"setLink","nodeId":" [a1b2[c3]d4] ","parentId":"[p]","text":" [t] ","url":"[u]",)"
        R"("tempId":"[[t1]]","extra":5})"));
    EXPECT_EQ(describe(MapEditList{edit}),
              describe(MapEditList{MapEdit{.action = MapEditAction::setLink,
                                           .nodeId = "a1b2c3d4",
                                           .parentId = "p",
                                           .text = " [t] ",
                                           .url = "[u]",
                                           .tempId = "t1"}}));
}

TEST(MapEditFromJson, MissingAndNullValuesStayNone) {
    // A null nodeId must read the same as an absent one, so the result equals an edit with nothing
    // but its action set.
    const MapEdit edit = MapEdit::fromJson(Json::parse(R"({"action":"deleteNode","nodeId":null})"));
    EXPECT_EQ(edit, MapEdit{.action = MapEditAction::deleteNode});
    // "[]" cleans to the empty text, which is present but not valid.
    EXPECT_EQ(MapEdit::fromJson(Json::parse(R"({"action":"deleteNode","nodeId":"[]"})")).nodeId, QString(""));
}

struct FromJsonFailure {
    const char* name;
    const char* json;
    // Selects the expected exception: true for MapEditTypeError, false for MapEditFormatError.
    bool typeError;
    const char* message;
};

// GoogleTest finds this by argument-dependent lookup and prints the row's name instead of the
// bytes of the struct.
void PrintTo(const FromJsonFailure& c, std::ostream* os) { *os << c.name; }

class MapEditFromJsonFailures : public ::testing::TestWithParam<FromJsonFailure> {};

TEST_P(MapEditFromJsonFailures, ThrowTheirKindWithTheirMessage) {
    const auto& c = GetParam();
    // Each handler checks the flag as well as the message, so the right text in the wrong
    // exception type still fails. Any other exception leaves the test body and is reported by
    // GoogleTest.
    try {
        MapEdit::fromJson(Json::parse(c.json));
        FAIL() << "no failure";
    } catch (const MapEditFormatError& e) {
        EXPECT_FALSE(c.typeError);
        EXPECT_STREQ(e.what(), c.message);
    } catch (const MapEditTypeError& e) {
        EXPECT_TRUE(c.typeError);
        EXPECT_STREQ(e.what(), c.message);
    }
}

// A missing action is treated as an unknown one, reported as null, whereas an action that is
// present but not text is a type error.
INSTANTIATE_TEST_SUITE_P(
    Table, MapEditFromJsonFailures,
    ::testing::Values(
        FromJsonFailure{"UnknownAction", R"({"action":"update"})", false, "Unknown map edit action: update"},
        FromJsonFailure{"MissingAction", R"({"nodeId":"a"})", false, "Unknown map edit action: null"},
        FromJsonFailure{"WrongCase", R"({"action":"AddChild"})", false, "Unknown map edit action: AddChild"},
        FromJsonFailure{"NumberAction", R"({"action":3})", true, "Map edit \"action\" must be text, not number"},
        FromJsonFailure{"NumberNodeId", R"({"action":"deleteNode","nodeId":5})", true,
                        "Map edit \"nodeId\" must be text, not number"},
        FromJsonFailure{"ListText", R"({"action":"appendNote","nodeId":"a","text":["x"]})", true,
                        "Map edit \"text\" must be text, not array"},
        FromJsonFailure{"ObjectUrl", R"({"action":"setLink","nodeId":"a","url":{}})", true,
                        "Map edit \"url\" must be text, not object"},
        FromJsonFailure{"BoolTempId", R"({"action":"addChild","tempId":true})", true,
                        "Map edit \"tempId\" must be text, not boolean"}),
    [](const auto& caseInfo) { return std::string(caseInfo.param.name); });

// The check is for emptiness, not blankness: a single space passes. A filled field does not stand
// in for the required one, so addChild with a nodeId but no parentId is invalid.
TEST(MapEditIsValid, EachActionNeedsItsFieldsNonEmpty) {
    using A = MapEditAction;
    const QString some = "x";
    const QString space = " ";
    const QString empty = "";
    // The extra parentheses keep the preprocessor from splitting the braces at their commas into
    // several macro arguments.
    EXPECT_TRUE((MapEdit{.action = A::addChild, .parentId = some, .text = space}.isValid()));
    EXPECT_FALSE((MapEdit{.action = A::addChild, .nodeId = some, .text = some}.isValid()));
    EXPECT_FALSE((MapEdit{.action = A::addChild, .parentId = some, .text = empty}.isValid()));
    for (A action : {A::renameNode, A::appendDetail, A::appendNote}) {
        EXPECT_TRUE((MapEdit{.action = action, .nodeId = some, .text = some}.isValid()));
        EXPECT_FALSE((MapEdit{.action = action, .nodeId = some}.isValid()));
        EXPECT_FALSE((MapEdit{.action = action, .parentId = some, .text = some}.isValid()));
    }
    EXPECT_TRUE((MapEdit{.action = A::deleteNode, .nodeId = space}.isValid()));
    EXPECT_FALSE((MapEdit{.action = A::deleteNode, .nodeId = empty}.isValid()));
    EXPECT_TRUE((MapEdit{.action = A::setLink, .nodeId = some, .url = some}.isValid()));
    EXPECT_FALSE((MapEdit{.action = A::setLink, .nodeId = some, .text = some}.isValid()));
}

TEST(StripReasoning, RemovesCompleteUnterminatedAndOrphanedBlocks) {
    // Complete blocks go first, in any letter case, each from an opening tag to the next closing
    // one. Then a leftover closing tag takes everything before it along. So
    // "a<think>b</Think>c</think>d" becomes "ac</think>d" and then "d"; the other order would
    // leave "c</think>d". Just the first orphan counts: "a</think>b</think>c" keeps its second
    // tag.
    const std::vector<std::pair<QString, QString>> rows{
        {"<THINK>plan</THINK>Answer", "Answer"},
        {"Answer<think>plan", "Answer"},
        {"plan</think>Answer", "Answer"},
        {"<think>a\nb</think>\n One <think>c</think>Two\n", "One Two"},
        {"a</think>b</think>c", "b</think>c"},
        {"<think>x</think>Keep<think>open\nrest", "Keep"},
        {"  plain  ", "plain"},
        {"<think>a<think>b</think>c", "c"},
        {"x<THINK>y</think>z<think>w", "xz"},
        {"a<think>b</Think>c</think>d", "d"},
        {"</think>only", "only"},
        {"<think><think><think>", ""},
    };
    for (const auto& [in, out] : rows)
        EXPECT_EQ(stripReasoning(in).toStdString(), out.toStdString()) << in.toStdString();
}

}  // namespace
}  // namespace idealoom
