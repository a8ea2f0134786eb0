/*
 * Runs the editor commands against a real database and compares whole table dumps, so that a
 * command that writes too much or restores too little is noticed. A table of command cases goes
 * through shared tests for undo, redo, failing writes and the rules for embeddings and modified
 * times; each case holds a factory that builds its command from the running test's fixture. The
 * tests after that look at single behaviours: escaped notes, rows and groups made ahead, replaced
 * sibling groups, the memory held by the history, batches committed as one, deleted subtrees and
 * realign logging.
 */
#include <gtest/gtest.h>

#include <QDir>
#include <functional>

#include <malloc.h>

#include "core/logging/logger.h"
#include "core/storage/write_failure.h"
#include "document/commands/batch_command.h"
#include "document/commands/command_stack.h"
#include "document/commands/node_content_commands.h"
#include "document/commands/reflow_group_command.h"
#include "document/commands/tree_commands.h"
#include "editor_database_fixture.h"
#include "platform/state/state_scope.h"

namespace idealoom {
namespace {

using testing::EditorDatabaseTest;
using testing::dumpTables;
using testing::ModifiedTimes;
using testing::TableDump;

// Declared ahead because the factory type needs the fixture's name, and the case table is built
// from that type.
class CommandsFixture;
using Factory = std::function<std::shared_ptr<EditorCommand>(CommandsFixture&)>;

// What is expected of the target's embedding after the execute and again after the undo: cleared
// means null both times, kept means present both times. Cases marked notChecked are left out of
// RowWriteRuleTest, for instance because the target row does not exist in one of the two states.
enum class Embedding { cleared, kept, notChecked };

// One row of the command table. A new command needs just a row here to go through the shared
// tests; its name becomes part of the test names, so it must be unique and made of letters, digits
// or underscores.
struct CommandCase {
    const char* name;
    // Run inside the test, possibly several times, and builds a new command each time from the
    // fixture's current nodes.
    Factory make;
    const char* description;
    // The node whose row the command writes; failing its writes must fail the command whole.
    QString target;
    Embedding embedding = Embedding::notChecked;
    // False means that the time is not asserted, not that it must stay unchanged.
    bool stampsModifiedTime = false;
    // Nodes besides a cleared target whose embedding the command marks stale.
    QStringList staleEmbeddings{};
    // Its writes are positions queued behind the caller (NodeStore::queuePositions).
    bool queuesPositions = false;
};

// GoogleTest finds this by argument-dependent lookup and prints the case's name in messages
// instead of the bytes of the struct.
void PrintTo(const CommandCase& row, std::ostream* os) { *os << row.name; }

// The using declarations make protected members of the base public, because the factories in the
// table are free lambdas that reach the fixture from outside.
class CommandsFixture : public EditorDatabaseTest {
public:
    using EditorDatabaseTest::layout;
    using EditorDatabaseTest::metrics;
    using EditorDatabaseTest::node;
    using EditorDatabaseTest::sheetNodes;
    std::shared_ptr<AppDatabase> database() { return db; }

    // Placed under node-b1, outside the subtree of node-a, so the batch case can add it and delete
    // node-a in the same run.
    MindMapNode newChild() const {
        return MindMapNode({
            .id = QStringLiteral("node-new"),
            .mapId = mapId,
            .sheetId = sheetId,
            .parentId = QStringLiteral("node-b1"),
            .text = QStringLiteral("New idea"),
            .positionX = 440.0,
            .positionY = 40.0,
            .createdAt = testing::seedTime(),
            .modifiedAt = testing::seedTime(),
        });
    }

