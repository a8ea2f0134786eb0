/*
 * Exercises the undo history: what CommandStack keeps, drops and reports when commands are pushed,
 * undone, redone or fail, and how BatchCommand rolls back a run that stops half way. The commands
 * write their calls into a journal shared with the fixture, so tests can check the order of calls
 * as well as the two lists. The late failure tests play a script of moves, report one of them as
 * failed afterwards and then walk both lists to see what is left.
 */
#include <gtest/gtest.h>

#include <QDir>
#include <QFile>
#include <QTemporaryDir>
#include <stdexcept>

#include "core/logging/logger.h"
#include "document/commands/batch_command.h"
#include "document/commands/command_stack.h"
#include "document/commands/command_stack_provider.h"

namespace idealoom {
namespace {

// Records every call into a shared journal, and can be told to fail.
class RecordingCommand final : public EditorCommand {
public:
    // With failing set, both execute and undo throw. Clearing failOnExecute leaves just undo
    // throwing, which lets a push succeed and its undo fail later.
    RecordingCommand(QString name, std::shared_ptr<QStringList> journal, bool failing = false,
                     bool failOnExecute = true)
        : name_(std::move(name)), journal_(std::move(journal)), failing_(failing), failOnExecute_(failOnExecute) {}
    void execute() override {
        // Recorded before the throw, so the journal also shows the attempt that failed.
        journal_->append("execute " + name_);
        if (failing_ && failOnExecute_)
            throw std::runtime_error("boom " + name_.toStdString());
    }
    void undo() override {
        journal_->append("undo " + name_);
        if (failing_)
            throw std::runtime_error("boom " + name_.toStdString());
    }
    QString description() const override { return "Do " + name_; }

private:
    QString name_;
    std::shared_ptr<QStringList> journal_;
    bool failing_;
    bool failOnExecute_;
};

class CommandStackTest : public ::testing::Test {
protected:
    std::shared_ptr<RecordingCommand> command(const QString& name, bool failing = false, bool failOnExecute = true) {
        return std::make_shared<RecordingCommand>(name, journal_, failing, failOnExecute);
    }
    CommandList list(std::initializer_list<std::shared_ptr<EditorCommand>> commands) {
        return std::make_shared<std::vector<std::shared_ptr<EditorCommand>>>(commands);
    }

