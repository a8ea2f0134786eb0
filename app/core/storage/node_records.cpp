/*
 * Generates the out-of-line code of both record types from the shared column list.
 */
#include "core/storage/node_records.h"

#include "core/storage/record_json.h"

namespace idealoom {

IDEALOOM_DEFINE_RECORDS(DbNode, NodesCompanion, "nodes", IDEALOOM_NODES_COLUMNS)

}  // namespace idealoom
