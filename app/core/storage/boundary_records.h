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

// The columns of `boundaries`.
#define IDEALOOM_BOUNDARIES_COLUMNS(X)                                                   \
    X(id, "id", QString)                                                                 \
    X(mapId, "map_id", QString, nullptr, "REFERENCES maps (id) ON DELETE CASCADE")       \
    X(sheetId, "sheet_id", QString, nullptr, "REFERENCES sheets (id) ON DELETE CASCADE") \
    X(nodeIdsJson, "node_ids_json", QString)                                             \
    X(title, "title", std::optional<QString>)                                            \
    X(styleJson, "style_json", std::optional<QString>)

namespace idealoom {

// One frame around nodes of a sheet, as read from `boundaries`: the stored texts as they are (enum names,
// JSON).
struct DbBoundary {
    IDEALOOM_ROW_RECORD(DbBoundary, IDEALOOM_BOUNDARIES_COLUMNS)
};

size_t qHash(const DbBoundary& record, size_t seed = 0);

// The update record of `boundaries`: every value absent until the writer gives it.
struct BoundariesCompanion {
    IDEALOOM_UPDATE_RECORD(BoundariesCompanion, DbBoundary, IDEALOOM_BOUNDARIES_COLUMNS)
};

using BoundariesTable = TypedTable<DbBoundary, BoundariesCompanion>;

}  // namespace idealoom
