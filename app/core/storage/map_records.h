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

// The columns of `maps`.
#define IDEALOOM_MAPS_COLUMNS(X)                               \
    X(id, "id", QString)                                       \
    X(title, "title", QString)                                 \
    X(sourceFormat, "source_format", QString)                  \
    X(createdAt, "created_at", LocalDateTime)                  \
    X(modifiedAt, "modified_at", LocalDateTime)                \
    X(lastOpened, "last_opened", std::optional<LocalDateTime>) \
    X(propertiesJson, "properties_json", std::optional<QString>)

namespace idealoom {

// One map, as read from `maps`: the stored texts as they are (enum names, JSON).
struct DbMap {
    IDEALOOM_ROW_RECORD(DbMap, IDEALOOM_MAPS_COLUMNS)
};

size_t qHash(const DbMap& record, size_t seed = 0);

// The update record of `maps`: every value absent until the writer gives it.
struct MapsCompanion {
    IDEALOOM_UPDATE_RECORD(MapsCompanion, DbMap, IDEALOOM_MAPS_COLUMNS)
};

using MapsTable = TypedTable<DbMap, MapsCompanion>;

}  // namespace idealoom
