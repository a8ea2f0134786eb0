/*
 * Checks how the edits in an AI reply become undoable commands on a node map. The applier gets the
 * edits, the loaded map and an optional fallback node, resolves each node reference, drops what it
 * cannot place, and returns commands, contribution rows and the ids it touched. The commands take
 * effect when a test executes them or pushes them on a command stack; the contribution rows have
 * to be inserted separately.
 */
#include "features/ai_chat/requests/map_edit_applier.h"

#include <gtest/gtest.h>

#include <QTemporaryDir>

#include "core/logging/logger.h"
#include "document/commands/batch_command.h"
#include "document/commands/command_stack.h"
#include "document/commands/editor_database_fixture.h"
#include "document/commands/node_content_commands.h"
#include "document/commands/reflow_group_command.h"
#include "document/commands/tree_commands.h"

namespace idealoom {
namespace {

MapEdit addChild(const char* parent, const char* text, const char* tempId = nullptr) {
    MapEdit edit{.action = MapEditAction::addChild, .parentId = QString(parent), .text = QString(text)};
    if (tempId)
        edit.tempId = QString(tempId);
    return edit;
}
// The one text argument lands in url for a link and in text for the other kinds; a delete carries
// neither.
MapEdit onNode(MapEditAction action, const char* node, const char* text = "x") {
    MapEdit edit{.action = action, .nodeId = QString(node)};
    if (action == MapEditAction::setLink)
        edit.url = QString(text);
    else if (action != MapEditAction::deleteNode)
        edit.text = QString(text);
    return edit;
}

// The fixture's map with two more nodes whose ids share their first eight characters.
class MapEditApplierTest : public testing::EditorDatabaseTest {
protected:
    static inline const QString firstTwin = QStringLiteral("abcdef12-3456-first");
    static inline const QString laterTwin = QStringLiteral("abcdef12-9999-later");

    std::vector<testing::SeedNode> seedNodes() const override {
        auto nodes = EditorDatabaseTest::seedNodes();
        nodes.push_back({firstTwin, QStringLiteral("node-a"), 300, 20});
        // Both twins shorten to abcdef12, and of the two this one answers to the short form.
        nodes.push_back({laterTwin, QStringLiteral("node-b"), 300, 80});
        return nodes;
    }
    void SetUp() override {
        ASSERT_TRUE(logs.isValid());
        // The logger is pointed at the temporary folder before the base fixture starts, so lines
        // written from then on land there and a test can read the last one.
        logging_internal::resetForTests(logs.filePath("logs"));
        EditorDatabaseTest::SetUp();
    }
    void TearDown() override {
        EditorDatabaseTest::TearDown();
        logging_internal::resetForTests();
    }

    MapEditApplyResult build(const MapEditList& edits, std::optional<QString> fallback = std::nullopt) {
        return MapEditApplier::buildCommands(db, edits, *map, metrics(), "qwen2.5:7b", sheetId, fallback);
    }
    // Picks the commands of one type and keeps their order. The pointers are not owning, so result
    // has to outlive them.
    template <typename C>
    static std::vector<const C*> commandsOf(const MapEditApplyResult& result) {
        std::vector<const C*> found;
        for (const auto& command : result.commands) {
            if (const auto* typed = dynamic_cast<const C*>(command.get()))
                found.push_back(typed);
        }
        return found;
    }

