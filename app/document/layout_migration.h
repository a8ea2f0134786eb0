#pragma once

#include <qcoro/qcorotask.h>

#include "document/layout/node_metrics.h"

namespace idealoom {

class AppDatabase;

// Gives every stored node without a position its automatic one, map by map, one batch per map
// that needs any; the number of nodes that received a position. Each map is measured with its own
// AI badges, the given base font and painted sizes. A failure ends the run at that map; positions
// stored for earlier maps stay. A second run finds nothing to do.
QCoro::Task<int> migrateMissingNodePositions(AppDatabase& db, NodeMetrics metrics);

}  // namespace idealoom
