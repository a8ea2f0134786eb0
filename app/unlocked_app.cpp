#include "unlocked_app.h"

#include <QPointer>
#include <QVBoxLayout>

#include "core/logging/logger.h"
#include "core/storage/database_holder.h"
#include "features/library/library_screen.h"
#include "features/map_view/layout/layout_migration.h"
#include "features/map_view/layout/node_metrics.h"
#include "features/settings/display_settings.h"
#include "platform/async/after_frame.h"
#include "platform/async/detached.h"

namespace idealoom {
namespace {

QCoro::Task<void> migratePositions(std::shared_ptr<AppDatabase> db, NodeMetrics metrics) {
    const int placed = co_await migrateMissingNodePositions(*db, std::move(metrics));
    if (placed > 0)
        log(QStringLiteral("[migrate] placed %1 nodes without a stored position").arg(placed));
}

}  // namespace

UnlockedApp::UnlockedApp(QWidget* parent) : QWidget(parent) {
    setObjectName(QStringLiteral("unlocked_app"));
    auto* layout = new QVBoxLayout(this);
    layout->setContentsMargins(0, 0, 0, 0);
    layout->addWidget(new LibraryScreen(this));

    platform::afterFrame(this, [self = QPointer<UnlockedApp>(this)] {
        if (!self)
            return;
        platform::spawnDetached(migratePositions(databaseProvider().database(), NodeMetrics::fromContext(*self)));
        platform::spawnDetached(themeModeProvider().load());
        platform::spawnDetached(uiTextScaleProvider().load());
    });
}

}  // namespace idealoom
