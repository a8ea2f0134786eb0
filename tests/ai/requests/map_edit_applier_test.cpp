/*
 * Turns a model's list of map edits into editor commands, contribution rows and id lists, then
 * checks those and what the database holds once the commands have run. The fixture seeds a small
 * map and build() makes the result; tests inspect its commands by type, or push them as one batch
 * through a CommandStack and read the tables back. Dumps taken before a batch are compared with
 * dumps taken after its undo, so both need the same masks. Value tables cover references and
 * deleted targets, and a seeded generator adds mixed orders of edits. Group sizes and the
 * generator's ids depend on the seeded map.
 */
#include "ai/requests/map_edit_applier.h"

#include <gtest/gtest.h>

#include <QTemporaryDir>
#include <algorithm>
#include <random>

#include "core/logging/logger.h"
#include "core/storage/contribution_store.h"
#include "document/commands/batch_command.h"
#include "document/commands/command_stack.h"
#include "document/commands/editor_database_fixture.h"
#include "document/commands/node_content_commands.h"
#include "document/commands/reflow_group_command.h"
#include "document/commands/tree_commands.h"

namespace idealoom {
namespace {

// The parent is given as the model would write it: a full id, a shortened one, or a temporary one
// in brackets. Without tempId the field stays unset, and later edits of the reply have no name for
// the new node.
MapEdit addChild(const char* parent, const char* text, const char* tempId = nullptr) {
    MapEdit edit{.action = MapEditAction::addChild, .parentId = QString(parent), .text = QString(text)};
    if (tempId)
        edit.tempId = QString(tempId);
    return edit;
}
// The third argument lands in url for setLink, in text for the other actions, and nowhere for
// deleteNode. The default "x" keeps the content non-empty where a test cares only about the
// target.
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
    // Both ids start with abcdef12, so only the full id tells them apart. They hang below
    // different parents, which also sets the group sizes further down: node-a has three children,
    // node-b two.
    static inline const QString firstTwin = QStringLiteral("abcdef12-3456-first");
    static inline const QString laterTwin = QStringLiteral("abcdef12-9999-later");

    // laterTwin is pushed last, and the reference table expects the shared short id to reach it. A
    // further seed node can change the counts in the reflow test, and it has to join the id list
    // in randomReply to be drawn there.
    std::vector<testing::SeedNode> seedNodes() const override {
        auto nodes = EditorDatabaseTest::seedNodes();
        nodes.push_back({firstTwin, QStringLiteral("node-a"), 300, 20});
        nodes.push_back({laterTwin, QStringLiteral("node-b"), 300, 80});
        return nodes;
    }
    // The log moves to the temporary directory before the database is set up, so what the setup
    // logs goes there too.
    void SetUp() override {
        ASSERT_TRUE(logs.isValid());
        logging_internal::resetForTests(logs.filePath("logs"));
        EditorDatabaseTest::SetUp();
    }
    // The reverse of SetUp: the database goes first, then the logger leaves the directory, which
    // still exists because members are destroyed only after TearDown.
    void TearDown() override {
        EditorDatabaseTest::TearDown();
        logging_internal::resetForTests();
    }

