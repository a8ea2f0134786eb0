#pragma once

#include <qcoro/qcorotask.h>
#include <QHash>
#include <QString>
#include <algorithm>
#include <deque>
#include <functional>
#include <memory>
#include <optional>
#include <type_traits>
#include <utility>
#include <vector>

#include "core/storage/node_records.h"
#include "core/storage/sql_connection.h"
#include "core/storage/sql_row.h"

class QObject;

namespace idealoom {

class StoreConnection;

// A stored node position; either coordinate may be absent, which stores NULL.
struct NodePosition {
    std::optional<double> x;
    std::optional<double> y;

    bool operator==(const NodePosition&) const = default;
};
// Node id -> position, in the order the updates run.
using NodePositions = std::vector<std::pair<QString, NodePosition>>;

// A queued position with the number of the queue entry that sets it.
struct QueuedPlace {
    NodePosition position;
    quint64 entry = 0;
};
// Node id -> queued place.
using QueuedPlaces = QHash<QString, QueuedPlace>;

// Positions that another thread is still computing (a re-placement of a large group), handed to
// NodeStore::queuePositionsToCome.
class PositionsToCome {
public:
    virtual ~PositionsToCome() = default;
    // Whether take() would return at once. Any thread.
    virtual bool ready() const = 0;
    // The positions, once computed: blocks until then. Called once, on the store's thread.
    virtual NodePositions take() = 0;
    // After take(): the positions by id, each with its index in the list (the last one of an id
    // that comes twice), made on the computing thread so the store need not hash them all at
    // once; empty when not made.
    virtual QueuedPlaces takeIndex() { return {}; }
    // No longer wanted: the work may stop early, and nothing of it is stored.
    virtual void cancel() = 0;
};

// The nodes table and its positions, over the database's one connection; statements run as
// AppDatabase's do.
class NodeStore {
public:
    explicit NodeStore(StoreConnection& database);
    ~NodeStore();
    NodeStore(const NodeStore&) = delete;
    NodeStore& operator=(const NodeStore&) = delete;

    // In stored order (the order the rows were written in, which is the order of siblings).
    QCoro::Task<std::vector<DbNode>> ofMap(const QString& mapId);
    // The same rows without their embedding (left absent): a stored vector spills the row onto an
    // overflow page, which then is neither read nor decrypted.
    QCoro::Task<std::vector<DbNode>> ofMapWithoutEmbeddings(const QString& mapId);
    // The same rows, each turned into a value by convert as it is stepped, the values in the same
    // order: the rows themselves are never all held at once. What convert throws fails the read.
    template <typename Convert>
    QCoro::Task<std::vector<std::invoke_result_t<Convert&, DbNode&&>>> convertedOfMapWithoutEmbeddings(
        QString mapId, Convert convert) {
        std::vector<std::invoke_result_t<Convert&, DbNode&&>> values;
        if (scanOfMapWithoutEmbeddings(mapId,
                                       [&](DbNode&& row) { values.push_back(convert(std::move(row))); }))
            std::reverse(values.begin(), values.end());
        co_return values;
    }

    // One map's rows in slices, for a reader that lets the interface run between them: the rowid
    // that ends the slice of `count` of the map's rows after `afterRowId` (none when fewer follow:
    // the rest is the last slice), found in the map's index without reading a row; and the map's
    // rows after `afterRowId` up to `upToRowId` (to the last when none) in rowid order, without
    // their embedding, each turned into a value by convert as it is stepped and added to `into`.
    QCoro::Task<std::optional<qint64>> mapSliceEnd(QString mapId, qint64 afterRowId, int count);
    template <typename Convert, typename Value>
    QCoro::Task<void> convertMapSlice(QString mapId, qint64 afterRowId, std::optional<qint64> upToRowId,
                                      Convert convert, std::vector<Value>& into) {
        scanMapSlice(mapId, afterRowId, upToRowId,
                     [&](DbNode&& row) { into.push_back(convert(std::move(row))); });
        co_return;
    }

    // Insert-or-update by id: a stored row keeps every column the record does not give.
    QCoro::Task<void> upsert(const NodesCompanion& record);
    // One transaction; an empty list writes nothing.
    QCoro::Task<void> upsertAll(const std::vector<NodesCompanion>& records);
    // That one row only: children, chats and contributions stay for an undo to find.
    QCoro::Task<void> remove(const QString& nodeId);

