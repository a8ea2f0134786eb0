/*
 * Copies a subtree's rows out of the store and hands that copy back to delete or restore them;
 * both do nothing when the copy holds no node rows.
 */
#include "document/commands/subtree_rows.h"

#include "core/storage/app_database.h"

namespace idealoom {

SubtreeRows SubtreeRows::read(AppDatabase& database, const QString& nodeId) {
    SubtreeRows rows;
    rows.tables_ = database.nodes().subtreeRows(nodeId);
    return rows;
}

void SubtreeRows::remove(AppDatabase& database) const {
    if (empty())
        return;
    database.nodes().removeSubtreeRows(tables_);
}

void SubtreeRows::restore(AppDatabase& database) const {
    if (empty())
        return;
    database.nodes().restoreSubtreeRows(tables_);
}

// The first table holds the node rows; chat and contribution rows are not counted.
int SubtreeRows::nodeCount() const { return tables_.empty() ? 0 : int(tables_.front().rows.size()); }

bool SubtreeRows::empty() const { return nodeCount() == 0; }

}  // namespace idealoom
