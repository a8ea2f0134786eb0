#pragma once

#include <QString>
#include <functional>

class QWidget;

namespace idealoom {
namespace platform {
class Navigator;
}

// How one screen opens another without building it: each entry makes one kind of screen. The
// root view fills them in at start-up (installAppRoutes); a test fills in the screens it drives.
struct Routes {
    // The page of one stored map; `title` is shown until the map has loaded.
    std::function<QWidget*(const QString& mapId, const QString& title)> mapScreen;
};

// The program's one set of routes.
Routes& routes();

// Pushes the map screen of `mapId` on `navigator`; false, pushing nothing, when no map screen is
// registered.
bool openMapScreen(platform::Navigator& navigator, const QString& mapId, const QString& title);

}  // namespace idealoom
