#include "core/storage/node_store.h"

#include "core/crypto/state_error.h"
#include "core/storage/map_rows_writer.h"
#include "core/storage/store_support.h"

namespace idealoom {

using store_support::deleteWhere;
using store_support::selectAll;
using store_support::selectNodesWithoutEmbedding;
using store_support::updateOneRow;

// A map of thousands of nodes takes more pages than the page cache holds, so a scan in one
// direction finds none of them cached: each read evicts the pages the next read starts with. A
// scan against the direction of the one before starts with the pages that one left in the cache,
// and on the encrypted file each page found there is a page not decrypted again (a third of a
// 10,000-node map). Callers hand the rows, or what they made of them, out in stored order either way.
bool NodeStore::scanEach(const QString& columns, const QString& condition,
                         const std::vector<SqlValue>& parameters, const std::function<void(DbNode&&)>& take) {
    SqlConnection& c = database_.connection();
    const bool backwards = std::exchange(scanBackwards_, !scanBackwards_);
    database_.nodesTable().selectEach(
        c,
        columns + QStringLiteral(" WHERE ") + condition +
            (backwards ? QStringLiteral(" ORDER BY rowid DESC") : QStringLiteral(" ORDER BY rowid")),
        parameters, take);
    return backwards;
}

std::vector<DbNode> NodeStore::scan(const QString& columns, const QString& condition,
                                    const std::vector<SqlValue>& parameters) {
    std::vector<DbNode> rows;
    if (scanEach(columns, condition, parameters, [&rows](DbNode&& row) { rows.push_back(std::move(row)); }))
        std::reverse(rows.begin(), rows.end());
    return rows;
}

bool NodeStore::scanOfMapWithoutEmbeddings(const QString& mapId, const std::function<void(DbNode&&)>& take) {
    return scanEach(selectNodesWithoutEmbedding(database_.nodesTable()), QStringLiteral("\"map_id\" = ?"),
                    {mapId}, take);
}

QCoro::Task<std::optional<qint64>> NodeStore::mapSliceEnd(QString mapId, qint64 afterRowId, int count) {
    // Only the map's index is read: its entries hold the rowids.
    const std::vector<SqlRow> rows = database_.connection().select(
        QStringLiteral("SELECT rowid FROM \"nodes\" INDEXED BY \"idx_nodes_map\" WHERE \"map_id\" = ? AND "
                       "rowid > ? ORDER BY rowid LIMIT 1 OFFSET ?"),
        {SqlValue(mapId), SqlValue(afterRowId), SqlValue(qint64{std::max(1, count) - 1})});
    if (rows.empty())
        co_return std::nullopt;
    co_return rows.front().at(0).toInteger();
}

void NodeStore::scanMapSlice(const QString& mapId, qint64 afterRowId, std::optional<qint64> upToRowId,
                             const std::function<void(DbNode&&)>& take) {
    std::vector<SqlValue> parameters{SqlValue(mapId), SqlValue(afterRowId)};
    QString condition = QStringLiteral(" INDEXED BY \"idx_nodes_map\" WHERE \"map_id\" = ? AND rowid > ?");
    if (upToRowId) {
        condition += QStringLiteral(" AND rowid <= ?");
        parameters.emplace_back(*upToRowId);
    }
    database_.nodesTable().selectEach(
        database_.connection(),
        selectNodesWithoutEmbedding(database_.nodesTable()) + condition + QStringLiteral(" ORDER BY rowid"),
        parameters, take);
}

QCoro::Task<std::vector<DbNode>> NodeStore::ofMap(const QString& mapId) {
    co_return scan(selectAll(database_.nodesTable()), QStringLiteral("\"map_id\" = ?"), {mapId});
}

QCoro::Task<std::vector<DbNode>> NodeStore::ofMapWithoutEmbeddings(const QString& mapId) {
    std::vector<DbNode> rows;
    if (scanOfMapWithoutEmbeddings(mapId, [&rows](DbNode&& row) { rows.push_back(std::move(row)); }))
        std::reverse(rows.begin(), rows.end());
    co_return rows;
}

QCoro::Task<void> NodeStore::upsert(const NodesCompanion& record) {
    database_.insertOrUpdate(database_.connection(), database_.nodesTable(), record);
    co_return;
}

QCoro::Task<void> NodeStore::upsertAll(const std::vector<NodesCompanion>& records) {
    database_.upsertAll(database_.nodesTable(), records);
    co_return;
}

QCoro::Task<void> NodeStore::remove(const QString& nodeId) {
    deleteWhere(database_.connection(), database_.nodesTable(), QStringLiteral("\"id\" = ?"), {nodeId});
    co_return;
}

void NodeStore::writePositions(SqlConnection& connection, const NodePositions& positions) {
    const QString sql =
        updateOneRow +
        QStringLiteral("\"nodes\" SET \"position_x\" = ?, \"position_y\" = ? WHERE \"id\" = ?");
    for (const auto& [nodeId, position] : positions) {
        std::vector<SqlValue> parameters(3);
        if (position.x)
            parameters[0] = SqlValue(*position.x);
        if (position.y)
            parameters[1] = SqlValue(*position.y);
        parameters[2] = SqlValue(nodeId);
        if (connection.execute(sql, parameters) > 0)
            connection.noteWrite(database_.nodesTable().actualTableName(), UpdateKind::update);
    }
}

QCoro::Task<void> NodeStore::storePositions(const NodePositions& positions) {
    if (positions.empty())
        co_return;
    writePositions(database_.connection(), positions);
}

QCoro::Task<void> NodeStore::storeComputedPositions(const NodePositions& positions) {
    if (positions.empty())
        co_return;
    SqlConnection& c = database_.connection();
    c.transaction([&] { writePositions(c, positions); });
}

QCoro::Task<int> NodeStore::storeMissingPositions(const NodePositions& positions) {
    if (positions.empty())
        co_return 0;
    SqlConnection& c = database_.connection();
    const QString sql =
        updateOneRow + QStringLiteral(
                           "\"nodes\" SET \"position_x\" = ?, \"position_y\" = ? WHERE \"id\" = ? AND "
                           "(\"position_x\" IS NULL OR \"position_y\" IS NULL)");
    qint64 stored = 0;
    c.transaction([&] {
        for (const auto& [nodeId, position] : positions) {
            std::vector<SqlValue> parameters(3);
            if (position.x)
                parameters[0] = SqlValue(*position.x);
            if (position.y)
                parameters[1] = SqlValue(*position.y);
            parameters[2] = SqlValue(nodeId);
            stored += c.execute(sql, parameters);
        }
        if (stored > 0)
            c.noteWrite(database_.nodesTable().actualTableName(), UpdateKind::update);
    });
    co_return static_cast<int>(stored);
}

QCoro::Task<std::optional<qint64>> NodeStore::sliceEnd(qint64 afterRowId, int count) {
    SqlConnection& c = database_.connection();
    // Both are seeks in the rowid tree; counting rows off would read every one of them.
    std::vector<SqlRow> rows =
        c.select(QStringLiteral("SELECT min(rowid) FROM \"nodes\" WHERE rowid > ?"), {SqlValue(afterRowId)});
    if (rows.empty() || rows.front().at(0).isNull())
        co_return std::nullopt;
    const qint64 first = rows.front().at(0).toInteger();
    rows = c.select(QStringLiteral("SELECT max(rowid) FROM \"nodes\""));
    const qint64 last = rows.front().at(0).toInteger();
    const qint64 span = std::max(1, count) - 1;
    co_return last - first <= span ? last : first + span;
}

QCoro::Task<std::vector<DbNode>> NodeStore::inRowRange(qint64 afterRowId, qint64 upToRowId) {
    SqlConnection& c = database_.connection();
    const NodesTable& nodes = database_.nodesTable();
    co_return nodes.select(
        c,
        selectNodesWithoutEmbedding(nodes) + QStringLiteral(" WHERE rowid > ? AND rowid <= ? ORDER BY rowid"),
        {SqlValue(afterRowId), SqlValue(upToRowId)});
}

std::vector<NodeStore::UnpositionedNodes> NodeStore::unpositionedOn(SqlConnection& c,
                                                                    const std::optional<QString>& mapId) {
    // The condition is the index's own, word for word, so that SQLite reads through the index.
    QString sql = QStringLiteral(
        "SELECT u.\"map_id\", count(*), total(u.\"modified_at\"), total(length(coalesce(u.\"parent_id\", "
        "''))), "
        "total(coalesce(p.\"modified_at\", -1)), total(coalesce(p.\"collapsed\", 0)), "
        "total(CASE WHEN p.\"node_type\" = 'floating' THEN 1 ELSE 0 END) "
        "FROM \"nodes\" AS u LEFT JOIN \"nodes\" AS p ON p.\"id\" = u.\"parent_id\" "
        "WHERE (u.\"position_x\" IS NULL OR u.\"position_y\" IS NULL)");
    std::vector<SqlValue> parameters;
    if (mapId) {
        sql += QStringLiteral(" AND u.\"map_id\" = ?");
        parameters.emplace_back(*mapId);
    }
    sql += QStringLiteral(" GROUP BY u.\"map_id\"");
    std::vector<UnpositionedNodes> found;
    for (const SqlRow& row : c.select(sql, parameters)) {
        QStringList parts;
        for (std::size_t i = 1; i < row.size(); ++i) parts.append(QString::number(row.at(i).toInteger()));
        found.push_back({row.at(0).toText(), row.at(1).toInteger(), parts.join(u'/')});
    }
    return found;
}

QCoro::Task<std::vector<NodeStore::UnpositionedNodes>> NodeStore::unpositioned(std::optional<QString> mapId) {
    co_return unpositionedOn(database_.connection(), mapId);
}

std::vector<NodeStore::UnpositionedNodes> MapRowsWriter::unpositionedNodes(const QString& mapId) {
    if (!connection_)
        throw StateError("The import's transaction is no longer open");
    return NodeStore::unpositionedOn(*connection_, mapId);
}

namespace {

// Past this many changes the oldest half is forgotten: a reader that far behind reads everything.
constexpr std::size_t nodeRowLogLimit = 16384;

}  // namespace

void NodeStore::restartRowLog() {
    rowLogStart_ = rowMark() + 1;
    rowLog_.clear();
}

void NodeStore::noteRowChange(RowChange change) {
    if (rowLog_.size() >= nodeRowLogLimit) {
        const std::size_t dropped = rowLog_.size() / 2;
        rowLog_.erase(rowLog_.begin(), rowLog_.begin() + static_cast<std::ptrdiff_t>(dropped));
        rowLogStart_ += dropped;
    }
    rowLog_.push_back(change);
}

std::optional<std::vector<NodeStore::RowChange>> NodeStore::rowChangesSince(quint64 mark) const {
    if (mark < rowLogStart_ || mark > rowMark())
        return std::nullopt;
    return std::vector<RowChange>(rowLog_.begin() + static_cast<std::ptrdiff_t>(mark - rowLogStart_),
                                  rowLog_.end());
}

qint64 NodeStore::maxRowid() {
    const SqlValue largest = database_.connection()
                                 .select(QStringLiteral("SELECT max(rowid) FROM ") +
                                         quoteIdentifier(database_.nodesTable().actualTableName()))
                                 .front()
                                 .at(0);
    return largest.isNull() ? 0 : largest.toInteger();
}

std::optional<DbNode> NodeStore::byRowidWithoutEmbedding(qint64 rowid) {
    const NodesTable& nodes = database_.nodesTable();
    std::vector<DbNode> rows = nodes.select(
        database_.connection(), selectNodesWithoutEmbedding(nodes) + QStringLiteral(" WHERE rowid = ?"),
        {SqlValue(rowid)});
    if (rows.empty())
        return std::nullopt;
    return std::move(rows.front());
}

}  // namespace idealoom
