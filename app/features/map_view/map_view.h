#pragma once

// What the map view feature offers the root view: makeMapScreen(mapId, title), the page of one
// stored map, for the program's map route to build. Other features open it through the routes
// (routes/routes.h), never directly.

class QString;
class QWidget;

namespace idealoom {

QWidget* makeMapScreen(const QString& mapId, const QString& title);

}  // namespace idealoom
