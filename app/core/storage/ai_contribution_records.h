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

// The columns of `ai_contributions`.
#define IDEALOOM_AI_CONTRIBUTIONS_COLUMNS(X)                                       \
    X(id, "id", QString)                                                           \
    X(nodeId, "node_id", QString)                                                  \
    X(mapId, "map_id", QString, nullptr, "REFERENCES maps (id) ON DELETE CASCADE") \
    X(contributionType, "contribution_type", QString)                              \
    X(modelName, "model_name", QString)                                            \
    X(addedAt, "added_at", LocalDateTime)                                          \
    X(contentPreview, "content_preview", std::optional<QString>)

namespace idealoom {

// One change an AI feature made to a node, as read from `ai_contributions`: the stored texts as they are
// (enum names, JSON).
struct DbAiContribution {
    IDEALOOM_ROW_RECORD(DbAiContribution, IDEALOOM_AI_CONTRIBUTIONS_COLUMNS)
};

size_t qHash(const DbAiContribution& record, size_t seed = 0);

// The update record of `ai_contributions`: every value absent until the writer gives it.
struct AiContributionsCompanion {
    IDEALOOM_UPDATE_RECORD(AiContributionsCompanion, DbAiContribution, IDEALOOM_AI_CONTRIBUTIONS_COLUMNS)
};

using AiContributionsTable = TypedTable<DbAiContribution, AiContributionsCompanion>;

}  // namespace idealoom
