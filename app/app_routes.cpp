#include "app_routes.h"

#include "features/ai_chat/ai_chat.h"
#include "features/map_view/map_view.h"
#include "features/settings/settings.h"
#include "routes/routes.h"

namespace idealoom {

void installAppRoutes() {
    routes().mapScreen = [](const QString& mapId, const QString& title) -> QWidget* {
        return new MapViewScreen(mapId, title);
    };
    routes().settingsScreen = [](bool runDiagnosticsOnOpen) -> QWidget* { return new SettingsScreen(runDiagnosticsOnOpen); };
    routes().chatScreen = makeChatScreen;
}

}  // namespace idealoom
