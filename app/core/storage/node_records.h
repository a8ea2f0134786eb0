/*
 * Describes the `nodes` table once, as a list that both record types and, through them, the typed
 * table are built from. Each entry gives the member, the SQL column and the C++ type, then
 * optionally a default and a constraint in SQL; `nullptr` fills the default's place when only a
 * constraint follows. Defaults are SQL text, so a string carries its own quotes: `'normal'`, not
 * `normal`. NodeStore also spells columns such as `position_x` and `map_id` out in its own
 * statements, so renaming one here means changing those too.
 */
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

// The columns of `nodes`.
#define IDEALOOM_NODES_COLUMNS(X)                                                        \
    X(id, "id", QString)                                                                 \
    X(mapId, "map_id", QString, nullptr, "REFERENCES maps (id) ON DELETE CASCADE")       \
    X(sheetId, "sheet_id", QString, nullptr, "REFERENCES sheets (id) ON DELETE CASCADE") \
    X(parentId, "parent_id", std::optional<QString>)                                     \
    X(nodeText, "node_text", QString, "''")                                              \
    X(noteHtml, "note_html", std::optional<QString>)                                     \
    X(detailHtml, "detail_html", std::optional<QString>)                                 \
    X(imageRef, "image_ref", std::optional<QString>)                                     \
    X(link, "link", std::optional<QString>)                                              \
    X(positionX, "position_x", std::optional<double>)                                    \
    X(positionY, "position_y", std::optional<double>)                                    \
    X(collapsed, "collapsed", bool, "0", "CHECK (\"collapsed\" IN (0, 1))")              \
    X(positionSide, "position_side", QString, "'bottomOrRight'")                         \
    X(nodeType, "node_type", QString, "'normal'")                                        \
    X(createdAt, "created_at", LocalDateTime)                                            \
    X(modifiedAt, "modified_at", LocalDateTime)                                          \
    X(styleJson, "style_json", std::optional<QString>)                                   \
    X(edgeStyleJson, "edge_style_json", std::optional<QString>)                          \
    X(iconsJson, "icons_json", std::optional<QString>)                                   \
    X(tagsJson, "tags_json", std::optional<QString>)                                     \
    X(attributesJson, "attributes_json", std::optional<QString>)                         \
    X(cloudJson, "cloud_json", std::optional<QString>)                                   \
    X(taskJson, "task_json", std::optional<QString>)                                     \
    X(summaryOfJson, "summary_of_json", std::optional<QString>)                          \
    X(localisedStyleRef, "localised_style_ref", std::optional<QString>)                  \
    X(embedding, "embedding", std::optional<QByteArray>)

namespace idealoom {

// One node, as read from `nodes`: the stored texts as they are (enum names, JSON).
struct DbNode {
    // An empty optional stands for NULL. NodeStore may replace both coordinates with queued ones,
    // so a row can be ahead of the file.
    IDEALOOM_ROW_RECORD(DbNode, IDEALOOM_NODES_COLUMNS)
};

// Declared beside DbNode so that Qt's hash containers find it by argument-dependent lookup; equal
// records must hash alike for the same seed.
size_t qHash(const DbNode& record, size_t seed = 0);

// The update record of `nodes`: every value absent until the writer gives it.
struct NodesCompanion {
    // Absent is not NULL: NodeStore resets both positions to absent when they would only repeat or
    // undo a queued move.
    IDEALOOM_UPDATE_RECORD(NodesCompanion, DbNode, IDEALOOM_NODES_COLUMNS)
};

using NodesTable = TypedTable<DbNode, NodesCompanion>;

}  // namespace idealoom
