/*
 * Builds a node's full row record and hands it to an upsert that finishNow completes before
 * persistNodeRow returns.
 */
#include "document/commands/node_row_write.h"

#include "core/models/mind_map_node.h"
#include "core/storage/app_database.h"
#include "core/storage/model_companions.h"
#include "document/commands/database_completion.h"

namespace idealoom {

NodesCompanion nodeRowRecord(const MindMapNode& node, EmbeddingWrite embedding,
                             std::optional<LocalDateTime> modifiedAt) {
    NodesCompanion record = nodeToCompanion(node);
    record.modifiedAt = modifiedAt.value_or(LocalDateTime::now());
    // An empty optional assigned here is itself a value, a NULL to write, whereas a field left
    // unassigned is absent from the write.
    record.taskJson = std::optional<QString>();
    if (embedding == EmbeddingWrite::clear)
        record.embedding = std::optional<QByteArray>();
    return record;
}

void persistNodeRow(AppDatabase& database, const MindMapNode& node, EmbeddingWrite embedding) {
    finishNow(database.nodes().upsert(nodeRowRecord(node, embedding)));
}

}  // namespace idealoom
