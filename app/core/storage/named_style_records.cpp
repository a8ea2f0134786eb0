/*
 * Defines what the named_styles records declare, from the column list in their header.
 */
#include "core/storage/named_style_records.h"

#include "core/storage/record_json.h"

namespace idealoom {

IDEALOOM_DEFINE_RECORDS(DbNamedStyle, NamedStylesCompanion, "named_styles", IDEALOOM_NAMED_STYLES_COLUMNS)

}  // namespace idealoom
