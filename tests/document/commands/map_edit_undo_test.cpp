/*
 * Checks that undoing a map's last AI batch and ending its review happen together or not at all.
 * Many tests put a batch on the map's command stack with applyAiBatch, which also adds its
 * contribution rows and fills the three pending states, and then go through undoMapEdit,
 * redoMapEdit, clearPendingAiReview or the press functions. Results are read from table dumps, the
 * review providers and the undo and redo lists, which have to agree. Long batches write through a
 * queue, so a failure can arrive after the call that caused it has returned.
 */
#include <gtest/gtest.h>

#include <QSignalSpy>

#include "core/storage/database_holder.h"
#include "core/storage/node_store.h"
#include "core/storage/write_failure.h"
#include "document/commands/ai_review_actions.h"
#include "document/commands/batch_command.h"
#include "document/commands/command_stack_provider.h"
#include "document/commands/map_edit_undo.h"
#include "document/commands/node_content_commands.h"
#include "document/commands/tree_commands.h"
#include "document/map_state.h"
#include "editor_database_fixture.h"
#include "platform/state/state_scope.h"

namespace idealoom {
namespace {

using testing::dumpTables;
using testing::TableDump;

// A map whose last AI batch (a new child and an appended note) awaits review, in a state scope of
// its own with the real database holder.
class MapEditUndoTest : public testing::EditorDatabaseTest {
protected:
    void SetUp() override {
        EditorDatabaseTest::SetUp();
        // The override comes before the first read of the provider. It gets a factory and not a
        // finished connection, because tests later invalidate the holder to have the connection
        // replaced.
        scope.overrideWith(databaseProvider, std::make_unique<DatabaseHolder>([this] { return makeDatabase(); }));
        // Commands built from db and the providers of the scope have to use the same connection,
        // so the fixture's db is taken from the holder.
        db = databaseProvider.in(scope).database();
        loadMap();
        // Taken before the first edit, this is the state a complete undo has to bring back.
        before = dump();
    }

    void TearDown() override {
        // The database factory captures this fixture, so the scope goes before the base fixture is
        // taken down.
        scope.reset();
        EditorDatabaseTest::TearDown();
    }

    // Returns once the load has finished, so that callers can read the value right after it. The
    // fixture is passed as a parameter because parameters live in the coroutine frame, while
    // captures would live in the lambda object.
    void loadMap() {
        testing::waitForOutcome([](MapEditUndoTest* self) -> QCoro::Task<bool> {
            co_await mapDataProvider.in(self->scope).get(mapId).future();
            co_return true;
        }(this));
    }

    CommandStack& stack() { return commandStackProvider(scope, mapId); }
    // Modified times are masked and node-a and node-b are named as stale, because a rename or an
    // appended note clears the embedding and its undo does not bring it back.
    TableDump dump() { return dumpTables(*db, testing::ModifiedTimes::mask, {"node-a", "node-b"}); }

    // The fixed id lets tests block exactly this row with failWritesOf and look for it in the
    // reloaded map.
    MindMapNode aiChild() const {
        return MindMapNode({.id = "node-ai",
                            .mapId = mapId,
                            .sheetId = sheetId,
                            .parentId = QString("node-a"),
                            .text = "From the model",
                            .positionX = 300.0,
                            .positionY = 20.0,
                            .createdAt = testing::seedTime(),
                            .modifiedAt = testing::seedTime()});
    }

