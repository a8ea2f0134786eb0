/*
 * Generates the definitions for the records of `edges` from their column list.
 */
#include "core/storage/edge_records.h"

#include "core/storage/record_json.h"

namespace idealoom {

IDEALOOM_DEFINE_RECORDS(DbEdge, EdgesCompanion, "edges", IDEALOOM_EDGES_COLUMNS)

}  // namespace idealoom
