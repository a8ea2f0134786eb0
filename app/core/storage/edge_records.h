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

// The columns of `edges`.
#define IDEALOOM_EDGES_COLUMNS(X)                                                        \
    X(id, "id", QString)                                                                 \
    X(mapId, "map_id", QString, nullptr, "REFERENCES maps (id) ON DELETE CASCADE")       \
    X(sheetId, "sheet_id", QString, nullptr, "REFERENCES sheets (id) ON DELETE CASCADE") \
    X(sourceId, "source_id", QString)                                                    \
    X(targetId, "target_id", QString)                                                    \
    X(label, "label", std::optional<QString>)                                            \
    X(styleJson, "style_json", std::optional<QString>)

namespace idealoom {

// One connector between two nodes of a sheet, as read from `edges`: the stored texts as they are (enum names,
// JSON).
struct DbEdge {
    IDEALOOM_ROW_RECORD(DbEdge, IDEALOOM_EDGES_COLUMNS)
};

size_t qHash(const DbEdge& record, size_t seed = 0);

// The update record of `edges`: every value absent until the writer gives it.
struct EdgesCompanion {
    IDEALOOM_UPDATE_RECORD(EdgesCompanion, DbEdge, IDEALOOM_EDGES_COLUMNS)
};

using EdgesTable = TypedTable<DbEdge, EdgesCompanion>;

}  // namespace idealoom
