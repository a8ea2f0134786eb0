#include <gtest/gtest.h>

#include <QPushButton>

#include "ai/ui/ai_run_status.h"
#include "core/storage/write_failure.h"
#include "document/commands/batch_command.h"
#include "document/commands/node_content_commands.h"
#include "document/map_state.h"
#include "features/map_view/ai_sheets/ai_sheets_fixture.h"
#include "features/map_view/ai_sheets/map_edit_sheet.h"
#include "features/map_view/ai_sheets/node_extend_sheet.h"

namespace idealoom {
namespace {

using testing::AiSheetsTest;
using testing::dumpTables;
using testing::ModifiedTimes;
using testing::TableDump;
using testing::waitUntil;

QString editsReply(const QString& edits) { return QStringLiteral("```json\n{\"mapEdits\":[%1]}\n```").arg(edits); }

// How each dialog is reached, and what its reply asks for.
struct Opening {
    const char* name;
    std::function<void(AiSheetsTest&)> open;
    QString reply;
    const char* headerLabel;
    const char* headerTitle;
    const char* labelStart;  // of the batch's label, before the count
};

void openMapExtend(AiSheetsTest& t);
void openNodeExtend(AiSheetsTest& t);

class ExtendSheetTest : public AiSheetsTest {
public:
    using AiSheetsTest::fromButtonMenu;
    using AiSheetsTest::fromContextMenu;

protected:
    MapEditSheet* sheet() const { return find<MapEditSheet>(QStringLiteral("extend_sheet")); }
    bool ready() const { return sheet() && shown(QStringLiteral("extend_ready_text")); }
    int contributionRows() {
        return int(scalar(QStringLiteral("SELECT COUNT(*) FROM ai_contributions")).toInteger());
    }
    int nodeRows() { return int(scalar(QStringLiteral("SELECT COUNT(*) FROM nodes")).toInteger()); }
    CommandStack& history() { return commandStackProvider(mapId); }
};

void openMapExtend(AiSheetsTest& t) {
    static_cast<ExtendSheetTest&>(t).fromButtonMenu(QStringLiteral("btn_map_ai"), QStringLiteral("map_ai_extend"));
}
void openNodeExtend(AiSheetsTest& t) { static_cast<ExtendSheetTest&>(t).fromContextMenu("node-a", "ai_extend"); }

const Opening mapExtend{
    "mapExtend", openMapExtend,
    editsReply(QStringLiteral(R"({"action":"addChild","parentId":"node-a","text":"Fresh idea"},)"
                              R"({"action":"appendDetail","nodeId":"node-b","text":"A detail"})")),
    "Extend map with AI", "Plans", "Extend map \"Plans\" with AI ("};
// An added child whose parent names no node lands on the dialog's node.
const Opening nodeExtend{
    "nodeExtend", openNodeExtend,
    editsReply(QStringLiteral(R"({"action":"addChild","parentId":"somewhere","text":"Fresh idea"},)"
                              R"({"action":"appendNote","nodeId":"node-a","text":"A note"})")),
    "Extend with AI", "Text of node-a", "Extend \"Text of node-a\" with AI ("};

struct FlowCase {
    const char* name;
    Opening opening;
    bool keep;  // Keep, else Undo on the banner
};

void PrintTo(const FlowCase& c, std::ostream* os) { *os << c.name; }

class ExtendFlowTest : public ExtendSheetTest, public ::testing::WithParamInterface<FlowCase> {};

// From the menu entry to a reviewed batch: the dialog runs by itself, counts the changes, applies
// them as one history entry with its contribution rows, and the banner keeps or undoes them all.
TEST_P(ExtendFlowTest, FromTheMenuEntryToAReviewedBatch) {
    const FlowCase& c = GetParam();
    open(mapId);
    // The annotated nodes' embeddings go stale with the edit; an undo does not bring them back.
    const QStringList stale{"node-a", "node-b"};
    const TableDump before = dumpTables(*db, ModifiedTimes::mask, stale);
    const int nodesBefore = nodeRows();
    replyWith(c.opening.reply);
    c.opening.open(*this);
    ASSERT_NE(sheet(), nullptr);
    EXPECT_EQ(textOf("extend_header_label"), c.opening.headerLabel);
    EXPECT_EQ(textOf("extend_header_title"), c.opening.headerTitle);
    ASSERT_TRUE(waitUntil([&] { return ready(); }));
    EXPECT_EQ(textOf("extend_ready_text"), "2 changes ready to apply.");
    EXPECT_EQ(textOf("extend_status_text"), "2 changes ready to apply");
    EXPECT_EQ(textOf("extend_apply"), "Apply 2 changes");
    EXPECT_FALSE(shown("ai_waiting_row"));
    ASSERT_EQ(chatRequests(), 1);
    EXPECT_TRUE(fake.requestsTo("/api/chat")[0].body.contains(
        c.opening.name == std::string("mapExtend") ? "Expand this mind map" : "Expand this node"));

    click("extend_apply");
    ASSERT_TRUE(waitUntil([&] { return !sheet() && shown("ai_changes_banner"); }));
    settle();
    // One history entry, labelled with the number of its commands (reflows included).
    auto batch = std::dynamic_pointer_cast<BatchCommand>(history().undoTop());
    ASSERT_NE(batch, nullptr);
    const int commands = int(batch->commands()->size());
    EXPECT_EQ(batch->description(), QString::fromUtf8(c.opening.labelStart) + changeCountText(commands) + ")");
    EXPECT_EQ(pendingAiBatchProvider().get(mapId).value(), batch);
    const auto added = scalar(QStringLiteral("SELECT id FROM nodes WHERE node_text = 'Fresh idea'"));
    ASSERT_FALSE(added.isNull());
    EXPECT_EQ(nodeRows(), nodesBefore + 1);
    EXPECT_EQ(scalar(QStringLiteral("SELECT parent_id FROM nodes WHERE node_text = 'Fresh idea'")).toText(), "node-a");
    EXPECT_EQ(contributionRows(), 2 + int(before.at("ai_contributions").size()));
    // The added node and the annotated one are marked for review.
    EXPECT_EQ(textOf("ai_changes_text"), "2 AI changes — keep or undo?");
    EXPECT_TRUE(canvas()->nodeRectOnScreen(added.toText()).has_value());

    if (c.keep) {
        click("ai_changes_keep");
        ASSERT_TRUE(waitUntil([&] { return !shown("ai_changes_banner"); }));
        EXPECT_EQ(nodeRows(), nodesBefore + 1);
        EXPECT_EQ(contributionRows(), 2 + int(before.at("ai_contributions").size()));
        EXPECT_EQ(history().undoTop(), batch);
        EXPECT_EQ(pendingAiBatchProvider().get(mapId).value(), nullptr);
    } else {
        const int depth = history().undoCount();
        click("ai_changes_undo");
        ASSERT_TRUE(waitUntil([&] { return !shown("ai_changes_banner"); }));
        settle();
        // One step takes back every added node, every written row and every contribution row.
        EXPECT_EQ(history().undoCount(), depth - 1);
        EXPECT_EQ(dumpTables(*db, ModifiedTimes::mask, stale), before);
        EXPECT_FALSE(canvas()->nodeRectOnScreen(added.toText()).has_value());
    }
}

INSTANTIATE_TEST_SUITE_P(Flows, ExtendFlowTest,
                         ::testing::Values(FlowCase{"mapExtendKept", mapExtend, true},
                                           FlowCase{"mapExtendUndone", mapExtend, false},
                                           FlowCase{"nodeExtendKept", nodeExtend, true},
                                           FlowCase{"nodeExtendUndone", nodeExtend, false}),
                         [](const auto& caseInfo) { return std::string(caseInfo.param.name); });

TEST_F(ExtendSheetTest, OneChangeIsCountedWithoutThePluralS) {
    open(mapId);
    replyWith(editsReply(QStringLiteral(R"({"action":"appendDetail","nodeId":"node-b","text":"A detail"})")));
    openNodeExtend(*this);
    ASSERT_TRUE(waitUntil([&] { return ready(); }));
    EXPECT_EQ(textOf("extend_ready_text"), "1 change ready to apply.");
    EXPECT_EQ(textOf("extend_apply"), "Apply 1 change");
}

// Settings that cannot run yet: nothing is sent, and the dialog says why.
TEST_F(ExtendSheetTest, UnconfiguredSettingsSayWhereToGoAndSendNothing) {
    useSettings(settings(QString()));
    open(mapId);
    openMapExtend(*this);
    ASSERT_TRUE(waitUntil([&] { return shown("ai_failure_card"); }));
    EXPECT_EQ(textOf("ai_error_message"), "AI not configured — open Settings.");
    EXPECT_TRUE(shown("ai_failure_retry"));
    EXPECT_TRUE(shown("ai_failure_diagnostics"));
    EXPECT_FALSE(find<QPushButton>("extend_apply")->isEnabled());
    EXPECT_EQ(chatRequests(), 0);
}

TEST_F(ExtendSheetTest, WaitsForTheSettingsThenStartsByItself) {
    useSettings(settings(QStringLiteral("test-model"), false));
    open(mapId);
    replyWith(editsReply(QStringLiteral(R"({"action":"appendDetail","nodeId":"node-b","text":"A detail"})")));
    openNodeExtend(*this);
    settle();
    EXPECT_TRUE(shown("extend_waiting_text"));
    EXPECT_EQ(textOf("extend_waiting_text"), "Waiting for AI response…");
    EXPECT_EQ(chatRequests(), 0);
    settingsHolder().set(settings());
    ASSERT_TRUE(waitUntil([&] { return ready(); }));
    EXPECT_EQ(chatRequests(), 1);
}

// Stop cancels the request and offers Retry, which runs again from attempt 1; closing the dialog
// while it runs cancels the request and leaves nothing behind.
TEST_F(ExtendSheetTest, StopRetryAndCloseWhileRunning) {
    open(mapId);
    replyNever();
    openNodeExtend(*this);
    ASSERT_TRUE(waitUntil([&] { return shown("ai_waiting_row") && chatRequests() == 1; }));
    EXPECT_EQ(textOf("ai_waiting_label"), MapEditSheet::generatingLabel);
    EXPECT_FALSE(find<QPushButton>("extend_apply")->isEnabled());
    clock.advance(std::chrono::seconds(12));
    EXPECT_TRUE(shown("ai_waiting_slow_hint"));

    click("ai_waiting_stop");
    EXPECT_FALSE(shown("ai_waiting_row"));
    ASSERT_TRUE(shown("ai_failure_card"));
    EXPECT_EQ(textOf("ai_error_message"), "Stopped.");
    ASSERT_TRUE(fake.waitForClosedByClient(1));

    replyNever();
    click("ai_failure_retry");
    ASSERT_TRUE(waitUntil([&] { return shown("ai_waiting_row") && chatRequests() == 2; }));
    EXPECT_EQ(sheet()->attempt(), 1);
    EXPECT_EQ(textOf("ai_waiting_elapsed"), "0:00");
    EXPECT_FALSE(shown("ai_failure_card"));

    click("extend_close");
    ASSERT_TRUE(waitUntil([&] { return !sheet(); }));
    ASSERT_TRUE(fake.waitForClosedByClient(2));
    EXPECT_EQ(clock.pendingCount(), 0);
    EXPECT_FALSE(history().canUndo());
}

TEST_F(ExtendSheetTest, EditsThatNameNoNodeChangeNothingAndKeepTheDialog) {
    open(mapId);
    replyWith(editsReply(QStringLiteral(R"({"action":"renameNode","nodeId":"ghost","text":"Nobody"})")));
    openNodeExtend(*this);
    ASSERT_TRUE(waitUntil([&] { return ready(); }));
    const TableDump before = dumpTables(*db);
    click("extend_apply");
    ASSERT_TRUE(waitUntil([&] { return shown("notice"); }));
    EXPECT_EQ(textOf("notice_text"), "No matching nodes found — check node IDs");
    ASSERT_NE(sheet(), nullptr);
    EXPECT_FALSE(sheet()->applying());
    EXPECT_TRUE(find<QPushButton>("extend_apply")->isEnabled());
    EXPECT_FALSE(history().canUndo());
    EXPECT_EQ(dumpTables(*db), before);
}

// A batch whose execution fails is not kept: the dialog leaves the applying state and says so.
TEST_F(ExtendSheetTest, AFailingApplyEndsTheApplyingStateAndShowsTheError) {
    open(mapId);
    replyWith(editsReply(QStringLiteral(R"({"action":"appendDetail","nodeId":"node-b","text":"A detail"})")));
    openNodeExtend(*this);
    ASSERT_TRUE(waitUntil([&] { return ready(); }));
    db->closeNow();
    click("extend_apply");
    // The commands are built on a worker first; the failure comes when they run.
    ASSERT_TRUE(waitUntil([&] { return shown("ai_failure_card"); }));
    ASSERT_NE(sheet(), nullptr);
    EXPECT_FALSE(sheet()->applying());
    EXPECT_EQ(textOf("ai_error_message"), "The changes could not be applied.");
    EXPECT_TRUE(shown("ai_failure_details_toggle"));
    EXPECT_FALSE(history().canUndo());
    EXPECT_EQ(pendingAiBatchProvider().get(mapId).value(), nullptr);
    EXPECT_FALSE(shown("ai_changes_banner"));
}

// A reply that deletes a branch and then edits inside it: the edit inside is dropped, the branch
// stays deleted, only the new node is marked, and the banner's Undo gives back every row.
TEST_F(ExtendSheetTest, EditsInsideABranchThatTheReplyDeletesAreDropped) {
    open(mapId);
    const TableDump before = dumpTables(*db);
    replyWith(editsReply(QStringLiteral(R"({"action":"deleteNode","nodeId":"node-b"},)"
                                        R"({"action":"appendNote","nodeId":"node-b1","text":"Lost"},)"
                                        R"({"action":"addChild","parentId":"node-a","text":"Fresh idea"})")));
    openMapExtend(*this);
    ASSERT_TRUE(waitUntil([&] { return ready(); }));
    EXPECT_EQ(textOf("extend_ready_text"), "3 changes ready to apply.");

    click("extend_apply");
    ASSERT_TRUE(waitUntil([&] { return !sheet() && shown("ai_changes_banner"); }));
    settle();
    EXPECT_EQ(textOf("ai_changes_text"), "1 AI change — keep or undo?");
    EXPECT_TRUE(scalar(QStringLiteral("SELECT id FROM nodes WHERE id = 'node-b1'")).isNull());
    EXPECT_EQ(scalar(QStringLiteral(
                         "SELECT COUNT(*) FROM ai_contributions WHERE node_id NOT IN (SELECT id FROM nodes)"))
                  .toInteger(),
              0);

    click("ai_changes_undo");
    ASSERT_TRUE(waitUntil([&] { return !shown("ai_changes_banner"); }));
    settle();
    EXPECT_EQ(dumpTables(*db), before);
}

// The contribution rows go in before the batch runs; when the batch then fails they go again.
TEST_F(ExtendSheetTest, ABatchThatFailsLeavesNoContributionRows) {
    open(mapId);
    replyWith(editsReply(QStringLiteral(R"({"action":"appendDetail","nodeId":"node-b","text":"A detail"})")));
    openNodeExtend(*this);
    ASSERT_TRUE(waitUntil([&] { return ready(); }));
    const int rowsBefore = contributionRows();
    failWritesOf(QStringLiteral("node-b"));
    click("extend_apply");
    ASSERT_TRUE(waitUntil([&] { return shown("ai_failure_card"); }));
    EXPECT_EQ(textOf("ai_error_message"), "The changes could not be applied.");
    settle();
    EXPECT_EQ(contributionRows(), rowsBefore);
    EXPECT_FALSE(history().canUndo());
    EXPECT_EQ(pendingAiBatchProvider().get(mapId).value(), nullptr);
}

// A long batch's writes run after Apply returned; an edit made before their failure showed (here
// while the batch is pushed) was made on the map with the batch: both leave the history, and the
// edit's row stays as written.
TEST_F(ExtendSheetTest, ALongBatchThatFailsLaterTakesOutItselfNotOnlyTheEditMadeMeanwhile) {
    open(mapId);
    QStringList edits;
    for (int i = 0; i < 40; ++i)
        edits.append(QStringLiteral(R"({"action":"addChild","parentId":"node-a","text":"Idea %1"})").arg(i));
    edits.append(QStringLiteral(R"({"action":"appendNote","nodeId":"node-b","text":"A note"})"));
    replyWith(editsReply(edits.join(u',')));
    openMapExtend(*this);
    ASSERT_TRUE(waitUntil([&] { return ready(); }));
    const int rowsBefore = contributionRows();
    failWritesOf(QStringLiteral("node-b"));
    bool edited = false;
    const auto listener = history().addListener([&] {
        if (std::exchange(edited, true))
            return;
        history().push(std::make_shared<RenameNodeCommand>(db, node("node-a"), "Meanwhile"));
    });
    click("extend_apply");
    ASSERT_TRUE(waitUntil([&] { return shown("ai_failure_card"); }));
    history().removeListener(listener);
    settle();
    EXPECT_TRUE(edited);
    EXPECT_EQ(textOf("ai_error_message"), "The changes could not be applied.");
    EXPECT_FALSE(history().canUndo());
    EXPECT_EQ(pendingAiBatchProvider().get(mapId).value(), nullptr);
    EXPECT_EQ(contributionRows(), rowsBefore);
    EXPECT_EQ(column("node-a", "node_text").toText(), "Meanwhile");
    writeFailureNoticeProvider().set(std::nullopt);
}

TEST(NodeExtendHeight, ThreeQuartersOfTheWindowHeldBetween480And740) {
    EXPECT_EQ(NodeExtendSheet::maxHeightFor({800, 500}), 480);
    EXPECT_EQ(NodeExtendSheet::maxHeightFor({800, 800}), 600);
    EXPECT_EQ(NodeExtendSheet::maxHeightFor({800, 1200}), 740);
}

}  // namespace
}  // namespace idealoom
