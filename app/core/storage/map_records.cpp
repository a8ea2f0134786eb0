/*
 * Defines what the row and update records of maps declare, from their one column list.
 */
#include "core/storage/map_records.h"

#include "core/storage/record_json.h"

namespace idealoom {

IDEALOOM_DEFINE_RECORDS(DbMap, MapsCompanion, "maps", IDEALOOM_MAPS_COLUMNS)

}  // namespace idealoom