    // Every stored row of a node's subtree, for taking it out and putting it back: the node rows
    // of the node and all its descendants, then their node chat and AI contribution rows, each
    // table's rows in rowid order and each row with its rowid. A node that is not stored gives the
    // nodes table alone, with no rows. Like the two below, it writes queued positions first.
    struct SubtreeTableRows {
        QString table;
        std::vector<SqlRow> rows;
    };
    std::vector<SubtreeTableRows> subtreeRows(const QString& nodeId);
    // Each in a savepoint of its own: every row goes, or comes back (at its old rowid while that is
    // free), or nothing changes and the failure is thrown. Rows that point at nodes go first and
    // come back last.
    void removeSubtreeRows(const std::vector<SubtreeTableRows>& tables);
    void restoreSubtreeRows(const std::vector<SubtreeTableRows>& tables);

    // position_x and position_y only, one update each, not in a transaction.
    QCoro::Task<void> storePositions(const NodePositions& positions);
    // The same updates in one transaction.
    QCoro::Task<void> storeComputedPositions(const NodePositions& positions);
    // The same in one transaction, but only for rows that still lack position_x or position_y, so
    // a position the user set meanwhile stays. The number of rows that received a position.
    QCoro::Task<int> storeMissingPositions(const NodePositions& positions);

    // Positions stored without the caller waiting, for re-placements too large to write while the
    // user waits for the next frame. From the moment they are queued they are what every read
    // through this store gives, and whatever could see past the queue (custom statements, whole
    // maps written or removed, the other position writes, an import's connection, closing)
    // writes it first. They are written in slices of a few milliseconds with the event loop
    // running in between, all in one transaction that commits after the last slice: a killed
    // program keeps all of them or none, and never ahead of the row written before them.
    // Reads run meanwhile on this connection join that transaction; a write first has the rest
    // of the queue written and committed, then runs on its own, so an edit made meanwhile is
    // stored at once, after the positions. A row written whole later replaces the queued position
    // of its node, as it would once the queue was written; but a row that only repeats the node's
    // queued or stored place is written without it, and the queue still writes the place after
    // the row: made before the queue, from the map as it was then, the row keeps the order of
    // the commands, and a kill before the queue commits leaves no mix of places.
    void queuePositions(NodePositions positions);
    // Positions, not stored yet, that are queued or still to come.
    bool hasQueuedPositions() const { return !queued_.empty() || queueTransactionOpen_ || !toCome_.empty(); }
    // How many nodes still wait for their queued position to be written.
    std::size_t queuedPositionCount() const { return static_cast<std::size_t>(queuedById_.size()); }
    // Writes and commits what is queued, now, first waiting for the positions to come unless
    // `withThoseToCome` is false (a transaction whose own node writes wait for them as needed). A
    // failure drops the queue and is reported as a failed write; it is not thrown, so that the
    // statement that asked for it still runs.
    void writeQueuedPositions(bool withThoseToCome = true) noexcept;
    // The queue's commit runs on a thread of its own, with the connection left to it until it
    // ends: whoever needs the connection first waits here for the commit and settles its outcome.
    // Cheap when no commit runs.
    void awaitQueueCommit() noexcept;

    // Writes of any kind run the same way, in order with the positions: `slice` runs statements
    // through this database for up to the milliseconds it is given (none: to its end) and tells
    // whether it is done. Until it is, every statement from elsewhere, a read too, first has the
    // queue written and committed: nobody sees half of it. What it throws drops the queue. Given
    // inside other queued writes or an open transaction not the queue's, it runs there at once.
    using QueuedWrites = std::function<bool(std::optional<qint64> budgetMs)>;
    void queueWrites(QueuedWrites slice);
    // Also while their transaction's commit runs aside: until it ends they are not stored.
    bool hasQueuedWrites() const { return queuedWrites_ > 0 || writesToCommit_; }
    // How often the queue was dropped for a failure, and the last failure: a caller that went on
    // before its writes ran tells whether they failed, also when a statement of someone else's
    // had them run.
    quint64 queueFailureCount() const { return queueFailures_; }
    // As whenPositionsToComeQueued, but once the queued writes are done too: they may ask for
    // positions to come themselves.
    void whenWrittenAndPositionsQueued(std::function<void()> callback);
    // Runs `callback` on this thread once the queued writes are committed or dropped (posted, not
    // inside the statement that had them run), at once when there are none; never when this store
    // goes first. Writes queued meanwhile may be left.
    void whenQueuedWritesEnd(std::function<void()> callback);
    std::exception_ptr lastQueueFailure() const { return lastQueueFailure_; }

