/*
 * Creates the map page without a parent, leaving ownership to the caller.
 */
#include "features/map_view/map_view.h"

#include "features/map_view/map_view_screen.h"

namespace idealoom {

QWidget* makeMapScreen(const QString& mapId, const QString& title) {
    return new MapViewScreen(mapId, title);
}

}  // namespace idealoom
