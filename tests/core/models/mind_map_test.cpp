/*
 * Checks a mind map and the parts it holds: filtering nodes and edges by sheet, copying, the
 * shared default properties, and the JSON form of sheets, connectors, boundaries, named styles and
 * map properties. The first tests work on a sample map that a helper builds anew, and they tell
 * shared objects from equal copies by identity checks. The JSON form tests run from a table whose
 * rows hide the model type behind functions, so two test bodies serve the whole table. Separate
 * tests cover defaults for absent values and input that must be refused.
 */
#include <gtest/gtest.h>

#include <nlohmann/json.hpp>

#include <functional>

#include "core/models/model_json_error.h"
#include "model_samples_fixture.h"

namespace idealoom {
namespace {

using samples::at;
using samples::minimalNode;

// Fixes the map id and the end points, so callers vary just the edge id and the sheet. No node in
// twoSheetMap is called "a" or "b", so the map has to accept edges whose ends it does not hold.
// The EdgeMinimal row spells these fixed ids out in its JSON; change both together.
MindMapEdge edge(const QString& id, const QString& sheetId) {
    return MindMapEdge({.id = id, .mapId = "m1", .sheetId = sheetId, .sourceId = "a", .targetId = "b"});
}

// The order of the entries matters to the tests: n4 belongs to s1 but stands after n3 of s2, and
// the first edge belongs to s2. A filter that stopped at the first foreign entry, or picked by
// position, would give wrong ids. Properties and lastOpened stay unset here, which later checks
// depend on.
MindMap twoSheetMap() {
    return MindMap({
        .id = "m1",
        .title = "Plan",
        .sourceFormat = SourceFormat::xmind,
        .createdAt = at("2024-05-01T10:00:00.000"),
        .modifiedAt = at("2024-05-01T11:00:00.000"),
        .sheets = {Sheet({.id = "s1", .mapId = "m1", .title = "One", .rootNodeId = "n1", .displayOrder = 0}),
                   Sheet({.id = "s2", .mapId = "m1", .title = "Two", .rootNodeId = "n3", .displayOrder = 1})},
        .nodes = {minimalNode("n1", "s1"), minimalNode("n2", "s1"), minimalNode("n3", "s2"), minimalNode("n4", "s1")},
        .edges = {edge("e1", "s2"), edge("e2", "s1")},
    });
}

std::vector<QString> idsOf(const ModelList<MindMapNode>& nodes) {
    std::vector<QString> ids;
    for (const MindMapNode& n : nodes)
        ids.push_back(n.id());
    return ids;
}

TEST(MindMapTest, NodesForSheetFiltersInMapOrderAndSharesTheNodes) {
    const MindMap map = twoSheetMap();
    const ModelList<MindMapNode> first = map.nodesForSheet("s1");
    EXPECT_EQ(idsOf(first), (std::vector<QString>{"n1", "n2", "n4"}));
    // n4 is third in the filtered list but fourth in the map, hence indexes 2 and 3. Identity is
    // compared, so a node copied with equal contents would fail.
    EXPECT_TRUE(first[2].isSameObject(map.nodes()[3]));
    EXPECT_EQ(idsOf(map.nodesForSheet("s2")), (std::vector<QString>{"n3"}));
    // An unknown sheet id gives an empty list, not an error.
    EXPECT_TRUE(map.nodesForSheet("nope").empty());
    EXPECT_FALSE(map.nodesForSheet("s1").isSameList(first)) << "a new list on every call";
    EXPECT_EQ(map.nodes().size(), 4u);
}

TEST(MindMapTest, EdgesForSheetFilters) {
    const MindMap map = twoSheetMap();
    // Ends the test on a wrong size, because the next line reads element 0, which an empty list
    // does not have.
    ASSERT_EQ(map.edgesForSheet("s1").size(), 1u);
    EXPECT_EQ(map.edgesForSheet("s1")[0].id(), "e2");
    EXPECT_TRUE(map.edgesForSheet("S1").empty()) << "ids compare exactly";
}

TEST(MindMapTest, CopyWithReplacesTheNodesAndSharesEverythingElse) {
    const MindMap map = twoSheetMap();
    const ModelList<MindMapNode> nodes{minimalNode("x", "s1")};
    const MindMap copy = map.copyWith(nodes);
    // isSameList asks for the very same list object, so a copy that rebuilt a list with equal
    // contents would fail here and in the checks below.
    EXPECT_TRUE(copy.nodes().isSameList(nodes));
    EXPECT_TRUE(copy.sheets().isSameList(map.sheets()));
    EXPECT_TRUE(copy.edges().isSameList(map.edges()));
    EXPECT_TRUE(copy.namedStyles().isSameList(map.namedStyles()));
    EXPECT_TRUE(copy.boundaries().isSameList(map.boundaries()));
    EXPECT_TRUE(copy.properties().isSameObject(map.properties()));
    EXPECT_EQ(copy.title(), "Plan");
    EXPECT_EQ(copy.sourceFormat(), SourceFormat::xmind);
    EXPECT_EQ(copy.modifiedAt(), map.modifiedAt());
    EXPECT_FALSE(copy.lastOpened());
    // The copy now holds one node, while the original must still hold its four.
    EXPECT_EQ(map.nodes().size(), 4u);
}

TEST(MindMapTest, MapsBuiltWithoutOptionsHoldTheOneSharedDefaultProperties) {
    const MindMap a = twoSheetMap();
    const MindMap b = MindMap({.id = "m2", .createdAt = at("2024-01-01T00:00:00"), .modifiedAt = at("2024-01-01T00:00:00")});
    EXPECT_TRUE(a.properties().isSameObject(MapProperties::defaultValue()));
    EXPECT_TRUE(b.properties().isSameObject(a.properties()));
    EXPECT_TRUE(MapProperties().isSameObject(MapProperties::defaultValue()));
    // Passing a Fields value, even one with nothing set, makes a separate object. Identity
    // therefore cannot stand in for comparing the contents of two properties objects.
    EXPECT_FALSE(MapProperties(MapProperties::Fields{}).isSameObject(MapProperties::defaultValue()));
}

// Every JSON form of this model that is not a style: exact text and its reading back.
struct JsonFormCase {
    // Becomes the last part of the test name, as in
    // Values/MapJsonFormTest.WritesExactlyThisText/Sheet. googletest needs it unique within the
    // table and made of letters, digits and underscores.
    std::string name;
    std::function<QString()> write;
    std::function<QString(const QString&)> reRead;
    QString json;
};

// Reads the text as a T and writes that T out again, so a key the reader drops shows as a
// difference in the second text. Text in and text out also lets rows for different model types
// share one table.
template <typename T>
std::function<QString(const QString&)> reReadAs() {
    return [](const QString& text) { return T::fromJsonText(text).toJsonText(); };
}

class MapJsonFormTest : public ::testing::TestWithParam<JsonFormCase> {};

// Key order and spacing count: text with the same meaning but reordered keys fails.
TEST_P(MapJsonFormTest, WritesExactlyThisText) {
    EXPECT_EQ(GetParam().write().toStdString(), GetParam().json.toStdString());
}

// Starts from the expected text, not from what write() gave, so this test does not depend on the
// output of the one above.
TEST_P(MapJsonFormTest, ReadsTheTextBackToTheSameForm) {
    EXPECT_EQ(GetParam().reRead(GetParam().json).toStdString(), GetParam().json.toStdString());
}

// The full and minimal rows show together what is left out: an unset label or title has no key,
// while an empty nodeIds list is written as [] and a connector's style is written with its
// defaults.
INSTANTIATE_TEST_SUITE_P(
    Values, MapJsonFormTest,
    ::testing::Values(
        JsonFormCase{"Sheet",
                     [] {
                         return Sheet({.id = "s", .mapId = "m", .title = "T", .rootNodeId = "r", .displayOrder = 3})
                             .toJsonText();
                     },
                     reReadAs<Sheet>(), R"({"id":"s","mapId":"m","title":"T","rootNodeId":"r","displayOrder":3})"},
        JsonFormCase{"EdgeFull",
                     [] {
                         // The style sample is joined in as the last value of the outer object,
                         // and the brace added at the end closes that object.
                         return MindMapEdge({.id = "e",
                                             .mapId = "m",
                                             .sheetId = "s",
                                             .sourceId = "a",
                                             .targetId = "b",
                                             .label = "why",
                                             .style = samples::fullArrowLinkStyle()})
                             .toJsonText();
                     },
                     reReadAs<MindMapEdge>(),
                     QStringLiteral(R"({"id":"e","mapId":"m","sheetId":"s","sourceId":"a","targetId":"b",)"
                                    R"("label":"why","style":)")
                         + QString::fromLatin1(samples::fullArrowLinkStyleJson) + u'}'},
        JsonFormCase{"EdgeMinimal", [] { return edge("e", "s").toJsonText(); }, reReadAs<MindMapEdge>(),
                     R"({"id":"e","mapId":"m1","sheetId":"s","sourceId":"a","targetId":"b","style":{"shape":)"
                     R"("cubicCurve","transparency":255,"dash":"solid","startArrow":"none","endArrow":"defaultArrow"}})"},
        JsonFormCase{"BoundaryFull",
                     [] {
                         return Boundary(
                                    {.id = "b", .mapId = "m", .sheetId = "s", .nodeIds = {"n1", "n2"}, .title = "Frame"})
                             .toJsonText();
                     },
                     reReadAs<Boundary>(), R"({"id":"b","mapId":"m","sheetId":"s","nodeIds":["n1","n2"],"title":"Frame"})"},
        JsonFormCase{"BoundaryMinimal",
                     [] { return Boundary({.id = "b", .mapId = "m", .sheetId = "s"}).toJsonText(); },
                     reReadAs<Boundary>(), R"({"id":"b","mapId":"m","sheetId":"s","nodeIds":[]})"},
        JsonFormCase{"NamedStyle",
                     [] {
                         return NamedStyle({.id = "ns", .mapId = "m", .name = "Heading", .style = samples::fullNodeStyle()})
                             .toJsonText();
                     },
                     reReadAs<NamedStyle>(),
                     QStringLiteral(R"({"id":"ns","mapId":"m","name":"Heading","style":)")
                         + QString::fromLatin1(samples::fullNodeStyleJson) + u'}'},
        JsonFormCase{"MapPropertiesDefault", [] { return MapProperties::defaultValue().toJsonText(); },
                     reReadAs<MapProperties>(),
                     R"({"edgeColorConfiguration":[],"autoCompactLayout":false,"showNoteIcons":true,)"
                     R"("showIconsBesideNodes":true,"showTagsUnderNodes":true,"fitToViewport":false})"},
        JsonFormCase{"MapPropertiesFull",
                     [] {
                         // The two colours, one with and one without the leading #, must come back
                         // as given. Neighbouring flags differ, so swapping two adjacent ones
                         // changes the text.
                         return MapProperties({.edgeColorConfiguration = {"#FF0000", "00ff00"},
                                               .autoCompactLayout = true,
                                               .showNoteIcons = false,
                                               .showIconsBesideNodes = true,
                                               .showTagsUnderNodes = false,
                                               .fitToViewport = true})
                             .toJsonText();
                     },
                     reReadAs<MapProperties>(),
                     R"({"edgeColorConfiguration":["#FF0000","00ff00"],"autoCompactLayout":true,"showNoteIcons":false,)"
                     R"("showIconsBesideNodes":true,"showTagsUnderNodes":false,"fitToViewport":true})"}),
    [](const auto& caseInfo) { return caseInfo.param.name; });

TEST(MapJsonTest, MissingKeysOfMapPropertiesGiveItsDefaults) {
    // Three of the flags default to true, so a reader that took a missing flag as false would fail
    // here.
    EXPECT_EQ(MapProperties::fromJsonText("{}").toJsonText(), MapProperties::defaultValue().toJsonText());
}

TEST(MapJsonTest, AConnectorStoredWithoutStyleGetsTheDefaultStyle) {
    const MindMapEdge e =
        MindMapEdge::fromJsonText(R"({"id":"e","mapId":"m","sheetId":"s","sourceId":"a","targetId":"b","style":null})");
    // A null style counts as no style, not as a wrong kind. The end arrow is a telling field,
    // because its default differs from the start arrow's default, none.
    EXPECT_EQ(e.style().endArrow(), ArrowType::defaultArrow);
    EXPECT_FALSE(e.label());
}

TEST(MapJsonTest, WrongKindsAndMissingIdsFail) {
    // A display order must be a whole number; 1.5 is refused, not rounded.
    EXPECT_THROW((void)Sheet::fromJsonText(R"({"id":"s","mapId":"m","title":"T","rootNodeId":"r","displayOrder":1.5})"),
                 ModelJsonError);
    // The display order has no default, so leaving it out is an error, unlike the flags of
    // MapProperties.
    EXPECT_THROW((void)Sheet::fromJsonText(R"({"id":"s","mapId":"m","title":"T","rootNodeId":"r"})"), ModelJsonError);
    EXPECT_THROW((void)Boundary::fromJsonText(R"({"id":"b","mapId":"m","sheetId":"s","nodeIds":[1]})"),
                 ModelJsonError);
    // A default replaces a missing flag but not one of the wrong kind.
    EXPECT_THROW((void)MapProperties::fromJsonText(R"({"fitToViewport":"yes"})"), ModelJsonError);
    // A wrong kind inside the nested style fails the read of the whole named style.
    EXPECT_THROW((void)NamedStyle::fromJsonText(R"({"id":"n","mapId":"m","name":"x","style":{"italic":0}})"),
                 ModelJsonError);
}

TEST(MindMapEdgeTest, CopyWithMovesTheConnectorToAnotherMap) {
    const MindMapEdge original = MindMapEdge(
        {.id = "e", .mapId = "m1", .sheetId = "s", .sourceId = "a", .targetId = "b", .label = "L",
         .style = samples::fullArrowLinkStyle()});
    const MindMapEdge moved = original.copyWith("m2");
    EXPECT_EQ(moved.mapId(), "m2");
    EXPECT_EQ(original.mapId(), "m1");
    EXPECT_EQ(moved.id(), "e");
    EXPECT_EQ(moved.label(), "L");
    // The style object is shared with the original, not copied.
    EXPECT_TRUE(moved.style().isSameObject(original.style()));
}

}  // namespace
}  // namespace idealoom