    // What an AI dialog does on apply; `renames` more steps rename node-a, enough of them make a
    // batch whose writes are queued.
    std::shared_ptr<EditorCommand> applyAiBatch(int renames = 0) {
        auto steps = std::make_shared<std::vector<std::shared_ptr<EditorCommand>>>();
        steps->push_back(std::make_shared<AddChildNodeCommand>(db, aiChild()));
        steps->push_back(std::make_shared<AppendNoteCommand>(db, node("node-b"), "AI note"));
        for (int i = 0; i < renames; ++i)
            steps->push_back(
                std::make_shared<RenameNodeCommand>(db, node("node-a"), QStringLiteral("AI %1").arg(i)));
        auto batch = std::make_shared<BatchCommand>(steps, "Extend \"Plans\" (2 changes)");
        stack().push(batch);
        // A long batch returns from push with writes still queued. Waiting here makes sure that
        // node-ai is stored before its contribution is added and the map is read again.
        EXPECT_TRUE(testing::waitUntil([this] { return !db->nodes().hasQueuedWrites(); }));
        addContribution("contrib-ai-child", "node-ai");
        addContribution("contrib-ai-note", "node-b");
        // These three states together make up an open review: two sets kept per sheet and the
        // batch kept per map.
        pendingContributionsProvider.in(scope).get(sheetId).set({"contrib-ai-child", "contrib-ai-note"});
        pendingNodesProvider.in(scope).get(sheetId).set({"node-ai", "node-b"});
        pendingAiBatchProvider.in(scope).get(mapId).set(batch);
        // The loaded map dates from before the batch, so it is dropped first; otherwise loadMap
        // could return without node-ai.
        mapDataProvider.in(scope).invalidate(mapId);
        loadMap();
        return batch;
    }

    void renameA() { stack().push(std::make_shared<RenameNodeCommand>(db, node("node-a"), "Renamed")); }

    // True while any of the three states is left, so a false result proves that all of them were
    // cleared.
    bool reviewOpen() {
        return !pendingNodesProvider.in(scope).get(sheetId).value().isEmpty() ||
               !pendingContributionsProvider.in(scope).get(sheetId).value().isEmpty() ||
               pendingAiBatchProvider.in(scope).get(mapId).value() != nullptr;
    }

    // The batch is compared by pointer: an equal batch built anew would not count as the one under
    // review.
    bool reviewIntact(const std::shared_ptr<EditorCommand>& batch) {
        return pendingNodesProvider.in(scope).get(sheetId).value() == NodeIdSet{"node-ai", "node-b"} &&
               pendingContributionsProvider.in(scope).get(sheetId).value().size() == 2 &&
               pendingAiBatchProvider.in(scope).get(mapId).value() == batch;
    }

    // Loads first, because peek reads the value the holder has at that moment.
    bool loadedMapHas(const QString& nodeId) {
        loadMap();
        for (const MindMapNode& n : mapDataProvider.in(scope).get(mapId).peek().value().nodes()) {
            if (n.id() == nodeId)
                return true;
        }
        return false;
    }

    qint64 contributions(const QString& id) {
        return scalar("SELECT COUNT(*) FROM ai_contributions WHERE id = ?", {id}).toInteger();
    }

    // Waits for the whole undo, queued writes included, and turns an error in the outcome back
    // into an exception, which is what the EXPECT_ANY_THROW checks in the failure tests rely on.
    void undo() {
        auto outcome = testing::waitForOutcome([](MapEditUndoTest* self) -> QCoro::Task<bool> {
            co_await undoMapEdit(self->scope, mapId);
            co_return true;
        }(this));
        if (outcome.error)
            throw std::runtime_error(outcome.error->toStdString());
    }

