#include <gtest/gtest.h>

#include <QAction>
#include <QLineEdit>
#include <QMenu>
#include <QPlainTextEdit>
#include <QTextEdit>
#include <QToolButton>
#include <functional>

#include "document/commands/command_stack_provider.h"
#include "features/editor/inline_style_editor.h"
#include "features/map_view/canvas/canvas_fixture.h"

namespace idealoom {
namespace {

using testing::TableDump;

// Each step is done as a user does it on the canvas, then undone with Ctrl+Z and redone with
// Ctrl+Y; after each of the three the stored map is what the screen shows.
class CanvasFlowTest : public testing::CanvasOnMapTest {
public:
    using CanvasOnMapTest::canvas;
    using CanvasOnMapTest::centreOf;
    using CanvasOnMapTest::clickNode;
    using CanvasOnMapTest::column;
    using CanvasOnMapTest::drag;
    using CanvasOnMapTest::key;

    template <typename T = QWidget>
    T* find(const QString& name) const {
        return window->findChild<T*>(name);
    }

    void clickWidget(const QString& name) {
        QWidget* widget = find(name);
        ASSERT_NE(widget, nullptr) << name.toStdString();
        QTest::mouseClick(widget, Qt::LeftButton, Qt::NoModifier, widget->rect().center());
        settle();
    }

    // Replaces a dialog field's text as typing would.
    void type(const QString& field, const QString& text) {
        QWidget* widget = find(field);
        ASSERT_NE(widget, nullptr) << field.toStdString();
        QWidget* target = widget;
        if (auto* rich = qobject_cast<InlineStyleEditor*>(widget))
            target = rich->textEdit();
        target->setFocus();
        QTest::keyClick(target, Qt::Key_A, Qt::ControlModifier);
        QTest::keyClick(target, Qt::Key_Delete);
        for (const QString& line : text.split(u'\n')) {
            if (line != text.split(u'\n').first()) {
                // A line break in a field where Enter saves.
                QTest::keyClick(target, Qt::Key_Return, Qt::ShiftModifier);
            }
            QTest::keyClicks(target, line);
        }
    }

    void save() { clickWidget(QStringLiteral("dialog_save")); }

    void rightClick(const QString& nodeId) {
        QTest::mouseClick(canvas, Qt::RightButton, Qt::NoModifier, centreOf(nodeId));
        settle();
    }

    void chooseFromMenu(const char* id) {
        auto* menu = canvas->findChild<QMenu*>("node_context_menu");
        ASSERT_TRUE(menu && menu->isVisible());
        QAction* action = menu->findChild<QAction*>(id);
        ASSERT_NE(action, nullptr) << id;
        ASSERT_TRUE(action->isEnabled()) << id;
        QTest::mouseClick(menu, Qt::LeftButton, Qt::NoModifier, menu->actionGeometry(action).center());
        settle();
    }

    void chooseManualEdit(const char* item) {
        auto* button = find<QToolButton>("node-action-manual-edits-menu");
        ASSERT_TRUE(button && button->isVisible());
        QAction* action = button->menu() ? button->menu()->findChild<QAction*>(item) : nullptr;
        if (!action) {
            for (QAction* candidate : button->menu()->actions()) {
                if (candidate->objectName() == QLatin1String(item))
                    action = candidate;
            }
        }
        ASSERT_NE(action, nullptr) << item;
        action->trigger();
        settle();
    }

    void doubleClickNode(const QString& nodeId) {
        QTest::mouseDClick(canvas, Qt::LeftButton, Qt::NoModifier, centreOf(nodeId));
        settle();
    }

