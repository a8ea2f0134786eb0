#pragma once

#include <QByteArray>
#include <QString>
#include <nlohmann/json_fwd.hpp>
#include <optional>
#include <span>

#include "core/models/local_date_time.h"
#include "core/storage/column_value.h"
#include "core/storage/record_columns.h"
#include "core/storage/typed_table.h"

// The columns of `sheets`.
#define IDEALOOM_SHEETS_COLUMNS(X)                                                 \
    X(id, "id", QString)                                                           \
    X(mapId, "map_id", QString, nullptr, "REFERENCES maps (id) ON DELETE CASCADE") \
    X(title, "title", QString)                                                     \
    X(rootNodeId, "root_node_id", QString)                                         \
    X(displayOrder, "display_order", qint64, "0")

namespace idealoom {

// One sheet of a map, as read from `sheets`: the stored texts as they are (enum names, JSON).
struct DbSheet {
    IDEALOOM_ROW_RECORD(DbSheet, IDEALOOM_SHEETS_COLUMNS)
};

size_t qHash(const DbSheet& record, size_t seed = 0);

// The update record of `sheets`: every value absent until the writer gives it.
struct SheetsCompanion {
    IDEALOOM_UPDATE_RECORD(SheetsCompanion, DbSheet, IDEALOOM_SHEETS_COLUMNS)
};

using SheetsTable = TypedTable<DbSheet, SheetsCompanion>;

}  // namespace idealoom