    platform::StateScope scope;
    TableDump before;
};

TEST_F(MapEditUndoTest, UndoOfThePendingBatchRevertsItDeletesItsRowsAndEndsTheReview) {
    applyAiBatch();
    EXPECT_TRUE(loadedMapHas("node-ai"));
    undo();
    EXPECT_FALSE(reviewOpen());
    EXPECT_EQ(contributions("contrib-ai-child") + contributions("contrib-ai-note"), 0);
    // This row was not added by the batch, so the deletion must pass it by.
    EXPECT_EQ(contributions("contrib-a1"), 1);
    EXPECT_EQ(dump(), before);
    EXPECT_FALSE(loadedMapHas("node-ai"));

    // A redo applies the batch again but not its review.
    redoMapEdit(scope, mapId);
    EXPECT_TRUE(loadedMapHas("node-ai"));
    EXPECT_FALSE(reviewOpen());
    EXPECT_EQ(contributions("contrib-ai-child"), 0);
}

// Keeping gives up the link between batch and review: the later undo is an ordinary one that
// removes node-ai from the map but leaves its contribution row.
TEST_F(MapEditUndoTest, KeepEndsTheReviewAndALaterUndoKeepsTheRows) {
    applyAiBatch();
    QCoro::waitFor(clearPendingAiReview(scope, mapId, false));
    EXPECT_FALSE(reviewOpen());
    undo();
    EXPECT_FALSE(loadedMapHas("node-ai"));
    EXPECT_EQ(contributions("contrib-ai-child"), 1);
}

// The stack holds the rename above the batch, so the first undo takes the rename and the second
// the batch. The review may end only with the second.
TEST_F(MapEditUndoTest, AnEditAfterTheBatchIsUndoneFirstAndTheReviewStays) {
    const auto batch = applyAiBatch();
    renameA();
    undo();
    EXPECT_TRUE(reviewIntact(batch));
    EXPECT_EQ(stack().undoTop(), batch);
    undo();
    EXPECT_FALSE(reviewOpen());
    EXPECT_EQ(dump(), before);
}

TEST_F(MapEditUndoTest, AFailedDeletionLeavesTheBatchItsRowsAndItsReview) {
    const auto batch = applyAiBatch();
    const TableDump executed = dump();
    // The trigger aborts a statement that would delete a contribution row, so the fault hits the
    // deletion and not the node writes of the undo.
    finishNow(db->customStatement("CREATE TRIGGER keep_rows BEFORE DELETE ON ai_contributions "
                                  "BEGIN SELECT RAISE(ABORT, 'injected failure'); END"));
    EXPECT_ANY_THROW(undo());
    EXPECT_TRUE(reviewIntact(batch));
    EXPECT_EQ(stack().undoTop(), batch);
    EXPECT_FALSE(stack().canRedo());
    EXPECT_EQ(dump(), executed);
}

// The opposite fault: here the batch's own undo fails, because it has to remove the blocked row
// node-ai, and the contribution rows must not be gone already.
TEST_F(MapEditUndoTest, AFailedUndoOfTheBatchDeletesNothing) {
    const auto batch = applyAiBatch();
    const TableDump executed = dump();
    failWritesOf("node-ai");
    EXPECT_ANY_THROW(undo());
    EXPECT_TRUE(reviewIntact(batch));
    EXPECT_EQ(contributions("contrib-ai-child"), 1);
    EXPECT_EQ(dump(), executed);
}

TEST_F(MapEditUndoTest, ClearingWithoutALoadedMapOnlyForgetsTheBatch) {
    applyAiBatch();
    // Puts a fresh holder in place of the loaded map. The pending sets are kept per sheet and the
    // batch per map, so the map id alone leads to the batch but not to the sets.
    scope.overrideWith(mapDataProvider, std::make_unique<MapDataFamily>([](const QString&) {
        return std::make_unique<platform::AsyncHolder<MindMap>>([]() -> QCoro::Task<MindMap> { co_return emptyMindMap("x"); });
    }));
    QCoro::waitFor(clearPendingAiReview(scope, mapId, true));
    EXPECT_EQ(pendingNodesProvider.in(scope).get(sheetId).value().size(), 2);
    EXPECT_EQ(contributions("contrib-ai-child"), 1);
    EXPECT_EQ(pendingAiBatchProvider.in(scope).get(mapId).value(), nullptr);
}

TEST_F(MapEditUndoTest, RedoWithNothingToRedoDoesNotReloadTheMap) {
    auto& holder = mapDataProvider.in(scope).get(mapId);
    // The watch keeps the holder in use for the whole test, so a reload would show as a changed
    // signal.
    const auto watch = holder.watch(nullptr, [] {});
    QSignalSpy reloads(&holder, &platform::StateHolderBase::changed);
    redoMapEdit(scope, mapId);
    EXPECT_EQ(reloads.count(), 0);
    renameA();
    undo();
    // Drops the signals of the rename and its undo, so the count below comes from the redo alone.
    reloads.clear();
    redoMapEdit(scope, mapId);
    EXPECT_GT(reloads.count(), 0);
}

TEST_F(MapEditUndoTest, ReplacingTheConnectionClearsEveryHistoryAndTheReview) {
    applyAiBatch();
    renameA();
    // A second map in the same scope has a history of its own, which shows that the clearing is
    // not limited to the map under review.
    CommandStack& other = commandStackProvider(scope, "map-2");
    other.push(std::make_shared<RenameNodeCommand>(db, node("node-b1"), "Elsewhere"));
    databaseProvider.in(scope).invalidate();
    EXPECT_FALSE(stack().canUndo());
    EXPECT_FALSE(stack().canRedo());
    EXPECT_FALSE(other.canUndo());
    EXPECT_FALSE(reviewOpen());
}

TEST_F(MapEditUndoTest, AReviewIsClearedAlsoWhenTheNewConnectionCannotLoadTheMap) {
    applyAiBatch();
    // A lock: no key, so the map holder reloads into an error before the review is looked at.
    const auto watch = mapDataProvider.in(scope).get(mapId).watch(nullptr, [] {});
    // The key goes before the invalidation, so that the new connection already finds none.
    ActiveMasterKey::clear();
    databaseProvider.in(scope).invalidate();
    EXPECT_FALSE(reviewOpen());
}

// Enough steps for the batch's writes to be queued, to run after undo() and redo() returned.
constexpr int queuedBatchRenames = 40;

// Names the half of the queued undo that is made to fail: deleting the contribution rows or taking
// back a step.
enum class LongUndoFault { deletion, undoStep };

class LongBatchUndoFailureTest : public MapEditUndoTest,
                                 public ::testing::WithParamInterface<LongUndoFault> {};

// The rows go in the transaction of the batch's queued undo: whichever of them fails, the batch,
// its rows and its review stay as they were.
TEST_P(LongBatchUndoFailureTest, KeepsTheBatchItsRowsAndItsReview) {
    // With 40 renames besides the child and the note, the batch has 42 steps.
    const auto batch = applyAiBatch(queuedBatchRenames);
    const TableDump executed = dump();
    if (GetParam() == LongUndoFault::deletion)
        finishNow(
            db->customStatement("CREATE TRIGGER keep_rows BEFORE DELETE ON ai_contributions "
                                "BEGIN SELECT RAISE(ABORT, 'injected failure'); END"));
    else
        failWritesOf("node-ai");
    // The failure happens in the queue, yet it has to reach the caller here, since undo() waits
    // for the outcome.
    EXPECT_ANY_THROW(undo());
    EXPECT_TRUE(reviewIntact(batch));
    EXPECT_EQ(stack().undoTop(), batch);
    EXPECT_FALSE(stack().canRedo());
    EXPECT_EQ(contributions("contrib-ai-child"), 1);
    EXPECT_EQ(dump(), executed);
    // The notice lives in the global scope, which outlasts this test, so it is reset for the tests
    // that follow.
    writeFailureNoticeProvider.in(platform::StateScope::global()).set(std::nullopt);
}

INSTANTIATE_TEST_SUITE_P(Faults, LongBatchUndoFailureTest,
                         ::testing::Values(LongUndoFault::deletion, LongUndoFault::undoStep),
                         [](const auto& caseInfo) {
                             return caseInfo.param == LongUndoFault::deletion ? "Deletion" : "UndoStep";
                         });

TEST_F(MapEditUndoTest, ALongBatchsUndoDeletesItsRowsAndEndsTheReview) {
    applyAiBatch(queuedBatchRenames);
    undo();
    EXPECT_FALSE(reviewOpen());
    EXPECT_EQ(contributions("contrib-ai-child"), 0);
    EXPECT_EQ(dump(), before);
}

// A long batch's redo returns before its writes ran: when they fail, the failure is reported and
// the batch goes back to the redo list, with the map as the undo left it.
TEST_F(MapEditUndoTest, ALongBatchsRedoWhoseWritesFailGoesBackToTheRedoList) {
    const auto batch = applyAiBatch(queuedBatchRenames);
    undo();
    const TableDump undone = dump();
    failWritesOf("node-ai");
    auto& notice = writeFailureNoticeProvider.in(platform::StateScope::global());
    notice.set(std::nullopt);
    redoMapEdit(scope, mapId);
    // The redo took the batch off the redo list, so canRedo turns true again only when the failed
    // writes put it back.
    EXPECT_TRUE(testing::waitUntil([&] { return stack().canRedo(); }));
    EXPECT_EQ(stack().redoTop(), batch);
    EXPECT_FALSE(stack().canUndo());
    EXPECT_TRUE(notice.value().has_value());
    notice.set(std::nullopt);
    healWrites();
    EXPECT_EQ(dump(), undone);
    EXPECT_FALSE(loadedMapHas("node-ai"));
}

// An edit made after the redo returned and before its failure showed: the batch, not the edit,
// goes back to the redo list. The edit was made on the map with the batch, which the file no
// longer holds, so its own undo would write that map back: it leaves the history, and its row
// stays as written.
TEST_F(MapEditUndoTest, AFailedRedoTakesBackTheBatchAndNotAnEditMadeMeanwhile) {
    const auto batch = applyAiBatch(queuedBatchRenames);
    undo();
    failWritesOf("node-ai");
    auto& notice = writeFailureNoticeProvider.in(platform::StateScope::global());
    notice.set(std::nullopt);
    redoMapEdit(scope, mapId);
    // Makes sure the failure has not been handled yet; otherwise the edit below would not fall
    // between the redo and its failure.
    ASSERT_EQ(stack().undoTop(), batch);
    stack().push(std::make_shared<RenameNodeCommand>(db, node("node-b"), "Meanwhile"));
    EXPECT_TRUE(testing::waitUntil([&] { return stack().canRedo(); }));
    // Lets remaining events run, so that a late change to the lists would show in the checks
    // below.
    testing::drainEvents();
    EXPECT_EQ(stack().redoTop(), batch);
    EXPECT_EQ(stack().redoCount(), 1);
    EXPECT_FALSE(stack().canUndo());
    EXPECT_TRUE(notice.value().has_value());
    notice.set(std::nullopt);
    healWrites();
    EXPECT_FALSE(loadedMapHas("node-ai"));
    EXPECT_EQ(column("node-b", "node_text").toText(), "Meanwhile");
}

struct BannerCase {
    int count;
    const char* text;
};

// Covers the singular for 1 and the plural for 2 and for a count of two digits, 12.
class AiChangesBannerTextTest : public ::testing::TestWithParam<BannerCase> {};

TEST_P(AiChangesBannerTextTest, CountsChanges) { EXPECT_EQ(aiChangesBannerText(GetParam().count), GetParam().text); }

INSTANTIATE_TEST_SUITE_P(Counts, AiChangesBannerTextTest,
                         ::testing::Values(BannerCase{1, "1 AI change — keep or undo?"},
                                           BannerCase{2, "2 AI changes — keep or undo?"},
                                           BannerCase{12, "12 AI changes — keep or undo?"}),
                         [](const auto& caseInfo) { return "Count" + std::to_string(caseInfo.param.count); });

TEST_F(MapEditUndoTest, PressesWhileAnUndoRunsAreIgnored) {
    renameA();
    applyAiBatch();
    std::vector<bool> nested;
    // Added after the batch was pushed, so it hears the undo and not the edits before it. Each
    // call records two presses, and exactly two refused presses are expected.
    const auto listener = stack().addListener([&] {
        nested.push_back(pressUndoAiChanges(scope, mapId));
        nested.push_back(pressKeepAiChanges(scope, mapId));
    });
    EXPECT_TRUE(pressUndoAiChanges(scope, mapId));
    testing::drainEvents();
    EXPECT_EQ(nested, std::vector<bool>({false, false}));
    EXPECT_FALSE(reviewOpen());
    // Only the batch was reverted: the rename before it is still applied and can be undone.
    EXPECT_EQ(stack().undoDescription(), "Rename node");
    EXPECT_FALSE(aiReviewActionRunning(scope, mapId));
    // The listener refers to a local vector, while the stack lives on until the scope is reset.
    stack().removeListener(listener);
    // With the review over, the same press is accepted again and takes back the top edit, here the
    // rename.
    EXPECT_TRUE(pressUndoAiChanges(scope, mapId));
    testing::drainEvents();
    EXPECT_FALSE(stack().canUndo());
}

}  // namespace
}  // namespace idealoom
