#include <QLabel>
#include <memory>
#include <stdexcept>

#include "document/commands/command_stack_provider.h"
#include "document/commands/push_edit.h"
#include "platform/state/state_scope.h"
#include "platform/ui/overlay_fixture.h"

namespace idealoom {
namespace {

// Runs or fails its first write as told.
class ScriptedCommand : public EditorCommand {
public:
    explicit ScriptedCommand(bool fails) : fails_(fails) {}
    void execute() override {
        if (fails_)
            throw std::runtime_error("disk full");
        ++runs;
    }
    void undo() override {}
    QString description() const override { return QStringLiteral("Move node"); }
    int runs = 0;

private:
    bool fails_;
};

class PushEditTest : public platform::testing::OverlayFixture {
protected:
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
    EXPECT_EQ(noticeText(), QStringLiteral("Could not save the change"));
    EXPECT_FALSE(commandStackProvider(scope, QStringLiteral("m1")).canUndo());
}

TEST_F(PushEditTest, AFailureWithNowhereToShowItIsStillRefused) {
    EXPECT_FALSE(pushEdit(scope, QStringLiteral("m1"), std::make_shared<ScriptedCommand>(true), nullptr));
}

}  // namespace
}  // namespace idealoom
