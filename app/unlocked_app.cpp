#include "unlocked_app.h"

#include <QElapsedTimer>
#include <QPointer>
#include <QVBoxLayout>

#include "ai/session/ai_settings_provider.h"
#include "ai/session/model_activity.h"
#include "ai/session/model_unloading.h"
#include "core/logging/logger.h"
#include "core/storage/database_holder.h"
#include "core/storage/import_activity.h"
#include "document/layout/node_metrics.h"
#include "document/layout_migration.h"
#include "features/library/library.h"
#include "features/security/security.h"
#include "features/settings/settings.h"
#include "features/update/update.h"
#include "platform/async/after_frame.h"
#include "platform/async/detached.h"
#include "platform/async/time_limit.h"
#include "platform/plugins/plugin_registry.h"
#include "platform/state/state_scope.h"
#include "platform/ui/notice.h"
#include "platform/ui/overlay_host.h"

namespace idealoom {
namespace {

// Shells overlap for a moment when the gate replaces one (the old one goes on a later turn), so
// interception stays on while any of them is alive.
int& interceptingShells() {
    // Outside the state scope: it counts live shells, which a reset does not end.
    static int count = 0;
    return count;
}

QCoro::Task<void> migratePositions(std::shared_ptr<AppDatabase> db, NodeMetrics metrics) {
    const PositionCheckStore store = PositionCheckStore::settingsFile();
    const int placed = co_await migrateMissingNodePositions(*db, std::move(metrics), store);
    if (placed > 0)
        log(QStringLiteral("[migrate] placed %1 nodes without a stored position").arg(placed));
}

// Offers a newer version over the library when automatic checks are on; silent otherwise.
QCoro::Task<void> offerUpdateAtStart(QPointer<QWidget> library) {
    bool enabled = false;
    try {
        enabled = co_await updateServiceProvider().isAutoCheckEnabled();
    } catch (const std::exception& error) {
        logWarn(QStringLiteral("[update] automatic check setting unreadable: ") + QString::fromUtf8(error.what()));
    }
    if (!enabled || !library)
        co_return;
    co_await maybePromptForUpdate(library);
}

QuitActions quitActionsFor(platform::WindowManager* windows) {
    auto since = std::make_shared<QElapsedTimer>();
    since->start();
    QuitActions actions;
    actions.destroyWindow = [windows] { windows->destroy(); };
    actions.hideWindow = [windows] { windows->hide(); };
    actions.reportStep = [since](QString step) -> QCoro::Task<void> {
        log(QStringLiteral("[exit] %1 +%2ms").arg(step).arg(since->elapsed()));
        co_await flush();
    };
    actions.beforeClose = [windows]() -> QCoro::Task<void> {
        appShutdownProvider().begin();
        // The closing card must be on screen before the models are unloaded.
        co_await platform::delay(std::chrono::milliseconds(0));
        if (QWidget* window = windows->window())
            window->repaint();
        // An import still running is taken back before the program goes, and its workers (which
        // measure text with the program's fonts) end first: the file's rows are all there or none.
        stopImport();
        co_await importDone();
    };
    return actions;
}

}  // namespace

UnlockedApp::UnlockedApp(QWidget* parent) : QWidget(parent) {
    setObjectName(QStringLiteral("unlocked_app"));
    auto* layout = new QVBoxLayout(this);
    layout->setContentsMargins(0, 0, 0, 0);
    QWidget* library = makeLibraryScreen(this);
    layout->addWidget(library);

    auto* registry = platform::PluginRegistry::current();
    windows_ = registry ? registry->windowManager() : nullptr;
    if (windows_) {
        closeListener_ = windows_->addCloseListener([self = QPointer<UnlockedApp>(this)] {
            if (self)
                self->onWindowClose();
        });
        ++interceptingShells();
        windows_->setPreventClose(true);
    }

    platform::afterFrame(this, [self = QPointer<UnlockedApp>(this), shownLibrary = QPointer<QWidget>(library)] {
        if (!self || self->migrationStarted_)
            return;
        self->migrationStarted_ = true;
        platform::spawnDetached(migratePositions(databaseProvider().database(), NodeMetrics::fromContext(*self)));
        platform::spawnDetached(themeModeProvider().load());
        platform::spawnDetached(uiTextScaleProvider().load());
        self->tellIfNotRemembered();
        // Creating the holder starts loading the AI settings (and the switch to a local runtime).
        aiSettingsProvider();
        // After the library's first frame, as the library screen offers updates.
        platform::spawnDetached(offerUpdateAtStart(shownLibrary));
    });
}

UnlockedApp::~UnlockedApp() {
    if (!windows_)
        return;
    windows_->removeCloseListener(closeListener_);
    if (--interceptingShells() == 0)
        windows_->setPreventClose(false);
}

// The data is open, but the next start will ask for the passphrase: the user must know why.
void UnlockedApp::tellIfNotRemembered() {
    const std::optional<QString> failure = encryptionSessionProvider().value().rememberFailure;
    if (!failure)
        return;
    platform::showNotice(platform::OverlayHost::of(this),
                         QStringLiteral("The key could not be remembered on this device: ") + *failure +
                             QStringLiteral(". The passphrase will be asked for at the next start."),
                         platform::NoticeOptions::untilDismissed());
}

void UnlockedApp::onWindowClose() {
    if (closing_)
        return;
    closing_ = true;
    // The sequence outlives this shell if the window goes first; it holds only the window.
    platform::spawnDetached(closeAfterFreeingModel(quitActionsFor(windows_), platform::StateScope::global()));
}

}  // namespace idealoom
