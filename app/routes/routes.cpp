#include "routes/routes.h"

#include "platform/ui/navigator.h"

namespace idealoom {

Routes& routes() {
    static Routes instance;
    return instance;
}

bool openMapScreen(platform::Navigator& navigator, const QString& mapId, const QString& title) {
    const auto& make = routes().mapScreen;
    if (!make)
        return false;
    navigator.push(make(mapId, title));
    return true;
}

}  // namespace idealoom
