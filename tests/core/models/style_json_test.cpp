/*
 * Checks how styles, attribute lists and text lists are written to JSON and read back, and how bad
 * input is reported. One table pairs values with their exact text and is run in both directions; a
 * second pairs bad texts with the error kind and path they must give. Single tests between and
 * after them cover defaults, number handling, sharing, copying, values that cannot be written and
 * very deep nesting. The sample values and their texts come from the shared fixture.
 */
#include <gtest/gtest.h>

#include <nlohmann/json.hpp>

#include <cmath>
#include <functional>

#include "core/models/model_json_error.h"
#include "core/models/text_list_json.h"
#include "model_samples_fixture.h"

namespace idealoom {
namespace {

using samples::defaultNodeStyleJson;

// One row per value and JSON text that must map onto each other exactly, both ways.
struct StyleFormCase {
    // Used as the test's name suffix, so it must be unique in the table and made of letters,
    // digits and underscores.
    std::string name;
    std::function<QString()> write;             // the value's toJsonText
    std::function<QString(const QString&)> reRead;  // fromJsonText, then toJsonText
    QString json;
};

// Hides the style type behind a text-to-text function, which lets rows for different types stand
// in one table. Lists have no such type and pass their own functions.
template <typename T>
std::function<QString(const QString&)> styleReReadAs() {
    return [](const QString& text) { return T::fromJsonText(text).toJsonText(); };
}

class StyleJsonFormTest : public ::testing::TestWithParam<StyleFormCase> {};

TEST_P(StyleJsonFormTest, WritesExactlyThisText) {
    EXPECT_EQ(GetParam().write().toStdString(), GetParam().json.toStdString());
}

// Together with the writing test this ties the reader to the text: what was read must still write
// the same keys in the same order.
TEST_P(StyleJsonFormTest, ReadsTheTextBackToTheSameForm) {
    EXPECT_EQ(GetParam().reRead(GetParam().json).toStdString(), GetParam().json.toStdString());
}

INSTANTIATE_TEST_SUITE_P(
    Values, StyleJsonFormTest,
    ::testing::Values(
        StyleFormCase{"NodeStyleFull", [] { return samples::fullNodeStyle().toJsonText(); },
                      styleReReadAs<NodeStyle>(), QString::fromLatin1(samples::fullNodeStyleJson)},
        StyleFormCase{"NodeStyleDefault", [] { return NodeStyle().toJsonText(); }, styleReReadAs<NodeStyle>(),
                      QString::fromLatin1(defaultNodeStyleJson)},
        StyleFormCase{"EdgeStyleFull", [] { return samples::fullEdgeStyle().toJsonText(); },
                      styleReReadAs<EdgeStyle>(), QString::fromLatin1(samples::fullEdgeStyleJson)},
        StyleFormCase{"EdgeStyleDefault", [] { return EdgeStyle().toJsonText(); }, styleReReadAs<EdgeStyle>(),
                      R"({"style":"bezier","dash":"solid"})"},
        StyleFormCase{"CloudStyleFull", [] { return samples::fullCloudStyle().toJsonText(); },
                      styleReReadAs<CloudStyle>(), QString::fromLatin1(samples::fullCloudStyleJson)},
        StyleFormCase{"CloudStyleDefault", [] { return CloudStyle().toJsonText(); },
                      styleReReadAs<CloudStyle>(), R"({"shape":"arc"})"},
        StyleFormCase{"ArrowLinkStyleFull", [] { return samples::fullArrowLinkStyle().toJsonText(); },
                      styleReReadAs<ArrowLinkStyle>(), QString::fromLatin1(samples::fullArrowLinkStyleJson)},
        StyleFormCase{"ArrowLinkStyleDefault", [] { return ArrowLinkStyle().toJsonText(); },
                      styleReReadAs<ArrowLinkStyle>(),
                      R"({"shape":"cubicCurve","transparency":255,"dash":"solid","startArrow":"none",)"
                      R"("endArrow":"defaultArrow"})"},
        StyleFormCase{
            "AttributeList",
            [] {
                // Both attributes have the key "a" and both must survive in order, so the list
                // cannot be held as a map by key.
                return NodeAttribute::listToJsonText({NodeAttribute("a", "1"), NodeAttribute("a", "")});
            },
            [](const QString& text) {
                return NodeAttribute::listToJsonText(NodeAttribute::listFromJsonText(text));
            },
            R"([{"key":"a","value":"1"},{"key":"a","value":""}])"},
        StyleFormCase{"EmptyAttributeList", [] { return NodeAttribute::listToJsonText({}); },
                      [](const QString& text) {
                          return NodeAttribute::listToJsonText(NodeAttribute::listFromJsonText(text));
                      },
                      "[]"},
        StyleFormCase{"TextList",
                      [] {
                          return textListToJsonText({"star", QString::fromUtf8("\xC3\xA9t\xC3\xA9"), ""});
                      },
                      [](const QString& text) { return textListToJsonText(textListFromJsonText(text)); },
                      QString::fromUtf8("[\"star\",\"\xC3\xA9t\xC3\xA9\",\"\"]")}),
    [](const auto& caseInfo) { return caseInfo.param.name; });

// The table compares text alone. Here the getters are asked, so a value can be traced to its
// field: minWidth must be 40.5 and not the 300.0 of maxWidth.
TEST(StyleJsonTest, ReadValuesLandInTheirOwnFields) {
    const NodeStyle s = NodeStyle::fromJsonText(QString::fromLatin1(samples::fullNodeStyleJson));
    EXPECT_EQ(s.shape(), NodeShape::roundRect);
    EXPECT_EQ(s.backgroundColor(), "#80FFFFFF");
    EXPECT_EQ(s.borderWidth(), 2.0);
    EXPECT_FALSE(s.borderColorLikeEdge());
    EXPECT_TRUE(s.strikethrough());
    EXPECT_EQ(s.minWidth(), 40.5);
    EXPECT_EQ(s.verticalMargin(), 4.25);
    const ArrowLinkStyle a = ArrowLinkStyle::fromJsonText(QString::fromLatin1(samples::fullArrowLinkStyleJson));
    EXPECT_EQ(a.transparency(), 127);
    EXPECT_EQ(a.startArrow(), ArrowType::circle);
    EXPECT_EQ(a.endArrow(), ArrowType::square);
    EXPECT_EQ(a.labelFontFamily(), "Serif");
}

TEST(StyleJsonTest, MissingNullAndUnknownKeysGiveTheDefaults) {
    // The second text mixes null under known keys with a key that neither type knows; both must
    // read like an empty object. A nested value under the unknown key is skipped as well.
    for (const char* text : {"{}", R"({"shape":null,"color":null,"bold":null,"fontSize":null,"extra":[1,{}]})"}) {
        EXPECT_EQ(NodeStyle::fromJsonText(QString::fromLatin1(text)).toJsonText(), defaultNodeStyleJson) << text;
        // Neither text has a transparency, so this expects the default 255 and not a zero.
        EXPECT_EQ(ArrowLinkStyle::fromJsonText(QString::fromLatin1(text)).transparency(), 255) << text;
    }
}

// Integers are accepted for real fields but come out as reals, so text holding 12 is written back
// as 12.0. The negative width shows that reading does not check the range.
TEST(StyleJsonTest, AnIntegerIsTakenAsTheEqualReal) {
    const NodeStyle s = NodeStyle::fromJsonText(R"({"fontSize":12,"borderWidth":-3})");
    EXPECT_EQ(s.fontSize(), 12.0);
    EXPECT_EQ(s.toJson()["fontSize"].dump(), "12.0");
    EXPECT_EQ(s.toJson()["borderWidth"].dump(), "-3.0");
}

// Colours are not parsed or tidied: a doubled # and plain words are both kept, and writing gives
// them back unchanged.
TEST(StyleJsonTest, ColourTextsAreKeptExactlyAsTheyCame) {
    const NodeStyle s = NodeStyle::fromJsonText(R"({"color":"##ff0000","borderColor":"not a colour"})");
    EXPECT_EQ(s.color(), "##ff0000");
    EXPECT_EQ(s.borderColor(), "not a colour");
    EXPECT_EQ(s.toJson()["borderColor"], "not a colour");
}

TEST(StyleJsonTest, DefaultValuesShareOneObject) {
    EXPECT_TRUE(NodeStyle().isSameObject(NodeStyle()));
    EXPECT_TRUE(ArrowLinkStyle().isSameObject(ArrowLinkStyle()));
    // Reading builds a new object even when the result equals the default, so isSameObject is no
    // test for equal contents.
    EXPECT_FALSE(NodeStyle::fromJsonText("{}").isSameObject(NodeStyle()));
}

// JSON has no form for NaN or infinity, and the JSON library would write them as null, which reads
// back as an unset field. Writing throws instead, so the value is not lost unnoticed.
TEST(StyleJsonTest, NonFiniteRealsAreRefusedWhenWriting) {
    const NodeStyle s({.fontSize = std::nan("")});
    try {
        s.toJsonText();
        // Reached just when the line above did not throw; without it the test would pass with no
        // error at all.
        FAIL() << "wrote a NaN";
    } catch (const ModelJsonError& e) {
        EXPECT_EQ(e.kind(), ModelJsonError::Kind::unwritable);
        EXPECT_EQ(e.path(), "fontSize");
    }
    // toJson already throws, so a caller that takes the JSON value without turning it into text is
    // covered too.
    EXPECT_THROW(EdgeStyle({.width = INFINITY}).toJson(), ModelJsonError);
}

TEST(StyleJsonTest, CopyWithReplacesOnlyTheGivenFields) {
    const NodeStyle full = samples::fullNodeStyle();
    // Fields not named here must keep their old values. That holds for flags too: bold is not
    // named and stays true, so an unset flag is told apart from false.
    const NodeStyle changed = full.copyWith({.shape = NodeShape::oval, .fontSize = 20.0, .italic = true});
    EXPECT_EQ(changed.shape(), NodeShape::oval);
    EXPECT_EQ(changed.fontSize(), 20.0);
    EXPECT_TRUE(changed.italic());
    EXPECT_EQ(changed.borderDash(), DashPattern::dashed);
    EXPECT_EQ(changed.borderWidth(), 2.0);
    EXPECT_TRUE(changed.bold());
    EXPECT_EQ(changed.color(), "#112233");
    EXPECT_EQ(full.shape(), NodeShape::roundRect) << "the original changed";
    // A copy with nothing named must still write the full sample text, which covers the fields not
    // checked one by one above.
    EXPECT_EQ(full.copyWith({}).toJsonText(), QString::fromLatin1(samples::fullNodeStyleJson));
}

// Wrong JSON kinds, and texts that are no JSON object, fail the whole read with a typed error.
struct ReadErrorCase {
    std::string name;
    std::function<void(const QString&)> read;
    QString json;
    // Tells text that is no JSON of the needed shape from a wrong kind, a missing key or a value
    // out of range inside it.
    ModelJsonError::Kind kind;
    // Names the place of the fault, with list positions counted from 0: in a list whose second
    // attribute is bad it is attributes[1].value.
    QString path;
};

// Throws the result away, since these rows are about the error alone.
template <typename T>
std::function<void(const QString&)> readAs() {
    return [](const QString& text) { (void)T::fromJsonText(text); };
}

class StyleReadErrorTest : public ::testing::TestWithParam<ReadErrorCase> {};

// Catches just ModelJsonError, so another exception type, such as one from the JSON library, fails
// the test.
TEST_P(StyleReadErrorTest, FailsWithATypedError) {
    const auto& c = GetParam();
    try {
        c.read(c.json);
        // Shows the text that was wrongly accepted. FAIL records the failure and returns from the
        // test, so it does not end up in the catch below.
        FAIL() << "read " << c.json.toStdString();
    } catch (const ModelJsonError& e) {
        EXPECT_EQ(e.kind(), c.kind) << e.what();
        EXPECT_EQ(e.path(), c.path) << e.what();
        EXPECT_TRUE(e.message().startsWith(u"Cannot read ")) << e.what();
    }
}

using Kind = ModelJsonError::Kind;

// Near misses get different kinds: transparency 127.5 is a wrongKind because it has a fraction,
// while 99999999999 is a whole number but above 2147483647, the 32-bit limit, and so a badValue.
// The text [] is valid JSON yet malformedText, as a style needs an object. A null inside a text
// list is refused, although null under a style key means unset.
INSTANTIATE_TEST_SUITE_P(
    Texts, StyleReadErrorTest,
    ::testing::Values(
        ReadErrorCase{"BoldAsString", readAs<NodeStyle>(), R"({"bold":"true"})", Kind::wrongKind, "bold"},
        ReadErrorCase{"FlagAsNumber", readAs<NodeStyle>(), R"({"underline":1})", Kind::wrongKind, "underline"},
        ReadErrorCase{"FontSizeAsString", readAs<NodeStyle>(), R"({"fontSize":"12"})", Kind::wrongKind, "fontSize"},
        ReadErrorCase{"ColourAsNumber", readAs<NodeStyle>(), R"({"color":16711680})", Kind::wrongKind, "color"},
        ReadErrorCase{"FontFamilyAsArray", readAs<NodeStyle>(), R"({"fontFamily":["a"]})", Kind::wrongKind,
                      "fontFamily"},
        ReadErrorCase{"EdgeWidthAsBoolean", readAs<EdgeStyle>(), R"({"width":true})", Kind::wrongKind, "width"},
        ReadErrorCase{"CloudColourAsObject", readAs<CloudStyle>(), R"({"color":{}})", Kind::wrongKind, "color"},
        ReadErrorCase{"TransparencyWithFraction", readAs<ArrowLinkStyle>(), R"({"transparency":127.5})",
                      Kind::wrongKind, "transparency"},
        ReadErrorCase{"TransparencyAsString", readAs<ArrowLinkStyle>(), R"({"transparency":"255"})", Kind::wrongKind,
                      "transparency"},
        ReadErrorCase{"TransparencyTooLarge", readAs<ArrowLinkStyle>(), R"({"transparency":99999999999})",
                      Kind::badValue, "transparency"},
        ReadErrorCase{"LabelFontSizeAsString", readAs<ArrowLinkStyle>(), R"({"labelFontSize":"9"})", Kind::wrongKind,
                      "labelFontSize"},
        ReadErrorCase{"NotJson", readAs<NodeStyle>(), "{shape:", Kind::malformedText, ""},
        ReadErrorCase{"EmptyText", readAs<EdgeStyle>(), "", Kind::malformedText, ""},
        ReadErrorCase{"ArrayInsteadOfObject", readAs<NodeStyle>(), "[]", Kind::malformedText, ""},
        ReadErrorCase{"AttributeWithoutValue",
                      [](const QString& text) { (void)NodeAttribute::listFromJsonText(text); }, R"([{"key":"a"}])",
                      Kind::missingKey, "attributes[0].value"},
        ReadErrorCase{"AttributeValueAsNumber",
                      [](const QString& text) { (void)NodeAttribute::listFromJsonText(text); },
                      R"([{"key":"a","value":"1"},{"key":"b","value":2}])", Kind::wrongKind, "attributes[1].value"},
        ReadErrorCase{"AttributeAsText", [](const QString& text) { (void)NodeAttribute::listFromJsonText(text); },
                      R"(["a"])", Kind::wrongKind, "attributes[0]"},
        ReadErrorCase{"AttributeListAsObject", [](const QString& text) { (void)NodeAttribute::listFromJsonText(text); },
                      R"({"key":"a","value":"1"})", Kind::malformedText, ""},
        ReadErrorCase{"TextListWithNumber", [](const QString& text) { (void)textListFromJsonText(text); }, R"(["a",1])",
                      Kind::wrongKind, "texts[1]"},
        ReadErrorCase{"TextListWithNull", [](const QString& text) { (void)textListFromJsonText(text); }, R"([null])",
                      Kind::wrongKind, "texts[0]"}),
    [](const auto& caseInfo) { return caseInfo.param.name; });

TEST(StyleJsonTest, ErrorTextNamesTypePathAndProblem) {
    try {
        (void)NodeStyle::fromJsonText(R"({"bold":"yes"})");
        FAIL();
    } catch (const ModelJsonError& e) {
        // Pins the whole message: the type being read, the path, then the expected and the found
        // kind. Changing the wording of any part means changing this line.
        EXPECT_STREQ(e.what(), "Cannot read NodeStyle: bold: expected a JSON boolean, found a JSON string");
    }
}

TEST(StyleJsonTest, DeeplyNestedInputIsReadWithoutCrashing) {
    // Deep enough that a parser calling itself once for each bracket would be likely to run out of
    // stack, which ends the whole test program instead of failing one test.
    const int depth = 200000;
    const QString unknownKey = QStringLiteral(R"({"x":)") + QString(depth, u'[') + QString(depth, u']') + u'}';
    // The brackets are balanced and stand under an unknown key, so the text is valid and the deep
    // value is ignored.
    EXPECT_EQ(NodeStyle::fromJsonText(unknownKey).toJsonText(), defaultNodeStyleJson);
    const QString knownKey = QStringLiteral(R"({"bold":)") + QString(depth, u'[') + QString(depth, u']') + u'}';
    // The same nesting under a known key fails, because an array stands where a boolean is needed.
    EXPECT_THROW((void)NodeStyle::fromJsonText(knownKey), ModelJsonError);
    // These brackets are left open, so the text is not valid JSON and the fault is found at the
    // very end of the deep input.
    EXPECT_THROW((void)NodeStyle::fromJsonText(QString(depth, u'[')), ModelJsonError);
}

// fromJson gets a value that is already parsed, so it has to check for an object itself and cannot
// leave that to the text reader.
TEST(StyleJsonTest, ReadingANonObjectJsonValueFails) {
    EXPECT_THROW((void)NodeStyle::fromJson(nlohmann::ordered_json::array()), ModelJsonError);
    EXPECT_THROW((void)NodeAttribute::fromJson(nlohmann::ordered_json("text")), ModelJsonError);
}

}  // namespace
}  // namespace idealoom
