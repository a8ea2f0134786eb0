/*
 * Brings the desktop process up and hands it to the application library. The window and the
 * plug-in registry are built first, because the library's entry receives the registry and may use
 * its plug-ins at once. If the library does not load, lacks the entry or reports a failed start,
 * the process ends with 1 before the event loop begins. Otherwise the loop runs until quit and its
 * code becomes the exit code.
 */
#include <QApplication>
#include <QLibrary>
#include <QTimer>
#include <cstdio>
#include <exception>

#include "platform/plugins/plugin_registry.h"
#include "plugins/native_plugins.h"
#include "runner_window.h"
#include "startup.h"

namespace {

// Qt cannot carry exceptions through its event loop; one that escapes a handler is reported as a
// critical message, which the application code's log picks up.
class RunnerApplication final : public QApplication {
public:
    using QApplication::QApplication;
    bool notify(QObject* receiver, QEvent* event) override {
        try {
            return QApplication::notify(receiver, event);
        } catch (const std::exception& e) {
            qCritical("uncaught exception in event handler: %s", e.what());
        } catch (...) {
            qCritical("uncaught exception in event handler");
        }
        // An event whose handler threw counts as not handled, and the event loop carries on with
        // the next one.
        return false;
    }
};

}  // namespace

int main(int argc, char** argv) {
    idealoom::runner::forbidCoreDumps();
    RunnerApplication app(argc, argv);
    idealoom::runner::setApplicationIdentity();

    using namespace idealoom;
    const QString exeDir = QCoreApplication::applicationDirPath();
    const std::vector<QByteArray> args = runner::utf8Arguments(QCoreApplication::arguments());
    // The pointers refer to the buffers held by args, so args must stay alive and unchanged for as
    // long as they are used.
    std::vector<const char*> argPointers;
    for (const auto& arg : args)
        argPointers.push_back(arg.constData());

    auto window = std::make_unique<runner::RunnerWindow>();
    window->setGeometry(runner::kWindowX, runner::kWindowY, runner::kWindowWidth, runner::kWindowHeight);
    window->setQuitOnClose(true);

    platform::PluginRegistry registry;
    runner::registerNativePlugins(registry, window.get());

    QLibrary library(runner::appLibraryPathFor(exeDir));
    if (!library.load()) {
        std::fprintf(stderr, "idealoom: cannot load the application code: %s\n",
                     qPrintable(library.errorString()));
        return 1;
    }
    auto entry = reinterpret_cast<platform::AppEntryFunction>(library.resolve(platform::kAppEntrySymbol));
    if (!entry) {
        std::fprintf(stderr, "idealoom: %s has no entry %s\n", qPrintable(library.fileName()),
                     platform::kAppEntrySymbol);
        return 1;
    }
    if (entry(&registry, argPointers.data(), int(argPointers.size())) != 0) {
        std::fprintf(stderr, "idealoom: the application code failed to start\n");
        return 1;
    }

    // Shown once the event loop runs, so the first frame is the application's own.
    QTimer::singleShot(0, window.get(), [w = window.get()] { w->show(); });
    const int code = QApplication::exec();
    // Locals are destroyed in reverse order, which would take the registry before the window.
    // Resetting here deletes the window and its content while the plug-ins and the application
    // object still exist.
    window.reset();
    return code == 0 ? 0 : code;
}
