/*
 * Stores three screen factory functions in the table that routes() returns; a repeated call
 * assigns the same values again.
 */
#include "app_routes.h"

#include "features/ai_chat/ai_chat.h"
#include "features/map_view/map_view.h"
#include "features/settings/settings.h"
#include "routes/routes.h"

namespace idealoom {

void installAppRoutes() {
    routes().mapScreen = makeMapScreen;
    routes().settingsScreen = makeSettingsScreen;
    routes().chatScreen = makeChatScreen;
}

}  // namespace idealoom