    std::shared_ptr<QStringList> journal_ = std::make_shared<QStringList>();
    CommandStack stack_;
};

TEST_F(CommandStackTest, KeepsTheNewestHundredEntries) {
    for (int i = 1; i <= 101; ++i)
        stack_.push(command(QString::number(i)));
    // The 101st push drops the oldest entry, command 1. The hundred undos below therefore run from
    // 101 down to 2.
    EXPECT_EQ(stack_.undoCount(), 100);
    journal_->clear();
    for (int i = 0; i < 100; ++i)
        stack_.undo();
    EXPECT_EQ(journal_->front(), "undo 101");
    EXPECT_EQ(journal_->back(), "undo 2");
    EXPECT_FALSE(stack_.canUndo());
    EXPECT_EQ(stack_.redoCount(), 100);
}

TEST_F(CommandStackTest, PushAfterUndoForgetsTheRedoList) {
    stack_.push(command("a"));
    stack_.undo();
    EXPECT_EQ(stack_.redoDescription(), "Do a");
    stack_.push(command("b"));
    EXPECT_FALSE(stack_.canRedo());
    // An empty list has no description at all, which differs from an empty one.
    EXPECT_EQ(stack_.redoDescription(), std::nullopt);
    EXPECT_EQ(stack_.undoDescription(), "Do b");
}

TEST_F(CommandStackTest, RedoExecutesAgainAndEmptyListsDoNothing) {
    int notified = 0;
    stack_.addListener([&] { ++notified; });
    stack_.undo();
    stack_.redo();
    EXPECT_EQ(notified, 0);
    stack_.push(command("a"));
    stack_.undo();
    stack_.redo();
    EXPECT_EQ(*journal_, QStringList({"execute a", "undo a", "execute a"}));
    // One call each for push, undo and redo; the undo and redo on empty lists before them moved
    // nothing and told nobody.
    EXPECT_EQ(notified, 3);
}

// A push that succeeds clears the redo list, yet here a can still be redone. So the stack has to
// run execute before it touches either list.
TEST_F(CommandStackTest, ThrowingExecuteLeavesHistoryAndListenersAlone) {
    stack_.push(command("a"));
    stack_.undo();
    int notified = 0;
    stack_.addListener([&] { ++notified; });
    EXPECT_THROW(stack_.push(command("bad", true)), std::runtime_error);
    EXPECT_EQ(notified, 0);
    EXPECT_FALSE(stack_.canUndo());
    EXPECT_EQ(stack_.redoDescription(), "Do a");
}

TEST_F(CommandStackTest, ThrowingUndoOrRedoKeepsTheCommandWhereItWas) {
    int notified = 0;
    // Throws on undo alone, so the push goes through. The listener is added after it and would
    // count just the undo, which must not report a change that did not happen.
    stack_.push(command("bad", true, false));
    stack_.addListener([&] { ++notified; });
    ASSERT_TRUE(stack_.canUndo());
    EXPECT_THROW(stack_.undo(), std::runtime_error);
    EXPECT_EQ(stack_.undoDescription(), "Do bad");
    EXPECT_FALSE(stack_.canRedo());
    EXPECT_EQ(notified, 0);
}

TEST_F(CommandStackTest, ListenerRemovingItselfIsCalledOnceMore) {
    int selfCalls = 0;
    int otherCalls = 0;
    // Declared before the listener, which captures it by reference: the id is known only when
    // addListener returns, and the first notification reads it after that.
    CommandStack::ListenerId self = 0;
    self = stack_.addListener([&] {
        ++selfCalls;
        stack_.removeListener(self);
    });
    stack_.addListener([&] { ++otherCalls; });
    stack_.push(command("a"));
    stack_.push(command("b"));
    EXPECT_EQ(selfCalls, 1);
    // The other listener gets both pushes, so a removal during the first notification must not
    // make the stack skip the listeners that follow.
    EXPECT_EQ(otherCalls, 2);
}

TEST_F(CommandStackTest, BatchRunsInOrderAndUndoesInReverse) {
    auto batch = std::make_shared<BatchCommand>(list({command("1"), command("2"), command("3")}), "Extend map");
    stack_.push(batch);
    EXPECT_EQ(stack_.undoDescription(), "Extend map");
    stack_.undo();
    EXPECT_EQ(*journal_, QStringList({"execute 1", "execute 2", "execute 3", "undo 3", "undo 2", "undo 1"}));
}

TEST_F(CommandStackTest, BatchStopsAtAFailingStepAndRevertsTheFinishedOnes) {
    QTemporaryDir dir;
    // Sends the log to a temporary folder, so that its lines can be read back below; this has to
    // come before initLogging.
    logging_internal::resetForTests(dir.filePath("logs"));
    ASSERT_TRUE(QCoro::waitFor(initLogging()).has_value());

    // Step 3 throws, so steps 2 and 1 are undone in that order. Step 3 itself is not undone, since
    // it did not finish, and step 4 does not start. The batch passes the original exception on,
    // which keeps it out of the history.
    auto commands = list({command("1"), command("2"), command("3", true), command("4")});
    try {
        stack_.push(std::make_shared<BatchCommand>(commands, "AI batch"));
        FAIL() << "the batch did not fail";
    } catch (const std::runtime_error& e) {
        EXPECT_STREQ(e.what(), "boom 3");
    }
    EXPECT_EQ(*journal_, QStringList({"execute 1", "execute 2", "execute 3", "undo 2", "undo 1"}));
    EXPECT_FALSE(stack_.canUndo());
    EXPECT_TRUE(logging_internal::lastLineForTests().endsWith(
        "[batch] execute finished with 1 of 4 steps failed"));

    // In undo mode positions count in the reversed order: the last listed step is step 1, and the
    // steps undone before the failure are applied again.
    journal_->clear();
    auto reversed = list({command("a"), command("b", true, false), command("last")});
    // Undone directly, without a stack and without an execute before it, so the journal shows the
    // batch's own work alone.
    BatchCommand batch(reversed, "Undo me");
    EXPECT_THROW(batch.undo(), std::runtime_error);
    EXPECT_EQ(*journal_, QStringList({"undo last", "undo b", "execute last"}));
    // Log lines are written in the background; the file is read only after the flush has finished.
    QCoro::waitFor(flush());
    // If no file matches, value gives an empty name and the open below fails the test, where an
    // index would go out of range.
    const QStringList logs = QDir(dir.filePath("logs")).entryList({"app-*"});
    QFile logFile(QDir(dir.filePath("logs")).filePath(logs.value(0)));
    ASSERT_TRUE(logFile.open(QIODevice::ReadOnly));
    const QString text = QString::fromUtf8(logFile.readAll());
    EXPECT_TRUE(text.contains(
        "[batch] execute failed on step 3/4 (RecordingCommand: Do 3): boom 3"));
    EXPECT_TRUE(text.contains("[batch] execute reverted its 2 finished steps"));
    EXPECT_TRUE(text.contains("[batch] undo failed on step 2/3 (RecordingCommand: Do b): boom b"));
    // The label (a node's text in AI batches) stays out of the log.
    EXPECT_FALSE(text.contains("AI batch"));
    EXPECT_FALSE(text.contains("Undo me"));
    // Takes the logger off the folder before dir removes it at the end of the test.
    logging_internal::resetForTests();
}

// Writes of one move that were queued fail after it returned, when the history may have moved on:
// `script` runs "push <name>", "undo" and "redo" in order, and the move marked "*" is the one whose
// writes fail. The lists are named from their oldest entry.
struct LateFailureCase {
    const char* name;
    std::vector<const char*> script;
    // The last name is the entry next in turn for undo, or for redo in the list below.
    QStringList undoList;
    QStringList redoList;
};

void PrintTo(const LateFailureCase& c, std::ostream* os) {
    *os << c.name;
}

// The stack and the journal come from the plain fixture; WithParamInterface adds the parameter
// without bringing in a second Test base.
class LateFailureTest : public CommandStackTest, public ::testing::WithParamInterface<LateFailureCase> {
protected:
    // Reads a list by emptying it: it notes the description on top, then moves that entry to the
    // other list. Names are put in front as they come, so the result runs from oldest to newest.
    // Since it changes the stack, the order of the two calls in the test matters.
    QStringList names(bool undoList) {
        QStringList taken;
        while (undoList ? stack_.canUndo() : stack_.canRedo()) {
            // Cuts off the three characters of "Do " that the description puts before the name.
            taken.prepend((undoList ? stack_.undoDescription() : stack_.redoDescription())->mid(3));
            undoList ? stack_.undo() : stack_.redo();
        }
        return taken;
    }
};

TEST_P(LateFailureTest, TakesBackTheFailedMoveAndWhatWasMadeOnIt) {
    CommandStack::Move failed;
    // Follows the marked step alone, since the report afterwards must go to the function that fits
    // that move and not the last one of the script.
    enum class Kind { push, undo, redo } kind = Kind::push;
    for (const QString step : GetParam().script) {
        const bool marked = step.endsWith(u'*');
        const QString op = marked ? step.chopped(1) : step;
        // What the stack returns identifies the move later; it is kept for the marked step and
        // dropped for the others.
        CommandStack::Move move;
        if (op.startsWith("push ")) {
            move = stack_.push(command(op.mid(5)));
            kind = marked ? Kind::push : kind;
        } else if (op == "undo") {
            move = stack_.undo();
            kind = marked ? Kind::undo : kind;
        } else {
            move = stack_.redo();
            kind = marked ? Kind::redo : kind;
        }
        if (marked)
            failed = move;
    }
    // Stops a script in which no move was marked, as there would be nothing to report.
    ASSERT_NE(failed.command, nullptr);
    const auto tell = [&] {
        if (kind == Kind::push)
            stack_.pushFailedAfterwards(failed);
        else if (kind == Kind::undo)
            stack_.undoFailedAfterwards(failed);
        else
            stack_.redoFailedAfterwards(failed);
    };
    // Added after the script, so it counts just what the report causes.
    int notified = 0;
    stack_.addListener([&] { ++notified; });
    tell();
    EXPECT_EQ(notified, 1);
    // Once taken back, the same failure told again changes nothing.
    const auto tops = [&] {
        return QStringList({stack_.undoDescription().value_or(""), QString::number(stack_.undoCount()),
                            stack_.redoDescription().value_or(""), QString::number(stack_.redoCount())});
    };
    const QStringList once = tops();
    tell();
    EXPECT_EQ(tops(), once);
    // Undoing everything and then redoing everything walks both lists.
    const QStringList undoList = names(true);
    EXPECT_EQ(undoList, GetParam().undoList) << "undo list";
    // The walk before this one has undone everything, so the redo list now holds its old entries
    // followed by the undone ones, newest first. For RedoBelowAnUndoneEntry that is c, B and then
    // a.
    EXPECT_EQ(names(false), GetParam().redoList + QStringList(undoList.crbegin(), undoList.crend()))
        << "redo list";
}

// A failed push vanishes together with what was built on it; a failed undo puts its command back
// on the undo list, a failed redo on the redo list. In UndoWithAnUndoMeanwhile B is undone, then
// a; when the undo of B fails, B returns and a, undone on top of that move, is in neither list. In
// UndoWithAnEditMeanwhile the push of c had already cleared B from the redo list, so c goes and B
// does not come back, which leaves a.
INSTANTIATE_TEST_SUITE_P(
    Moves, LateFailureTest,
    ::testing::Values(
        LateFailureCase{"PushAlone", {"push a", "push B*"}, {"a"}, {}},
        LateFailureCase{"PushWithAnEditMeanwhile", {"push a", "push B*", "push c"}, {"a"}, {}},
        LateFailureCase{"PushUndoneMeanwhile", {"push a", "push B*", "undo"}, {"a"}, {}},
        LateFailureCase{"UndoAlone", {"push a", "push B", "undo*"}, {"a", "B"}, {}},
        LateFailureCase{"UndoWithAnUndoMeanwhile", {"push a", "push B", "undo*", "undo"}, {"B"}, {}},
        LateFailureCase{"UndoWithAnEditMeanwhile", {"push a", "push B", "undo*", "push c"}, {"a"}, {}},
        LateFailureCase{"RedoAlone", {"push a", "push B", "undo", "redo*"}, {"a"}, {"B"}},
        LateFailureCase{
            "RedoWithAnEditMeanwhile", {"push a", "push B", "undo", "redo*", "push c"}, {"a"}, {"B"}},
        LateFailureCase{"RedoBelowAnUndoneEntry",
                        {"push a", "push B", "push c", "undo", "undo", "redo*"},
                        {"a"},
                        {"c", "B"}},
        LateFailureCase{"UndoRedoneMeanwhile", {"push a", "undo*", "redo"}, {}, {}}),
    [](const auto& caseInfo) { return std::string(caseInfo.param.name); });

// Compares addresses, because two separate empty histories would look the same by their contents.
TEST(CommandStackProvider, OneHistoryPerMap) {
    CommandStack& a = commandStackProvider("map-a");
    EXPECT_EQ(&a, &commandStackProvider("map-a"));
    EXPECT_NE(&a, &commandStackProvider("map-b"));
}

}  // namespace
}  // namespace idealoom
