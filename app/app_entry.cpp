#include "app_entry.h"

#include "app.h"
#include "core/full_version.h"
#include "core/logging/logger.h"
#include "features/update/update.h"
#include "platform/plugins/plugin_registry.h"
#include "platform/state/state_scope.h"
#include "platform/ui/icon_font.h"

#include <QCoreApplication>
#include <QThreadPool>

namespace idealoom {

QString windowTitle() { return QStringLiteral("Idealoom ") + currentPackageInfo().fullVersion(); }

QString installChannelLine(const InstallSource& source) {
    QString line = QStringLiteral("channel  : ") + source.id;
    if (!source.ownsItsUpdates())
        line += QStringLiteral(" (updates managed by ") + source.label() + QLatin1Char(')');
    return line;
}

QCoro::Task<void> runApplication() {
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
    // Holders are disposed while Qt is still alive, newest first. Work on the pool's threads (the
    // position migration measures text there) ends before the application object goes: it takes
    // the font database with it, and a worker still measuring would abort the process.
    QObject::connect(QCoreApplication::instance(), &QCoreApplication::aboutToQuit, [] {
        platform::StateScope::global().reset();
        QThreadPool::globalInstance()->waitForDone();
    });
}

}  // namespace idealoom
