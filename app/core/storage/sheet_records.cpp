/*
 * Expands the column list of `sheets` into its record definitions.
 */
#include "core/storage/sheet_records.h"

#include "core/storage/record_json.h"

namespace idealoom {

IDEALOOM_DEFINE_RECORDS(DbSheet, SheetsCompanion, "sheets", IDEALOOM_SHEETS_COLUMNS)

}  // namespace idealoom
