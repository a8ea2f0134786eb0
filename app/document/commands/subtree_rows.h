#pragma once

#include <QString>
#include <vector>

#include "core/storage/node_store.h"

namespace idealoom {

class AppDatabase;

// Every stored row of a node's subtree, held in memory (NodeStore::subtreeRows): the node rows of
// the node and all its descendants, and their node chat and AI contribution rows, each with its
// rowid so that a restored row takes its old place in the table's order.
class SubtreeRows {
public:
    // Reads what is stored now; a node that is not stored gives no rows.
    static SubtreeRows read(AppDatabase& database, const QString& nodeId);

    // Each in one savepoint: all rows go, or come back, or nothing changes and the failure is thrown.
    void remove(AppDatabase& database) const;
    void restore(AppDatabase& database) const;

    int nodeCount() const;
    bool empty() const;

private:
    std::vector<NodeStore::SubtreeTableRows> tables_;
};

}  // namespace idealoom
