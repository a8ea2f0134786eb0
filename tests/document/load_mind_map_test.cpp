#include <gtest/gtest.h>

#include "document/load_mind_map.h"
#include "document/document_fixture.h"

namespace idealoom {
namespace {

using testing::DatabaseTest;
using testing::failureOf;
using testing::storedAt;
using testing::storedMap;
using testing::storedNode;
using testing::valueOf;

class LoadMindMapTest : public DatabaseTest {
protected:
    void statement(const QString& sql, std::vector<SqlValue> parameters = {}) {
        valueOf(db->customStatement(sql, std::move(parameters)));
    }

    void insertMapRow(const QString& id, const QString& sourceFormat = QStringLiteral("native"),
                      const QString& properties = QStringLiteral("{}")) {
        statement(QStringLiteral("INSERT INTO maps (id, title, source_format, created_at, modified_at, properties_json) "
                                 "VALUES (?, 'Raw', ?, 1700000000, 1700000000, ?)"),
                  {id, sourceFormat, properties});
    }

    // A node row with every optional column NULL and the given side and type texts.
    void insertBareNode(const QString& id, const QString& side, const QString& type) {
        statement(QStringLiteral("INSERT INTO nodes (id, map_id, sheet_id, node_text, collapsed, position_side, node_type, "
                                 "created_at, modified_at) VALUES (?, 'raw', 's1', 'Bare', 0, ?, ?, 1700000000, 1700000000)"),
                  {id, side, type});
    }
};

TEST_F(LoadMindMapTest, SavedMapComesBackWithSheetsEdgesAndFramesInSheetOrder) {
    // Sheet "late" is stored first but has the higher display order.
    std::vector<MindMapNode> nodes{storedNode("m1", "late", {.id = "late-root"}),
                                   storedNode("m1", "early", {.id = "early-root"}),
                                   storedNode("m1", "early", {.id = "child", .parent = "early-root", .x = 10.0, .y = -4.5})};
    MindMap::Fields f = storedMap("m1", {"late", "early"}, nodes).fields();
    f.sheets = {Sheet({"late", "m1", "Late", "late-root", 1}), Sheet({"early", "m1", "Early", "early-root", 0})};
    f.edges = {MindMapEdge({"e-late", "m1", "late", "late-root", "late-root"}),
               MindMapEdge({"e-early", "m1", "early", "early-root", "child", "label"})};
    f.boundaries = {Boundary({"b-late", "m1", "late", {"late-root"}}), Boundary({"b-early", "m1", "early", {"child"}, "Frame"})};
    f.namedStyles = {NamedStyle({"ns", "m1", "Heading", NodeStyle({.fontSize = 18.0, .bold = true})})};
    f.sourceFormat = SourceFormat::xmind;
    f.properties = MapProperties({.autoCompactLayout = true, .fitToViewport = true});
    testing::complete(db->saveMindMap(MindMap(std::move(f))));

    const MindMap loaded = valueOf(loadMindMap(*db, "m1"));
    EXPECT_EQ(loaded.title(), "Map m1");
    EXPECT_EQ(loaded.sourceFormat(), SourceFormat::xmind);
    EXPECT_EQ(loaded.createdAt(), storedAt);
    ASSERT_EQ(loaded.sheets().size(), 2u);
    EXPECT_EQ(loaded.sheets()[0].id(), "early");
    EXPECT_EQ(loaded.sheets()[1].id(), "late");
    ASSERT_EQ(loaded.edges().size(), 2u);
    EXPECT_EQ(loaded.edges()[0].id(), "e-early");
    EXPECT_EQ(loaded.edges()[0].label(), "label");
    EXPECT_EQ(loaded.edges()[1].id(), "e-late");
    ASSERT_EQ(loaded.boundaries().size(), 2u);
    EXPECT_EQ(loaded.boundaries()[0].title(), "Frame");
    EXPECT_EQ(loaded.boundaries()[1].nodeIds().items(), std::vector<QString>{"late-root"});
    ASSERT_EQ(loaded.namedStyles().size(), 1u);
    EXPECT_EQ(loaded.namedStyles()[0].style().fontSize(), 18.0);
    ASSERT_EQ(loaded.nodes().size(), 3u);
    const MindMapNode* child = nullptr;
    for (const MindMapNode& node : loaded.nodes())
        child = node.id() == "child" ? &node : child;
    ASSERT_NE(child, nullptr);
    EXPECT_EQ(child->parentId(), "early-root");
    EXPECT_EQ(child->positionX(), 10.0);
    EXPECT_EQ(child->positionY(), -4.5);
    // Stored properties are never read back.
    EXPECT_FALSE(loaded.properties().autoCompactLayout());
    EXPECT_FALSE(loaded.properties().fitToViewport());
}

TEST_F(LoadMindMapTest, MissingMapFailsWithItsId) {
    EXPECT_EQ(failureOf(loadMindMap(*db, "no-such-map")), "Map no-such-map not found");
}

TEST_F(LoadMindMapTest, NullColumnsGiveEmptyListsDefaultsAndFallbacks) {
    insertMapRow("raw", "somethingElse", R"({"autoCompactLayout":true})");
    insertBareNode("n1", "sideways", "");
    const MindMap loaded = valueOf(loadMindMap(*db, "raw"));
    EXPECT_EQ(loaded.sourceFormat(), SourceFormat::native);
    EXPECT_TRUE(loaded.sheets().empty());
    EXPECT_TRUE(loaded.edges().empty());
    EXPECT_TRUE(loaded.boundaries().empty());
    ASSERT_EQ(loaded.nodes().size(), 1u);
    const MindMapNode& node = loaded.nodes()[0];
    EXPECT_EQ(node.positionSide(), PositionSide::bottomOrRight);
    EXPECT_EQ(node.nodeType(), NodeType::normal);
    EXPECT_TRUE(node.icons().empty());
    EXPECT_TRUE(node.tags().empty());
    EXPECT_TRUE(node.attributes().empty());
    EXPECT_TRUE(node.summaryOf().empty());
    EXPECT_TRUE(node.style().isSameObject(NodeStyle()));
    EXPECT_FALSE(node.edgeStyle().has_value());
    EXPECT_FALSE(node.cloud().has_value());
    EXPECT_FALSE(node.positionX().has_value());
}

struct MalformedCase {
    std::string name;
    QString column;
    QString json;
};

class MalformedColumnTest : public LoadMindMapTest, public ::testing::WithParamInterface<MalformedCase> {};

TEST_P(MalformedColumnTest, FailsTheWholeLoad) {
    insertMapRow("raw");
    insertBareNode("n1", "topOrLeft", "floating");
    statement(QStringLiteral("UPDATE nodes SET %1 = ? WHERE id = 'n1'").arg(GetParam().column), {GetParam().json});
    EXPECT_FALSE(failureOf(loadMindMap(*db, "raw")).isEmpty());
}

INSTANTIATE_TEST_SUITE_P(Table, MalformedColumnTest,
                         ::testing::Values(MalformedCase{"styleNotJson", "style_json", "{bold"},
                                           MalformedCase{"iconNotText", "icons_json", "[\"star\", 3]"},
                                           MalformedCase{"tagsNotList", "tags_json", "{}"},
                                           MalformedCase{"attributeWithoutValue", "attributes_json", "[{\"key\":\"k\"}]"},
                                           MalformedCase{"cloudOfWrongKind", "cloud_json", "[1]"}),
                         [](const ::testing::TestParamInfo<MalformedCase>& caseInfo) { return caseInfo.param.name; });

TEST_F(LoadMindMapTest, EmptyMapHasOnlyItsIdAndTheEpoch) {
    const MindMap empty = emptyMindMap("gone");
    EXPECT_EQ(empty.id(), "gone");
    EXPECT_TRUE(empty.title().isEmpty());
    EXPECT_EQ(empty.createdAt().toSecsSinceEpoch(), 0);
    EXPECT_EQ(empty.modifiedAt().toSecsSinceEpoch(), 0);
    EXPECT_FALSE(empty.lastOpened().has_value());
    EXPECT_TRUE(empty.sheets().empty() && empty.nodes().empty() && empty.edges().empty());
    EXPECT_TRUE(empty.namedStyles().empty() && empty.boundaries().empty());
}

}  // namespace
}  // namespace idealoom
