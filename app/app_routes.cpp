#include "app_routes.h"

#include "features/ai_chat/chat/chat_screen.h"
#include "features/map_view/map_view_screen.h"
#include "routes/routes.h"

namespace idealoom {

void installAppRoutes() {
    routes().mapScreen = [](const QString& mapId, const QString& title) -> QWidget* {
        return new MapViewScreen(mapId, title);
    };
    routes().chatScreen = [](const ChatOpening& opening) -> QWidget* { return new ChatScreen(opening); };
}

}  // namespace idealoom
