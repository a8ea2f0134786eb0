#pragma once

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

namespace idealoom::testing {

// Each step is done as a user does it on the canvas, then undone with Ctrl+Z and redone with
// Ctrl+Y; after each of the three the stored map is what the screen shows.
class CanvasFlowTest : public CanvasOnMapTest {
public:
    using CanvasOnMapTest::canvas;
    using CanvasOnMapTest::centreOf;
    using CanvasOnMapTest::clickNode;
    using CanvasOnMapTest::column;
    using CanvasOnMapTest::drag;
    using CanvasOnMapTest::key;
    using CanvasOnMapTest::settle;

    // Folds a node in the stored map and hands the canvas the reloaded map, as an earlier
    // session would have left it.
    void storeCollapsed(const QString& id) {
        finishNow(db->customStatement(QStringLiteral("UPDATE nodes SET collapsed = 1 WHERE id = '%1'").arg(id)));
        mapDataProvider.in(scope).invalidate(mapId);
        settle();
    }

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
    // Brings the stored map to where the step starts, before the tables are compared.
    std::function<void(CanvasFlowTest&)> prepare = {};
};

inline void PrintTo(const FlowStep& step, std::ostream* os) { *os << step.name; }

// The step, then Ctrl+Z and Ctrl+Y: after each of the three the stored map is what the screen
// shows, the undo gives back the tables as they were and the redo the tables after the step.
class CanvasFlowStepTest : public CanvasFlowTest, public ::testing::WithParamInterface<FlowStep> {
protected:
    void runStep() {
        const FlowStep& step = GetParam();
        if (step.prepare)
            step.prepare(*this);
        runStepFromHere(step);
    }

private:
    void runStepFromHere(const FlowStep& step) {
        const TableDump before = dumpTables(*db, ModifiedTimes::mask, step.staleEmbeddings);
        step.perform(*this);
        ASSERT_EQ(find("dialog"), nullptr) << "a dialog is still open";
        step.expectDone(*this);
        CommandStack& history = commandStackProvider(scope, mapId);
        ASSERT_EQ(history.undoCount(), 1);
        if (step.description) {
            EXPECT_EQ(history.undoDescription(), QString::fromUtf8(step.description));
    }
    expectScreenMatchesDatabase();
    saveScreenshot(window.get(), QStringLiteral("canvas_flow_%1").arg(QString::fromUtf8(step.name)));
    const TableDump done = dumpTables(*db, ModifiedTimes::mask, step.staleEmbeddings);

    key(Qt::Key_Z, Qt::ControlModifier);
    EXPECT_EQ(dumpTables(*db, ModifiedTimes::mask, step.staleEmbeddings), before);
    expectScreenMatchesDatabase();

    key(Qt::Key_Y, Qt::ControlModifier);
    step.expectDone(*this);
    EXPECT_EQ(dumpTables(*db, ModifiedTimes::mask, step.staleEmbeddings), done);
    expectScreenMatchesDatabase();
    }
};

}  // namespace idealoom::testing
