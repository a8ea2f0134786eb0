/*
 * Checks the command that unfolds given nodes against the stored tables: which rows it changes,
 * that undo and redo bring back the exact rows, and what is left when a write fails. The fixture
 * folds three nodes and reloads, and commands are built from that loaded map, so a command has to
 * be made before the tables move on. The failure tests tell a write that is part of the push,
 * which throws, from a queued one, which is told as a notice.
 */
#include <gtest/gtest.h>

#include "core/storage/write_failure.h"
#include "document/commands/command_stack.h"
#include "document/commands/tree_commands.h"
#include "document/layout/tree_layout.h"
#include "editor_database_fixture.h"
#include "platform/state/state_scope.h"

namespace idealoom {
namespace {

using testing::dumpTables;
using testing::TableDump;

// The seeded sheet with the root and node-b folded: node-b1 lies two folds deep.
class ExpandNodesTest : public testing::EditorDatabaseTest {
protected:
    void SetUp() override {
        EditorDatabaseTest::SetUp();
        // node-a is folded as well though no case expands it, so a command that unfolds too much
        // is noticed. The SQL goes past the loaded map, hence the reload after it.
        finishNow(db->customStatement(
            QStringLiteral("UPDATE nodes SET collapsed = 1 WHERE id IN ('node-root', 'node-b', 'node-a')")));
        reload();
    }

    ModelList<MindMapNode> nodesWithIds(const QStringList& ids) const {
        std::vector<MindMapNode> nodes;
        for (const QString& id : ids) nodes.push_back(node(id));
        return ModelList<MindMapNode>(std::move(nodes));
    }

    std::shared_ptr<ExpandNodesCommand> expand(const QStringList& ids) {
        return std::make_shared<ExpandNodesCommand>(db, metrics(), sheetNodes(), rootId, nodesWithIds(ids));
    }

    // Loads the map again first, so it also changes what later helpers see. The layout gives no
    // position to a node below a fold, and that absence is what is tested.
    bool drawn(const QString& id) {
        reload();
        return TreeLayout::compute(sheetNodes(), rootId, metrics()).positions.contains(id);
    }

    // Reads the table, so it needs no reload after a command.
    bool collapsed(const QString& id) const { return column(id, "collapsed").toInteger() != 0; }
};

struct ExpandCase {
    // Becomes part of the test's name, so it may hold only letters, digits and underscores.
    const char* name;
    QStringList expanded;
};

class ExpandNodesTableTest : public ExpandNodesTest, public ::testing::WithParamInterface<ExpandCase> {};

TEST_P(ExpandNodesTableTest, ExpandsTheGivenNodesOnlyAndUndoFoldsThemBack) {
    const ExpandCase& c = GetParam();
    const TableDump before = dumpTables(*db);
    const auto command = expand(c.expanded);
    EXPECT_EQ(command->description(), "Expand to show node");
    CommandStack stack;
    stack.push(command);

    // For the case "branch" node-b must be open while the root and node-a stay folded.
    for (const QString& id :
         {QStringLiteral("node-root"), QStringLiteral("node-a"), QStringLiteral("node-b")})
        EXPECT_EQ(collapsed(id), !c.expanded.contains(id)) << id.toStdString();
    EXPECT_FALSE(column("node-b", "embedding").isNull()) << "expanding keeps the stored vector";
    // node-b1 shows only when both folds above it are open, so the cases that open just one of
    // them skip this check.
    if (c.expanded.contains(QStringLiteral("node-b")) && c.expanded.contains(rootId)) {
        EXPECT_TRUE(drawn("node-b1"));
    }
    EXPECT_EQ(command->collapsed().size(), std::size_t(c.expanded.size()));
    const TableDump executed = dumpTables(*db);
    EXPECT_NE(executed, before);

    stack.undo();
    // No stale embeddings are allowed for here, so the undo must leave the vectors equal too; only
    // modified_at is masked.
    EXPECT_EQ(dumpTables(*db), before);
    EXPECT_FALSE(drawn("node-b1"));
    stack.redo();
    EXPECT_EQ(dumpTables(*db), executed);
}

INSTANTIATE_TEST_SUITE_P(Cases, ExpandNodesTableTest,
                         ::testing::Values(ExpandCase{"root_and_branch", {"node-root", "node-b"}},
                                           ExpandCase{"branch", {"node-b"}},
                                           ExpandCase{"root", {"node-root"}}),
                         [](const auto& caseInfo) { return std::string(caseInfo.param.name); });

// The unfold and the placing of the sibling group of node-b (the root's children) are one step:
// failing the write of the unfold leaves the tables as they were. The group's positions are queued
// behind the caller: failing one of them takes back all of them, and is told as a notice. Unfolding
// the root alone places no group, since its children keep their places while it is folded.
struct ExpandFailureCase {
    const char* name;
    QStringList expanded;
    // The node whose row refuses writes, which need not be one of those expanded.
    QString failing;
    bool fails;
    // True when the refused write comes from the queued positions, so the push itself must not
    // throw. Read only when fails is set.
    bool queued = false;
};

class ExpandNodesFailureTest : public ExpandNodesTest,
                               public ::testing::WithParamInterface<ExpandFailureCase> {};

TEST_P(ExpandNodesFailureTest, AFailedWriteOfEitherPartChangesNothing) {
    const ExpandFailureCase& c = GetParam();
    const TableDump before = dumpTables(*db);
    failWritesOf(c.failing);
    CommandStack stack;
    // The push would throw if node-a's row were written, so getting past it shows that unfolding
    // the root alone leaves its children's rows untouched.
    if (!c.fails) {
        stack.push(expand(c.expanded));
        EXPECT_FALSE(collapsed(rootId));
        return;
    }
    if (c.queued) {
        // The notice lives in the global scope, which outlasts the test. It is cleared first so
        // that an older one cannot satisfy the check, and again afterwards for the tests that
        // follow.
        writeFailureNoticeProvider.in(platform::StateScope::global()).set(std::nullopt);
        const SqlValue x = column(c.failing, "position_x");
        EXPECT_NO_THROW(stack.push(expand(c.expanded)));
        EXPECT_FALSE(collapsed(QStringLiteral("node-b")));
        EXPECT_EQ(column(c.failing, "position_x"), x);
        EXPECT_TRUE(writeFailureNoticeProvider.in(platform::StateScope::global()).value().has_value());
        writeFailureNoticeProvider.in(platform::StateScope::global()).set(std::nullopt);
        return;
    }
    EXPECT_ANY_THROW(stack.push(expand(c.expanded)));
    // The root is expanded in the same command and its row accepts writes, so equal dumps show
    // that its unfold was taken back with node-b's. The failed command must not stay on the stack
    // either.
    EXPECT_EQ(dumpTables(*db), before);
    EXPECT_FALSE(stack.canUndo());
}

// In "group" node-a is not expanded; as node-b's sibling it only gets a new position, so its
// refusal hits the queued part. In "unfold" node-b's own row refuses.
INSTANTIATE_TEST_SUITE_P(
    Writes, ExpandNodesFailureTest,
    ::testing::Values(ExpandFailureCase{"unfold", {"node-root", "node-b"}, "node-b", true},
                      ExpandFailureCase{"group", {"node-root", "node-b"}, "node-a", true, true},
                      ExpandFailureCase{"root_places_no_group", {"node-root"}, "node-a", false}),
    [](const auto& caseInfo) { return std::string(caseInfo.param.name); });

}  // namespace
}  // namespace idealoom
