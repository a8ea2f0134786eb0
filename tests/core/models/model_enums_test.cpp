/*
 * Pins the stored name of each listed enum value and what happens when a stored name cannot be
 * used. One table walks through each enum by number and checks the lookup in both directions. A
 * second table feeds single JSON fields with missing, malformed and valid names through the model
 * readers, and expects the field's fallback or the name itself. The last test checks the fallback
 * constants directly, without JSON.
 */
#include <gtest/gtest.h>

#include <nlohmann/json.hpp>

#include <functional>

#include "core/models/model_enums.h"
#include "model_samples_fixture.h"

namespace idealoom {
namespace {

using Json = nlohmann::ordered_json;

// Checks names against the numeric values of E, so it needs an enum that counts up from 0 without
// gaps. For DashPattern, index 2 must give "dotted" and "dotted" must give value 2 back.
// Reordering the enum or its name table on its own therefore fails.
template <typename E>
void expectNamesInOrder(const std::vector<QString>& names) {
    for (std::size_t i = 0; i < names.size(); ++i) {
        const E value = static_cast<E>(i);
        EXPECT_EQ(enumName(value), names[i]);
        EXPECT_EQ(enumFromName<E>(names[i]), value);
        // Without a fallback argument the lookup answers an unknown name with an empty result, and
        // a name in capitals counts as unknown.
        EXPECT_FALSE(enumFromName<E>(names[i].toUpper())) << "lookup ignores case for " << names[i].toStdString();
    }
    // The loop sees just the names passed in; this line catches a value added to the enum's table
    // but not to the list here.
    EXPECT_EQ(EnumNames<E>::names.size(), names.size());
}

struct EnumNamesCase {
    std::string name;
    // Takes no arguments, because each row names its own enum type inside the function, which a
    // table of one row type could not hold otherwise.
    std::function<void()> check;
};

class EnumNamesTest : public ::testing::TestWithParam<EnumNamesCase> {};

TEST_P(EnumNamesTest, StoredNamesInDeclarationOrder) {
    GetParam().check();
}

INSTANTIATE_TEST_SUITE_P(
    Enums, EnumNamesTest,
    ::testing::Values(
        EnumNamesCase{"NodeShape",
                      [] {
                          // Names may repeat between enums: "callout" is also a NodeType and
                          // "roundRect" also a CloudShape, so the enum type has to be given for a
                          // lookup.
                          expectNamesInOrder<NodeShape>({"fork", "oval", "bubble", "roundRect", "diamond",
                                                         "parallelogram", "hexagon", "callout"});
                      }},
        EnumNamesCase{"DashPattern", [] { expectNamesInOrder<DashPattern>({"solid", "dashed", "dotted", "closeDots"}); }},
        EnumNamesCase{"EdgeStyleType",
                      [] { expectNamesInOrder<EdgeStyleType>({"linear", "bezier", "sharp", "hidden"}); }},
        EnumNamesCase{"CloudShape", [] { expectNamesInOrder<CloudShape>({"arc", "roundRect", "rect", "star"}); }},
        EnumNamesCase{"ArrowLinkShape",
                      [] { expectNamesInOrder<ArrowLinkShape>({"cubicCurve", "straight", "linearPath"}); }},
        EnumNamesCase{"ArrowType",
                      [] { expectNamesInOrder<ArrowType>({"none", "defaultArrow", "circle", "square"}); }},
        EnumNamesCase{"TextAlign", [] { expectNamesInOrder<TextAlign>({"left", "center", "right"}); }},
        EnumNamesCase{"NodeType", [] { expectNamesInOrder<NodeType>({"normal", "callout", "summary", "floating"}); }},
        EnumNamesCase{"PositionSide", [] { expectNamesInOrder<PositionSide>({"topOrLeft", "bottomOrRight"}); }},
        EnumNamesCase{"SourceFormat", [] { expectNamesInOrder<SourceFormat>({"freeplane", "xmind", "native"}); }},
        EnumNamesCase{"MessageRole", [] { expectNamesInOrder<MessageRole>({"system", "user", "assistant"}); }}),
    [](const auto& caseInfo) { return caseInfo.param.name; });

TEST(EnumTextTest, IsEnumNameDotValueName) {
    // The type name goes in front, where enumName would give just "fork".
    EXPECT_EQ(enumText(NodeShape::fork), "NodeShape.fork");
    EXPECT_EQ(enumText(ArrowType::defaultArrow), "ArrowType.defaultArrow");
}

// Each field that holds an enum, read from JSON with a given value under its key (none: key left
// out), answering the name it got.
struct FallbackCase {
    std::string name;
    // An empty optional and a JSON null are different inputs: the first leaves the key out, the
    // second writes it with null.
    std::function<QString(const std::optional<Json>&)> read;
    QString fallback;
    QString otherName;  // a valid name that is not the fallback
};

// Makes a reader for one field of a style type. An object with just that key is enough, because
// style readers fill in the other fields with defaults. The key is kept as a bare pointer, so pass
// a string literal or text that outlives the table.
template <typename T, typename Get>
std::function<QString(const std::optional<Json>&)> styleField(const char* key, Get get) {
    return [key, get](const std::optional<Json>& value) {
        Json json = Json::object();
        if (value)
            json[key] = *value;
        return enumName(get(T::fromJson(json)));
    };
}

// Does the same for a node field, but starts from the JSON of a complete minimal node and changes
// one key, so the ids and times stay in place.
template <typename Get>
std::function<QString(const std::optional<Json>&)> nodeField(const char* key, Get get) {
    return [key, get](const std::optional<Json>& value) {
        Json json = samples::minimalNode().toJson();
        // The minimal node already writes its nodeType and positionSide. Without the erase, the
        // missing case would read that stored name and prove nothing about the fallback.
        json.erase(key);
        if (value)
            json[key] = *value;
        return enumName(get(MindMapNode::fromJson(json)));
    };
}

class EnumFallbackTest : public ::testing::TestWithParam<FallbackCase> {};

// Enum fields are lenient where flags and numbers are not: a wrong JSON kind gives the fallback
// here instead of an error.
TEST_P(EnumFallbackTest, MissingNullNonTextOrUnknownNamesGiveTheFallback) {
    const auto& c = GetParam();
    EXPECT_EQ(c.read(std::nullopt), c.fallback) << "missing";
    EXPECT_EQ(c.read(Json(nullptr)), c.fallback) << "null";
    // A number is not taken as an index; for NodeStyleShape, 2 would otherwise mean bubble instead
    // of the expected fork.
    EXPECT_EQ(c.read(Json(2)), c.fallback) << "a number";
    // The array holds a valid name, so a reader that unwrapped it would be caught.
    EXPECT_EQ(c.read(Json::array({c.otherName.toStdString()})), c.fallback) << "an array";
    EXPECT_EQ(c.read(Json("unknownName")), c.fallback) << "an unknown name";
    // Changes one letter, so "oval" becomes "Oval". This needs a name that starts with a small
    // letter.
    QString capitalised = c.otherName;
    capitalised[0] = capitalised[0].toUpper();
    EXPECT_EQ(c.read(Json(capitalised.toStdString())), c.fallback) << "another case";
    // Proves that the key is really read; a reader that ignored it would pass the checks above.
    EXPECT_EQ(c.read(Json(c.otherName.toStdString())), c.otherName) << "a known name";
}

INSTANTIATE_TEST_SUITE_P(
    Fields, EnumFallbackTest,
    ::testing::Values(
        FallbackCase{"NodeStyleShape", styleField<NodeStyle>("shape", [](const NodeStyle& s) { return s.shape(); }),
                     "fork", "oval"},
        FallbackCase{"NodeStyleBorderDash",
                     styleField<NodeStyle>("borderDash", [](const NodeStyle& s) { return s.borderDash(); }), "solid",
                     "dotted"},
        FallbackCase{"NodeStyleTextAlign",
                     styleField<NodeStyle>("textAlign", [](const NodeStyle& s) { return s.textAlign(); }), "left",
                     "right"},
        FallbackCase{"EdgeStyleStyle", styleField<EdgeStyle>("style", [](const EdgeStyle& s) { return s.style(); }),
                     "bezier", "linear"},
        FallbackCase{"EdgeStyleDash", styleField<EdgeStyle>("dash", [](const EdgeStyle& s) { return s.dash(); }),
                     "solid", "closeDots"},
        FallbackCase{"CloudStyleShape",
                     styleField<CloudStyle>("shape", [](const CloudStyle& s) { return s.shape(); }), "arc", "star"},
        FallbackCase{"ArrowLinkStyleShape",
                     styleField<ArrowLinkStyle>("shape", [](const ArrowLinkStyle& s) { return s.shape(); }),
                     "cubicCurve", "straight"},
        FallbackCase{"ArrowLinkStyleDash",
                     styleField<ArrowLinkStyle>("dash", [](const ArrowLinkStyle& s) { return s.dash(); }), "solid",
                     "dashed"},
        FallbackCase{"ArrowLinkStyleStartArrow",
                     styleField<ArrowLinkStyle>("startArrow", [](const ArrowLinkStyle& s) { return s.startArrow(); }),
                     "none", "circle"},
        FallbackCase{"ArrowLinkStyleEndArrow",
                     styleField<ArrowLinkStyle>("endArrow", [](const ArrowLinkStyle& s) { return s.endArrow(); }),
                     "defaultArrow", "square"},
        FallbackCase{"NodeNodeType", nodeField("nodeType", [](const MindMapNode& n) { return n.nodeType(); }),
                     "normal", "floating"},
        FallbackCase{"NodePositionSide",
                     nodeField("positionSide", [](const MindMapNode& n) { return n.positionSide(); }), "bottomOrRight",
                     "topOrLeft"}),
    [](const auto& caseInfo) { return caseInfo.param.name; });

// The database columns are read by the storage layer with these fallbacks.
TEST(EnumColumnFallbackTest, StorageColumnsUseTheirFallbacks) {
    // The fallback constant also tells the lookup which enum to search, so no type is named here.
    // One capital letter is enough to miss xmind and get native.
    EXPECT_EQ(enumFromName(u"Xmind", enum_fallback::sourceFormat), SourceFormat::native);
    EXPECT_EQ(enumFromName(u"xmind", enum_fallback::sourceFormat), SourceFormat::xmind);
    EXPECT_EQ(enumFromName(u"tool", enum_fallback::messageRole), MessageRole::user);
    EXPECT_EQ(enumFromName(u"assistant", enum_fallback::messageRole), MessageRole::assistant);
    EXPECT_EQ(enumFromName(u"", enum_fallback::nodeType), NodeType::normal);
    // "left" is a valid TextAlign name, but the search covers PositionSide alone and so falls
    // back.
    EXPECT_EQ(enumFromName(u"left", enum_fallback::positionSide), PositionSide::bottomOrRight);
}

}  // namespace
}  // namespace idealoom
