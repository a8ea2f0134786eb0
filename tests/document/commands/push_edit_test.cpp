/*
 * Checks what pushing, undoing and redoing an edit do when its write works and when it throws:
 * whether the history of map "m1" changes, and what the user is told. ScriptedCommand throws on
 * demand and counts the calls that got through, while the fixture supplies the scope that leads to
 * the command stack and reads the notice shown on the page. An undo is awaited before its outcome
 * is checked; a redo is checked as soon as the call returns.
 */
#include <QLabel>
#include <memory>
#include <stdexcept>

#include "core/storage/write_failure.h"
#include "document/commands/command_stack_provider.h"
#include "document/commands/push_edit.h"
#include "platform/state/state_scope.h"
#include "platform/ui/overlay_fixture.h"
#include "support/async_helpers.h"

namespace idealoom {
namespace {

// Runs or fails its first write as told; its undo and its redo fail once `undoFails` is set.
class ScriptedCommand : public EditorCommand {
public:
    explicit ScriptedCommand(bool fails) : fails_(fails) {}
    void execute() override {
        // A redo arrives here as a second execute, so `runs > 0` lets the first write through and
        // fails only later ones. The throw comes before the count, which therefore holds
        // successful runs only.
        if (fails_ || (runs > 0 && undoFails))
            throw std::runtime_error("disk full");
        ++runs;
    }
    void undo() override {
        if (undoFails)
            throw std::runtime_error("disk full");
        ++undos;
    }
    // The notices quote this text, followed by the message of the exception.
    QString description() const override { return QStringLiteral("Move node"); }
    int runs = 0;
    int undos = 0;
    bool undoFails = false;

private:
    bool fails_;
};

class PushEditTest : public platform::testing::OverlayFixture {
protected:
    // No label and an empty label both give an empty string, so comparing with QString() means
    // that nothing was said.
    QString noticeText() const {
        auto* text = find<QLabel>(QStringLiteral("notice_text"));
        return text ? text->text() : QString();
    }
    platform::StateScope scope;
};

TEST_F(PushEditTest, ARunningEditIsKeptAndSaysNothing) {
    auto command = std::make_shared<ScriptedCommand>(false);
    EXPECT_TRUE(pushEdit(scope, QStringLiteral("m1"), command, page));
    EXPECT_EQ(command->runs, 1);
    EXPECT_TRUE(commandStackProvider(scope, QStringLiteral("m1")).canUndo());
    EXPECT_EQ(noticeText(), QString());
}

TEST_F(PushEditTest, AFailedWriteIsToldTheSameWayWhereverItCameFrom) {
    EXPECT_FALSE(pushEdit(scope, QStringLiteral("m1"), std::make_shared<ScriptedCommand>(true), page));
    EXPECT_EQ(noticeText(), QStringLiteral("Could not save the change \u201CMove node\u201D: disk full"));
    EXPECT_FALSE(commandStackProvider(scope, QStringLiteral("m1")).canUndo());
}

TEST_F(PushEditTest, AFailureWithNowhereToShowItIsStillRefusedAndToldByTheRootView) {
    // Without a page there is no label to read, so the message is looked up in the scope's
    // provider instead.
    EXPECT_FALSE(pushEdit(scope, QStringLiteral("m1"), std::make_shared<ScriptedCommand>(true), nullptr));
    EXPECT_EQ(writeFailureNoticeProvider.in(scope).value(),
              QStringLiteral("Could not save the change \u201CMove node\u201D: disk full"));
}

// An undo or a redo that cannot write says so the same way, and the history stays as it was.
TEST_F(PushEditTest, AFailedUndoIsTold) {
    auto command = std::make_shared<ScriptedCommand>(false);
    ASSERT_TRUE(pushEdit(scope, QStringLiteral("m1"), command, page));
    command->undoFails = true;
    testing::awaitTask(undoEdit(scope, QStringLiteral("m1"), page));
    EXPECT_EQ(noticeText(), QStringLiteral("Could not undo \u201CMove node\u201D: disk full"));
    EXPECT_TRUE(commandStackProvider(scope, QStringLiteral("m1")).canUndo());
    // Still 0 because the command throws before counting, and canUndo above shows that the step
    // was not taken off the history.
    EXPECT_EQ(command->undos, 0);
}

TEST_F(PushEditTest, AFailedRedoIsTold) {
    auto command = std::make_shared<ScriptedCommand>(false);
    ASSERT_TRUE(pushEdit(scope, QStringLiteral("m1"), command, page));
    testing::awaitTask(undoEdit(scope, QStringLiteral("m1"), page));
    ASSERT_TRUE(commandStackProvider(scope, QStringLiteral("m1")).canRedo());
    EXPECT_EQ(noticeText(), QString()) << "a working undo says nothing";
    // Set only after the undo has worked; any earlier, the undo itself would fail and leave
    // nothing to redo.
    command->undoFails = true;
    redoEdit(scope, QStringLiteral("m1"), page);
    EXPECT_EQ(noticeText(), QStringLiteral("Could not redo \u201CMove node\u201D: disk full"));
    EXPECT_TRUE(commandStackProvider(scope, QStringLiteral("m1")).canRedo());
}

}  // namespace
}  // namespace idealoom
