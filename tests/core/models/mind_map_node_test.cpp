/*
 * Checks that a mind map node can be written to JSON, read back and copied with changes. Fixed
 * sample texts pin the written form, and round trips show that reading accepts it. Broken inputs
 * must raise ModelJsonError with a kind and a path to the bad value, and values that could not be
 * read back must be refused on writing. The copyWith tests separate three cases: a value given, a
 * value left out, and a flag that makes a field absent.
 */
#include <gtest/gtest.h>

#include <nlohmann/json.hpp>

#include <functional>

#include "core/models/model_json_error.h"
#include "model_samples_fixture.h"

namespace idealoom {
namespace {

using Json = nlohmann::ordered_json;
using samples::fullNode;
using samples::minimalNode;

// ordered_json keeps insertion order, so comparing this list checks the order of the keys as well
// as their names.
std::vector<std::string> keysOf(const Json& json) {
    std::vector<std::string> keys;
    for (const auto& [key, value] : json.items())
        keys.push_back(key);
    return keys;
}

TEST(MindMapNodeJsonTest, NodeWithEveryFieldGivesExactlyThisText) {
    // Comparing the whole text also fixes key order and number format. Both sides become
    // std::string so that a failure prints readable text.
    EXPECT_EQ(fullNode().toJsonText().toStdString(), samples::fullNodeJson().toStdString());
}

TEST(MindMapNodeJsonTest, MinimalNodeHasTheFourteenKeysAndNoNull) {
    const Json json = minimalNode().toJson();
    // Absent optional fields such as parentId are left out rather than written as null, while
    // empty lists still get their key.
    EXPECT_EQ(keysOf(json), (std::vector<std::string>{"id", "mapId", "sheetId", "text", "collapsed", "positionSide",
                                                      "nodeType", "createdAt", "modifiedAt", "style", "icons", "tags",
                                                      "attributes", "summaryOf"}));
    for (const auto& [key, value] : json.items())
        EXPECT_FALSE(value.is_null()) << key;
    EXPECT_EQ(minimalNode().toJsonText().toStdString(), samples::minimalNodeJson().toStdString());
}

// The node comes from a function so that it is built when the test runs, not when the table is set
// up.
struct NodeRoundTripCase {
    std::string name;
    std::function<MindMapNode()> make;
};

class MindMapNodeRoundTripTest : public ::testing::TestWithParam<NodeRoundTripCase> {};

TEST_P(MindMapNodeRoundTripTest, ReadsBackWhatItWrote) {
    const MindMapNode original = GetParam().make();
    const MindMapNode back = MindMapNode::fromJsonText(original.toJsonText());
    // Reading builds a separate object, so the checks below compare contents and not one object
    // with itself.
    EXPECT_FALSE(back.isSameObject(original));
    EXPECT_EQ(back.toJsonText().toStdString(), original.toJsonText().toStdString());
    EXPECT_EQ(back.createdAt(), original.createdAt());
    EXPECT_EQ(back.modifiedAt(), original.modifiedAt());
    EXPECT_EQ(back.positionX(), original.positionX());
    EXPECT_EQ(back.attributes().size(), original.attributes().size());
}

INSTANTIATE_TEST_SUITE_P(Nodes, MindMapNodeRoundTripTest,
                         ::testing::Values(NodeRoundTripCase{"Full", fullNode},
                                           NodeRoundTripCase{"Minimal", [] { return minimalNode(); }},
                                           NodeRoundTripCase{"UnicodeAndEscapes",
                                                             [] {
                                                                 // The text mixes characters that JSON must escape
                                                                 // with non-ASCII ones; the last takes four bytes in
                                                                 // UTF-8 and two units in a QString.
                                                                 return minimalNode().copyWith(
                                                                     {.text = QString::fromUtf8(
                                                                          "\"quoted\"\n\t\\ \xE2\x9C\x93 \xF0\x9F\x98\x80")});
                                                             }},
                                           NodeRoundTripCase{"NowWithMicroseconds",
                                                             [] {
                                                                 // copyWith leaves both dates as they are, so this
                                                                 // case edits a set of fields and builds a new node
                                                                 // from it.
                                                                 auto f = minimalNode().fields();
                                                                 f.createdAt = LocalDateTime::now();
                                                                 // A gap of one microsecond would be lost if either
                                                                 // date were cut to milliseconds.
                                                                 f.modifiedAt = f.createdAt.addMicroseconds(1);
                                                                 return MindMapNode(f);
                                                             }}),
                         [](const auto& caseInfo) { return caseInfo.param.name; });

TEST(MindMapNodeJsonTest, ReadValuesLandInTheirOwnFields) {
    // Reads fixed text rather than freshly written text: if writer and reader swapped the same two
    // fields, a round trip would still pass, but these checks would not.
    const MindMapNode n = MindMapNode::fromJsonText(samples::fullNodeJson());
    EXPECT_EQ(n.parentId(), "p1");
    EXPECT_EQ(n.noteHtml(), "<p>note</p>");
    EXPECT_EQ(n.detailHtml(), "<p>detail</p>");
    EXPECT_EQ(n.imageRef(), "img.png");
    EXPECT_EQ(n.positionX(), 14.0);
    EXPECT_EQ(n.positionY(), -2.5);
    EXPECT_TRUE(n.collapsed());
    EXPECT_EQ(n.positionSide(), PositionSide::topOrLeft);
    EXPECT_EQ(n.nodeType(), NodeType::summary);
    // The two dates differ by less than a millisecond, so this also shows that reading keeps
    // microseconds.
    EXPECT_EQ(n.modifiedAt().toMicrosecondsSinceEpoch() - n.createdAt().toMicrosecondsSinceEpoch(), 456);
    EXPECT_EQ(n.style().shape(), NodeShape::roundRect);
    // Stops the test before the next line dereferences an absent edge style.
    ASSERT_TRUE(n.edgeStyle());
    EXPECT_EQ(n.edgeStyle()->dash(), DashPattern::dotted);
    EXPECT_EQ(n.icons().items(), (std::vector<QString>{"star", "flag"}));
    EXPECT_EQ(n.attributes()[1].value(), "w");
    ASSERT_TRUE(n.cloud());
    EXPECT_EQ(n.cloud()->shape(), CloudShape::star);
    EXPECT_EQ(n.localisedStyleRef(), "Heading");
    EXPECT_EQ(n.summaryOf().items(), (std::vector<QString>{"n2", "n3"}));
}

TEST(MindMapNodeJsonTest, NullsAndMissingOptionalKeysGiveDefaults) {
    // Starts from the minimal node, so every key removed or set to null below has a default that
    // the final comparison with the minimal text can confirm.
    Json json = minimalNode().toJson();
    json.erase("style");
    json.erase("icons");
    json["attributes"] = nullptr;
    json["collapsed"] = nullptr;
    json["parentId"] = nullptr;
    json["cloud"] = nullptr;
    // An unknown key must neither fail the read nor be carried along; the text written at the end
    // no longer has it.
    json["somethingNew"] = 3;
    const MindMapNode n = MindMapNode::fromJson(json);
    EXPECT_FALSE(n.parentId());
    EXPECT_FALSE(n.cloud());
    EXPECT_FALSE(n.collapsed());
    EXPECT_TRUE(n.icons().empty());
    EXPECT_TRUE(n.attributes().empty());
    EXPECT_EQ(n.toJsonText().toStdString(), samples::minimalNodeJson().toStdString());
}

// One damaged input: the key to change in the full node's JSON, and the kind and path the error
// must report.
struct NodeReadErrorCase {
    std::string name;
    std::string key;
    std::optional<Json> value;  // none: the key is removed
    ModelJsonError::Kind kind;
    QString path;
};

class MindMapNodeReadErrorTest : public ::testing::TestWithParam<NodeReadErrorCase> {};

TEST_P(MindMapNodeReadErrorTest, FailsWithATypedErrorNamingThePath) {
    const auto& c = GetParam();
    Json json = fullNode().toJson();
    // Erasing first covers the missing-key cases. When a value is put back, ordered_json appends
    // it at the end, so the reader must not depend on key order.
    json.erase(c.key);
    if (c.value)
        json[c.key] = *c.value;
    // Goes through text, so parsing is covered too. An exception of another type is not caught
    // here, and gtest then reports it as a failure.
    try {
        (void)MindMapNode::fromJsonText(QString::fromStdString(json.dump()));
        FAIL() << "read it";
    } catch (const ModelJsonError& e) {
        EXPECT_EQ(e.kind(), c.kind) << e.what();
        EXPECT_EQ(e.path(), c.path) << e.what();
        // The type named is the outer one even when the fault lies in the style or an attribute;
        // only the path tells where inside it is.
        EXPECT_EQ(e.typeName(), "MindMapNode");
    }
}

using Kind = ModelJsonError::Kind;

// Null in a required field counts as missingKey, a value of another JSON type as wrongKind, and a
// string that is no date as badValue. Nothing is converted: "14.0" is not a number and 1 is not a
// boolean. Paths join members with dots and count elements from zero, so the 2 in ["a", 2] is
// tags[1]. Arrays are built with Json::array because nlohmann turns a brace list of string-keyed
// pairs into an object.
INSTANTIATE_TEST_SUITE_P(
    Values, MindMapNodeReadErrorTest,
    ::testing::Values(
        NodeReadErrorCase{"IdMissing", "id", std::nullopt, Kind::missingKey, "id"},
        NodeReadErrorCase{"TextNull", "text", Json(nullptr), Kind::missingKey, "text"},
        NodeReadErrorCase{"CreatedAtMissing", "createdAt", std::nullopt, Kind::missingKey, "createdAt"},
        NodeReadErrorCase{"IdAsNumber", "id", Json(7), Kind::wrongKind, "id"},
        NodeReadErrorCase{"ParentIdAsBoolean", "parentId", Json(false), Kind::wrongKind, "parentId"},
        NodeReadErrorCase{"PositionAsString", "positionX", Json("14.0"), Kind::wrongKind, "positionX"},
        NodeReadErrorCase{"CollapsedAsNumber", "collapsed", Json(1), Kind::wrongKind, "collapsed"},
        NodeReadErrorCase{"DateAsNumber", "modifiedAt", Json(1714572189), Kind::wrongKind, "modifiedAt"},
        NodeReadErrorCase{"DateNotADate", "createdAt", Json("yesterday"), Kind::badValue, "createdAt"},
        NodeReadErrorCase{"StyleAsText", "style", Json("{}"), Kind::wrongKind, "style"},
        NodeReadErrorCase{"StyleFlagAsText", "style", Json{{"bold", "yes"}}, Kind::wrongKind, "style.bold"},
        NodeReadErrorCase{"EdgeStyleWidthAsText", "edgeStyle", Json{{"width", "2"}}, Kind::wrongKind,
                          "edgeStyle.width"},
        NodeReadErrorCase{"CloudAsArray", "cloud", Json::array(), Kind::wrongKind, "cloud"},
        NodeReadErrorCase{"IconsAsText", "icons", Json("star"), Kind::wrongKind, "icons"},
        NodeReadErrorCase{"TagWithNumber", "tags", Json::array({"a", 2}), Kind::wrongKind, "tags[1]"},
        NodeReadErrorCase{"AttributeKeyMissing", "attributes", Json::array({Json{{"key", "k"}, {"value", "v"}},
                                                                           Json{{"value", "v"}}}),
                          Kind::missingKey, "attributes[1].key"},
        NodeReadErrorCase{"SummaryOfAsObject", "summaryOf", Json::object(), Kind::wrongKind, "summaryOf"}),
    [](const auto& caseInfo) { return caseInfo.param.name; });

TEST(MindMapNodeJsonTest, ErrorTextCarriesTheNestedPath) {
    Json json = minimalNode().toJson();
    // Changes one member inside the existing style object and leaves its other members valid, so
    // only fontSize can cause the error.
    json["style"]["fontSize"] = "big";
    try {
        (void)MindMapNode::fromJson(json);
        FAIL();
    } catch (const ModelJsonError& e) {
        // The full wording is fixed here: type, path, then expected and found JSON types. A change
        // to the message must change this line too.
        EXPECT_STREQ(e.what(), "Cannot read MindMapNode: style.fontSize: expected a JSON number, found a JSON string");
    }
}

TEST(MindMapNodeJsonTest, NonFinitePositionIsRefusedWhenWriting) {
    // JSON has no infinity or NaN, and nlohmann writes them as null. Reading would then take the
    // position as absent, so writing has to throw instead of losing the value silently.
    const MindMapNode n = minimalNode().copyWith({.positionX = std::numeric_limits<double>::infinity(), .positionY = 0.0});
    EXPECT_THROW((void)n.toJsonText(), ModelJsonError);
    // Puts the bad number one level down, to show that the writing error also carries a nested
    // path.
    const MindMapNode badStyle = minimalNode().copyWith({.style = NodeStyle({.iconSize = std::nan("")})});
    try {
        (void)badStyle.toJsonText();
        FAIL() << "wrote a NaN";
    } catch (const ModelJsonError& e) {
        EXPECT_EQ(e.kind(), ModelJsonError::Kind::unwritable);
        // Only the start is compared, which leaves the wording of the reason after the path free.
        EXPECT_TRUE(e.message().startsWith(u"Cannot write MindMapNode: style.iconSize: ")) << e.what();
    }
}

TEST(MindMapNodeJsonTest, DatesWithoutAFourDigitYearAreRefusedWhenWriting) {
    auto f = minimalNode().fields();
    // 400000000000 seconds are about 12675 years, which puts the date in the 147th century, in a
    // year with five digits.
    f.modifiedAt = LocalDateTime::fromSecsSinceEpoch(400000000000LL);
    try {
        (void)MindMapNode(f).toJson();
        FAIL() << "wrote a date that does not read back";
    } catch (const ModelJsonError& e) {
        EXPECT_EQ(e.kind(), ModelJsonError::Kind::unwritable);
        // createdAt is handled without complaint, so the path has to name the one field that was
        // changed.
        EXPECT_EQ(e.path(), "modifiedAt");
    }
}

TEST(MindMapNodeCopyWithTest, GivenValuesReplaceAndEverythingElseIsKept) {
    const MindMapNode original = fullNode();
    // The style and the icon list are kept in variables so that the identity checks below can
    // compare the copy with the very objects passed in.
    const NodeStyle style = NodeStyle().copyWith({.bold = true});
    const ModelList<QString> icons{"idea"};
    // Designated initialisers must follow the order in which the members are declared, so a field
    // added here has to go in its declared place.
    const MindMapNode copy = original.copyWith({
        .mapId = "m2",
        .parentId = "p2",
        .text = "Changed",
        .noteHtml = "<p>n</p>",
        .detailHtml = "<p>d</p>",
        .link = "https://example.com",
        .positionX = 1.0,
        .positionY = 2.0,
        .positionSide = PositionSide::bottomOrRight,
        .nodeType = NodeType::floating,
        .style = style,
        .icons = icons,
        .tags = ModelList<QString>{"t"},
        .summaryOf = ModelList<QString>{},
    });
    EXPECT_EQ(copy.mapId(), "m2");
    EXPECT_EQ(copy.parentId(), "p2");
    EXPECT_EQ(copy.text(), "Changed");
    EXPECT_EQ(copy.noteHtml(), "<p>n</p>");
    EXPECT_EQ(copy.detailHtml(), "<p>d</p>");
    EXPECT_EQ(copy.link(), "https://example.com");
    EXPECT_EQ(copy.positionX(), 1.0);
    EXPECT_EQ(copy.positionY(), 2.0);
    EXPECT_EQ(copy.nodeType(), NodeType::floating);
    EXPECT_TRUE(copy.style().isSameObject(style));
    EXPECT_TRUE(copy.icons().isSameList(icons)) << "lists are handed over, not copied";
    // An empty list counts as a given value: it replaces n2 and n3, whereas leaving summaryOf out
    // would have kept them.
    EXPECT_TRUE(copy.summaryOf().empty());
    // Never changed by copyWith, even with every value given.
    EXPECT_EQ(copy.id(), original.id());
    EXPECT_EQ(copy.sheetId(), original.sheetId());
    EXPECT_EQ(copy.imageRef(), original.imageRef());
    EXPECT_TRUE(copy.collapsed());
    EXPECT_EQ(copy.createdAt(), original.createdAt());
    EXPECT_EQ(copy.modifiedAt(), original.modifiedAt());
    // Parts that were not changed are shared with the original rather than rebuilt, so identity
    // holds here and not just equal content.
    EXPECT_TRUE(copy.edgeStyle()->isSameObject(*original.edgeStyle()));
    EXPECT_TRUE(copy.attributes().isSameList(original.attributes()));
    EXPECT_TRUE(copy.cloud()->isSameObject(*original.cloud()));
    EXPECT_EQ(copy.localisedStyleRef(), original.localisedStyleRef());
    // The original is untouched.
    EXPECT_EQ(original.toJsonText().toStdString(), samples::fullNodeJson().toStdString());
}

TEST(MindMapNodeCopyWithTest, NothingGivenKeepsEveryFieldAndSharesTheLists) {
    const MindMapNode original = fullNode();
    const MindMapNode copy = original.copyWith({});
    // Even an empty set of changes gives a new node object; only the parts inside it are shared.
    EXPECT_FALSE(copy.isSameObject(original));
    EXPECT_EQ(copy.toJsonText(), original.toJsonText());
    EXPECT_TRUE(copy.tags().isSameList(original.tags()));
    EXPECT_TRUE(copy.style().isSameObject(original.style()));
}

// A set of changes and which optional fields must still be present afterwards. One flag covers
// both coordinates, as they are cleared together.
struct ClearCase {
    std::string name;
    MindMapNode::Changes changes;
    bool noteKept;
    bool detailKept;
    bool linkKept;
    bool positionKept;
};

class MindMapNodeClearTest : public ::testing::TestWithParam<ClearCase> {};

TEST_P(MindMapNodeClearTest, OnlyFlagsMakeFieldsAbsentAndWinOverValues) {
    const auto& c = GetParam();
    // The full node has a note, detail, link and position, so a field that is absent in the copy
    // was removed by the changes.
    const MindMapNode copy = fullNode().copyWith(c.changes);
    EXPECT_EQ(copy.noteHtml().has_value(), c.noteKept);
    EXPECT_EQ(copy.detailHtml().has_value(), c.detailKept);
    EXPECT_EQ(copy.link().has_value(), c.linkKept);
    EXPECT_EQ(copy.positionX().has_value(), c.positionKept);
    EXPECT_EQ(copy.positionY().has_value(), c.positionKept);
}

// An empty optional means "not given", so it cannot remove a note; that is why separate clear
// flags exist. A flag beats a value in the same set: with positionX = 5.0 and clearPosition, both
// coordinates end up absent. Each single-flag case also expects the other fields to stay.
INSTANTIATE_TEST_SUITE_P(
    Flags, MindMapNodeClearTest,
    ::testing::Values(
        ClearCase{"NoValueKeepsNote", {.noteHtml = std::nullopt}, true, true, true, true},
        ClearCase{"ClearNote", {.clearNote = true}, false, true, true, true},
        ClearCase{"ClearNoteWinsOverValue", {.noteHtml = "<p>x</p>", .clearNote = true}, false, true, true, true},
        ClearCase{"ClearDetail", {.detailHtml = "<p>x</p>", .clearDetail = true}, true, false, true, true},
        ClearCase{"ClearLink", {.link = "x", .clearLink = true}, true, true, false, true},
        ClearCase{"ClearPositionWinsOverX", {.positionX = 5.0, .clearPosition = true}, true, true, true, false},
        ClearCase{"ClearAll", {.clearNote = true, .clearDetail = true, .clearLink = true, .clearPosition = true},
                  false, false, false, false}),
    [](const auto& caseInfo) { return caseInfo.param.name; });

}  // namespace
}  // namespace idealoom