    // Without a fallback, an edit whose reference resolves to nothing gives no command. With one,
    // that node stands in for an unresolved parent or append target, while renames and deletes of
    // unknown nodes are still dropped.
    MapEditApplyResult build(const MapEditList& edits, std::optional<QString> fallback = std::nullopt) {
        return MapEditApplier::buildCommands(db, edits, *map, metrics(), "qwen2.5:7b", sheetId, fallback);
    }
    // Picks the commands of one type in batch order; the cast also accepts classes derived from C.
    // The pointers belong to the result, so it has to stay in a variable for as long as they are
    // used.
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

// An append suits this check because it records its target in touchedIds and also carries the node
// in its command, so both can be compared with the expected id. A rename or delete would leave
// touchedIds empty.
TEST_P(ModelReferences, ResolveThroughTheOneIndex) {
    const auto result = build({onNode(MapEditAction::appendDetail, GetParam().reference)});
    const QString expected = QString::fromUtf8(GetParam().resolvesTo);
    if (expected.isEmpty()) {
        EXPECT_TRUE(result.commands.empty());
        EXPECT_TRUE(result.touchedIds.isEmpty());
        return;
    }
    EXPECT_EQ(result.touchedIds, QStringList{expected});
    ASSERT_EQ(commandsOf<AppendDetailCommand>(result).size(), 1u);
    EXPECT_EQ(commandsOf<AppendDetailCommand>(result)[0]->node().id(), expected);
}

// A full id wins over its short form: abcdef12-3456-first reaches the first twin although abcdef12
// alone reaches the later one. abcdef12-zzz matches no full id, so its first eight characters
// decide, which gives the later twin again. node-a1 has only seven characters and matches as it
// stands. Unwrapping [] leaves nothing, and that is dropped like an unknown id.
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

// Spaces are trimmed between the layers as well: the first case loses its outer spaces, the
// parentheses, the inner spaces and then the quotes. A layer goes only when its two ends belong
// together, so (a] keeps both of its brackets.
TEST(UnwrapModelId, PeelsPairsUntilNoneAreLeft) {
    EXPECT_EQ(MapEditApplier::unwrapModelId(" ( \"abc\" ) "), "abc");
    EXPECT_EQ(MapEditApplier::unwrapModelId("<'[x]'>"), "x");
    EXPECT_EQ(MapEditApplier::unwrapModelId("[]"), "");
    EXPECT_EQ(MapEditApplier::unwrapModelId("(a]"), "(a]");
}

// Edits are resolved in reply order. The early append names t1 before an edit has made it, so it
// is dropped; the late one reaches the first child, and (t1) unwraps to that same node as a
// parent. touchedIds holds the first child once, although it is both added and appended to.
TEST_F(MapEditApplierTest, TempIdsReachNodesOfTheSameReplyOnlyAfterTheyAreMade) {
    const auto result = build({onNode(MapEditAction::appendDetail, "t1", "early"), addChild("node-a", "First", "t1"),
                               onNode(MapEditAction::appendDetail, "t1", "late"), addChild("(t1)", "Second")});
    const auto added = commandsOf<AddChildNodeCommand>(result);
    ASSERT_EQ(added.size(), 2u);
    EXPECT_EQ(added[0]->node().parentId(), QString("node-a"));
    EXPECT_EQ(added[1]->node().parentId(), added[0]->node().id());
    ASSERT_EQ(commandsOf<AppendDetailCommand>(result).size(), 1u);
    EXPECT_EQ(commandsOf<AppendDetailCommand>(result)[0]->node().id(), added[0]->node().id());
    EXPECT_EQ(result.touchedIds, (QStringList{added[0]->node().id(), added[1]->node().id()}));

    // The node-extend dialog's node takes what resolves to nothing, but never a rename or delete.
    const auto extend = build({onNode(MapEditAction::appendDetail, "t1", "early"), addChild("nowhere", "Child"),
                               onNode(MapEditAction::renameNode, "nowhere"), onNode(MapEditAction::deleteNode, "nowhere")},
                              QStringLiteral("node-b1"));
    // The early append, dropped in the reply above, gives a command here because the fallback
    // catches t1. The child with the unknown parent lands below node-b1 for the same reason.
    ASSERT_EQ(commandsOf<AppendDetailCommand>(extend).size(), 1u);
    EXPECT_TRUE(commandsOf<RenameNodeCommand>(extend).empty());
    EXPECT_TRUE(commandsOf<DeleteNodeCommand>(extend).empty());
    EXPECT_EQ(commandsOf<AppendDetailCommand>(extend)[0]->node().id(), "node-b1");
    EXPECT_EQ(commandsOf<AddChildNodeCommand>(extend)[0]->node().parentId(), QString("node-b1"));
}

// node-roo is the first eight characters of node-root, so the bracketed reference finds the root
// too and both deletes are dropped. The log counts them in one line, and the delete of node-b1 in
// the same reply still goes through.
TEST_F(MapEditApplierTest, ADeleteOfTheRootIsDroppedAndLogged) {
    const auto result = build({onNode(MapEditAction::deleteNode, "node-root"), onNode(MapEditAction::deleteNode, "[node-roo]"),
                               onNode(MapEditAction::deleteNode, "node-b1")});
    ASSERT_EQ(result.commands.size(), 1u);
    EXPECT_EQ(commandsOf<DeleteNodeCommand>(result)[0]->node().id(), "node-b1");
    EXPECT_TRUE(logging_internal::lastLineForTests().endsWith("[edits] dropped 2 deleteNode edit(s) of the sheet's root"))
        << logging_internal::lastLineForTests().toStdString();
}

// Both edits give commands while the contribution list and touchedIds stay empty, so empty lists
// do not mean that the reply changed nothing.
TEST_F(MapEditApplierTest, RenamesAndDeletesWriteNoContributionRows) {
    const auto result = build({onNode(MapEditAction::renameNode, "node-a2", "New"), onNode(MapEditAction::deleteNode, "node-b1")});
    EXPECT_TRUE(result.contributions.empty());
    EXPECT_TRUE(result.touchedIds.isEmpty());
    EXPECT_EQ(commandsOf<RenameNodeCommand>(result).size(), 1u);
    EXPECT_EQ(commandsOf<DeleteNodeCommand>(result).size(), 1u);
}

// The cut applies above 100 characters, not at 100: the text of 150 becomes its first 100 plus an
// ellipsis, 101 in all, while the one of exactly 100 passes unchanged.
TEST_F(MapEditApplierTest, PreviewsAreCutAfterAHundredCharacters) {
    const QByteArray longText(150, 'p');
    const QByteArray exact(100, 'q');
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
    // The reflow stands behind both renames, so the layout step follows the edits that called for
    // it.
    EXPECT_EQ(root.commands.back().get(), rootReflows[0]);
    EXPECT_EQ(rootReflows[0]->group().size(), 7u);  // every node but the root and the floating one

    // A node and its parent renamed: one reflow, for the parent's parent.
    const auto nested = build({onNode(MapEditAction::renameNode, "node-a1", "A1"), onNode(MapEditAction::renameNode, "node-a", "A")});
    ASSERT_EQ(commandsOf<ReflowGroupCommand>(nested).size(), 1u);
    // node-a1 calls for the group below node-a, and node-a for the group below the root. The
    // second contains the first, so the single reflow covers the same seven nodes as the rename of
    // the root.
    EXPECT_EQ(commandsOf<ReflowGroupCommand>(nested)[0]->group().size(), 7u);

    // Groups in different branches: one reflow places them all, with one placement of the sheet.
    const auto apart = build({onNode(MapEditAction::renameNode, "node-a1", "A1"),
                              onNode(MapEditAction::renameNode, "node-b1", "B1")});
    ASSERT_EQ(commandsOf<ReflowGroupCommand>(apart).size(), 1u);
    // 3 + 2 = 5: node-a1, node-a2 and the first twin, then node-b1 and the later twin. The parents
    // themselves are not counted.
    EXPECT_EQ(commandsOf<ReflowGroupCommand>(apart)[0]->groupSize(), 5u);  // node-a's three, node-b's two

    // Only floating descendants below the root's children group: none of the floating node's.
    const auto floating = build({onNode(MapEditAction::setLink, "node-f", "https://example.org")});
    EXPECT_EQ(commandsOf<ReflowGroupCommand>(floating).size(), 1u);
}

// The new node has its position as soon as the command is built, before the row is stored. After
// execute and reload the stored value must equal it, and node-b1 must still be at x 300, since an
// addition alone brings no reflow that would move its siblings.
TEST_F(MapEditApplierTest, NewNodesArePlacedAndExistingNodesKeepTheirPositions) {
    const auto result = build({addChild("node-b", "New")});
    const auto added = commandsOf<AddChildNodeCommand>(result);
    ASSERT_EQ(added.size(), 1u);
    EXPECT_TRUE(added[0]->node().positionX().has_value());
    EXPECT_TRUE(commandsOf<ReflowGroupCommand>(result).empty());
    result.commands[0]->execute();
    reload();
    EXPECT_EQ(node("node-b1").positionX(), std::optional<double>(300));
    EXPECT_EQ(node(added[0]->node().id()).positionX(), added[0]->node().positionX());
}

TEST_F(MapEditApplierTest, AReplyIsAppliedAsOneBatchUndoneAsOneWithItsContributionRows) {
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
    // The rows are written beside the batch, not by it, so undoing the batch is not what removes
    // them: the test deletes them by id before it calls undo.
    for (const auto& row : result.contributions) finishNow(db->contributions().insert(row));

    EXPECT_EQ(history.undoCount(), 1);
    // Detail and note are stored as HTML, so special characters from the reply are escaped and
    // show up as plain text. The link and the child's text are stored as they came, with the
    // ampersand and angle brackets unescaped.
    EXPECT_EQ(column("node-a1", "detail_html").toText(), "<p>&lt;b&gt;Tom &amp; &quot;Jerry&quot;&lt;/b&gt;</p>");
    EXPECT_EQ(column("node-a1", "note_html").toText(), "<p>Old note</p><p>More &gt; less</p>");
    EXPECT_EQ(column("node-a1", "link").toText(), "https://example.org/a?b=1&c=2");
    EXPECT_EQ(column("node-a1", "node_text").toText(), "Text of node-a1");
    EXPECT_EQ(count("ai_contributions"), rowsBefore + 4);
    // Counts the new detail, note and link rows of node-a1. The seeded row contrib-a1 is left out
    // by id so that it cannot raise the number; the fourth new row comes from the added child.
    EXPECT_EQ(scalar("SELECT COUNT(*) FROM ai_contributions WHERE node_id = 'node-a1' AND id <> 'contrib-a1' AND contribution_type IN "
                     "('detail', 'note', 'link')")
                  .toInteger(),
              3);
    EXPECT_EQ(scalar("SELECT COUNT(*) FROM nodes WHERE parent_id = 'node-a1' AND node_text = 'Child <1>'").toInteger(), 1);

    QStringList ids;
    for (const auto& row : result.contributions)
        ids.append(row.id.value());
    finishNow(db->contributions().remove(ids));
    history.undo();
    EXPECT_EQ(testing::dumpTables(*db, testing::ModifiedTimes::mask, {"node-a1"}), before);
}

// What the database holds of the sheet's node rows is reachable from the root: no row waits
// below a parent that is gone.
QStringList unreachableNodes(AppDatabase& database) {
    // The walk starts at rows without a parent and follows parent_id downwards. UNION drops ids
    // already found, so it ends even if some rows formed a cycle, and those rows would be
    // reported, because no start row leads into a cycle.
    const auto rows = finishNow(database.customSelect(
        QStringLiteral("WITH RECURSIVE reach(id) AS (SELECT id FROM nodes WHERE parent_id IS NULL UNION "
                       "SELECT n.id FROM nodes n JOIN reach r ON n.parent_id = r.id) "
                       "SELECT id FROM nodes WHERE id NOT IN (SELECT id FROM reach) ORDER BY id")));
    QStringList ids;
    for (const SqlRow& row : rows) ids.append(row.at(0).toText());
    return ids;
}

// Contribution rows whose node is not stored.
qint64 orphanContributions(AppDatabase& database) {
    // A row with a null node_id is not counted as long as nodes has rows: in SQL, NULL NOT IN a
    // non-empty list is neither true nor false, and WHERE keeps only what is true.
    const auto rows = finishNow(database.customSelect(
        QStringLiteral("SELECT COUNT(*) FROM ai_contributions WHERE node_id NOT IN (SELECT id FROM nodes)")));
    return rows.front().at(0).toInteger();
}

// A reply of a few random edits over the fixture's small map: every action, on existing nodes,
// on nodes the same reply adds (by tempId), on nodes an earlier edit deleted, and on nothing.
MapEditList randomReply(std::mt19937& random) {
    // pick(9) below relies on there being nine ids here; a longer list needs a larger bound, or
    // its last entries are not drawn.
    static const char* const existing[] = {"node-root",
                                           "node-a",
                                           "node-a1",
                                           "node-a2",
                                           "node-b",
                                           "node-b1",
                                           "node-f",
                                           "abcdef12-3456-first",
                                           "abcdef12-9999-later"};
    static const char* const temporary[] = {"t1", "t2", "t3"};
    // Draws from 0 to n - 1, both included. The engine's numbers are fixed by the C++ standard,
    // but the distribution's method is not, so one seed can give different replies under different
    // standard libraries.
    const auto pick = [&random](int n) { return std::uniform_int_distribution<int>(0, n - 1)(random); };
    const auto reference = [&]() -> QString {
        // On average seven references in ten name a seeded node, two a temporary id and one
        // nothing at all. A temporary id may come up before an edit has made it, or in a reply
        // that does not make it.
        const int kind = pick(10);
        if (kind < 7)
            return QString::fromLatin1(existing[pick(9)]);
        if (kind < 9)
            return QString::fromLatin1(temporary[pick(3)]);
        return QStringLiteral("ghost");
    };
    const auto text = [&] {
        // One text in three is long, so that renames and additions change box sizes and the layout
        // has something to react to.
        return pick(3) == 0
                   ? QStringLiteral("A much longer text that makes the box of its node grow a lot %1")
                         .arg(pick(100))
                   : QStringLiteral("Text %1").arg(pick(100));
    };
    MapEditList edits;
    const int count = 1 + pick(10);
    for (int i = 0; i < count; ++i) {
        // The cast turns 0 to 5 into the six actions. An action appended to the enum needs a
        // larger bound here to be drawn.
        const auto action = static_cast<MapEditAction>(pick(6));
        MapEdit edit{.action = action};
        switch (action) {
            case MapEditAction::addChild:
                // The order of the draws is part of what a seed means: calling text() before
                // reference() would change this edit and the ones after it.
                edit.parentId = reference();
                edit.text = text();
                // About half of the additions get a temporary id. With three names to choose from,
                // one reply can give the same name to two nodes.
                if (pick(2) == 0)
                    edit.tempId = QString::fromLatin1(temporary[pick(3)]);
                break;
            case MapEditAction::setLink:
                edit.nodeId = reference();
                edit.url = QStringLiteral("https://example.org/%1").arg(pick(100));
                break;
            case MapEditAction::deleteNode:
                edit.nodeId = reference();
                break;
            default:
                edit.nodeId = reference();
                edit.text = text();
                break;
        }
        edits << edit;
    }
    return edits;
}

// The nodes whose stored embedding the batch marks stale: an undo does not bring it back.
QStringList staleAfter(const MapEditApplyResult& result) {
    // SetLinkCommand is a row command too, but it is left out because a link change does not mark
    // the embedding stale. Callers work out this list before the first dump, since the dumps on
    // both sides of a comparison must mask the same nodes.
    QStringList ids;
    for (const auto& command : result.commands) {
        if (const auto* row = dynamic_cast<const NodeRowCommand*>(command.get());
            row && !dynamic_cast<const SetLinkCommand*>(row))
            ids.append(row->node().id());
    }
    return ids;
}

// unmatched is the exact number of dropped edits. gone may be shorter than the full set of deleted
// rows: renameOfTheDeletedNode names only node-a, although the nodes below it go as well.
struct DeletedTargetCase {
    const char* name;
    MapEditList edits;
    int unmatched;
    QStringList gone;  // node rows that the batch leaves deleted
};

void PrintTo(const DeletedTargetCase& c, std::ostream* os) {
    *os << c.name;
}

class DeletedTargets : public MapEditApplierTest, public ::testing::WithParamInterface<DeletedTargetCase> {};

// A reply that deletes a node and then edits it, or a node of its subtree, or adds below it: the
// later edits are dropped and counted with the edits that matched nothing, the deleted rows stay
// deleted, and one undo gives back every row.
TEST_P(DeletedTargets, EditsOfWhatAnEarlierEditDeletedAreDropped) {
    const DeletedTargetCase& c = GetParam();
    const MapEditApplyResult result = build(c.edits);
    const QStringList stale = staleAfter(result);
    const auto before = testing::dumpTables(*db, testing::ModifiedTimes::mask, stale);
    EXPECT_EQ(result.unmatched, c.unmatched);
    for (const QString& id : c.gone) EXPECT_TRUE(result.deletedIds.contains(id)) << id.toStdString();
    // An edit that comes before the delete keeps its command, but it must leave no contribution
    // row for a node that the same reply removes.
    for (const auto& row : result.contributions)
        EXPECT_FALSE(result.deletedIds.contains(row.nodeId.value())) << row.nodeId.value().toStdString();

    CommandStack history;
    history.push(std::make_shared<BatchCommand>(
        std::make_shared<std::vector<std::shared_ptr<EditorCommand>>>(result.commands),
        QStringLiteral("AI batch")));
    // deletedIds is only what the result reports; this reads the stored rows. The check after it
    // makes sure that no child outlived its parent.
    for (const QString& id : c.gone)
        EXPECT_TRUE(scalar("SELECT id FROM nodes WHERE id = ?", {SqlValue(id)}).isNull()) << id.toStdString();
    EXPECT_EQ(unreachableNodes(*db), QStringList());
    history.undo();
    EXPECT_EQ(testing::dumpTables(*db, testing::ModifiedTimes::mask, stale), before);
}

MapEdit tempChild(const char* parent, const char* text, const char* tempId) {
    return addChild(parent, text, tempId);
}

// The order within a reply decides each case. In newNodeOfADeletedBranch, t1 is made below node-b
// and goes with it, so the append to t1 finds a deleted target and unmatched is 1. In
// editsBeforeTheDeleteStay the note comes first and still finds its node, so unmatched is 0
// although node-a1 ends up deleted. A delete inside a branch that is already deleted counts as
// unmatched too.
INSTANTIATE_TEST_SUITE_P(
    Table, DeletedTargets,
    ::testing::Values(
        DeletedTargetCase{
            "noteBelowADeletedBranch",
            {onNode(MapEditAction::deleteNode, "node-a"), onNode(MapEditAction::appendNote, "node-a1")},
            1,
            {"node-a", "node-a1", "node-a2", "abcdef12-3456-first"}},
        DeletedTargetCase{
            "renameOfTheDeletedNode",
            {onNode(MapEditAction::deleteNode, "node-a"), onNode(MapEditAction::renameNode, "node-a")},
            1,
            {"node-a"}},
        DeletedTargetCase{"linkBelowADeletedBranch",
                          {onNode(MapEditAction::deleteNode, "node-b"),
                           onNode(MapEditAction::setLink, "node-b1", "https://example.org")},
                          1,
                          {"node-b", "node-b1"}},
        DeletedTargetCase{
            "renameOfADeletedLeaf",
            {onNode(MapEditAction::deleteNode, "node-a1"), onNode(MapEditAction::renameNode, "node-a1")},
            1,
            {"node-a1"}},
        DeletedTargetCase{"childBelowADeletedBranch",
                          {onNode(MapEditAction::deleteNode, "node-b"), addChild("node-b1", "Orphan")},
                          1,
                          {"node-b", "node-b1"}},
        DeletedTargetCase{"newNodeOfADeletedBranch",
                          {tempChild("node-b", "New", "t1"), onNode(MapEditAction::deleteNode, "node-b"),
                           onNode(MapEditAction::appendDetail, "t1")},
                          1,
                          {"node-b", "node-b1"}},
        DeletedTargetCase{
            "deleteWithinADeletedBranch",
            {onNode(MapEditAction::deleteNode, "node-a"), onNode(MapEditAction::deleteNode, "node-a2")},
            1,
            {"node-a", "node-a2"}},
        DeletedTargetCase{
            "editsBeforeTheDeleteStay",
            {onNode(MapEditAction::appendNote, "node-a1"), onNode(MapEditAction::deleteNode, "node-a")},
            0,
            {"node-a", "node-a1"}}),
    [](const auto& caseInfo) { return std::string(caseInfo.param.name); });

// The appends of one kind to one node, however many and however mixed with other edits of it,
// become one command that holds the node once; the stored row gets every paragraph in reply order.
TEST_F(MapEditApplierTest, AppendsToOneNodeGatherIntoOneCommandInReplyOrder) {
    const auto before = testing::dumpTables(*db, testing::ModifiedTimes::mask, {"node-a1", "node-a2"});
    const auto result = build({onNode(MapEditAction::appendNote, "node-a1", "n1"),
                               onNode(MapEditAction::appendDetail, "node-a1", "d1"),
                               onNode(MapEditAction::renameNode, "node-a1", "Renamed"),
                               onNode(MapEditAction::appendNote, "node-a1", "n2 <b>"),
                               onNode(MapEditAction::appendNote, "node-a2", "other"),
                               onNode(MapEditAction::appendDetail, "node-a1", "d2"),
                               onNode(MapEditAction::appendNote, "node-a1", "n3")});
    const auto notes = commandsOf<AppendNoteCommand>(result);
    // One command for each node, in the order of their first appends: node-a1 with three texts,
    // then node-a2 with one. The rename and the append to node-a2 stand between the notes of
    // node-a1 and do not split them.
    ASSERT_EQ(notes.size(), 2u);
    EXPECT_EQ(notes[0]->node().id(), "node-a1");
    EXPECT_EQ(notes[0]->texts(), (QStringList{"n1", "n2 <b>", "n3"}));
    ASSERT_EQ(commandsOf<AppendDetailCommand>(result).size(), 1u);
    EXPECT_EQ(commandsOf<AppendDetailCommand>(result)[0]->texts(), (QStringList{"d1", "d2"}));
    // Only the commands are gathered. The six appends keep a contribution row each, and the rename
    // has none.
    EXPECT_EQ(result.contributions.size(), 6u);

    CommandStack history;
    history.push(std::make_shared<BatchCommand>(
        std::make_shared<std::vector<std::shared_ptr<EditorCommand>>>(result.commands),
        QStringLiteral("AI batch")));
    EXPECT_EQ(column("node-a1", "note_html").toText(),
              "<p>Old note</p><p>n1</p><p>n2 &lt;b&gt;</p><p>n3</p>");
    EXPECT_EQ(column("node-a1", "detail_html").toText(), "<p>d1</p><p>d2</p>");
    EXPECT_EQ(column("node-a1", "node_text").toText(), "Renamed");
    EXPECT_EQ(column("node-a2", "note_html").toText(), "<p>other</p>");
    history.undo();
    EXPECT_EQ(testing::dumpTables(*db, testing::ModifiedTimes::mask, {"node-a1", "node-a2"}), before);
}

// The dump without the contribution rows of these ids.
testing::TableDump withoutRows(testing::TableDump dump, const QStringList& contributionIds) {
    // The separators on both sides tie the match to the whole id column: a node_id field does not
    // match, nor does a longer id that begins the same way.
    std::erase_if(dump["ai_contributions"], [&](const std::string& line) {
        return std::any_of(contributionIds.begin(), contributionIds.end(), [&](const QString& id) {
            return line.find(" | id=" + id.toStdString() + " | ") != std::string::npos;
        });
    });
    return dump;
}

// Covers the seeds from first to first + count - 1.
struct SeedBlock {
    unsigned first;
    unsigned count;
};

void PrintTo(const SeedBlock& block, std::ostream* os) {
    *os << "seeds " << block.first << "+" << block.count;
}

class RandomReplies : public MapEditApplierTest, public ::testing::WithParamInterface<SeedBlock> {
protected:
    void SetUp() override {
        MapEditApplierTest::SetUp();
        // Hundreds of batches: the rows matter here, not that each write reaches the disk.
        finishNow(db->customStatement(QStringLiteral("PRAGMA synchronous = OFF")));
    }
};

// Whatever a reply asks, in whatever order, its batch runs, and undo and redo give back exactly
// the rows before and after it: apply, undo, redo, undo, as the review banner and the undo and
// redo buttons do.
TEST_P(RandomReplies, UndoAndRedoGiveBackTheRowsBeforeAndAfterTheBatch) {
    // The seeds of a block share one database and one loaded map, which is not reloaded between
    // rounds, so a round has to end with the rows it began with. The comparisons at the end are
    // ASSERTs for this reason: a failed one stops the block before the next seed builds on changed
    // rows.
    for (unsigned seed = GetParam().first; seed < GetParam().first + GetParam().count; ++seed) {
        std::mt19937 random(seed);
        const MapEditList edits = randomReply(random);
        QStringList described;
        for (const MapEdit& edit : edits) described.append(toString(edit));
        // A failure prints the edits and not just the seed, so the reply can be written out as a
        // test of its own.
        SCOPED_TRACE(
            QStringLiteral("seed %1: %2").arg(seed).arg(described.join(QStringLiteral("; "))).toStdString());
        // Seeds divisible by three, 20 in each block of 60, run with a fallback node. Unknown
        // references are thus tried both dropped and redirected.
        const std::optional<QString> fallback =
            seed % 3 == 0 ? std::optional<QString>("node-a1") : std::nullopt;
        const MapEditApplyResult result = build(edits, fallback);
        if (result.commands.empty())
            continue;
        const QStringList stale = staleAfter(result);
        const auto before = testing::dumpTables(*db, testing::ModifiedTimes::mask, stale);

        // As the extend dialogs apply: the rows of the review, then the batch.
        QStringList rows;
        for (const auto& row : result.contributions) {
            finishNow(db->contributions().insert(row));
            rows.append(row.id.value());
        }
        CommandStack history;
        ASSERT_NO_THROW(history.push(std::make_shared<BatchCommand>(
            std::make_shared<std::vector<std::shared_ptr<EditorCommand>>>(result.commands),
            QStringLiteral("AI batch"))));
        EXPECT_EQ(unreachableNodes(*db), QStringList());
        // Contribution rows of nodes that the batch deletes must not stay behind, whether they
        // were seeded or inserted just above.
        EXPECT_EQ(orphanContributions(*db), 0);
        // A node that one edit adds or changes and a later edit deletes must not be in touchedIds,
        // because each id listed there has to be stored.
        for (const QString& id : result.touchedIds)
            EXPECT_FALSE(scalar("SELECT id FROM nodes WHERE id = ?", {SqlValue(id)}).isNull())
                << id.toStdString();
        // The new contribution rows are taken out of this dump because redo replays only the
        // batch: they are deleted after the first undo and do not come back.
        const auto applied = withoutRows(testing::dumpTables(*db, testing::ModifiedTimes::mask, stale), rows);

        // The banner's Undo, as the map's undo runs it, then the redo and undo buttons.
        ASSERT_NO_THROW(history.undo());
        finishNow(db->contributions().remove(rows));
        ASSERT_EQ(testing::dumpTables(*db, testing::ModifiedTimes::mask, stale), before);
        ASSERT_NO_THROW(history.redo());
        ASSERT_EQ(testing::dumpTables(*db, testing::ModifiedTimes::mask, stale), applied);
        // The second undo shows that the commands can still restore the old rows after a redo, not
        // only after their first run.
        ASSERT_NO_THROW(history.undo());
        ASSERT_EQ(testing::dumpTables(*db, testing::ModifiedTimes::mask, stale), before);
    }
}

// Seeds 1 to 240 in four tests of sixty, each with a fixture instance of its own. A further block
// would start at 241.
INSTANTIATE_TEST_SUITE_P(Seeds, RandomReplies,
                         ::testing::Values(SeedBlock{1, 60}, SeedBlock{61, 60}, SeedBlock{121, 60},
                                           SeedBlock{181, 60}),
                         [](const auto& caseInfo) { return "from" + std::to_string(caseInfo.param.first); });

}  // namespace
}  // namespace idealoom
