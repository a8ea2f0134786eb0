#include <unistd.h>

#include <QCoreApplication>
#include <QtGlobal>
#include <chrono>
#include <cstdlib>
#include <thread>

#include "app_entry.h"
#include "platform/async/detached.h"
#include "platform/memory/heap_policy.h"
#include "platform/plugins/plugin_registry.h"

namespace {

// From the end of the event loop, the longest the process may take to end: releasing the state,
// the workers and Qt's own teardown. The data is written and closed by then.
constexpr auto kProcessEndBound = std::chrono::seconds(10);
// How long the end of the event loop waits for workers on the pool to stop.
constexpr int kWorkersBoundMs = 3000;

void endProcessWithin(std::chrono::seconds bound) {
    std::thread([bound] {
        std::this_thread::sleep_for(bound);
        // The log may be gone by now.
        static const char line[] = "idealoom: the quit did not end in time; the process ends now\n";
        [[maybe_unused]] const auto written = ::write(STDERR_FILENO, line, sizeof line - 1);
        std::_Exit(0);
    }).detach();
}

}  // namespace

// The one exported entry of app.so. The runner calls it once, with its plug-ins registered.
extern "C" Q_DECL_EXPORT int idealoomAppMain(idealoom::platform::PluginRegistry* registry,
                                             const char* const* /*argv*/, int /*argc*/) {
    if (!registry)
        return 1;
    idealoom::platform::keepLargeBlocksOutOfTheHeaps();
    idealoom::platform::PluginRegistry::current() = registry;
    // Whatever holds the end up, the process ends in time.
    QObject::connect(QCoreApplication::instance(), &QCoreApplication::aboutToQuit,
                     [] { endProcessWithin(kProcessEndBound); });
    // Workers that do not stop when asked are left to the end of the process.
    idealoom::platform::spawnDetached(
        idealoom::runApplication({.workersBoundMs = kWorkersBoundMs, .endNow = [] { std::_Exit(0); }}));
    return 0;
}
