#pragma once

#include <QString>

#include "document/layout/node_metrics.h"

class QWidget;

namespace idealoom::platform {
class StateScope;
}

namespace idealoom {

// Metrics that agree with what the canvas draws: the context's font, the map's AI-badged node
// ids (none while they load or failed) and the sheet's painted sizes, each read once, not
// watched. Never fails.
NodeMetrics canvasNodeMetrics(const QWidget& context, platform::StateScope& state, const QString& mapId,
                              const QString& sheetId);

}  // namespace idealoom
