#include "core/storage/node_store.h"

#include <QElapsedTimer>
#include <QObject>
#include <QThreadPool>
#include <QTimer>
#include <bit>
#include <condition_variable>
#include <mutex>

#include "core/crypto/state_error.h"
#include "core/storage/database_error.h"
#include "core/storage/import_activity.h"
#include "core/storage/map_rows_writer.h"
#include "core/storage/store_support.h"
#include "core/storage/write_failure.h"
#include "platform/async/serial_pool.h"

namespace idealoom {

struct NodeStore::ReadyPost {
    std::mutex mutex;
    QObject* context = nullptr;
    NodeStore* store = nullptr;
};

struct NodeStore::AsideCommit {
    std::mutex mutex;
    std::condition_variable ended;
    bool finished = false;
    std::exception_ptr failure;

    void wait() {
        std::unique_lock lock(mutex);
        ended.wait(lock, [this] { return finished; });
    }
};

namespace {

// The queue's commits, one at a time.
QThreadPool& queueCommitThread() {
    static QThreadPool* const pool = platform::newSerialPool();
    return *pool;
}

}  // namespace

NodeStore::NodeStore(StoreConnection& database)
    : database_(database),
      sliceTimerContext_(std::make_unique<QObject>()),
      readyPost_(std::make_shared<ReadyPost>()) {
    readyPost_->context = sliceTimerContext_.get();
    readyPost_->store = this;
}

NodeStore::~NodeStore() {
    // The commit still uses the connection; its owner closes that after this store's queue.
    if (asideCommit_)
        asideCommit_->wait();
    {
        const std::lock_guard lock(readyPost_->mutex);
        readyPost_->context = nullptr;
    }
    for (const auto& positions : toCome_) positions->cancel();
}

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
    queuePositionsToComeNow();
    SqlConnection& c = database_.connection();
    const bool backwards = std::exchange(scanBackwards_, !scanBackwards_);
    const QString sql =
        columns + QStringLiteral(" WHERE ") + condition +
        (backwards ? QStringLiteral(" ORDER BY rowid DESC") : QStringLiteral(" ORDER BY rowid"));
    if (queuedById_.isEmpty()) {
        database_.nodesTable().selectEach(c, sql, parameters, take);
        return backwards;
    }
    database_.nodesTable().selectEach(c, sql, parameters, [&](DbNode&& row) {
        applyQueued(row);
        take(std::move(row));
    });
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
    queuePositionsToComeNow();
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
    queuePositionsToComeNow();
    std::vector<SqlValue> parameters{SqlValue(mapId), SqlValue(afterRowId)};
    QString condition = QStringLiteral(" INDEXED BY \"idx_nodes_map\" WHERE \"map_id\" = ? AND rowid > ?");
    if (upToRowId) {
        condition += QStringLiteral(" AND rowid <= ?");
        parameters.emplace_back(*upToRowId);
    }
    const QString sql =
        selectNodesWithoutEmbedding(database_.nodesTable()) + condition + QStringLiteral(" ORDER BY rowid");
    if (queuedById_.isEmpty()) {
        database_.nodesTable().selectEach(database_.connection(), sql, parameters, take);
        return;
    }
    database_.nodesTable().selectEach(database_.connection(), sql, parameters, [&](DbNode&& row) {
        applyQueued(row);
        take(std::move(row));
    });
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
    queuePositionsToComeNow();
    const NodesCompanion written = withoutRepeatedPosition(record);
    database_.insertOrUpdate(database_.connection(), database_.nodesTable(), written);
    supersedeQueued(written);
    co_return;
}

QCoro::Task<void> NodeStore::upsertAll(const std::vector<NodesCompanion>& records) {
    queuePositionsToComeNow();
    database_.upsertAll(database_.nodesTable(), records);
    for (const NodesCompanion& record : records) supersedeQueued(record);
    co_return;
}

QCoro::Task<void> NodeStore::remove(const QString& nodeId) {
    queuePositionsToComeNow();
    deleteWhere(database_.connection(), database_.nodesTable(), QStringLiteral("\"id\" = ?"), {nodeId});
    // A row put back later must not get what was queued for the one removed.
    queuedById_.remove(nodeId);
    co_return;
}

