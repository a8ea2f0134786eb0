#pragma once

#include <QList>
#include <QString>
#include <functional>
#include <optional>

#include "core/models/mind_map.h"
#include "core/models/mind_map_node.h"

class QWidget;

namespace idealoom {
namespace platform {
class Navigator;
}

// What a chat opener passes: nothing for the general chat; mapId, map and sheetId for a map chat;
// all five for a node chat.
struct ChatOpening {
    std::optional<QString> mapId;
    std::optional<MindMap> map;
    std::optional<QString> sheetId;
    std::optional<MindMapNode> node;
    QList<MindMapNode> nodes;
};

// How one screen opens another without building it: each entry makes one kind of screen. The
// root view fills them in at start-up (installAppRoutes); a test fills in the screens it drives.
struct Routes {
    // The page of one stored map; `title` is shown until the map has loaded.
    std::function<QWidget*(const QString& mapId, const QString& title)> mapScreen;
    // The settings page; with runDiagnosticsOnOpen the connection test starts once it shows.
    std::function<QWidget*(bool runDiagnosticsOnOpen)> settingsScreen;
    // The chat page for the opening's chat key.
    std::function<QWidget*(const ChatOpening& opening)> chatScreen;
};

// The program's one set of routes.
Routes& routes();

// Each pushes its page on `navigator`; false, pushing nothing, when no such screen is registered.
bool openMapScreen(platform::Navigator& navigator, const QString& mapId, const QString& title);
bool openSettingsScreen(platform::Navigator& navigator, bool runDiagnosticsOnOpen = false);
bool openChatScreen(platform::Navigator& navigator, const ChatOpening& opening);

}  // namespace idealoom
