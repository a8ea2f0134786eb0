/*
 * Sets up the world the node actions run in: a shown window with a canvas over a seeded database,
 * and a host that answers from the fixture's current map and records what the actions tell it. A
 * test starts an action, which runs until its dialog waits, then works the dialog through find and
 * click, and calls finish, which checks that the action ended and reloads the map. Database,
 * command stack and cached map are reached through one scope.
 */
#pragma once

#include <QApplication>
#include <QPointer>
#include <QStyle>
#include <QStyleFactory>
#include <QTest>
#include <QWidget>
#include <QWindow>
#include <functional>
#include <memory>
#include <optional>
#include <qcoro/qcorotask.h>

#include "core/storage/database_holder.h"
#include "document/commands/command_stack_provider.h"
#include "document/commands/editor_database_fixture.h"
#include "features/map_view/actions/node_action_host.h"
#include "document/map_state.h"
#include "platform/state/state_scope.h"
#include "platform/ui/overlay_host.h"
#include "support/async_helpers.h"
#include "support/program_theme.h"
#include "support/screenshot.h"

namespace idealoom::testing {

// The canvas as the actions see it: a plain widget over the fixture's loaded map, with a
// selection and a cut of its own.
class FakeActionHost : public NodeActionHost {
public:
    // Takes the map as a function, so currentMap, sheetNodes and sheetLayout follow a reload
    // instead of keeping the map of the moment the host was made.
    FakeActionHost(QWidget* widget, platform::StateScope& scope, std::function<MindMap()> map, QString sheetId,
                   QString rootId)
        : widget_(widget), scope_(scope), map_(std::move(map)), sheetId_(std::move(sheetId)), rootId_(std::move(rootId)) {}

    QWidget* hostWidget() override { return widget_; }
    MindMap currentMap() const override { return map_(); }
    QString currentSheetId() const override { return sheetId_; }
    QString rootNodeId() const override { return rootId_; }
    ModelList<MindMapNode> sheetNodes() const override { return map_().nodesForSheet(sheetId_); }
    SheetLayout sheetLayout() const override { return SheetLayout(sheetNodes(), rootId_, metrics()); }
    NodeMetrics metrics() const override { return NodeMetrics(QApplication::font()); }
    std::optional<QString> selectedNodeId() const override { return selected; }
    void setSelectedNodeId(std::optional<QString> id) override { selected = std::move(id); }
    void cutNode(const MindMapNode& node) override { cut = node.id(); }
    bool canPasteInto(const MindMapNode& target, const ModelList<MindMapNode>&) const override {
        // With node-b1 cut, node-a is a valid target and node-b1 itself is not.
        return cut && *cut != target.id() && pastable;
    }
    void pasteInto(const MindMapNode& target, const ModelList<MindMapNode>&) override { pastedInto = target.id(); }
    platform::StateScope& stateScope() override { return scope_; }

    std::optional<QString> selected;
    std::optional<QString> cut;
    bool pastable = true;
    std::optional<QString> pastedInto;

private:
    // Turns null when the canvas is deleted, so hostWidget then returns null while the host itself
    // lives on.
    QPointer<QWidget> widget_;
    platform::StateScope& scope_;
    std::function<MindMap()> map_;
    QString sheetId_;
    QString rootId_;
};

// The seeded map in a shown window: a canvas stand-in, its host, the real database holder in a
// scope of its own, and the program's theme on demand.
class NodeActionsTest : public EditorDatabaseTest {
protected:

    void SetUp() override {
        EditorDatabaseTest::SetUp();
        // The override comes before the first read of databaseProvider, on the next line, so db is
        // the one makeDatabase builds. reload then fills map before the host's function can
        // dereference it.
        scope.overrideWith(databaseProvider, std::make_unique<DatabaseHolder>([this] { return makeDatabase(); }));
        db = databaseProvider.in(scope).database();
        reload();
        platform::OverlayHost::setAnimationsEnabled(false);
        window = std::make_unique<QWidget>();
        window->setObjectName(QStringLiteral("main_window"));
        window->resize(900, 700);
        overlay = platform::OverlayHost::install(window.get());
        canvas = new QWidget(window.get());
        canvas->setObjectName(QStringLiteral("canvas_stand_in"));
        canvas->setGeometry(window->rect());
        host = std::make_unique<FakeActionHost>(canvas, scope, [this] { return *map; }, sheetId, rootId);
        window->show();
        ASSERT_TRUE(QTest::qWaitForWindowExposed(window.get()));
        QApplication::setActiveWindow(window.get());
        settle();
    }

    void TearDown() override {
        // The waiting task goes before the window its dialog may stand in, and the widgets before
        // the scope they may read from. Theme and animations are program-wide and are put back for
        // the next test.
        pending.reset();
        window.reset();
        settle();
        theme.restore();
        platform::OverlayHost::setAnimationsEnabled(true);
        scope.reset();
        EditorDatabaseTest::TearDown();
    }

    void withTheme(bool dark) {
        theme.setMode(dark);
        settle();
    }

    // Starts an action (it runs up to its dialog) and keeps it for finish().
    void start(QCoro::Task<void> task) {
        // Replaces a task kept earlier, so each start needs its finish before the next.
        pending.emplace(std::move(task));
        settle();
    }
    // Lets the started action run to its end and reloads the fixture's map.
    void finish() {
        settle();
        ASSERT_TRUE(pending && pending->isReady()) << "the action is still waiting";
        awaitTask(std::move(*pending));
        pending.reset();
        reload();
    }

    template <typename T = QWidget>
    T* find(const QString& name) const {
        return window->findChild<T*>(name);
    }
    void clickOn(const QWidget* widget) {
        ASSERT_NE(widget, nullptr);
        // The click goes to the window at the widget's centre, so a widget lying on top of it
        // there would receive it instead.
        QTest::mouseClick(window->windowHandle(), Qt::LeftButton, Qt::NoModifier,
                          widget->mapTo(window.get(), widget->rect().center()));
        settle();
    }
    void click(const QString& name) {
        QWidget* widget = find(name);
        ASSERT_NE(widget, nullptr) << name.toStdString();
        clickOn(widget);
    }
    void shoot(const QString& name) { saveScreenshot(window.get(), name); }

    CommandStack& stack() { return commandStackProvider(scope, mapId); }

    // What mapDataProvider holds now, loading it again when an edit invalidated it.
    MindMap cachedMap() {
        // Passes this as a parameter, which is copied into the coroutine's frame; a capture would
        // stay in the lambda object.
        return awaitTask([](NodeActionsTest* self) -> QCoro::Task<MindMap> {
            co_return co_await mapDataProvider.in(self->scope).get(mapId).future();
        }(this));
    }

    static void settle() {
        // processEvents leaves deleteLater requests pending when no event loop runs around it, so
        // deferred deletions are sent explicitly. Several rounds let events that post further
        // events be followed through.
        for (int round = 0; round < 3; ++round) {
            QCoreApplication::processEvents();
            QCoreApplication::sendPostedEvents(nullptr, QEvent::DeferredDelete);
        }
    }

    // Declared before host, which holds a reference to it, and so destroyed after it.
    platform::StateScope scope;
    std::unique_ptr<QWidget> window;
    platform::OverlayHost* overlay = nullptr;
    QPointer<QWidget> canvas;
    std::unique_ptr<FakeActionHost> host;
    std::optional<QCoro::Task<void>> pending;
    testing::ProgramTheme theme;
};

}  // namespace idealoom::testing