namespace {

// The rowid of a subtree's row, read along with its columns under a name no table uses.
const QString subtreeRowidColumn = QStringLiteral("editor_rowid");

// UNION, not UNION ALL: a damaged cycle of parent links ends the walk instead of looping.
const QString subtreeIdsSql = QStringLiteral(
    "WITH RECURSIVE subtree(id) AS (SELECT \"id\" FROM \"nodes\" WHERE \"id\" = ? "
    "UNION SELECT n.\"id\" FROM \"nodes\" n JOIN subtree s ON n.\"parent_id\" = s.id) ");

// The rows of a subtree are read, removed and put back as they are in the file: before each
// statement what is queued goes there (inside a transaction of someone else's, again each time).
class SubtreeStatements {
public:
    SubtreeStatements(NodeStore& store, SqlConnection& connection) : store_(store), connection_(connection) {}

    std::vector<SqlRow> select(const QString& sql, const std::vector<SqlValue>& parameters) {
        store_.writeQueuedPositions();
        return connection_.select(sql, parameters);
    }
    void execute(const QString& sql, const std::vector<SqlValue>& parameters = {}) {
        store_.writeQueuedPositions();
        connection_.execute(sql, parameters);
    }

    // Runs the body inside a savepoint of its own; rolled back when the body throws.
    void inSavepoint(const std::function<void()>& body) {
        execute(QStringLiteral("SAVEPOINT editor_subtree"));
        try {
            body();
        } catch (...) {
            try {
                execute(QStringLiteral("ROLLBACK TO editor_subtree"));
                execute(QStringLiteral("RELEASE editor_subtree"));
            } catch (...) {
                // The first failure is the one the caller needs to see.
            }
            throw;
        }
        execute(QStringLiteral("RELEASE editor_subtree"));
    }

    // At its old rowid while that is free.
    void insert(const QString& table, const SqlRow& row) {
        const qint64 rowid = row.value(subtreeRowidColumn).toInteger();
        const bool rowidFree = select(QStringLiteral("SELECT 1 FROM ") + quoteIdentifier(table) +
                                          QStringLiteral(" WHERE rowid = ?"),
                                      {rowid})
                                   .empty();
        QStringList columns;
        std::vector<SqlValue> values;
        const QStringList& names = row.layout().names();
        for (int i = 0; i < names.size(); ++i) {
            if (names[i] == subtreeRowidColumn) {
                if (!rowidFree)
                    continue;
                columns.append(QStringLiteral("rowid"));
            } else {
                columns.append(quoteIdentifier(names[i]));
            }
            values.push_back(row.at(i));
        }
        const QStringList marks(columns.size(), QStringLiteral("?"));
        execute(QStringLiteral("INSERT INTO ") + quoteIdentifier(table) + QStringLiteral(" (") +
                    columns.join(QStringLiteral(", ")) + QStringLiteral(") VALUES (") +
                    marks.join(QStringLiteral(", ")) + u')',
                values);
    }

private:
    NodeStore& store_;
    SqlConnection& connection_;
};

}  // namespace

std::vector<NodeStore::SubtreeTableRows> NodeStore::subtreeRows(const QString& nodeId) {
    SubtreeStatements statements(*this, database_.connection());
    const auto read = [&](const QString& table, const QString& idColumn) {
        const QString sql = subtreeIdsSql + QStringLiteral("SELECT rowid AS ") + subtreeRowidColumn +
                            QStringLiteral(", * FROM ") + quoteIdentifier(table) + QStringLiteral(" WHERE ") +
                            quoteIdentifier(idColumn) +
                            QStringLiteral(" IN (SELECT id FROM subtree) ORDER BY rowid");
        return SubtreeTableRows{table, statements.select(sql, {nodeId})};
    };
    std::vector<SubtreeTableRows> tables;
    tables.push_back(read(database_.nodesTable().actualTableName(), QStringLiteral("id")));
    if (tables.front().rows.empty())
        return tables;
    for (const QString& table : {database_.nodeChatMessagesTable().actualTableName(),
                                 database_.aiContributionsTable().actualTableName()})
        tables.push_back(read(table, QStringLiteral("node_id")));
    return tables;
}

void NodeStore::removeSubtreeRows(const std::vector<SubtreeTableRows>& tables) {
    SubtreeStatements statements(*this, database_.connection());
    statements.inSavepoint([&] {
        // Rows that point at nodes go before the nodes they point at.
        for (auto table = tables.rbegin(); table != tables.rend(); ++table) {
            for (const SqlRow& row : table->rows)
                statements.execute(QStringLiteral("DELETE FROM ") + quoteIdentifier(table->table) +
                                       QStringLiteral(" WHERE rowid = ?"),
                                   {row.value(subtreeRowidColumn)});
        }
    });
}

