#pragma once

// What the map view feature offers the root view: MapViewScreen(mapId, title), the page of one
// stored map. Other features open it through the routes (routes/routes.h), never directly.

#include "features/map_view/map_view_screen.h"
