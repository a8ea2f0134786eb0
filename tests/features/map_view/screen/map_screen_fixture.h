/*
 * Carries a map screen test from an empty program state to a shown window and back. A test saves a
 * map, opens its screen and then clicks, reloads or switches the theme; these steps end by letting
 * pending events run, so the next line sees their effect. The state scope and the animation
 * switches are shared by the whole process, which is why teardown has to put them back.
 */
#pragma once

#include <QApplication>
#include <QStackedWidget>
#include <QStyle>
#include <QStyleFactory>
#include <QTest>
#include <QVBoxLayout>
#include <QWidget>
#include <QWindow>
#include <memory>
#include <optional>

#include "core/storage/database_holder.h"
#include "core/storage/map_store.h"
#include "document/commands/editor_database_fixture.h"
#include "document/map_state.h"
#include "features/map_view/map_view_screen.h"
#include "features/map_view/screen/sheet_tab_bar.h"
#include "platform/state/state_scope.h"
#include "platform/ui/navigator.h"
#include "platform/ui/overlay_host.h"
#include "support/async_helpers.h"
#include "support/program_theme.h"
#include "support/screen_window.h"
#include "support/screenshot.h"

namespace idealoom::testing {

// The map screen pushed on a navigator in a shown window, over a real encrypted database that
// the program's state reads; overlays and tab blends appear at once.
class MapScreenTest : public EditorDatabaseTest, protected ScreenWindow {
protected:

    // The state is cleared first so nothing held by an earlier test remains, and the database is
    // overridden before the window appears. The holder's callback reads db through this fixture
    // whenever it is called, not once here.
    void SetUp() override {
        platform::StateScope::global().reset();
        EditorDatabaseTest::SetUp();
        platform::StateScope::global().overrideWith(databaseProvider,
                                                    std::make_unique<DatabaseHolder>([this] { return db; }));
        platform::OverlayHost::setAnimationsEnabled(false);
        SheetTabBar::setAnimationsEnabled(false);
        showWindow(QSize(900, 640));
    }

    // The order matters: the window goes while the state its widgets use still exists, then the
    // state is dropped, and the base class's teardown comes last. Each settle runs the deletions
    // the step before it left queued.
    void TearDown() override {
        window.reset();
        settle();
        platform::StateScope::global().reset();
        settle();
        theme.restore();
        platform::OverlayHost::setAnimationsEnabled(true);
        SheetTabBar::setAnimationsEnabled(true);
        EditorDatabaseTest::TearDown();
    }

    // Opens the map's screen and waits until its first load has settled.
    MapViewScreen* open(const QString& id, const QString& title = QStringLiteral("Opened title")) {
        screen = new MapViewScreen(id, title);
        navigator->push(screen);
        waitForMap(id);
        return screen;
    }

    void waitForMap(const QString& id) {
        // The future tells only that the load has ended; the settling after it delivers the events
        // that bring the result to the widgets.
        waitForOutcome(mapDataProvider().get(id).future());
        settle();
    }

    void reloadMap(const QString& id) {
        mapDataProvider().invalidate(id);
        waitForMap(id);
    }

    // A map of the given sheets, each holding a root and (count - 1) children.
    void saveMapWithSheets(const QString& id, const std::vector<int>& nodeCounts) {
        // Counts {60, 20} for "small" give 80 nodes: "small-sheet-0-root" with children
        // "small-sheet-0-n1" to "small-sheet-0-n59", and a second sheet up to "small-sheet-1-n19".
        // A count of 0 would still add a sheet, naming a root that no node has, so counts start at
        // 1.
        std::vector<Sheet> sheets;
        std::vector<MindMapNode> nodes;
        for (int s = 0; s < int(nodeCounts.size()); ++s) {
            const QString sheet = QStringLiteral("%1-sheet-%2").arg(id).arg(s);
            const QString root = sheet + QStringLiteral("-root");
            sheets.push_back(Sheet({sheet, id, QStringLiteral("Sheet %1").arg(s + 1), root, s}));
            for (int n = 0; n < nodeCounts[s]; ++n) {
                const bool isRoot = n == 0;
                nodes.push_back(MindMapNode({
                    .id = isRoot ? root : QStringLiteral("%1-n%2").arg(sheet).arg(n),
                    .mapId = id,
                    .sheetId = sheet,
                    .parentId = isRoot ? std::nullopt : std::optional<QString>(root),
                    .text = isRoot ? QStringLiteral("Topic %1").arg(s + 1) : QStringLiteral("Idea %1").arg(n),
                    .positionX = isRoot ? 0.0 : 180.0,
                    .positionY = isRoot ? 0.0 : 40.0 * n,
                    .createdAt = seedTime(),
                    .modifiedAt = seedTime(),
                }));
            }
        }
        // Waits for the save to finish, so a screen opened next finds the rows stored.
        finishNow(db->maps().save(MindMap({
            .id = id,
            .title = QStringLiteral("Map with sheets"),
            .createdAt = seedTime(),
            .modifiedAt = seedTime(),
            .sheets = ModelList<Sheet>(std::move(sheets)),
            .nodes = ModelList<MindMapNode>(std::move(nodes)),
        })));
    }

    void withTheme(bool dark) {
        theme.setMode(dark);
        settle();
    }

    // A click where a user's click would land, through the window's hit testing.
    void click(const QString& name) {
        // A failed ASSERT leaves only this method; the calling test goes on.
        QWidget* widget = find(name);
        ASSERT_NE(widget, nullptr) << name.toStdString();
        ASSERT_TRUE(widget->isVisible()) << name.toStdString();
        // Sent to the window at the widget's centre, so an overlay covering that point receives
        // the click instead of the widget.
        QTest::mouseClick(window->windowHandle(), Qt::LeftButton, Qt::NoModifier,
                          widget->mapTo(window.get(), widget->rect().center()));
        settle();
    }

    // processEvents leaves deferred deletions alone, so they are sent separately. Handling one
    // event may post others, hence several rounds; the fixed number keeps a repeating event from
    // holding the test forever. It doesn't wait for work still running elsewhere.
    static void settle() {
        for (int round = 0; round < 3; ++round) {
            QCoreApplication::processEvents();
            QCoreApplication::sendPostedEvents(nullptr, QEvent::DeferredDelete);
        }
    }

    // The screen opened last, null before the first open. The fixture never deletes it.
    MapViewScreen* screen = nullptr;
    testing::ProgramTheme theme;
};

}  // namespace idealoom::testing