    QTemporaryDir logs;
};

struct ReferenceCase {
    const char* name;
    const char* reference;
    const char* resolvesTo;  // empty: dropped
};

class ModelReferences : public MapEditApplierTest, public ::testing::WithParamInterface<ReferenceCase> {};

TEST_P(ModelReferences, ResolveThroughTheOneIndex) {
    const auto result = build({onNode(MapEditAction::appendDetail, GetParam().reference)});
    const QString expected = QString::fromUtf8(GetParam().resolvesTo);
    // An unresolved reference is dropped without an error and leaves neither a command nor a
    // touched id.
    if (expected.isEmpty()) {
        EXPECT_TRUE(result.commands.empty());
        EXPECT_TRUE(result.touchedIds.isEmpty());
        return;
    }
    EXPECT_EQ(result.touchedIds, QStringList{expected});
    ASSERT_EQ(commandsOf<AppendDetailCommand>(result).size(), 1u);
    EXPECT_EQ(commandsOf<AppendDetailCommand>(result)[0]->node().id(), expected);
}

// When the full id is unknown, the first eight characters decide, so abcdef12-zzz still finds a
// twin. node-a1 is shorter than that and is matched whole. Quotes, brackets and backticks around
// an id are peeled off before the lookup.
INSTANTIATE_TEST_SUITE_P(
    Table, ModelReferences,
    ::testing::Values(ReferenceCase{"fullId", "abcdef12-3456-first", "abcdef12-3456-first"},
                      ReferenceCase{"shortIdReachesTheLaterTwin", "abcdef12", "abcdef12-9999-later"},
                      ReferenceCase{"quotesInParentheses", " (\"abcdef12\") ", "abcdef12-9999-later"},
                      ReferenceCase{"backticks", "`abcdef12`", "abcdef12-9999-later"},
                      ReferenceCase{"furtherCharacters", "abcdef12-zzz", "abcdef12-9999-later"},
                      ReferenceCase{"bracketedFullId", "[abcdef12-3456-first]", "abcdef12-3456-first"},
                      ReferenceCase{"shortIdOfAShortNode", "node-a1", "node-a1"},
                      ReferenceCase{"unknown", "zzzzzzzz", ""},
                      ReferenceCase{"emptyBrackets", "[]", ""}),
    [](const auto& caseInfo) { return std::string(caseInfo.param.name); });

TEST(UnwrapModelId, PeelsPairsUntilNoneAreLeft) {
    EXPECT_EQ(MapEditApplier::unwrapModelId(" ( \"abc\" ) "), "abc");
    // Three pairs come off in turn: the angle brackets, the quotes, then the square brackets. Ends
    // that do not match, as in (a], are left alone.
    EXPECT_EQ(MapEditApplier::unwrapModelId("<'[x]'>"), "x");
    EXPECT_EQ(MapEditApplier::unwrapModelId("[]"), "");
    EXPECT_EQ(MapEditApplier::unwrapModelId("(a]"), "(a]");
}

TEST_F(MapEditApplierTest, TempIdsReachNodesOfTheSameReplyOnlyAfterTheyAreMade) {
    // Edits are resolved in order. The first names t1 before a node has it and is dropped, the
    // third reaches the child made by the second, and the fourth finds that child through the
    // parentheses.
    const auto result = build({onNode(MapEditAction::appendDetail, "t1", "early"), addChild("node-a", "First", "t1"),
                               onNode(MapEditAction::appendDetail, "t1", "late"), addChild("(t1)", "Second")});
    const auto added = commandsOf<AddChildNodeCommand>(result);
    ASSERT_EQ(added.size(), 2u);
    EXPECT_EQ(added[0]->node().parentId(), QString("node-a"));
    EXPECT_EQ(added[1]->node().parentId(), added[0]->node().id());
    ASSERT_EQ(commandsOf<AppendDetailCommand>(result).size(), 1u);
    EXPECT_EQ(commandsOf<AppendDetailCommand>(result)[0]->node().id(), added[0]->node().id());
    // The first child is touched twice, by its creation and by the late detail, but listed once.
    EXPECT_EQ(result.touchedIds, (QStringList{added[0]->node().id(), added[1]->node().id()}));

    // The node-extend dialog's node takes what resolves to nothing, but never a rename or delete.
    const auto extend = build({onNode(MapEditAction::appendDetail, "t1", "early"), addChild("nowhere", "Child"),
                               onNode(MapEditAction::renameNode, "nowhere"), onNode(MapEditAction::deleteNode, "nowhere")},
                              QStringLiteral("node-b1"));
    ASSERT_EQ(commandsOf<AppendDetailCommand>(extend).size(), 1u);
    EXPECT_TRUE(commandsOf<RenameNodeCommand>(extend).empty());
    EXPECT_TRUE(commandsOf<DeleteNodeCommand>(extend).empty());
    EXPECT_EQ(commandsOf<AppendDetailCommand>(extend)[0]->node().id(), "node-b1");
    EXPECT_EQ(commandsOf<AddChildNodeCommand>(extend)[0]->node().parentId(), QString("node-b1"));
}

TEST_F(MapEditApplierTest, ADeleteOfTheRootIsDroppedAndLogged) {
    // node-roo is the root's id cut to eight characters, so the short form is caught as well. Both
    // drops are counted in one log line.
    const auto result = build({onNode(MapEditAction::deleteNode, "node-root"), onNode(MapEditAction::deleteNode, "[node-roo]"),
                               onNode(MapEditAction::deleteNode, "node-b1")});
    ASSERT_EQ(result.commands.size(), 1u);
    EXPECT_EQ(commandsOf<DeleteNodeCommand>(result)[0]->node().id(), "node-b1");
    EXPECT_TRUE(logging_internal::lastLineForTests().endsWith("[edits] dropped 2 deleteNode edit(s) of the sheet's root"))
        << logging_internal::lastLineForTests().toStdString();
}

TEST_F(MapEditApplierTest, RenamesAndDeletesWriteNoContributionRows) {
    // These two edits change the map but add no content to it, so they leave neither a row nor a
    // touched id.
    const auto result = build({onNode(MapEditAction::renameNode, "node-a2", "New"), onNode(MapEditAction::deleteNode, "node-b1")});
    EXPECT_TRUE(result.contributions.empty());
    EXPECT_TRUE(result.touchedIds.isEmpty());
    EXPECT_EQ(commandsOf<RenameNodeCommand>(result).size(), 1u);
    EXPECT_EQ(commandsOf<DeleteNodeCommand>(result).size(), 1u);
}

TEST_F(MapEditApplierTest, PreviewsAreCutAfterAHundredCharacters) {
    const QByteArray longText(150, 'p');
    const QByteArray exact(100, 'q');
    // 150 characters are cut to 100 and get an ellipsis, so that preview has 101; exactly 100 stay
    // as they are.
    const auto result =
        build({onNode(MapEditAction::appendDetail, "node-a1", longText.constData()), onNode(MapEditAction::appendNote, "node-a1", exact.constData())});
    ASSERT_EQ(result.contributions.size(), 2u);
    EXPECT_EQ(result.contributions[0].contentPreview.value(), std::optional<QString>(QString(100, 'p') + "…"));
    EXPECT_EQ(result.contributions[1].contentPreview.value(), std::optional<QString>(QString(exact)));
}

TEST_F(MapEditApplierTest, ReflowsCoverEachChangedGroupOnce) {
    // A rename of the root reflows the whole tree once, whatever else changed inside it.
    const auto root = build({onNode(MapEditAction::renameNode, "node-root", "Root"), onNode(MapEditAction::renameNode, "node-a1", "A1")});
    const auto rootReflows = commandsOf<ReflowGroupCommand>(root);
    ASSERT_EQ(rootReflows.size(), 1u);
    // The reflow comes last, so it runs after the renames whose effect on the layout it has to
    // take in.
    EXPECT_EQ(root.commands.back().get(), rootReflows[0]);
    EXPECT_EQ(rootReflows[0]->group().size(), 7u);  // every node but the root and the floating one

    // A node and its parent renamed: one reflow, for the parent's parent.
    const auto nested = build({onNode(MapEditAction::renameNode, "node-a1", "A1"), onNode(MapEditAction::renameNode, "node-a", "A")});
    ASSERT_EQ(commandsOf<ReflowGroupCommand>(nested).size(), 1u);
    EXPECT_EQ(commandsOf<ReflowGroupCommand>(nested)[0]->group().size(), 7u);

    // Only floating descendants below the root's children group: none of the floating node's.
    const auto floating = build({onNode(MapEditAction::setLink, "node-f", "https://example.org")});
    EXPECT_EQ(commandsOf<ReflowGroupCommand>(floating).size(), 1u);
}

TEST_F(MapEditApplierTest, NewNodesArePlacedAndExistingNodesKeepTheirPositions) {
    const auto result = build({addChild("node-b", "New")});
    const auto added = commandsOf<AddChildNodeCommand>(result);
    ASSERT_EQ(added.size(), 1u);
    // The position is chosen while the command is built, not when it runs. No reflow comes with an
    // added child, so node-b1 still has its x of 300 after the command was executed.
    EXPECT_TRUE(added[0]->node().positionX().has_value());
    EXPECT_TRUE(commandsOf<ReflowGroupCommand>(result).empty());
    result.commands[0]->execute();
    reload();
    EXPECT_EQ(node("node-b1").positionX(), std::optional<double>(300));
    EXPECT_EQ(node(added[0]->node().id()).positionX(), added[0]->node().positionX());
}

TEST_F(MapEditApplierTest, AReplyIsAppliedAsOneBatchUndoneAsOneWithItsContributionRows) {
    // Taken before anything is applied and compared again after the undo, with modified times
    // masked so that they cannot make the two differ.
    const auto before = testing::dumpTables(*db, testing::ModifiedTimes::mask, {"node-a1"});
    const qint64 rowsBefore = count("ai_contributions");
    const auto result = build({onNode(MapEditAction::appendDetail, "node-a1", "<b>Tom & \"Jerry\"</b>"),
                               onNode(MapEditAction::appendNote, "node-a1", "More > less"),
                               onNode(MapEditAction::setLink, "node-a1", "https://example.org/a?b=1&c=2"),
                               addChild("node-a1", "Child <1>")},
                              QStringLiteral("node-a1"));
    ASSERT_EQ(result.contributions.size(), 4u);
    auto commands = std::make_shared<std::vector<std::shared_ptr<EditorCommand>>>(result.commands);
    CommandStack history;
    history.push(std::make_shared<BatchCommand>(commands, QStringLiteral("AI batch")));
    // The rows are written apart from the batch, so undoing it does not remove them; they are
    // deleted by id before the final comparison.
    for (const auto& row : result.contributions)
        finishNow(db->insertAiContribution(row));

    EXPECT_EQ(history.undoCount(), 1);
    // Detail and note are stored as HTML, so markup in the reply is escaped to show as text, and
    // the new note goes behind the old paragraph. The link and the child's text are stored as they
    // came.
    EXPECT_EQ(column("node-a1", "detail_html").toText(), "<p>&lt;b&gt;Tom &amp; &quot;Jerry&quot;&lt;/b&gt;</p>");
    EXPECT_EQ(column("node-a1", "note_html").toText(), "<p>Old note</p><p>More &gt; less</p>");
    EXPECT_EQ(column("node-a1", "link").toText(), "https://example.org/a?b=1&c=2");
    EXPECT_EQ(column("node-a1", "node_text").toText(), "Text of node-a1");
    EXPECT_EQ(count("ai_contributions"), rowsBefore + 4);
    // Three of the four new rows match here, for the detail, the note and the link. The row for
    // the added child does not, and contrib-a1 is excluded because it was there before.
    EXPECT_EQ(scalar("SELECT COUNT(*) FROM ai_contributions WHERE node_id = 'node-a1' AND id <> 'contrib-a1' AND contribution_type IN "
                     "('detail', 'note', 'link')")
                  .toInteger(),
              3);
    EXPECT_EQ(scalar("SELECT COUNT(*) FROM nodes WHERE parent_id = 'node-a1' AND node_text = 'Child <1>'").toInteger(), 1);

    QStringList ids;
    for (const auto& row : result.contributions)
        ids.append(row.id.value());
    finishNow(db->deleteAiContributions(ids));
    history.undo();
    EXPECT_EQ(testing::dumpTables(*db, testing::ModifiedTimes::mask, {"node-a1"}), before);
}

}  // namespace
}  // namespace idealoom
