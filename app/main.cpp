#include <QtGlobal>

#include "app_entry.h"
#include "platform/async/detached.h"
#include "platform/plugins/plugin_registry.h"

// The one exported entry of app.so. The runner calls it once, with its plug-ins registered.
extern "C" Q_DECL_EXPORT int idealoomAppMain(idealoom::platform::PluginRegistry* registry,
                                             const char* const* /*argv*/, int /*argc*/) {
    if (!registry)
        return 1;
    idealoom::platform::PluginRegistry::current() = registry;
    idealoom::platform::spawnDetached(idealoom::runApplication());
    return 0;
}