    QString text(const QString& id) { return column(id, "node_text").toText(); }
    std::optional<QString> newNodeId() {
        const SqlValue id = scalar(QStringLiteral("SELECT id FROM nodes WHERE node_text = 'Fresh idea'"));
        return id.isNull() ? std::nullopt : std::optional<QString>(id.toText());
    }
};

struct FlowStep {
    const char* name;
    std::function<void(CanvasFlowTest&)> perform;
    std::function<void(CanvasFlowTest&)> expectDone;
    QStringList staleEmbeddings;  // an undo does not bring back a vector the edit made stale
    const char* description;
};

void PrintTo(const FlowStep& step, std::ostream* os) { *os << step.name; }

std::vector<FlowStep> flowSteps() {
    return {
        {"AddChildWithTab",
         [](CanvasFlowTest& t) {
             t.clickNode("node-b");
             t.key(Qt::Key_Tab);
             t.type("edit_node_field", "Fresh idea");
             t.save();
         },
         [](CanvasFlowTest& t) {
             const auto id = t.newNodeId();
             ASSERT_TRUE(id.has_value());
             EXPECT_EQ(t.column(*id, "parent_id").toText(), "node-b");
             EXPECT_TRUE(t.canvas->nodeRectOnScreen(*id).has_value());
             EXPECT_EQ(t.canvas->selectedNodeId(), std::optional<QString>("node-b")) << "adding keeps the selection";
         },
         {},
         "Add child node"},
        {"RenameWithF2",
         [](CanvasFlowTest& t) {
             t.clickNode("node-a");
             t.key(Qt::Key_F2);
             t.type("edit_node_field", "Renamed branch");
             t.save();
         },
         [](CanvasFlowTest& t) { EXPECT_EQ(t.text("node-a"), "Renamed branch"); },
         {"node-a"},
         "Rename node"},
        {"RenameByDoubleClick",
         [](CanvasFlowTest& t) {
             t.doubleClickNode("node-b1");
             t.type("edit_node_field", "Twice clicked");
             t.save();
         },
         [](CanvasFlowTest& t) { EXPECT_EQ(t.text("node-b1"), "Twice clicked"); },
         {"node-b1"},
         "Rename node"},
        {"NoteFromTheContextMenu",
         [](CanvasFlowTest& t) {
             t.rightClick("node-a2");
             EXPECT_EQ(t.canvas->selectedNodeId(), std::optional<QString>("node-a2")) << "the menu selects first";
             t.chooseFromMenu("note");
             t.type("edit_note_field", "Remember this");
             t.save();
         },
         [](CanvasFlowTest& t) { EXPECT_EQ(t.column("node-a2", "note_html").toText(), "<p>Remember this</p>"); },
         {"node-a2"},
         "Update note"},
        {"LinkFromTheActionBar",
         [](CanvasFlowTest& t) {
             t.clickNode("node-a1");
             t.chooseManualEdit("manual-edits-link-item");
             t.type("edit_link_field", "  https://example.org/plan  ");
             t.save();
         },
         [](CanvasFlowTest& t) { EXPECT_EQ(t.column("node-a1", "link").toText(), "https://example.org/plan"); },
         {},
         "Set link"},
        {"TagsFromTheContextMenu",
         [](CanvasFlowTest& t) {
             t.rightClick("node-b");
             t.chooseFromMenu("tags");
             t.type("edit_tags_field", "alpha, beta\nalpha");
             t.save();
         },
         [](CanvasFlowTest& t) { EXPECT_EQ(t.column("node-b", "tags_json").toText(), R"(["alpha","beta"])"); },
         {},
         "Update tags"},
        {"AttributesFromTheActionBar",
         [](CanvasFlowTest& t) {
             t.clickNode("node-b1");
             t.chooseManualEdit("manual-edits-attributes-item");
             t.type("edit_attributes_field", "owner: Ann\nstatus");
             t.save();
         },
         [](CanvasFlowTest& t) {
             EXPECT_EQ(t.column("node-b1", "attributes_json").toText(),
                       R"([{"key":"owner","value":"Ann"},{"key":"status","value":""}])");
         },
         {},
         "Update attributes"},
        {"CollapseFromTheActionBar",
         [](CanvasFlowTest& t) {
             t.clickNode("node-a");
             t.clickWidget("action_bar_toggle_collapse");
         },
         [](CanvasFlowTest& t) {
             EXPECT_EQ(t.column("node-a", "collapsed").toInteger(), 1);
             EXPECT_FALSE(t.canvas->nodeRectOnScreen("node-a1").has_value());
         },
         {},
         nullptr},
        {"DeleteWithItsChildrenByTheDeleteKey",
         [](CanvasFlowTest& t) {
             t.clickNode("node-b");
             t.key(Qt::Key_Delete);
             t.clickWidget("dialog_confirm");
         },
         [](CanvasFlowTest& t) {
             EXPECT_TRUE(t.column("node-b", "id").isNull());
             EXPECT_TRUE(t.column("node-b1", "id").isNull());
             EXPECT_EQ(t.canvas->selectedNodeId(), std::nullopt);
         },
         {},
         "Delete node"},
        {"RealignChildrenFromTheContextMenu",
         [](CanvasFlowTest& t) {
             t.rightClick("node-root");
             t.chooseFromMenu("realign_children");
         },
         [](CanvasFlowTest& t) {
             // The root keeps its place; every descendant is placed anew.
             EXPECT_DOUBLE_EQ(t.column("node-root", "position_x").toReal(), 0);
             EXPECT_NE(t.column("node-a1", "position_y").toReal(), -60);
         },
         {},
         "Realign children"},
        {"DragToANewPlace",
         [](CanvasFlowTest& t) { t.drag(t.centreOf("node-b1"), QPoint(40, 90)); },
         [](CanvasFlowTest& t) { EXPECT_NE(t.column("node-b1", "position_y").toReal(), 40); },
         {},
         "Move node"},
        {"DragOntoAnotherParent",
         [](CanvasFlowTest& t) {
             const QPoint from = t.centreOf("node-b1");
             t.drag(from, t.centreOf("node-a1") - from);
         },
         [](CanvasFlowTest& t) { EXPECT_EQ(t.column("node-b1", "parent_id").toText(), "node-a1"); },
         {},
         "Reparent node"},
        {"CutAndPasteWithTheKeys",
         [](CanvasFlowTest& t) {
             t.clickNode("node-b");
             t.key(Qt::Key_X, Qt::ControlModifier);
             t.clickNode("node-a2");
             t.key(Qt::Key_V, Qt::ControlModifier);
         },
         [](CanvasFlowTest& t) {
             EXPECT_EQ(t.column("node-b", "parent_id").toText(), "node-a2");
             EXPECT_EQ(t.column("node-b1", "parent_id").toText(), "node-b");
         },
         {},
         "Reparent node"},
    };
}

class CanvasFlowStepTest : public CanvasFlowTest, public ::testing::WithParamInterface<FlowStep> {};

TEST_P(CanvasFlowStepTest, TheDatabaseHoldsWhatTheScreenShowsAfterTheStepItsUndoAndItsRedo) {
    const FlowStep& step = GetParam();
    const TableDump before = testing::dumpTables(*db, testing::ModifiedTimes::mask, step.staleEmbeddings);
    step.perform(*this);
    ASSERT_EQ(find("dialog"), nullptr) << "a dialog is still open";
    step.expectDone(*this);
    CommandStack& history = commandStackProvider(scope, mapId);
    ASSERT_EQ(history.undoCount(), 1);
    if (step.description) {
        EXPECT_EQ(history.undoDescription(), QString::fromUtf8(step.description));
    }
    expectScreenMatchesDatabase();
    testing::saveScreenshot(window.get(), QStringLiteral("canvas_flow_%1").arg(QString::fromUtf8(step.name)));
    const TableDump done = testing::dumpTables(*db, testing::ModifiedTimes::mask, step.staleEmbeddings);

    key(Qt::Key_Z, Qt::ControlModifier);
    EXPECT_EQ(testing::dumpTables(*db, testing::ModifiedTimes::mask, step.staleEmbeddings), before);
    expectScreenMatchesDatabase();

    key(Qt::Key_Y, Qt::ControlModifier);
    step.expectDone(*this);
    EXPECT_EQ(testing::dumpTables(*db, testing::ModifiedTimes::mask, step.staleEmbeddings), done);
    expectScreenMatchesDatabase();
}

INSTANTIATE_TEST_SUITE_P(AsAUser, CanvasFlowStepTest, ::testing::ValuesIn(flowSteps()),
                         [](const auto& caseInfo) { return std::string(caseInfo.param.name); });

}  // namespace
}  // namespace idealoom
