/*
 * Drives the banner that asks whether to keep or undo a batch of AI edits, checking its wording,
 * its two buttons and its look in both themes. Setup pushes a two-step batch on the undo stack,
 * records a contribution for each touched node, and marks nodes, contributions and batch as
 * pending before showing the banner. The button tests then click and settle, and compare the
 * pending state, the stored rows and the undo stack.
 */
#include "features/map_view/actions/ai_changes_banner.h"

#include <QLabel>
#include <gtest/gtest.h>

#include "document/commands/batch_command.h"
#include "document/commands/node_content_commands.h"
#include "document/commands/tree_commands.h"
#include "features/map_view/actions/node_actions_fixture.h"

namespace idealoom {
namespace {

// A map whose last AI batch (a new child and an appended note) awaits review, under a banner.
class AiChangesBannerTest : public testing::NodeActionsTest {
protected:
    void SetUp() override {
        NodeActionsTest::SetUp();
        cachedMap();
        auto steps = std::make_shared<std::vector<std::shared_ptr<EditorCommand>>>();
        steps->push_back(std::make_shared<AddChildNodeCommand>(
            db, MindMapNode({.id = "node-ai",
                             .mapId = mapId,
                             .sheetId = sheetId,
                             .parentId = QString("node-a"),
                             .text = "From the model",
                             .positionX = 300.0,
                             .positionY = 20.0,
                             .createdAt = testing::seedTime(),
                             .modifiedAt = testing::seedTime()})));
        steps->push_back(std::make_shared<AppendNoteCommand>(db, node("node-b"), "AI note"));
        // Both steps travel as one stack entry, so a single undo takes back the child and the note
        // together.
        auto batch = std::make_shared<BatchCommand>(steps, "Extend \"Plans\" (2 changes)");
        stack().push(batch);
        addContribution("contrib-ai-child", "node-ai");
        addContribution("contrib-ai-note", "node-b");
        pendingContributionsProvider.in(scope).get(sheetId).set({"contrib-ai-child", "contrib-ai-note"});
        pendingNodesProvider.in(scope).get(sheetId).set({"node-ai", "node-b"});
        // The provider holds the same batch object that was pushed on the stack, not a second
        // copy.
        pendingAiBatchProvider.in(scope).get(mapId).set(batch);
        mapDataProvider.in(scope).invalidate(mapId);
        cachedMap();
        banner = new AiChangesBanner(scope, mapId, 2, canvas);
        banner->adjustSize();
        // The banner's height feeds this position, so adjustSize() has to run first; the result
        // sits 24 pixels above the canvas's bottom edge.
        banner->move(40, canvas->height() - banner->height() - 24);
        banner->show();
        settle();
    }
    // Looks at pending nodes only, so the Keep test checks the pending batch separately.
    bool reviewOpen() { return !pendingNodesProvider.in(scope).get(sheetId).value().isEmpty(); }
    QString text() const { return banner->findChild<QLabel*>("ai_changes_text")->text(); }

    AiChangesBanner* banner = nullptr;
};

TEST_F(AiChangesBannerTest, CountsItsChangesInTheSingularAndPlural) {
    EXPECT_EQ(text(), "2 AI changes — keep or undo?");
    banner->setCount(1);
    EXPECT_EQ(text(), "1 AI change — keep or undo?");
    EXPECT_EQ(banner->count(), 1);
}

TEST_F(AiChangesBannerTest, KeepEndsTheReviewAndLeavesEverythingStored) {
    click("ai_changes_keep");
    settle();
    EXPECT_FALSE(reviewOpen());
    EXPECT_EQ(pendingAiBatchProvider.in(scope).get(mapId).value(), nullptr);
    // Two rows come from this SetUp and two were there before it; keeping deletes none, while
    // undoing leaves 2.
    EXPECT_EQ(count("ai_contributions"), 4);
    EXPECT_FALSE(column("node-ai", "id").isNull());
    EXPECT_TRUE(stack().canUndo());
}

TEST_F(AiChangesBannerTest, UndoRevertsTheBatchAndDeletesItsContributions) {
    click("ai_changes_undo");
    settle();
    EXPECT_FALSE(reviewOpen());
    EXPECT_TRUE(column("node-ai", "id").isNull());
    EXPECT_EQ(count("ai_contributions"), 2);
    // The batch was the only undoable entry, so reverting it leaves nothing to undo.
    EXPECT_FALSE(stack().canUndo());
    EXPECT_TRUE(find("ai_changes_undo")->property("destructive").toBool());
}

TEST_F(AiChangesBannerTest, ScreenshotsLightAndDark) {
    for (const bool dark : {false, true}) {
        withTheme(dark);
        banner->adjustSize();
        testing::saveScreenshot(banner, dark ? "ai_changes_banner_dark" : "ai_changes_banner_light");
        EXPECT_FALSE(text().isEmpty());
        // A label whose preferred width exceeds the banner's would have its text cut off.
        EXPECT_LE(banner->findChild<QLabel*>("ai_changes_text")->sizeHint().width(), banner->width());
        // Comparing with the flag tests both themes: dark must average below 0.5, light must not.
        EXPECT_EQ(testing::meanLightness(banner) < 0.5, dark);
    }
}

}  // namespace
}  // namespace idealoom
