/*
 * Stores AI contribution rows and answers which of them belong to a node or a map. Batches of
 * insertions or removals run in one transaction, so each batch is applied as a unit. An empty
 * batch returns before the connection is requested, so it starts no transaction.
 */
#include "core/storage/contribution_store.h"

#include "core/storage/store_support.h"

namespace idealoom {

using store_support::deleteWhere;
using store_support::maxInListValues;
using store_support::selectAll;

QCoro::Task<void> ContributionStore::insert(const AiContributionsCompanion& record) {
    database_.insertOrUpdate(database_.connection(), database_.aiContributionsTable(), record);
    co_return;
}

QCoro::Task<void> ContributionStore::insertAll(const std::vector<AiContributionsCompanion>& records) {
    if (records.empty())
        co_return;
    SqlConnection& c = database_.connection();
    c.transaction([&] {
        for (const AiContributionsCompanion& record : records)
            database_.insertOrUpdate(c, database_.aiContributionsTable(), record);
    });
}

QCoro::Task<void> ContributionStore::remove(const QStringList& ids) {
    if (ids.isEmpty())
        co_return;
    SqlConnection& c = database_.connection();
    // Long lists go in slices below SQLite's parameter limit, together in one transaction.
    c.transaction([&] {
        // With a limit of 3, seven ids would go as slices of 3, 3 and 1, since mid() stops at the
        // end of the list.
        for (qsizetype from = 0; from < ids.size(); from += maxInListValues) {
            const QStringList slice = ids.mid(from, maxInListValues);
            std::vector<SqlValue> parameters(slice.cbegin(), slice.cend());
            // One mark per id of this slice, so a slice of three gives "?, ?, ?" and the marks
            // match the bound parameters in number.
            QStringList marks(slice.size(), QStringLiteral("?"));
            deleteWhere(c, database_.aiContributionsTable(),
                        QStringLiteral("\"id\" IN (") + marks.join(QStringLiteral(", ")) + u')', parameters);
        }
    });
}

// Latest added_at first; rows with the same added_at come in no defined order.
QCoro::Task<std::vector<DbAiContribution>> ContributionStore::forNode(const QString& nodeId) {
    SqlConnection& c = database_.connection();
    const AiContributionsTable& table = database_.aiContributionsTable();
    co_return table.select(
        c, selectAll(table) + QStringLiteral(" WHERE \"node_id\" = ? ORDER BY \"added_at\" DESC"), {nodeId});
}

QCoro::Task<bool> ContributionStore::nodeHasAny(const QString& nodeId) {
    SqlConnection& c = database_.connection();
    const AiContributionsTable& table = database_.aiContributionsTable();
    co_return !table.select(c, selectAll(table) + QStringLiteral(" WHERE \"node_id\" = ?"), {nodeId}).empty();
}

// The set folds several contributions to one node together: rows for nodes A, A and B give {A, B}.
// A map without contributions gives an empty set.
QCoro::Task<QSet<QString>> ContributionStore::nodeIdsOfMap(const QString& mapId) {
    SqlConnection& c = database_.connection();
    const AiContributionsTable& table = database_.aiContributionsTable();
    QSet<QString> ids;
    for (const DbAiContribution& row :
         table.select(c, selectAll(table) + QStringLiteral(" WHERE \"map_id\" = ?"), {mapId}))
        ids.insert(row.nodeId);
    co_return ids;
}

}  // namespace idealoom