    // The place of one node as every read gives it (queued or stored); none without its row.
    std::optional<NodePosition> positionOf(const QString& nodeId);
    // The place queued for a node and not written yet, if any.
    std::optional<NodePosition> queuedPositionOf(const QString& nodeId) const;

    // Positions that another thread is still computing, queued (queuePositions) in the order given
    // once they are ready, and in any case before anything written after this call: a read or a
    // write through this store that comes first waits for them and queues them, so the order of
    // the commands holds. The map reader's changesSince, byRowidsWithoutEmbedding and maxRowid do
    // not wait: they give what is stored and queued so far, and the reader is told by
    // whenPositionsToComeQueued when the rest is there. The returned callback may be called from
    // any thread once the positions are ready.
    std::function<void()> queuePositionsToCome(std::shared_ptr<PositionsToCome> positions);
    // Drops positions still to come; false when they were queued already (or never given).
    bool cancelPositionsToCome(const PositionsToCome& positions);
    bool hasPositionsToCome() const { return !toCome_.empty(); }
    // Waits for every position still to come and queues them.
    void queuePositionsToComeNow();
    // Runs `callback` on this thread once every position that is to come now has been queued or
    // dropped; at once when none is.
    void whenPositionsToComeQueued(std::function<void()> callback);

    // The nodes table walked in slices of at most `count` rows (fewer where rowids have gaps), for
    // work that must not hold the interface thread for a whole scan: the rowid that ends the slice
    // after `afterRowId` (none when no row follows), found from two lookups without reading the
    // rows; and the rows of (afterRowId, upToRowId] in rowid order, without their embedding.
    QCoro::Task<std::optional<qint64>> sliceEnd(qint64 afterRowId, int count);
    QCoro::Task<std::vector<DbNode>> inRowRange(qint64 afterRowId, qint64 upToRowId);
    // Per map with nodes that lack a position and could ever get one (of one map when given): how
    // many, and a text that changes when any of them moves or changes its type, or its parent is
    // removed, folded, unfolded, made floating or, while shown, edited. A sheet's root never gets
    // a position and does not count. Read through the index of such nodes, so the rest of the
    // nodes table is not touched.
    struct UnpositionedNodes {
        QString mapId;
        qint64 count = 0;
        QString fingerprint;
    };
    QCoro::Task<std::vector<UnpositionedNodes>> unpositioned(std::optional<QString> mapId = std::nullopt);

    // The node rows changed through the database object since a mark, for a reader that keeps a
    // map it read and reads again only the rows that changed. nullopt when that can no longer be
    // told (the log was cut short, the connection was opened anew): then everything is read again.
    // Rows also count that a rolled-back transaction changed, and a delete that reached the nodes
    // along a cascading reference counts as a removal of an unknown row (rowid 0). Queued
    // positions come as one change holding them (their writing later is not logged again); the
    // rows read now give the queued positions too, so a row read after them wins.
    using RowChange = SqlConnection::RowChange;
    struct Change {
        RowChange row{};
        std::shared_ptr<const NodePositions> positions;  // set: positions queued, and not a row
    };
    quint64 rowMark() const { return rowLogStart_ + rowLog_.size(); }
    std::optional<std::vector<Change>> changesSince(quint64 mark) const;
    // The largest rowid of the nodes table (0 when it is empty).
    qint64 maxRowid();
    // The node rows with these rowids, without their embeddings, in a few statements: each row
    // found with its rowid, in rowid order; a rowid without a row gives nothing.
    std::vector<std::pair<qint64, DbNode>> byRowidsWithoutEmbedding(std::vector<qint64> rowids);

private:
    friend class AppDatabase;
    friend class MapRowsWriter;

    // The same count on any connection: the import's writer asks inside its own transaction.
    static std::vector<UnpositionedNodes> unpositionedOn(SqlConnection& connection,
                                                         const std::optional<QString>& mapId);

    // What happened before a newly opened connection went unseen.
    void restartRowLog();
    void noteRowChange(RowChange change);
    void appendToLog(Change change);

