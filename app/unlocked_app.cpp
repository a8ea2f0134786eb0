#include "unlocked_app.h"

#include <QLabel>
#include <QPointer>
#include <QVBoxLayout>

#include "core/logging/logger.h"
#include "core/storage/database_holder.h"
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
    // The library screen takes this place.
    auto* library = new QLabel(QStringLiteral("Your maps"), this);
    library->setObjectName(QStringLiteral("library_placeholder"));
    library->setProperty("textStyle", QStringLiteral("headline"));
    library->setAlignment(Qt::AlignCenter);
    layout->addWidget(library);

    platform::afterFrame(this, [self = QPointer<UnlockedApp>(this)] {
        if (!self)
            return;
        platform::spawnDetached(migratePositions(databaseProvider().database(), NodeMetrics::fromContext(*self)));
        platform::spawnDetached(themeModeProvider().load());
        platform::spawnDetached(uiTextScaleProvider().load());
    });
}

}  // namespace idealoom
