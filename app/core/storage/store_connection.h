#pragma once

#include <QString>
#include <QtGlobal>
#include <map>
#include <memory>
#include <utility>
#include <vector>

#include "core/storage/ai_contribution_records.h"
#include "core/storage/boundary_records.h"
#include "core/storage/edge_records.h"
#include "core/storage/map_chat_message_records.h"
#include "core/storage/map_records.h"
#include "core/storage/named_style_records.h"
#include "core/storage/node_chat_message_records.h"
#include "core/storage/node_records.h"
#include "core/storage/sheet_records.h"

namespace idealoom {

class SqlConnection;

// What a store needs of the database object it belongs to: the one connection, the table
// descriptors, the insert-or-update with its prepared texts (defined in store_support.h), and the
// rule that queued node positions reach the file before a statement that could see past them.
// Only the stores work through it; everyone else reads and writes rows through the stores that
// AppDatabase hands out.
class StoreConnection {
public:
    StoreConnection(const StoreConnection&) = delete;
    StoreConnection& operator=(const StoreConnection&) = delete;

    // The open connection, opened on first use. Throws what the opening threw, and a state error
    // once the database is closed.
    virtual SqlConnection& connection() = 0;
    virtual bool isOpen() const = 0;
    // Writes and commits the queued node positions, first waiting for those still to come (see
    // NodeStore::writeQueuedPositions): for a statement that could see past the queue.
    virtual void writeQueuedPositions() = 0;

    // Table descriptors, each made on first use and kept.
    const MapsTable& mapsTable() const;
    const SheetsTable& sheetsTable() const;
    const NodesTable& nodesTable() const;
    const EdgesTable& edgesTable() const;
    const NamedStylesTable& namedStylesTable() const;
    const BoundariesTable& boundariesTable() const;
    const AiContributionsTable& aiContributionsTable() const;
    const NodeChatMessagesTable& nodeChatMessagesTable() const;
    const MapChatMessagesTable& mapChatMessagesTable() const;

    // Insert-or-update by id of one record; `checked` when the caller ran the record check.
    template <typename Table, typename Record>
    void insertOrUpdate(SqlConnection& connection, const Table& table, const Record& record,
                        bool checked = false);
    // The same for every record, all of them or none.
    template <typename Table, typename Record>
    void upsertAll(const Table& table, const std::vector<Record>& records);

protected:
    StoreConnection();
    ~StoreConnection();

private:
    struct UpsertStatements {
        QString update;
        QString insert;
    };
    // By table (its column specs) and the mask of the columns a record gives.
    std::map<std::pair<const void*, quint64>, UpsertStatements> upsertStatements_;

    struct Tables;
    mutable std::unique_ptr<Tables> tables_;
};

}  // namespace idealoom
