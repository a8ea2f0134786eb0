#pragma once

#include <QCoreApplication>
#include <QStackedWidget>
#include <QVBoxLayout>
#include <QWidget>
#include <memory>

#include "core/fs/data_directory.h"
#include "core/storage/database_holder.h"
#include "features/map_view/canvas/mindmap_canvas.h"
#include "features/map_view/map_view_screen.h"
#include "loopback_server.h"
#include "platform/state/state_scope.h"
#include "platform/ui/navigator.h"
#include "platform/ui/overlay_host.h"
#include "reload_store.h"

namespace idealoom::bench {

// The map screen of the store's map in a shown window, as the library opens it: over a fresh
// state scope, the store's database and settings folder, under the navigator and overlay host
// of the program's root view.
class MapScreenWindow {
public:
    explicit MapScreenWindow(bench_sheet::ReloadStore& store) {
        platform::StateScope& global = platform::StateScope::global();
        global.reset();
        // The map screen loads nothing while the session is locked; the reset forgets the held
        // key with the rest of the session, and a benchmark before may have locked it.
        store.unlock();
        setDataDirectoryLookup([path = store.folder.path()] { return path; });
        global.overrideWith(databaseProvider,
                            std::make_unique<DatabaseHolder>([db = store.db] { return db; }));
        platform::OverlayHost::setAnimationsEnabled(false);
        window_ = std::make_unique<QWidget>();
        window_->resize(1280, 720);
        auto* column = new QVBoxLayout(window_.get());
        column->setContentsMargins(0, 0, 0, 0);
        auto* stack = new QStackedWidget(window_.get());
        column->addWidget(stack);
        stack->addWidget(new QWidget);
        auto* navigator = new platform::Navigator(stack);
        platform::OverlayHost::install(window_.get());
        window_->show();
        screen_ = new MapViewScreen(QStringLiteral("map-1"), QStringLiteral("Benchmark"));
        navigator->push(screen_);
        opened_ =
            runLoopUntil([this] { return canvas() && canvas()->nodeCentre(QStringLiteral("n0")); }, 120'000);
    }

    ~MapScreenWindow() {
        window_.reset();
        QCoreApplication::sendPostedEvents(nullptr, QEvent::DeferredDelete);
        platform::StateScope::global().reset();
        QCoreApplication::processEvents();
    }

    MapScreenWindow(const MapScreenWindow&) = delete;
    MapScreenWindow& operator=(const MapScreenWindow&) = delete;

    // The map's canvas placed its root within the bound.
    bool opened() const { return opened_; }
    MindMapCanvas* canvas() const { return screen_ ? screen_->canvas() : nullptr; }
    QWidget* window() const { return window_.get(); }

private:
    std::unique_ptr<QWidget> window_;
    MapViewScreen* screen_ = nullptr;
    bool opened_ = false;
};

}  // namespace idealoom::bench
