#pragma once

#include <qcoro/qcorotask.h>
#include <QHash>
#include <QJsonObject>
#include <QString>
#include <functional>

#include "document/layout/node_metrics.h"

namespace idealoom {

class AppDatabase;

// Where the migration remembers the maps it has checked: map id -> how the map's nodes without a
// position and their parents looked then (how many, their change times, the parents' change
// times, folds and types). A map that still looks that way is not loaded again. Without a store
// every map with an unpositioned node is checked.
struct PositionCheckStore {
    std::function<QCoro::Task<QJsonObject>()> load;
    std::function<QCoro::Task<void>(QJsonObject)> save;

    // The settings file's key "layout_position_checks"; a store that cannot be read or written
    // only costs a check again at the next unlock.
    static PositionCheckStore settingsFile();
};

// Gives every stored node without a position its automatic one, map by map, for the maps that
// have such nodes and changed since they were last checked; the number of nodes that received a
// position. Each map is measured with its own AI badges, the given base font and painted sizes.
// The maps to look at are found through the index of unpositioned nodes, so a run with nothing
// to place reads no node rows beyond those. The interface thread is never held for long: a map
// that is loaded is read in slices of the nodes table with the event loop running between them,
// each map is placed on a worker thread, and positions are stored in short transactions, only into rows that
// still lack one. A failure ends the run at that map; positions stored for earlier maps stay. A second run
// finds nothing to do.
QCoro::Task<int> migrateMissingNodePositions(AppDatabase& db, NodeMetrics metrics, PositionCheckStore store = {});

// Remembers maps whose every placeable node already has its automatic position, as a fresh import
// leaves them: map id -> the fingerprint of their unplaced nodes (NodeStore::UnpositionedNodes),
// taken once they were stored. The next run skips them until they change, instead of loading a
// map of a hundred thousand nodes only to find nothing to place. The settings file's store logs
// what fails.
QCoro::Task<void> rememberPlacedMaps(QHash<QString, QString> fingerprints, PositionCheckStore store);

namespace layout_migration_testing {
// How many maps the last run loaded (those with unpositioned nodes that changed since their check).
int mapsLoadedByLastRun();
// How many runs have ended, normally or by failure.
int runsFinished();
}  // namespace layout_migration_testing

}  // namespace idealoom
