/*
 * Checks the conversion between the text typed in the tags and attributes dialogs and the lists
 * stored on a node. Tables of inputs cover the parsers, and two further tests format a list,
 * compare the text and parse it again. Tags and attributes treat repeats differently: a repeated
 * tag is dropped, a repeated attribute key is kept.
 */
#include "features/map_view/actions/node_text_formats.h"

#include <gtest/gtest.h>
#include <string>
#include <utility>
#include <vector>

namespace idealoom {
namespace {

// Plain standard strings compare directly with the expected vectors and print readably when a case
// fails.
std::vector<std::string> asStrings(const ModelList<QString>& list) {
    std::vector<std::string> out;
    for (const QString& item : list)
        out.push_back(item.toStdString());
    return out;
}

using Pairs = std::vector<std::pair<std::string, std::string>>;

Pairs asPairs(const ModelList<NodeAttribute>& list) {
    Pairs out;
    for (const NodeAttribute& a : list)
        out.emplace_back(a.key().toStdString(), a.value().toStdString());
    return out;
}

struct TagCase {
    const char* name;
    const char* text;
    std::vector<std::string> tags;
};

class TagTextTest : public ::testing::TestWithParam<TagCase> {};

TEST_P(TagTextTest, ReadsBack) {
    EXPECT_EQ(asStrings(parseTagText(QString::fromUtf8(GetParam().text))), GetParam().tags);
}

// Both commas and line breaks separate tags, and the first occurrence fixes the order: "a,b\n\nb,
// c ,a" splits into a, b, an empty piece, b, c and a, which leaves a, b, c. Pieces are trimmed at
// the ends only, and repeats are matched by case, so Tag and tag both stay.
INSTANTIATE_TEST_SUITE_P(
    Texts, TagTextTest,
    ::testing::Values(TagCase{"CommasBlankLinesAndRepeats", "a,b\n\nb, c ,a", {"a", "b", "c"}},
                      TagCase{"RunsOfSeparatorsMakeNoEmptyTags", ",,\n,\r\n x ,,\n\n", {"x"}},
                      TagCase{"CaseCountsForRepeats", "Tag, tag, TAG, tag", {"Tag", "tag", "TAG"}},
                      TagCase{"InnerSpacesStay", "  two words ,three  word tag", {"two words", "three  word tag"}},
                      TagCase{"Empty", "", {}},
                      TagCase{"OnlySeparatorsAndSpaces", " , \n ,", {}}),
    [](const auto& caseInfo) { return std::string(caseInfo.param.name); });

TEST(TagText, JoinsWithCommaAndSpaceAndReadsItselfBack) {
    const ModelList<QString> tags{QStringLiteral("a"), QStringLiteral("b c"), QStringLiteral("d")};
    EXPECT_EQ(formatTagText(tags), QStringLiteral("a, b c, d"));
    // The tag "b c" makes this worthwhile: its inner space must not be taken for a separator on
    // the way back.
    EXPECT_EQ(asStrings(parseTagText(formatTagText(tags))), asStrings(tags));
    EXPECT_EQ(formatTagText({}), QString());
}

struct AttributeCase {
    const char* name;
    const char* text;
    Pairs attributes;
};

class AttributeTextTest : public ::testing::TestWithParam<AttributeCase> {};

TEST_P(AttributeTextTest, ReadsBack) {
    EXPECT_EQ(asPairs(parseAttributeText(QString::fromUtf8(GetParam().text))), GetParam().attributes);
}

// Each line is split at its first colon and both halves are trimmed. In the first case "size   :"
// gives the key size with an empty value, ":x" has no key and is dropped, and both colour lines
// remain in order. The later colons of the url line stay in its value.
INSTANTIATE_TEST_SUITE_P(
    Texts, AttributeTextTest,
    ::testing::Values(
        AttributeCase{"KeysValuesBareKeysAndRepeats",
                      "colour: red\nsize   :\n:x\nplain\ncolour: blue",
                      {{"colour", "red"}, {"size", ""}, {"plain", ""}, {"colour", "blue"}}},
        AttributeCase{"OnlyTheFirstColonSplits", "url: https://a.b:80/x", {{"url", "https://a.b:80/x"}}},
        AttributeCase{"BlankLinesAndSpacesSkipped", "\n   \n  k  :  v  \n\n", {{"k", "v"}}},
        AttributeCase{"WindowsLineEnds", "a: 1\r\nb\r\n", {{"a", "1"}, {"b", ""}}},
        AttributeCase{"ColonOnly", ":", {}}),
    [](const auto& caseInfo) { return std::string(caseInfo.param.name); });

// The round trip is not exact for blank values: three spaces are written as the bare key flag,
// which reads back with an empty value.
TEST(AttributeText, BlankValuesShowTheKeyAloneAndReadBackEmpty) {
    const ModelList<NodeAttribute> attributes{NodeAttribute(QStringLiteral("priority"), QStringLiteral("high")),
                                              NodeAttribute(QStringLiteral("flag"), QStringLiteral("   ")),
                                              NodeAttribute(QStringLiteral("owner"), QStringLiteral("team"))};
    EXPECT_EQ(formatAttributeText(attributes), QStringLiteral("priority: high\nflag\nowner: team"));
    EXPECT_EQ(asPairs(parseAttributeText(formatAttributeText(attributes))),
              (Pairs{{"priority", "high"}, {"flag", ""}, {"owner", "team"}}));
}

}  // namespace
}  // namespace idealoom
