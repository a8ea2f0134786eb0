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

// The columns of `named_styles`.
#define IDEALOOM_NAMED_STYLES_COLUMNS(X)                                           \
    X(id, "id", QString)                                                           \
    X(mapId, "map_id", QString, nullptr, "REFERENCES maps (id) ON DELETE CASCADE") \
    X(name, "name", QString)                                                       \
    X(styleJson, "style_json", QString)

namespace idealoom {

// One named node style of a map, as read from `named_styles`: the stored texts as they are (enum names,
// JSON).
struct DbNamedStyle {
    IDEALOOM_ROW_RECORD(DbNamedStyle, IDEALOOM_NAMED_STYLES_COLUMNS)
};

size_t qHash(const DbNamedStyle& record, size_t seed = 0);

// The update record of `named_styles`: every value absent until the writer gives it.
struct NamedStylesCompanion {
    IDEALOOM_UPDATE_RECORD(NamedStylesCompanion, DbNamedStyle, IDEALOOM_NAMED_STYLES_COLUMNS)
};

using NamedStylesTable = TypedTable<DbNamedStyle, NamedStylesCompanion>;

}  // namespace idealoom