    ModelList<MindMapNode> nodesWithIds(std::initializer_list<const char*> ids) const {
        std::vector<MindMapNode> nodes;
        for (const char* id : ids)
            nodes.push_back(node(QString::fromLatin1(id)));
        return ModelList<MindMapNode>(std::move(nodes));
    }
};

// Builds a factory for a command whose first constructor argument is the database. The other
// arguments are themselves functions of the fixture and are called when the factory runs:
// nodeOf("node-a1") turns into f.node("node-a1") then. The table can therefore be built before any
// test has a database.
template <typename C, typename... Args>
Factory make(Args... args) {
    return [=](CommandsFixture& f) -> std::shared_ptr<EditorCommand> { return std::make_shared<C>(f.database(), args(f)...); };
}

// Keeps the pointer and not a copy of the text, so the id must outlive the table, as a string
// literal does.
auto nodeOf(const char* id) {
    return [id](CommandsFixture& f) { return f.node(QString::fromLatin1(id)); };
}
// Wraps a constant so that it fits make. The type is taken from the argument, which is why
// optional values are spelled out as such in the table.
template <typename T>
auto value(T v) {
    return [v](CommandsFixture&) { return v; };
}
// Hands the command a layout, which it needs to place the sibling group again when the edited box
// changes size.
auto withLayout() {
    return [](CommandsFixture& f) { return std::optional<SheetLayout>(f.layout()); };
}

// Built on the first call and then shared: one suite takes the whole table and rowWritingCases
// picks from it.
const std::vector<CommandCase>& commandCases() {
    static const std::vector<CommandCase> cases = {
        {"Rename",
         make<RenameNodeCommand>(nodeOf("node-a1"), value(QStringLiteral("A much longer name than before")),
                                 withLayout()),
         "Rename node", "node-a1", Embedding::cleared, true},
        {"UpdateNote",
         make<UpdateNoteCommand>(nodeOf("node-a1"), value(std::optional<QString>("<p>New</p>")),
                                 withLayout()),
         "Update note", "node-a1", Embedding::cleared, true},
        {"RemoveNote",
         make<UpdateNoteCommand>(nodeOf("node-a1"), value(std::optional<QString>()), withLayout()),
         "Update note", "node-a1", Embedding::cleared, true},
        {"AppendNote",
         make<AppendNoteCommand>(nodeOf("node-a1"), value(QStringLiteral("a < b & \"c\"")),
                                 value(std::optional<SheetLayout>())),
         "Append AI note", "node-a1", Embedding::cleared, true},
        {"AppendDetail",
         make<AppendDetailCommand>(nodeOf("node-a2"), value(QStringLiteral("More")),
                                   value(std::optional<SheetLayout>())),
         "Append AI detail", "node-a2", Embedding::cleared, true},
        {"UpdateDetail",
         make<UpdateDetailCommand>(nodeOf("node-a2"), value(std::optional<QString>("<p>d</p>")),
                                   withLayout()),
         "Update detail", "node-a2", Embedding::cleared, true},
        {"SetLink",
         make<SetLinkCommand>(nodeOf("node-b"), value(std::optional<QString>("https://example.org")),
                              withLayout()),
         "Set link", "node-b", Embedding::kept, true},
        {"UpdateTags",
         make<UpdateTagsCommand>(nodeOf("node-b"), value(ModelList<QString>{"x", "y"}), withLayout()),
         "Update tags", "node-b", Embedding::kept, true},
        {"UpdateIcons",
         make<UpdateIconsCommand>(nodeOf("node-b"), value(ModelList<QString>{"star", "flag"}), withLayout()),
         "Update icons", "node-b", Embedding::kept, true},
        {"Restyle",
         make<RestyleNodeCommand>(
             nodeOf("node-b"), value(NodeStyle().copyWith({.fontSize = 30.0, .bold = true})), withLayout()),
         "Restyle node", "node-b", Embedding::kept, true},
        {"UpdateAttributes",
         make<UpdateAttributesCommand>(
             nodeOf("node-b"),
             value(ModelList<NodeAttribute>{NodeAttribute("a", "1"), NodeAttribute("b", "2")})),
         "Update attributes", "node-b", Embedding::kept, true},
        {"ToggleCollapse", make<ToggleCollapseCommand>(nodeOf("node-a")), "Collapse node", "node-a",
         Embedding::kept, true},
        {"ReflowGroup",
         [](CommandsFixture& f) -> std::shared_ptr<EditorCommand> {
             // Writes positions and no node content. The target is node-a2, a node of the group
             // whose place changes, so blocking it is sure to hit a queued write.
             return std::make_shared<ReflowGroupCommand>(f.database(), f.metrics(), f.sheetNodes(), QStringList{"node-a"}, "node-root");
         },
         "Reflow group",
         "node-a2",
         Embedding::notChecked,
         false,
         {},
         true},
        {"AddChild",
         [](CommandsFixture& f) -> std::shared_ptr<EditorCommand> {
             // The target is the row still to be inserted. After the undo it is gone, so there
             // would be no embedding to look at.
             return std::make_shared<AddChildNodeCommand>(f.database(), f.newChild());
         },
         "Add child node", "node-new"},
        {"DeleteSubtree", make<DeleteNodeCommand>(nodeOf("node-a")), "Delete node", "node-a1"},
        {"MoveSubtree",
         [](CommandsFixture& f) -> std::shared_ptr<EditorCommand> {
             // Each entry names the new place first and the old one after it. Node-b goes from
             // 160,40 to 200,90 and node-b1 from 300,40 to 340,90, both by 40 and 50, so the child
             // keeps its place beside its parent.
             return std::make_shared<MoveNodeSubtreeCommand>(
                 f.database(), std::vector<MovedNodeEntry>{{f.node("node-b"), 200, 90, 160.0, 40.0}, {f.node("node-b1"), 340, 90, 300.0, 40.0}});
         },
         "Move node", "node-b1", Embedding::kept, true},
        {"Reparent",
         [](CommandsFixture& f) -> std::shared_ptr<EditorCommand> {
             return std::make_shared<ReparentNodeCommand>(f.database(), f.metrics(), "node-a", "node-root", f.sheetNodes(),
                                                          f.nodesWithIds({"node-b1"}));
         },
         "Reparent node", "node-b1", Embedding::kept, true},
        {"RealignLayout",
         [](CommandsFixture& f) -> std::shared_ptr<EditorCommand> {
             // Node-b is a target that is sure to be written, because aligning moves it to the
             // other side of the root.
             return std::make_shared<RealignLayoutCommand>(f.database(), f.metrics(), f.sheetNodes(), "node-root");
         },
         "Auto-align layout", "node-b", Embedding::kept, true},
        {"RealignChildren",
         [](CommandsFixture& f) -> std::shared_ptr<EditorCommand> {
             return std::make_shared<RealignChildrenCommand>(f.database(), f.metrics(), "node-a", f.sheetNodes(), "node-root");
         },
         "Realign children", "node-a2", Embedding::kept, true},
        {"Batch",
         [](CommandsFixture& f) -> std::shared_ptr<EditorCommand> {
             // The target node-a2 is first touched by the last step, the deletion of node-a.
             // Blocking it therefore fails the batch after the child and the note have been
             // written, and both have to be taken back. Node-b is named as stale because the note
             // clears its embedding for good.
             auto steps = std::make_shared<std::vector<std::shared_ptr<EditorCommand>>>();
             steps->push_back(std::make_shared<AddChildNodeCommand>(f.database(), f.newChild()));
             steps->push_back(std::make_shared<AppendNoteCommand>(f.database(), f.node("node-b"), "AI note"));
             steps->push_back(std::make_shared<DeleteNodeCommand>(f.database(), f.node("node-a")));
             return std::make_shared<BatchCommand>(steps, "Extend \"Plans\" (3 changes)");
         },
         "Extend \"Plans\" (3 changes)",
         "node-a2",
         Embedding::notChecked,
         false,
         {"node-b"}},
    };
    return cases;
}

class CommandTableTest : public CommandsFixture, public ::testing::WithParamInterface<CommandCase> {
protected:
    // Every node row compared with the command's own writes allowed to stamp modified_at.
    TableDump dump() {
        // Works on a copy and adds the target when its embedding is cleared: the rename case gives
        // node-a1, the link case nothing and the batch case node-b.
        QStringList stale = GetParam().staleEmbeddings;
        if (GetParam().embedding == Embedding::cleared)
            stale.append(GetParam().target);
        return dumpTables(*db, ModifiedTimes::mask, stale);
    }
};

// Goes through execute, undo, redo and undo on one command object. The second round shows that the
// command still holds what it needs after being undone and that the redo does not build on
// leftovers.
TEST_P(CommandTableTest, UndoRestoresEveryTableAndRedoGivesTheExecutedStateAgain) {
    const auto command = GetParam().make(*this);
    EXPECT_EQ(command->description(), GetParam().description);
    const TableDump before = dump();
    command->execute();
    const TableDump executed = dump();
    // A command that did nothing would pass all the comparisons below, so this is checked first.
    EXPECT_NE(executed, before) << "the command changed nothing";
    command->undo();
    EXPECT_EQ(dump(), before);
    command->execute();
    EXPECT_EQ(dump(), executed);
    command->undo();
    EXPECT_EQ(dump(), before);
}

TEST_P(CommandTableTest, AFailedWriteReachesTheCallerAndChangesNothing) {
    CommandStack stack;
    const TableDump before = dump();
    if (GetParam().queuesPositions) {
        // Queued writes fail after the caller has gone on: the failure is told as a notice, and the
        // queue's one transaction takes all of it back.
        writeFailureNoticeProvider.in(platform::StateScope::global()).set(std::nullopt);
        failWritesOf(GetParam().target);
        // The push returns normally, so this case cannot go through the checks for thrown errors
        // further down and ends early.
        EXPECT_NO_THROW(stack.push(GetParam().make(*this)));
        EXPECT_EQ(dump(), before);
        EXPECT_TRUE(writeFailureNoticeProvider.in(platform::StateScope::global()).value().has_value());
        writeFailureNoticeProvider.in(platform::StateScope::global()).set(std::nullopt);
        return;
    }
    // A command whose execute failed must not enter the history: its undo would take back
    // something that was never written.
    failWritesOf(GetParam().target);
    EXPECT_ANY_THROW(stack.push(GetParam().make(*this)));
    EXPECT_EQ(dump(), before);
    EXPECT_FALSE(stack.canUndo());

    healWrites();
    // Makes a new command, so nothing left over from the failed one has a part in the result.
    stack.push(GetParam().make(*this));
    const TableDump executed = dump();
    failWritesOf(GetParam().target);
    EXPECT_ANY_THROW(stack.undo());
    EXPECT_EQ(dump(), executed);
    // Still applied, so it stays where an undo can find it again.
    ASSERT_TRUE(stack.canUndo());
    healWrites();
    stack.undo();
    EXPECT_EQ(dump(), before);
    failWritesOf(GetParam().target);
    // The mirror case: a failed redo leaves the command on the redo list and the tables as the
    // undo left them.
    EXPECT_ANY_THROW(stack.redo());
    EXPECT_EQ(dump(), before);
    EXPECT_TRUE(stack.canRedo());
}

// Adds nothing of its own. The separate name allows a suite to be instantiated with a part of the
// table.
class RowWriteRuleTest : public CommandTableTest {};

TEST_P(RowWriteRuleTest, EmbeddingAndModifiedTimeFollowTheRowWriteRules) {
    const CommandCase& row = GetParam();
    // Whole seconds, as in the column. Taken before the command runs and compared with "at least",
    // so a write within the same second still passes.
    const qint64 start = LocalDateTime::now().toSecsSinceEpoch();
    const auto command = row.make(*this);
    // The rules are the same in both directions: an undo is a write too, so it stamps a new time
    // instead of restoring the old one, and a cleared embedding stays null.
    for (int direction = 0; direction < 2; ++direction) {
        if (direction == 0)
            command->execute();
        else
            command->undo();
        EXPECT_EQ(column(row.target, "embedding").isNull(), row.embedding == Embedding::cleared) << direction;
        if (row.stampsModifiedTime) {
            EXPECT_GE(column(row.target, "modified_at").toInteger(), start) << direction;
        }
    }
}

// Leaves out the cases marked notChecked: the group reflow, the added child, the deleted subtree
// and the batch.
std::vector<CommandCase> rowWritingCases() {
    std::vector<CommandCase> cases;
    for (const CommandCase& row : commandCases()) {
        if (row.embedding != Embedding::notChecked)
            cases.push_back(row);
    }
    return cases;
}

INSTANTIATE_TEST_SUITE_P(EveryCommand, CommandTableTest, ::testing::ValuesIn(commandCases()),
                         [](const auto& caseInfo) { return std::string(caseInfo.param.name); });
INSTANTIATE_TEST_SUITE_P(NodeRowCommands, RowWriteRuleTest, ::testing::ValuesIn(rowWritingCases()),
                         [](const auto& caseInfo) { return std::string(caseInfo.param.name); });

class NodeCommandsTest : public CommandsFixture {};

// An old note, the text to append and the stored result expected from them.
struct AppendCase {
    const char* name;
    std::optional<QString> oldNote;
    QString text;
    QString expected;
};

void PrintTo(const AppendCase& row, std::ostream* os) { *os << row.name; }

class AppendNoteTest : public CommandsFixture, public ::testing::WithParamInterface<AppendCase> {};

// Checks the helper and the command against the same expected text, so the two cannot drift apart.
TEST_P(AppendNoteTest, AddsOneEscapedParagraph) {
    EXPECT_EQ(appendedParagraph(GetParam().oldNote, GetParam().text), GetParam().expected);
    // The clearNote flag is set exactly when the case has no old note, so that the node really
    // starts without one.
    const MindMapNode target = node("node-a2").copyWith({.noteHtml = GetParam().oldNote, .clearNote = !GetParam().oldNote});
    AppendNoteCommand(db, target, GetParam().text).execute();
    EXPECT_EQ(column("node-a2", "note_html").toText(), GetParam().expected);
}

// A missing note and an empty one both give just the new paragraph. The last case shows that
// markup in the text is escaped once and stored as text: "<b>" becomes "&lt;b&gt;".
INSTANTIATE_TEST_SUITE_P(
    Notes, AppendNoteTest,
    ::testing::Values(AppendCase{"NoNote", std::nullopt, "Idea", "<p>Idea</p>"},
                      AppendCase{"EmptyNote", QString(), "Idea", "<p>Idea</p>"},
                      AppendCase{"AfterNote", QString("<p>Old</p>"), "Idea", "<p>Old</p><p>Idea</p>"},
                      AppendCase{"MarkupIsText", std::nullopt, "<b>x</b> & \"y\" > z",
                                 "<p>&lt;b&gt;x&lt;/b&gt; &amp; &quot;y&quot; &gt; z</p>"}),
    [](const auto& caseInfo) { return std::string(caseInfo.param.name); });

// Setting a link writes the whole row, so the other columns are checked as well: values the node
// does not have stay null, and the attributes and the creation time come through unchanged.
TEST_F(NodeCommandsTest, RowWriteStoresEveryColumnFromTheNode) {
    const MindMapNode a = node("node-a");
    SetLinkCommand(db, a, QString("https://x.test")).execute();
    EXPECT_EQ(column("node-a", "link").toText(), "https://x.test");
    EXPECT_TRUE(column("node-a", "edge_style_json").isNull());
    EXPECT_TRUE(column("node-a", "cloud_json").isNull());
    EXPECT_TRUE(column("node-a", "task_json").isNull());
    EXPECT_TRUE(column("node-a", "detail_html").isNull());
    EXPECT_EQ(column("node-a", "attributes_json").toText(), R"([{"key":"k","value":"v"}])");
    EXPECT_EQ(column("node-a", "created_at").toInteger(), testing::seedTime().toSecsSinceEpoch());
}

// A row made ahead (on the worker that builds an AI reply's commands) writes what the command
// would write at its execute: the new value, the time of the write, and the place stored by
// then, also when the node moved after the row was made; a redo writes it afresh.
TEST_F(NodeCommandsTest, ARowMadeAheadWritesWhatTheExecuteWould) {
    const MindMapNode a = node("node-a");
    RenameNodeCommand rename(db, a, QStringLiteral("Made ahead"));
    rename.prepareRow();
    // Moves the node between making the row and writing it. If the prepared row brought its own
    // position along, the move to 777,-55 would be lost.
    finishNow(db->nodes().storePositions({{a.id(), NodePosition{777.0, -55.0}}}));
    rename.execute();
    EXPECT_EQ(column("node-a", "node_text").toText(), "Made ahead");
    EXPECT_EQ(column("node-a", "position_x").toReal(), 777.0);
    EXPECT_EQ(column("node-a", "position_y").toReal(), -55.0);
    EXPECT_GT(column("node-a", "modified_at").toInteger(), testing::seedTime().toSecsSinceEpoch());
    EXPECT_EQ(column("node-a", "attributes_json").toText(), R"([{"key":"k","value":"v"}])");

    SetLinkCommand link(db, node("node-a2"), QString("https://ahead.test"));
    link.prepareRow();
    link.execute();
    EXPECT_EQ(column("node-a2", "link").toText(), "https://ahead.test");
    EXPECT_GT(column("node-a2", "modified_at").toInteger(), testing::seedTime().toSecsSinceEpoch());
    // The undo comes in between so that the next execute can no longer rest on the prepared row
    // being new.
    link.undo();
    EXPECT_TRUE(column("node-a2", "link").isNull());
    link.execute();
    EXPECT_EQ(column("node-a2", "link").toText(), "https://ahead.test");
}

TEST_F(NodeCommandsTest, CollapsedNodeExpands) {
    ToggleCollapseCommand collapse(db, node("node-a"));
    collapse.execute();
    // The toggle goes by the node it is given, so the map has to be read again before node-a
    // counts as collapsed.
    reload();
    ToggleCollapseCommand expand(db, node("node-a"));
    EXPECT_EQ(expand.description(), "Expand node");
    expand.execute();
    EXPECT_EQ(column("node-a", "collapsed").toInteger(), 0);
    expand.undo();
    EXPECT_EQ(column("node-a", "collapsed").toInteger(), 1);
}

// The longer text makes the box of node-a1 grow, and its group consists of node-a1 and node-a2.
// Node-a2 has to give way, while node-b lies outside the group and keeps its place. The undo also
// drops the held reflow, so a redo starts without it.
TEST_F(NodeCommandsTest, ABoxThatChangesReplacesItsSiblingGroup) {
    const TableDump before = dumpTables(*db, ModifiedTimes::mask, {"node-a1"});
    RenameNodeCommand rename(db, node("node-a1"), "A much, much longer text for this node", layout());
    rename.execute();
    ASSERT_TRUE(rename.heldReflow());
    EXPECT_EQ(rename.heldReflow()->groupSize(), 2u);
    // The sibling moved; nodes outside the group did not.
    EXPECT_NE(column("node-a2", "position_y").toReal(), -20.0);
    EXPECT_EQ(column("node-b", "position_y").toReal(), 40.0);
    rename.undo();
    EXPECT_FALSE(rename.heldReflow());
    EXPECT_EQ(dumpTables(*db, ModifiedTimes::mask, {"node-a1"}), before);
}

// A group placed where the command is built stores what the execute would have placed, and its
// undo and redo store the places before and after as usual.
TEST_F(NodeCommandsTest, AGroupPlacedAheadStoresWhatTheExecuteWouldPlace) {
    const TableDump before = dumpTables(*db, ModifiedTimes::mask, {});
    // The grown node is never stored; it serves as the new box to place the group around. The
    // dumps can therefore compare all embeddings, with no node named as stale.
    const MindMapNode grown = node("node-a1").copyWith({.text = QStringLiteral("A much, much longer text")});
    // First a reference run: place at the execute, note where node-a2 ends up, and undo. The run
    // placed ahead then starts from the same state and has to reach the same value.
    const auto placedAtExecute = ReflowGroupCommand::afterEdit(db, grown, layout());
    placedAtExecute->execute();
    const double placedY = column("node-a2", "position_y").toReal();
    // If node-a2 had not moved, the later comparisons with placedY would prove nothing.
    ASSERT_NE(placedY, -20.0);
    placedAtExecute->undo();
    ASSERT_EQ(dumpTables(*db, ModifiedTimes::mask, {}), before);

    const auto ahead = ReflowGroupCommand::afterEdit(db, grown, layout());
    ahead->placeAhead();
    EXPECT_TRUE(ahead->group().empty()) << "placed: the command no longer holds the sheet";
    EXPECT_EQ(column("node-a2", "position_y").toReal(), -20.0) << "placing stores nothing";
    ahead->execute();
    EXPECT_EQ(column("node-a2", "position_y").toReal(), placedY);
    EXPECT_EQ(column("node-b", "position_y").toReal(), 40.0);
    ahead->undo();
    EXPECT_EQ(dumpTables(*db, ModifiedTimes::mask, {}), before);
    ahead->execute();
    EXPECT_EQ(column("node-a2", "position_y").toReal(), placedY);
}

// Every node a new object after each reload, as the canvas gets them, and a rename of the root
// each time, which re-places the whole sheet: what the history holds is a few bytes a moved node,
// not a copy of the sheet per entry.
class LargeNodesTest : public CommandsFixture {
protected:
    // A tree with eight children to a node: n1 to n8 hang on the root, n9 to n16 on n1, since (9 -
    // 1) / 8 and (16 - 1) / 8 are both 1, and so on up to n199 under n24. Each of the 199 carries
    // 16,000 characters, about 32 kB as UTF-16, so a single copy of the sheet takes over 6 MB.
    std::vector<testing::SeedNode> seedNodes() const override {
        std::vector<testing::SeedNode> nodes{{rootId, std::nullopt, 0, 0}};
        for (int i = 1; i < 200; ++i)
            nodes.push_back({QStringLiteral("n%1").arg(i),
                             i <= 8 ? rootId : QStringLiteral("n%1").arg((i - 1) / 8), double(i), double(i),
                             PositionSide::bottomOrRight, NodeType::normal,
                             QStringLiteral("<p>%1</p>").arg(QString(16000, u'x'))});
        return nodes;
    }
    // The C library counts blocks that it maps directly apart from those in its arenas, so both
    // numbers are added.
    static std::size_t allocatedBytes() {
        const struct mallinfo2 info = mallinfo2();
        return info.uordblks + info.hblkhd;
    }
};

TEST_F(LargeNodesTest, TheHistoryKeepsNoCopyOfTheSheet) {
    CommandStack history;
    for (int round = 0; round < 5; ++round) {
        // Without the reload the rounds would share the same node data, and five held copies would
        // weigh no more than one.
        reload();
        history.push(std::make_shared<RenameNodeCommand>(
            db, node(rootId), QStringLiteral("The root, renamed for the %1th time").arg(round), layout()));
    }
    // Drops the fixture's own map, so that node data still alive at this point can be blamed on
    // the history.
    map.reset();
    const std::size_t held = allocatedBytes();
    history.clear();
    const std::size_t without = allocatedBytes();
    // The difference is what clearing the history released. The std::min keeps the unsigned
    // subtraction from wrapping when more is in use afterwards. The limit of 1 MiB is well below
    // one copy of the sheet.
    EXPECT_LT(held - std::min(held, without), std::size_t(1) << 20);
}

// The painted sizes belong to the old text. If they were taken for the renamed node as well, its
// box would look unchanged and the siblings would not be placed again.
TEST_F(NodeCommandsTest, APaintedSizeDoesNotHideTheChangedBox) {
    SheetLayout painted = layout();
    painted.metrics = painted.metrics.withMeasuredSizes({{"node-a1", QSizeF(80, 24)}, {"node-a2", QSizeF(80, 24)}});
    RenameNodeCommand rename(db, node("node-a1"), "A much, much longer text for this node", painted);
    rename.execute();
    EXPECT_TRUE(rename.heldReflow());
}

// There are two reasons to leave the siblings alone: the same text gives the same box, and without
// a layout there is nothing to place them with. In both cases node-a2 stays at -20.
TEST_F(NodeCommandsTest, SameBoxOrNoLayoutMovesNoOtherNode) {
    RenameNodeCommand same(db, node("node-a1"), node("node-a1").text(), layout());
    same.execute();
    EXPECT_FALSE(same.heldReflow());
    RenameNodeCommand unplaced(db, node("node-a1"), "A much, much longer text for this node");
    unplaced.execute();
    EXPECT_FALSE(unplaced.heldReflow());
    EXPECT_EQ(column("node-a2", "position_y").toReal(), -20.0);
}

// A step that reads, through a connection of its own, the stored text of a node whenever it runs.
class PeekCommand final : public EditorCommand {
public:
    // Holds a reference, so the other database must outlive the command.
    explicit PeekCommand(AppDatabase& other) : other_(other) {}
    void execute() override { seen.append(text()); }
    void undo() override { seen.append(text()); }
    QString description() const override { return QStringLiteral("Peek"); }
    QStringList seen;

private:
    QString text() {
        return finishNow(
                   other_.customSelect(QStringLiteral("SELECT node_text FROM nodes WHERE id = 'node-a1'")))
            .front()
            .at(0)
            .toText();
    }
    AppDatabase& other_;
};

// Another connection sees the steps of a batch only together, once the batch has run: one
// transaction, whichever way it runs.
TEST_F(NodeCommandsTest, ABatchCommitsItsStepsTogether) {
    const std::shared_ptr<AppDatabase> other = makeDatabase();
    finishNow(other->customSelect(QStringLiteral("SELECT 1")));  // opened before the batch runs
    auto first = std::make_shared<PeekCommand>(*other);
    auto last = std::make_shared<PeekCommand>(*other);
    auto steps = std::make_shared<std::vector<std::shared_ptr<EditorCommand>>>();
    // One reader runs before the rename and one after it, so that either direction has a reader
    // behind the write.
    steps->push_back(first);
    steps->push_back(std::make_shared<RenameNodeCommand>(db, node("node-a1"), QStringLiteral("First")));
    steps->push_back(last);
    CommandStack history;
    history.push(std::make_shared<BatchCommand>(steps, QStringLiteral("Two renames")));
    history.undo();
    // On execute the last reader runs after the rename and still sees the old text; on undo one of
    // the readers runs after the rename was taken back and still sees "First". Were each step
    // committed on its own, the two lists would differ.
    EXPECT_EQ(first->seen, (QStringList{"Text of node-a1", "First"}));
    EXPECT_EQ(last->seen, (QStringList{"Text of node-a1", "First"}));
    // Once the undo has returned, its transaction is committed and the other connection sees the
    // old text.
    EXPECT_EQ(
        finishNow(other->customSelect(QStringLiteral("SELECT node_text FROM nodes WHERE id = 'node-a1'")))
            .front()
            .at(0)
            .toText(),
        "Text of node-a1");
}

TEST_F(NodeCommandsTest, DeleteRemovesTheWholeSubtreeWithItsChatsAndContributions) {
    DeleteNodeCommand remove(db, node("node-a"));
    remove.execute();
    // The sheet has seven nodes; node-a goes together with node-a1 and node-a2, which leaves four.
    EXPECT_EQ(remove.removedNodeCount(), 3);
    EXPECT_EQ(count("nodes"), 4);
    EXPECT_EQ(count("node_chat_messages"), 1);
    EXPECT_EQ(count("ai_contributions"), 1);
    // Times are compared here and not masked, because deleting and restoring rows must not stamp a
    // new one.
    const TableDump executed = dumpTables(*db, ModifiedTimes::compare);
    remove.undo();
    EXPECT_EQ(count("nodes"), 7);
    // Restored as stored, embedding and modified time included.
    EXPECT_FALSE(column("node-a1", "embedding").isNull());
    EXPECT_EQ(column("node-a1", "modified_at").toInteger(), testing::seedTime().toSecsSinceEpoch());
    remove.execute();
    EXPECT_EQ(dumpTables(*db, ModifiedTimes::compare), executed);
}

TEST_F(NodeCommandsTest, UndoOfAnAddRemovesOnlyTheAddedRow) {
    AddChildNodeCommand add(db, CommandsFixture::newChild());
    add.execute();
    // An empty list is stored as an empty JSON array and not as null.
    EXPECT_EQ(column("node-new", "icons_json").toText(), "[]");
    EXPECT_TRUE(column("node-new", "embedding").isNull());
    // An added row keeps the time of the node it was given; the insert does not stamp its own.
    EXPECT_EQ(column("node-new", "modified_at").toInteger(), testing::seedTime().toSecsSinceEpoch());
    add.undo();
    EXPECT_EQ(count("nodes"), 7);
}

// Both children of the root start on the same side. Aligning leaves node-a there and moves node-b
// across, while the root stays at x 0; the undo also restores the side.
TEST_F(NodeCommandsTest, AutoAlignBalancesOneSidedRootChildren) {
    RealignLayoutCommand align(db, metrics(), sheetNodes(), rootId);
    align.execute();
    EXPECT_EQ(column("node-a", "position_side").toText(), "bottomOrRight");
    EXPECT_EQ(column("node-b", "position_side").toText(), "topOrLeft");
    EXPECT_EQ(column(rootId, "position_x").toReal(), 0.0);
    align.undo();
    EXPECT_EQ(column("node-b", "position_side").toText(), "bottomOrRight");
}

class RealignLogTest : public CommandsFixture {
protected:
    void SetUp() override {
        CommandsFixture::SetUp();
        // The log is pointed at the temporary folder before logging starts, so that the lines of
        // these tests go there.
        logging_internal::resetForTests(logs.filePath("logs"));
        ASSERT_TRUE(QCoro::waitFor(initLogging()).has_value());
    }
    void TearDown() override {
        // Logging is reset while the temporary folder still exists, as QTemporaryDir removes it
        // when the fixture is destroyed.
        logging_internal::resetForTests();
        CommandsFixture::TearDown();
    }
    QTemporaryDir logs;
};

// A node without children is not an error: the execute logs one line and writes nothing, and the
// undo that follows has nothing to restore. The dumps compare modified times too, so even a mere
// stamp would show.
TEST_F(RealignLogTest, ALeafHasNothingToRealign) {
    const TableDump before = dumpTables(*db, ModifiedTimes::compare);
    RealignChildrenCommand leaf(db, metrics(), "node-a1", sheetNodes(), rootId);
    leaf.execute();
    EXPECT_TRUE(logging_internal::lastLineForTests().endsWith("[realign] children of node-a1: nothing to realign"));
    leaf.undo();
    EXPECT_EQ(dumpTables(*db, ModifiedTimes::compare), before);
}

TEST_F(RealignLogTest, TheOutcomeLineSamplesFourNodes) {
    RealignChildrenCommand all(db, metrics(), rootId, sheetNodes(), rootId);
    // All nodes but the root are affected: seven on the sheet less one makes six.
    EXPECT_EQ(all.descendants().size(), 6u);  // the floating subtree too
    all.execute();
    const QString line = logging_internal::lastLineForTests();
    EXPECT_TRUE(line.contains("[realign] children of node-root: 6 affected, ")) << line.toStdString();
    EXPECT_TRUE(line.contains(", root=node-root, sheetNodes=7 :: ")) << line.toStdString();
    // Four samples have three separators between them, and each sample has one arrow from its old
    // place to the new one. The other two of the six affected nodes are left out of the line.
    EXPECT_EQ(line.count(" | "), 3);
    EXPECT_EQ(line.count(" -> "), 4);
    EXPECT_TRUE(line.contains("node-b1 300,40 -> ")) << line.toStdString();
}

}  // namespace
}  // namespace idealoom
