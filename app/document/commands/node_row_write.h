#pragma once

#include <optional>

#include "core/models/local_date_time.h"
#include "core/storage/node_records.h"

namespace idealoom {

class AppDatabase;
class MindMapNode;

// Whether a row write marks the node's embedding stale (text, note and detail changes) or leaves
// the stored one.
enum class EmbeddingWrite { keep, clear };

// A node's whole row: every column from the node, modified_at stamped with `modifiedAt` (the time
// of the write unless given), task_json NULL, and the embedding NULL or absent.
NodesCompanion nodeRowRecord(const MindMapNode& node, EmbeddingWrite embedding,
                             std::optional<LocalDateTime> modifiedAt = std::nullopt);

// Writes the row now (insert when it is gone); a database failure is thrown.
void persistNodeRow(AppDatabase& database, const MindMapNode& node, EmbeddingWrite embedding);

}  // namespace idealoom
