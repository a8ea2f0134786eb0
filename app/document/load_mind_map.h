#pragma once

#include <QString>
#include <qcoro/qcorotask.h>

#include "core/models/mind_map.h"

namespace idealoom {

class AppDatabase;
struct DbNode;
struct DbSheet;

// The one reader of a whole stored map: its row, sheets (by display order), nodes (in row
// order), the sheets' connectors and frames (grouped in sheet order) and named styles. A missing
// map fails with "Map <id> not found"; malformed JSON in any column fails the whole load
// (ModelJsonError), nothing is skipped or repaired. Stored map properties are not read: every
// loaded map has the default ones. The node rows of a map of more than one slice are read on
// worker threads over connections of their own while the event loop runs, and where that cannot
// be (a transaction open on the connection) in slices with the event loop running between.
QCoro::Task<MindMap> loadMindMap(AppDatabase& db, QString mapId);
// The same map around nodes the caller already holds (in row order): everything else read as
// loadMindMap reads it.
QCoro::Task<MindMap> loadMindMapAround(AppDatabase& db, QString mapId, ModelList<MindMapNode> nodes);

// The model values of single rows, as loadMindMap makes them. Malformed JSON fails (ModelJsonError).
// Pure: usable away from the interface thread.
MindMapNode mindMapNodeFromRow(const DbNode& row);
Sheet sheetFromRow(const DbSheet& row);

// What a map whose database closed during its load shows: that id and nothing else.
MindMap emptyMindMap(const QString& mapId);

namespace load_mind_map_testing {
// How many loads read their node rows on a worker's connection (see loadMindMap).
int workerReads();
}  // namespace load_mind_map_testing

}  // namespace idealoom