    // The queued position of a node, applied to a row as it is read.
    void applyQueued(DbNode& row) const;
    // A row written with both position columns replaces what is queued for its node; one written
    // with only one of them has the queue written first.
    void supersedeQueued(const NodesCompanion& record);
    void enqueue(NodePositions positions, QueuedPlaces index = {});
    void scheduleQueueSlice(int delayMs);
    // Writes queued positions for up to `budgetMs` (none: until the queue is empty) inside the
    // queue's transaction, and commits when the queue is empty. Throws what the writes throw.
    void writeQueueSlice(std::optional<qint64> budgetMs);
    void dropQueue(std::exception_ptr failure) noexcept;
    // Hands the open queue transaction's commit to the commit thread.
    void commitQueueAside(SqlConnection& connection);
    void restoreQueueCache(SqlConnection& connection) noexcept;
    // Queues the positions to come that are ready, in order, up to the first that is not.
    void queueReadyPositions();
    enum class PositionsToTake { ready, all };
    // Takes the positions to come in order (`all`: waiting for each) and queues them.
    void queuePositionsInOrder(PositionsToTake which);
    void afterPositionsToCome();
    // The row without its position columns when they would only repeat what is stored or queued
    // for its node: the queue then writes the node's place after the row, as it was ordered.
    NodesCompanion withoutRepeatedPosition(const NodesCompanion& record);
    void writePositions(SqlConnection& connection, const NodePositions& positions);
    // The rows of a whole-map read of the nodes table, in stored order.
    std::vector<DbNode> scan(const QString& columns, const QString& condition,
                             const std::vector<SqlValue>& parameters);
    // The same rows handed to take one by one as they are stepped; true when they came last row
    // first (the caller reverses what it made of them).
    bool scanEach(const QString& columns, const QString& condition, const std::vector<SqlValue>& parameters,
                  const std::function<void(DbNode&&)>& take);
    bool scanOfMapWithoutEmbeddings(const QString& mapId, const std::function<void(DbNode&&)>& take);
    void scanMapSlice(const QString& mapId, qint64 afterRowId, std::optional<qint64> upToRowId,
                      const std::function<void(DbNode&&)>& take);

    StoreConnection& database_;
    // The direction of the next whole-map scan of the nodes table (see scan). Backwards first: the
    // pages written last, at the end of the table, are the ones likely still cached.
    bool scanBackwards_ = true;
    std::vector<Change> rowLog_;
    quint64 rowLogStart_ = 0;
    // Positions held by the log's batches; past a bound the oldest entries are forgotten.
    std::size_t loggedPositions_ = 0;

    // The queue: batches in the order queued, and for each node the position it is to get with
    // the number of the entry that sets it (earlier entries for the node, and entries whose node
    // was written whole since, are skipped).
    struct QueuedBatch {
        std::shared_ptr<const NodePositions> positions;
        quint64 firstEntry = 0;
        std::size_t next = 0;
        QueuedWrites writes;  // set: writes of any kind, not positions
    };
    // Runs queued writes within what is left of the slice's budget; true when they are done.
    bool runQueuedWrites(QueuedBatch& batch, std::optional<qint64> budgetMs, qint64 elapsedMs);
    // Between slices, what runs before another statement joins the open transaction.
    void guardOpenQueue(SqlConnection& connection);
    void afterQueueCommitted() noexcept;
    std::vector<std::function<void()>> afterQueuedWrites_;
    std::vector<std::function<void()>> queuedWritesEnded_;
    using QueuedPosition = QueuedPlace;
    std::deque<QueuedBatch> queued_;
    QHash<QString, QueuedPosition> queuedById_;
    quint64 queuedEntries_ = 0;
    bool queueTransactionOpen_ = false;
    bool writingQueue_ = false;
    bool sliceScheduled_ = false;
    int queuedWrites_ = 0;
    // Queued writes done in the open transaction, not committed yet.
    bool writesToCommit_ = false;
    quint64 queueFailures_ = 0;
    std::exception_ptr lastQueueFailure_;
    bool runningWrites_ = false;
    std::unique_ptr<QObject> sliceTimerContext_;
    struct AsideCommit;
    std::shared_ptr<AsideCommit> asideCommit_;
    // The connection's page cache size before the queue's transaction widened it.
    std::optional<qint64> queueUsualCache_;

    std::deque<std::shared_ptr<PositionsToCome>> toCome_;
    std::vector<std::function<void()>> afterToCome_;
    // Lets a worker thread post to this store while it lives.
    struct ReadyPost;
    std::shared_ptr<ReadyPost> readyPost_;
};

}  // namespace idealoom
