#pragma once

#include <QStringList>
#include <QWidget>
#include <qcoro/qcorotask.h>

#include "core/models/mind_map.h"

namespace idealoom {

namespace platform {
class OverlayHost;
}

// The lines of the map information: "Format: native", "Sheets: 2", "Nodes: 12" (all sheets).
QStringList mapInfoLines(const MindMap& map);

// The information dialog's content: the map's title, its three lines (`map_info_format`,
// `map_info_sheets`, `map_info_nodes`) and "Close" (`map_info_close`).
class MapInfoDialog : public QWidget {
    Q_OBJECT
public:
    explicit MapInfoDialog(const MindMap& map, QWidget* parent = nullptr);
};

// Opens the dialog (a click outside closes it too) and completes when it has closed.
QCoro::Task<void> showMapInfoDialog(platform::OverlayHost* host, MindMap map, QWidget* owner);

}  // namespace idealoom