void NodeStore::restoreSubtreeRows(const std::vector<SubtreeTableRows>& tables) {
    SubtreeStatements statements(*this, database_.connection());
    statements.inSavepoint([&] {
        for (const SubtreeTableRows& table : tables) {
            for (const SqlRow& row : table.rows) statements.insert(table.table, row);
        }
    });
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
    writeQueuedPositions();
    writePositions(database_.connection(), positions);
}

QCoro::Task<void> NodeStore::storeComputedPositions(const NodePositions& positions) {
    if (positions.empty())
        co_return;
    writeQueuedPositions();
    SqlConnection& c = database_.connection();
    c.transaction([&] { writePositions(c, positions); });
}

QCoro::Task<int> NodeStore::storeMissingPositions(const NodePositions& positions) {
    if (positions.empty())
        co_return 0;
    writeQueuedPositions();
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
    queuePositionsToComeNow();
    SqlConnection& c = database_.connection();
    const NodesTable& nodes = database_.nodesTable();
    std::vector<DbNode> rows = nodes.select(
        c,
        selectNodesWithoutEmbedding(nodes) + QStringLiteral(" WHERE rowid > ? AND rowid <= ? ORDER BY rowid"),
        {SqlValue(afterRowId), SqlValue(upToRowId)});
    for (DbNode& row : rows) applyQueued(row);
    co_return rows;
}

