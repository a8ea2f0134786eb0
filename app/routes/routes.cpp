/*
 * Opens screens through the factories in one shared Routes object: each open function passes its
 * factory and arguments to pushMade, which builds the page and pushes it.
 */
#include "routes/routes.h"

#include "platform/state/provider.h"
#include "platform/ui/navigator.h"

namespace idealoom {
namespace {

// Calling an empty std::function throws, so an unset route is caught first and reported as false,
// before the navigator is touched.
template <typename Make, typename... Args>
bool pushMade(platform::Navigator& navigator, const Make& make, const Args&... args) {
    if (!make)
        return false;
    navigator.push(make(args...));
    return true;
}

const platform::Provider<Routes> routesProvider;

}  // namespace

Routes& routes() {
    return routesProvider();
}

bool openMapScreen(platform::Navigator& navigator, const QString& mapId, const QString& title) {
    return pushMade(navigator, routes().mapScreen, mapId, title);
}

bool openSettingsScreen(platform::Navigator& navigator, bool runDiagnosticsOnOpen) {
    return pushMade(navigator, routes().settingsScreen, runDiagnosticsOnOpen);
}

bool openChatScreen(platform::Navigator& navigator, const ChatOpening& opening) {
    return pushMade(navigator, routes().chatScreen, opening);
}

}  // namespace idealoom
