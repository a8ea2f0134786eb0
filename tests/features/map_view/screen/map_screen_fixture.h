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
#include "document/commands/editor_database_fixture.h"
#include "document/map_state.h"
#include "features/map_view/map_view_screen.h"
#include "features/map_view/screen/sheet_tab_bar.h"
#include "platform/state/state_scope.h"
#include "platform/ui/navigator.h"
#include "platform/ui/overlay_host.h"
#include "support/async_helpers.h"
#include "support/program_theme.h"
#include "support/screenshot.h"

namespace idealoom::testing {

// The map screen pushed on a navigator in a shown window, over a real encrypted database that
// the program's state reads; overlays and tab blends appear at once.
class MapScreenTest : public EditorDatabaseTest {
protected:

    void SetUp() override {
        EditorDatabaseTest::SetUp();
        platform::StateScope::global().reset();
        platform::StateScope::global().overrideWith(databaseProvider,
                                                    std::make_unique<DatabaseHolder>([this] { return db; }));
        platform::OverlayHost::setAnimationsEnabled(false);
        SheetTabBar::setAnimationsEnabled(false);
        window = std::make_unique<QWidget>();
        window->setObjectName(QStringLiteral("main_window"));
        window->resize(900, 640);
        auto* layout = new QVBoxLayout(window.get());
        layout->setContentsMargins(0, 0, 0, 0);
        auto* stack = new QStackedWidget(window.get());
        layout->addWidget(stack);
        auto* home = new QWidget;
        home->setObjectName(QStringLiteral("home_screen"));
        stack->addWidget(home);
        navigator = new platform::Navigator(stack);
        host = platform::OverlayHost::install(window.get());
        window->show();
        ASSERT_TRUE(QTest::qWaitForWindowExposed(window.get()));
        QApplication::setActiveWindow(window.get());
    }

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
        waitForOutcome(mapDataProvider().get(id).future());
        settle();
    }

    void reloadMap(const QString& id) {
        mapDataProvider().invalidate(id);
        waitForMap(id);
    }

    // A map of the given sheets, each holding a root and (count - 1) children.
    void saveMapWithSheets(const QString& id, const std::vector<int>& nodeCounts) {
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

    template <typename T = QWidget>
    T* find(const QString& name) const {
        return window->findChild<T*>(name);
    }

    // A click where a user's click would land, through the window's hit testing.
    void click(const QString& name) {
        QWidget* widget = find(name);
        ASSERT_NE(widget, nullptr) << name.toStdString();
        ASSERT_TRUE(widget->isVisible()) << name.toStdString();
        QTest::mouseClick(window->windowHandle(), Qt::LeftButton, Qt::NoModifier,
                          widget->mapTo(window.get(), widget->rect().center()));
        settle();
    }

    static void settle() {
        for (int round = 0; round < 3; ++round) {
            QCoreApplication::processEvents();
            QCoreApplication::sendPostedEvents(nullptr, QEvent::DeferredDelete);
        }
    }

    std::unique_ptr<QWidget> window;
    platform::Navigator* navigator = nullptr;
    platform::OverlayHost* host = nullptr;
    MapViewScreen* screen = nullptr;
    testing::ProgramTheme theme;
};

}  // namespace idealoom::testing
