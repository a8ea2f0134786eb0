/*
 * Generates the definitions behind the boundaries record types from their column list.
 */
#include "core/storage/boundary_records.h"

#include "core/storage/record_json.h"

namespace idealoom {

IDEALOOM_DEFINE_RECORDS(DbBoundary, BoundariesCompanion, "boundaries", IDEALOOM_BOUNDARIES_COLUMNS)

}  // namespace idealoom
