#include "app_entry.h"

#include "app.h"
#include "core/full_version.h"
#include "core/logging/logger.h"
#include "features/update/update.h"
#include "platform/async/running_work.h"
#include "platform/plugins/plugin_registry.h"
#include "platform/state/state_scope.h"
#include "platform/ui/icon_font.h"

#include <QCoreApplication>
#include <QElapsedTimer>
#include <QThreadPool>

namespace idealoom {

QString windowTitle() { return QStringLiteral("Idealoom ") + currentPackageInfo().fullVersion(); }

QString installChannelLine(const InstallSource& source) {
    QString line = QStringLiteral("channel  : ") + source.id;
    if (!source.ownsItsUpdates())
        line += QStringLiteral(" (updates managed by ") + source.label() + QLatin1Char(')');
    return line;
}

// Work on the pool's threads (the position check and the import measure text there) must end
// before the application object goes: it takes the font database with it, and a worker still
// measuring would abort the process. Long loops stop when asked; what has not ended within the
// bound, or only gives memory back, is left to the end of the process.
void endWorkers(int boundMs, const std::function<void()>& endNow) {
    QElapsedTimer waiting;
    waiting.start();
    platform::requestWorkersStop();
    QThreadPool* pool = QThreadPool::globalInstance();
    while (!pool->waitForDone(10)) {
        // Freeing only: every busy thread is one that says it frees, and nothing else is named.
        const int freeing = platform::RunningWork::freeingCount();
        const bool onlyFreeing =
            freeing > 0 && platform::RunningWork::count() == freeing && pool->activeThreadCount() <= freeing;
        if (!onlyFreeing && waiting.elapsed() < boundMs)
            continue;
        const QString what =
            QStringLiteral("[exit] %1 after %2ms: %3 (%4 pool threads busy)%5")
                .arg(onlyFreeing ? QStringLiteral("left to the system") : QStringLiteral("still running"))
                .arg(waiting.elapsed())
                .arg(platform::RunningWork::names().join(QStringLiteral(", ")))
                .arg(pool->activeThreadCount())
                .arg(endNow ? QStringLiteral("; the process ends now") : QString());
        if (onlyFreeing)
            log(what);
        else
            logWarn(what);
        // The flush is done when the call returns: it waits for nothing.
        [[maybe_unused]] const QCoro::Task<void> flushed = flush();
        if (endNow)
            endNow();
        break;
    }
    if (pool->activeThreadCount() == 0)
        log(QStringLiteral("[exit] workers done after %1ms").arg(waiting.elapsed()));
    platform::allowWorkers();
}

QCoro::Task<void> runApplication(QuitEnd end) {
    co_await initLogging();
    platform::loadBundledFonts(QCoreApplication::applicationDirPath() + QStringLiteral("/data/fonts"));
    auto* windows = platform::PluginRegistry::current()->windowManager();
    if (!windows)
        throw std::runtime_error("window management is not registered");
    const QString title = windowTitle();
    windows->setTitle(title);
    log(QStringLiteral("version  : ") + title);
    co_await flush();
    const InstallSource source = co_await detectInstallSource();
    log(installChannelLine(source));
    co_await flush();
    log(QStringLiteral("runApp   : starting"));
    // Made inside its window, so that dialogs and notices find the window's overlay host.
    windows->setContent(new App(nullptr, windows->window()));
    // Holders are disposed while Qt is still alive, newest first; then the workers end.
    QObject::connect(QCoreApplication::instance(), &QCoreApplication::aboutToQuit, [end] {
        platform::StateScope::global().reset();
        endWorkers(end.workersBoundMs, end.endNow);
    });
}

}  // namespace idealoom
