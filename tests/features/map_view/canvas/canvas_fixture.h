#pragma once

#include <QApplication>
#include <QTest>
#include <QVBoxLayout>
#include <QWheelEvent>
#include <QWidget>
#include <gtest/gtest.h>
#include <memory>

#include "core/storage/database_holder.h"
#include "document/commands/editor_database_fixture.h"
#include "features/map_view/canvas/mindmap_canvas.h"
#include "document/layout/tree_layout.h"
#include "document/load_mind_map.h"
#include "document/map_state.h"
#include "platform/state/state_scope.h"
#include "platform/ui/overlay_host.h"
#include "support/async_helpers.h"
#include "support/screenshot.h"

namespace idealoom::testing {

// What the screen shows is what the database holds: the canvas's map has the stored rows'
// parents, texts and positions, and every drawn node sits where a layout of the stored sheet
// puts it (the cut subtree left out).
inline void expectCanvasShowsStoredSheet(MindMapCanvas& canvas, const MindMap& fromDb, const QString& sheetId,
                                         const QString& rootId) {
    const auto dbNodes = fromDb.nodesForSheet(sheetId);
    const auto shown = canvas.sheetNodes();
    ASSERT_EQ(dbNodes.size(), shown.size());
    for (std::size_t i = 0; i < dbNodes.size(); ++i) {
        const MindMapNode& a = dbNodes[i];
        const MindMapNode& b = shown[i];
        EXPECT_EQ(a.id(), b.id());
        EXPECT_EQ(a.parentId(), b.parentId()) << a.id().toStdString();
        EXPECT_EQ(a.text(), b.text()) << a.id().toStdString();
        EXPECT_EQ(a.noteHtml(), b.noteHtml()) << a.id().toStdString();
        EXPECT_EQ(a.link(), b.link()) << a.id().toStdString();
        EXPECT_EQ(a.collapsed(), b.collapsed()) << a.id().toStdString();
        EXPECT_EQ(a.positionX(), b.positionX()) << a.id().toStdString();
        EXPECT_EQ(a.positionY(), b.positionY()) << a.id().toStdString();
    }
    QStringList hidden;
    if (const auto cut = canvas.cutNodeId()) {
        hidden << *cut;
        for (bool grew = true; grew;) {
            grew = false;
            for (const MindMapNode& n : dbNodes) {
                if (n.parentId() && hidden.contains(*n.parentId()) && !hidden.contains(n.id())) {
                    hidden << n.id();
                    grew = true;
                }
            }
        }
    }
    std::vector<MindMapNode> visible;
    for (const MindMapNode& n : dbNodes) {
        if (!hidden.contains(n.id()))
            visible.push_back(n);
    }
    const LayoutResult expected =
        TreeLayout::compute(ModelList<MindMapNode>(std::move(visible)), rootId, canvas.metrics());
    for (const MindMapNode& n : dbNodes) {
        const QPointF* want = expected.positions.find(n.id());
        const auto have = canvas.nodeCentre(n.id());
        ASSERT_EQ(want != nullptr, have.has_value()) << n.id().toStdString();
        if (want) {
            EXPECT_NEAR(want->x(), have->x(), 0.01) << n.id().toStdString();
            EXPECT_NEAR(want->y(), have->y(), 0.01) << n.id().toStdString();
        }
    }
}

// A canvas on the seeded map of a real database, in a window with overlays. The window follows
// the map data as the map screen does: every reload hands the canvas the new map.
class CanvasOnMapTest : public EditorDatabaseTest {
protected:
    void SetUp() override {
        EditorDatabaseTest::SetUp();
        platform::OverlayHost::setAnimationsEnabled(false);
        scope.overrideWith(databaseProvider, std::make_unique<DatabaseHolder>([this] { return db; }));
        prepareScope();
        window = std::make_unique<QWidget>();
        window->resize(1000, 700);
        auto* column = new QVBoxLayout(window.get());
        column->setContentsMargins(0, 0, 0, 0);
        platform::OverlayHost::install(window.get());
        auto& holder = mapDataProvider.in(scope).get(mapId);
        const MindMap loaded = awaitTask(holder.future());
        canvas = new MindMapCanvas(loaded, 0, scope, window.get());
        column->addWidget(canvas);
        mapWatch = holder.watch(window.get(), [this](const platform::AsyncValue<MindMap>& value) {
            if (value.status() == platform::AsyncStatus::data && canvas)
                canvas->setMap(value.value(), canvas->sheetIndex());
        });
        window->show();
        ASSERT_TRUE(QTest::qWaitForWindowExposed(window.get()));
        settle();
    }

    void TearDown() override {
        mapWatch.reset();
        window.reset();
        drainEvents();
        scope.reset();
        EditorDatabaseTest::TearDown();
    }

    // Overrides of the scope's holders, made before the canvas reads them.
    virtual void prepareScope() {}

    // Lets the reload of the map and the work queued after the frame run.
    void settle() {
        for (int round = 0; round < 4; ++round) {
            auto& holder = mapDataProvider.in(scope).get(mapId);
            if (holder.peek().isLoading())
                awaitTask(holder.future());
            QCoreApplication::processEvents();
            drainEvents();
            canvas->repaint();
            QCoreApplication::processEvents();
        }
    }

    QPoint centreOf(const QString& id) const {
        const auto rect = canvas->nodeRectOnScreen(id);
        EXPECT_TRUE(rect.has_value()) << id.toStdString();
        return rect ? rect->center().toPoint() : QPoint();
    }

    void clickNode(const QString& id) {
        QTest::mouseClick(canvas, Qt::LeftButton, Qt::NoModifier, centreOf(id));
        settle();
    }

    // A press, a move in steps and a release, as a hand drags.
    void drag(QPoint from, QPoint by) {
        QTest::mousePress(canvas, Qt::LeftButton, Qt::NoModifier, from);
        const int steps = 8;
        for (int i = 1; i <= steps; ++i) {
            QMouseEvent move(QEvent::MouseMove, QPointF(from + by * i / steps), canvas->mapToGlobal(QPointF(from + by * i / steps)),
                             Qt::NoButton, Qt::LeftButton, Qt::NoModifier);
            QApplication::sendEvent(canvas, &move);
        }
        QTest::mouseRelease(canvas, Qt::LeftButton, Qt::NoModifier, from + by);
        settle();
    }

    void key(int key, Qt::KeyboardModifiers modifiers = Qt::NoModifier) {
        canvas->setFocus();
        QTest::keyClick(canvas, Qt::Key(key), modifiers);
        settle();
    }

    void wheel(QPoint at, QPoint angle, Qt::KeyboardModifiers modifiers = Qt::NoModifier) {
        QWheelEvent event(QPointF(at), canvas->mapToGlobal(QPointF(at)), QPoint(), angle, Qt::NoButton, modifiers,
                          Qt::NoScrollPhase, false);
        QApplication::sendEvent(canvas, &event);
        settle();
    }

    // The map as stored now.
    MindMap stored() {
        auto outcome = waitForOutcome(loadMindMap(*db, mapId));
        if (outcome.error)
            throw std::runtime_error(outcome.error->toStdString());
        return *outcome.value;
    }

    // What the screen shows is what the database holds.
    void expectScreenMatchesDatabase() { expectCanvasShowsStoredSheet(*canvas, stored(), sheetId, rootId); }

    platform::StateScope scope;
    std::unique_ptr<QWidget> window;
    QPointer<MindMapCanvas> canvas;
    platform::Subscription mapWatch;
};

}  // namespace idealoom::testing