std::vector<NodeStore::UnpositionedNodes> NodeStore::unpositionedOn(SqlConnection& c,
                                                                    const std::optional<QString>& mapId) {
    // The condition is the index's own, word for word, so that SQLite reads through the index. Only
    // what decides whether a node can be placed enters the text: a sheet's root (and any other
    // node without a parent that is not floating) is never placed, and the text of a node or of a
    // folded parent places nothing. Edits of a shown parent count, since it may have moved.
    QString sql = QStringLiteral(
        "SELECT u.\"map_id\", count(*), total(length(coalesce(u.\"parent_id\", ''))), "
        "total(CASE WHEN u.\"node_type\" = 'floating' THEN 1 ELSE 0 END), "
        "total(CASE WHEN p.\"id\" IS NULL THEN 1 ELSE 0 END), total(coalesce(p.\"collapsed\", 0)), "
        "total(CASE WHEN p.\"node_type\" = 'floating' THEN 1 ELSE 0 END), "
        "total(CASE WHEN p.\"collapsed\" = 0 THEN p.\"modified_at\" ELSE 0 END) "
        "FROM \"nodes\" AS u LEFT JOIN \"nodes\" AS p ON p.\"id\" = u.\"parent_id\" "
        "WHERE (u.\"position_x\" IS NULL OR u.\"position_y\" IS NULL) "
        "AND (u.\"parent_id\" IS NOT NULL OR u.\"node_type\" = 'floating')");
    std::vector<SqlValue> parameters;
    if (mapId) {
        // The "+" keeps SQLite from reading every node of the map through idx_nodes_map: the
        // partial index holds only the unpositioned nodes.
        sql += QStringLiteral(" AND +u.\"map_id\" = ?");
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
    writeQueuedPositions();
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
// Queued positions the log keeps for readers; past this the oldest changes are forgotten, so that
// a whole sheet placed again and again is not kept once per placement.
constexpr std::size_t loggedPositionsLimit = 150000;
// A slice of the queue: this long, then the event loop runs. While an import saves, the queue
// waits this long before it looks again.
constexpr qint64 queueSliceMs = 8;
constexpr int importWaitMs = 50;
// The first slice waits this long, so that the frame that shows the edit is painted first.
constexpr int firstSliceDelayMs = 10;

}  // namespace

void NodeStore::restartRowLog() {
    rowLogStart_ = rowMark() + 1;
    rowLog_.clear();
    loggedPositions_ = 0;
}

void NodeStore::noteRowChange(RowChange change) {
    // Writing the queue changes no row that its change in the log does not already stand for.
    if (writingQueue_)
        return;
    appendToLog({change, nullptr});
}

void NodeStore::appendToLog(Change change) {
    if (change.positions)
        loggedPositions_ += change.positions->size();
    rowLog_.push_back(std::move(change));
    std::size_t dropped = 0;
    if (rowLog_.size() > nodeRowLogLimit)
        dropped = rowLog_.size() / 2;
    std::size_t left = loggedPositions_;
    for (std::size_t i = 0; i < dropped; ++i) {
        if (rowLog_[i].positions)
            left -= rowLog_[i].positions->size();
    }
    // The newest batch stays whatever its size: its reader is about to read it.
    while (left > loggedPositionsLimit && dropped + 1 < rowLog_.size()) {
        if (rowLog_[dropped].positions)
            left -= rowLog_[dropped].positions->size();
        ++dropped;
    }
    if (dropped == 0)
        return;
    rowLog_.erase(rowLog_.begin(), rowLog_.begin() + static_cast<std::ptrdiff_t>(dropped));
    rowLogStart_ += dropped;
    loggedPositions_ = left;
}

std::optional<std::vector<NodeStore::Change>> NodeStore::changesSince(quint64 mark) const {
    if (mark < rowLogStart_ || mark > rowMark())
        return std::nullopt;
    return std::vector<Change>(rowLog_.begin() + static_cast<std::ptrdiff_t>(mark - rowLogStart_),
                               rowLog_.end());
}

void NodeStore::applyQueued(DbNode& row) const {
    if (queuedById_.isEmpty())
        return;
    const auto queued = queuedById_.constFind(row.id);
    if (queued == queuedById_.cend())
        return;
    row.positionX = queued->position.x;
    row.positionY = queued->position.y;
}

void NodeStore::supersedeQueued(const NodesCompanion& record) {
    if (queuedById_.isEmpty() || !record.id.present())
        return;
    const bool x = record.positionX.present();
    const bool y = record.positionY.present();
    if (x && y) {
        queuedById_.remove(record.id.value());
        return;
    }
    // One coordinate written over a queued pair: in order, the pair came first.
    if ((x || y) && queuedById_.contains(record.id.value())) {
        const NodesCompanion again = record;
        writeQueuedPositions();
        database_.insertOrUpdate(database_.connection(), database_.nodesTable(), again);
    }
}

void NodeStore::queuePositions(NodePositions positions) {
    // After what was to come before them.
    queuePositionsToComeNow();
    enqueue(std::move(positions));
}

void NodeStore::enqueue(NodePositions positions, QueuedPlaces index) {
    if (positions.empty())
        return;
    // As a write would: a closed or broken database fails here.
    database_.connection();
    auto batch = std::make_shared<const NodePositions>(std::move(positions));
    const quint64 first = queuedEntries_;
    if (queuedById_.isEmpty() && !index.isEmpty()) {
        // Hashed where the positions were computed: only numbered on from the queue's count here.
        queuedById_ = std::move(index);
        if (first != 0) {
            for (auto it = queuedById_.begin(); it != queuedById_.end(); ++it) it->entry += first;
        }
    } else {
        queuedById_.reserve(queuedById_.size() + static_cast<qsizetype>(batch->size()));
        for (std::size_t i = 0; i < batch->size(); ++i) {
            const auto& [id, position] = (*batch)[i];
            queuedById_.insert(id, {position, first + i});
        }
    }
    queuedEntries_ += batch->size();
    queued_.push_back({batch, first, 0});
    appendToLog({RowChange{}, std::move(batch)});
    scheduleQueueSlice(firstSliceDelayMs);
}

void NodeStore::scheduleQueueSlice(int delayMs) {
    if (sliceScheduled_)
        return;
    sliceScheduled_ = true;
    QTimer::singleShot(std::chrono::milliseconds(delayMs), sliceTimerContext_.get(), [this] {
        sliceScheduled_ = false;
        // The commit's end schedules what follows it.
        if (asideCommit_)
            return;
        // Positions still to come schedule their own slices when they are queued.
        const auto queuedOnes = [this] { return !queued_.empty() || queueTransactionOpen_; };
        if (!queuedOnes())
            return;
        // The import's connection holds the file while it saves: starting now would hold the
        // window until its commit. A transaction already open goes on; the import waits for it.
        if (!queueTransactionOpen_ && importActivity().value().stage == ImportActivity::Stage::saving) {
            scheduleQueueSlice(importWaitMs);
            return;
        }
        try {
            writeQueueSlice(queueSliceMs);
        } catch (...) {
            dropQueue(std::current_exception());
            return;
        }
        if (!asideCommit_ && queuedOnes())
            scheduleQueueSlice(0);
    });
}

void NodeStore::writeQueueSlice(std::optional<qint64> budgetMs) {
    SqlConnection& c = database_.connection();
    c.beforeNextWrite(nullptr);
    // A statement that failed in between (a full disk) can have rolled the whole transaction back,
    // and with it what the queue wrote so far.
    if (queueTransactionOpen_ && !c.inTransaction())
        throw DatabaseError(QStringLiteral("The transaction of the queued node positions was rolled back"));
    const QString sql =
        updateOneRow +
        QStringLiteral("\"nodes\" SET \"position_x\" = ?, \"position_y\" = ? WHERE \"id\" = ?");
    const auto write = [&](const QString& id, const NodePosition& position) {
        std::vector<SqlValue> parameters(3);
        if (position.x)
            parameters[0] = SqlValue(*position.x);
        if (position.y)
            parameters[1] = SqlValue(*position.y);
        parameters[2] = SqlValue(id);
        c.execute(sql, parameters);
    };
    struct Writing {
        bool& flag;
        explicit Writing(bool& f) : flag(f) { flag = true; }
        ~Writing() { flag = false; }
    };
    // Inside a transaction of someone else's (a savepoint of this connection's own, or one begun
    // in plain SQL) the positions are written for its statements to see, and stay queued: should
    // it roll back, the queue writes them again.
    if (runningWrites_ || c.transactionDepth() > 0 || (!queueTransactionOpen_ && c.inTransaction())) {
        const Writing writing(writingQueue_);
        for (auto it = queuedById_.cbegin(); it != queuedById_.cend(); ++it) write(it.key(), it->position);
        c.noteWrite(database_.nodesTable().actualTableName(), UpdateKind::update);
        return;
    }
    if (!queueTransactionOpen_) {
        c.executeScript(QStringLiteral("BEGIN"));
        queueTransactionOpen_ = true;
        // Room for every page the slices change: a page written out of a full cache has the
        // journal synced first, on this thread. The commit, aside, writes them all instead.
        queueUsualCache_ = c.select(QStringLiteral("PRAGMA cache_size")).front().at(0).toInteger();
        c.executeScript(QStringLiteral("PRAGMA cache_size = -65536"));
    }
    QElapsedTimer clock;
    clock.start();
    bool wrote = false;
    {
        const Writing writing(writingQueue_);
        int sinceLook = 0;
        while (!queued_.empty()) {
            QueuedBatch& batch = queued_.front();
            if (batch.writes) {
                if (!runQueuedWrites(batch, budgetMs, clock.elapsed())) {
                    if (wrote)
                        c.noteWrite(database_.nodesTable().actualTableName(), UpdateKind::update);
                    guardOpenQueue(c);
                    return;
                }
                queued_.pop_front();
                continue;
            }
            while (batch.next < batch.positions->size()) {
                const auto& [id, position] = (*batch.positions)[batch.next];
                const quint64 entry = batch.firstEntry + batch.next;
                ++batch.next;
                const auto latest = queuedById_.find(id);
                if (latest == queuedById_.end() || latest->entry != entry)
                    continue;
                write(id, position);
                queuedById_.erase(latest);
                wrote = true;
                if (budgetMs && ++sinceLook >= 32) {
                    sinceLook = 0;
                    if (clock.elapsed() >= *budgetMs) {
                        c.noteWrite(database_.nodesTable().actualTableName(), UpdateKind::update);
                        // Another write must not join the open transaction, where a kill would
                        // take it along: it waits until the rest is written and committed.
                        guardOpenQueue(c);
                        return;
                    }
                }
            }
            queued_.pop_front();
        }
    }
    if (wrote)
        c.noteWrite(database_.nodesTable().actualTableName(), UpdateKind::update);
    queuedById_.clear();
    // A slice between turns: the commit writes every page the slices changed and syncs the file
    // twice, long enough to stall the window, so it runs aside. Whoever asks for the connection
    // meanwhile waits for it (AppDatabase::connection), so nothing joins or passes the commit.
    if (budgetMs) {
        commitQueueAside(c);
        return;
    }
    c.executeScript(QStringLiteral("COMMIT"));
    queueTransactionOpen_ = false;
    restoreQueueCache(c);
    afterQueueCommitted();
}

void NodeStore::restoreQueueCache(SqlConnection& connection) noexcept {
    if (!queueUsualCache_)
        return;
    try {
        connection.executeScript(QStringLiteral("PRAGMA cache_size = %1").arg(*queueUsualCache_));
    } catch (...) {
    }
    queueUsualCache_.reset();
}

void NodeStore::commitQueueAside(SqlConnection& connection) {
    auto commit = std::make_shared<AsideCommit>();
    asideCommit_ = commit;
    // The cache goes back to its size there too: letting its pages go takes a while as well.
    const std::optional<qint64> usualCache = std::exchange(queueUsualCache_, std::nullopt);
    queueCommitThread().start([commit, &connection, usualCache, post = readyPost_] {
        try {
            connection.executeScript(QStringLiteral("COMMIT"));
        } catch (...) {
            commit->failure = std::current_exception();
        }
        if (usualCache) {
            try {
                connection.executeScript(QStringLiteral("PRAGMA cache_size = %1").arg(*usualCache));
            } catch (...) {
            }
        }
        {
            const std::lock_guard lock(commit->mutex);
            commit->finished = true;
        }
        commit->ended.notify_all();
        const std::lock_guard lock(post->mutex);
        if (post->context)
            QMetaObject::invokeMethod(
                post->context, [store = post->store] { store->awaitQueueCommit(); }, Qt::QueuedConnection);
    });
}

void NodeStore::awaitQueueCommit() noexcept {
    if (!asideCommit_)
        return;
    const std::shared_ptr<AsideCommit> commit = std::exchange(asideCommit_, nullptr);
    commit->wait();
    if (commit->failure) {
        // Still marked open: the rollback ends what the failed commit left.
        dropQueue(commit->failure);
        return;
    }
    queueTransactionOpen_ = false;
    afterQueueCommitted();
    if (!queued_.empty())
        scheduleQueueSlice(0);
}

void NodeStore::writeQueuedPositions(bool withThoseToCome) noexcept {
    awaitQueueCommit();
    if (!hasQueuedPositions() || !database_.isOpen())
        return;
    if (withThoseToCome)
        queuePositionsToComeNow();
    if (queued_.empty() && !queueTransactionOpen_)
        return;
    try {
        writeQueueSlice(std::nullopt);
    } catch (...) {
        dropQueue(std::current_exception());
    }
}

void NodeStore::dropQueue(std::exception_ptr failure) noexcept {
    awaitQueueCommit();
    const bool hadWrites = hasQueuedWrites();
    if (failure) {
        ++queueFailures_;
        lastQueueFailure_ = failure;
    }
    queued_.clear();
    queuedById_.clear();
    writingQueue_ = false;
    if (queueTransactionOpen_) {
        queueTransactionOpen_ = false;
        try {
            SqlConnection& c = database_.connection();
            c.beforeNextWrite(nullptr);
            if (c.inTransaction())
                c.executeScript(QStringLiteral("ROLLBACK"));
            restoreQueueCache(c);
        } catch (...) {
        }
    }
    afterQueueCommitted();
    // What readers were told of the queue did not reach the file: they read everything again.
    restartRowLog();
    if (!failure)
        return;
    try {
        if (hadWrites)
            reportWriteFailure(QStringLiteral("[edits] queued writes failed and were rolled back"),
                               QStringLiteral("Could not save the changes"), failure);
        else
            reportWriteFailure(QStringLiteral("[positions] storing the new places of nodes failed"),
                               QStringLiteral("Could not save the new places of the nodes"), failure);
    } catch (...) {
    }
}

void NodeStore::queueWrites(QueuedWrites slice) {
    SqlConnection& c = database_.connection();
    // Inside other queued writes, or a transaction of someone else's, they belong where they are.
    if (runningWrites_ || c.transactionDepth() > 0 || (c.inTransaction() && !queueTransactionOpen_)) {
        slice(std::nullopt);
        return;
    }
    queued_.push_back({nullptr, queuedEntries_, 0, std::move(slice)});
    ++queuedWrites_;
    guardOpenQueue(c);
    scheduleQueueSlice(0);
}

void NodeStore::afterQueueCommitted() noexcept {
    queuedWrites_ = 0;
    writesToCommit_ = false;
    // Posted: the commit may run inside another statement that asked for the queue first.
    for (auto& callback : std::exchange(afterQueuedWrites_, {}))
        QTimer::singleShot(0, sliceTimerContext_.get(),
                           [this, callback = std::move(callback)] { whenPositionsToComeQueued(callback); });
    for (auto& callback : std::exchange(queuedWritesEnded_, {}))
        QTimer::singleShot(0, sliceTimerContext_.get(), std::move(callback));
}

void NodeStore::whenQueuedWritesEnd(std::function<void()> callback) {
    if (hasQueuedWrites())
        queuedWritesEnded_.push_back(std::move(callback));
    else
        callback();
}

void NodeStore::whenWrittenAndPositionsQueued(std::function<void()> callback) {
    if (hasQueuedWrites())
        afterQueuedWrites_.push_back(std::move(callback));
    else
        whenPositionsToComeQueued(std::move(callback));
}

bool NodeStore::runQueuedWrites(QueuedBatch& batch, std::optional<qint64> budgetMs, qint64 elapsedMs) {
    // Their rows go to the log as any write's do; their own position writes join the queue.
    struct Running {
        NodeStore& store;
        bool writingQueue;
        explicit Running(NodeStore& s) : store(s), writingQueue(std::exchange(s.writingQueue_, false)) {
            store.runningWrites_ = true;
        }
        ~Running() {
            store.runningWrites_ = false;
            store.writingQueue_ = writingQueue;
        }
    } running(*this);
    const std::optional<qint64> left =
        budgetMs ? std::optional<qint64>(std::max<qint64>(1, *budgetMs - elapsedMs)) : std::nullopt;
    if (!batch.writes(left))
        return false;
    batch.writes = nullptr;
    --queuedWrites_;
    writesToCommit_ = true;
    return true;
}

void NodeStore::guardOpenQueue(SqlConnection& connection) {
    // Another write must not join the open transaction, where a kill would take it along: it waits
    // until the rest is written and committed. Half-done writes of any kind hide from reads too.
    if (queuedWrites_ > 0)
        connection.beforeNextStatement([this] { writeQueuedPositions(); });
    else
        connection.beforeNextWrite([this] { writeQueuedPositions(); });
}

std::optional<NodePosition> NodeStore::queuedPositionOf(const QString& nodeId) const {
    const auto queued = queuedById_.constFind(nodeId);
    if (queued == queuedById_.cend())
        return std::nullopt;
    return queued->position;
}

namespace {

std::optional<double> storedCoordinate(const SqlValue& value) {
    return value.isNull() ? std::optional<double>() : std::optional<double>(value.toReal());
}

}  // namespace

std::optional<NodePosition> NodeStore::positionOf(const QString& nodeId) {
    queuePositionsToComeNow();
    if (const auto queued = queuedPositionOf(nodeId))
        return queued;
    const std::vector<SqlRow> rows = database_.connection().select(
        QStringLiteral("SELECT \"position_x\", \"position_y\" FROM ") +
            quoteIdentifier(database_.nodesTable().actualTableName()) + QStringLiteral(" WHERE \"id\" = ?"),
        {SqlValue(nodeId)});
    if (rows.empty())
        return std::nullopt;
    return NodePosition{storedCoordinate(rows.front().at(0)), storedCoordinate(rows.front().at(1))};
}

NodesCompanion NodeStore::withoutRepeatedPosition(const NodesCompanion& record) {
    if (queuedById_.isEmpty() || !record.id.present() || !record.positionX.present() ||
        !record.positionY.present())
        return record;
    const auto queued = queuedById_.constFind(record.id.value());
    if (queued == queuedById_.cend())
        return record;
    const NodePosition given{record.positionX.value(), record.positionY.value()};
    if (given != queued->position) {
        const std::vector<SqlRow> rows =
            database_.connection().select(QStringLiteral("SELECT \"position_x\", \"position_y\" FROM ") +
                                              quoteIdentifier(database_.nodesTable().actualTableName()) +
                                              QStringLiteral(" WHERE \"id\" = ?"),
                                          {SqlValue(record.id.value())});
        if (rows.empty())
            return record;
        // A row made before the queue (from the map as it was) carries the stored place; the queue
        // that came before it in order still moves the node.
        if (given != NodePosition{storedCoordinate(rows.front().at(0)), storedCoordinate(rows.front().at(1))})
            return record;
    }
    NodesCompanion trimmed = record;
    trimmed.positionX = {};
    trimmed.positionY = {};
    return trimmed;
}

std::function<void()> NodeStore::queuePositionsToCome(std::shared_ptr<PositionsToCome> positions) {
    // As a write would: a closed or broken database fails here.
    database_.connection();
    toCome_.push_back(std::move(positions));
    return [post = readyPost_] {
        const std::lock_guard lock(post->mutex);
        if (!post->context)
            return;
        QMetaObject::invokeMethod(
            post->context, [store = post->store] { store->queueReadyPositions(); }, Qt::QueuedConnection);
    };
}

bool NodeStore::cancelPositionsToCome(const PositionsToCome& positions) {
    const auto found = std::find_if(toCome_.begin(), toCome_.end(),
                                    [&](const auto& waiting) { return waiting.get() == &positions; });
    if (found == toCome_.end())
        return false;
    const std::shared_ptr<PositionsToCome> dropped = *found;
    toCome_.erase(found);
    dropped->cancel();
    // Those behind it may be ready already.
    queueReadyPositions();
    if (toCome_.empty())
        afterPositionsToCome();
    return true;
}

void NodeStore::queueReadyPositions() { queuePositionsInOrder(PositionsToTake::ready); }

void NodeStore::queuePositionsToComeNow() { queuePositionsInOrder(PositionsToTake::all); }

void NodeStore::queuePositionsInOrder(PositionsToTake which) {
    if (toCome_.empty())
        return;
    try {
        while (!toCome_.empty() && (which == PositionsToTake::all || toCome_.front()->ready())) {
            const std::shared_ptr<PositionsToCome> next = std::move(toCome_.front());
            toCome_.pop_front();
            NodePositions positions = next->take();
            enqueue(std::move(positions), next->takeIndex());
        }
    } catch (...) {
        for (const auto& positions : toCome_) positions->cancel();
        toCome_.clear();
        dropQueue(std::current_exception());
    }
    if (toCome_.empty())
        afterPositionsToCome();
}

void NodeStore::whenPositionsToComeQueued(std::function<void()> callback) {
    afterToCome_.push_back(std::move(callback));
    if (toCome_.empty())
        afterPositionsToCome();
}

void NodeStore::afterPositionsToCome() {
    // Later, not inside the read or write that queued them.
    for (std::function<void()>& callback : std::exchange(afterToCome_, {}))
        QTimer::singleShot(0, sliceTimerContext_.get(), std::move(callback));
}

qint64 NodeStore::maxRowid() {
    const SqlValue largest = database_.connection()
                                 .select(QStringLiteral("SELECT max(rowid) FROM ") +
                                         quoteIdentifier(database_.nodesTable().actualTableName()))
                                 .front()
                                 .at(0);
    return largest.isNull() ? 0 : largest.toInteger();
}

std::vector<std::pair<qint64, DbNode>> NodeStore::byRowidsWithoutEmbedding(std::vector<qint64> rowids) {
    std::sort(rowids.begin(), rowids.end());
    rowids.erase(std::unique(rowids.begin(), rowids.end()), rowids.end());
    // Each point read on its own cost 0.1 ms on the encrypted file: 200 of them held a turn 28 ms.
    // A fixed count per statement keeps the cached statements few; the last one repeats a rowid.
    constexpr std::size_t perStatement = 128;
    const NodesTable& nodes = database_.nodesTable();
    SqlConnection& c = database_.connection();
    std::vector<std::pair<qint64, DbNode>> found;
    found.reserve(rowids.size());
    for (std::size_t at = 0; at < rowids.size(); at += perStatement) {
        const std::size_t count = std::min(perStatement, rowids.size() - at);
        const std::size_t bound = count == perStatement ? perStatement : std::bit_ceil(count);
        std::vector<SqlValue> parameters;
        parameters.reserve(bound);
        for (std::size_t i = 0; i < bound; ++i) parameters.emplace_back(rowids[at + std::min(i, count - 1)]);
        QString marks = QStringLiteral("?");
        for (std::size_t i = 1; i < bound; ++i) marks += QStringLiteral(", ?");
        nodes.selectEach(c,
                         selectNodesWithoutEmbedding(nodes, QStringLiteral("rowid")) +
                             QStringLiteral(" WHERE rowid IN (") + marks + QStringLiteral(") ORDER BY rowid"),
                         parameters, [&found](DbNode&& row, const SqlStatement& statement) {
                             found.emplace_back(statement.integer(0), std::move(row));
                         });
    }
    for (auto& [rowid, row] : found) applyQueued(row);
    return found;
}

}  // namespace idealoom
