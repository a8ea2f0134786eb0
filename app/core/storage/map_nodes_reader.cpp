/*
 * Reads one map's node rows over a connection that each read call opens for itself. A call
 * registers with the shared Stops, opens the file, draws stretches of rowids from `next` and hands
 * their rows on slice by slice. Stops counts the calls and lists their handles, so that stopAll
 * can interrupt running statements and wait for the last connection to close.
 */
#include "core/storage/map_nodes_reader.h"

#include <sqlcipher/sqlite3.h>

#include <algorithm>
#include <chrono>
#include <limits>
#include <optional>
#include <thread>

#include "core/crypto/state_error.h"
#include "core/storage/database_error.h"
#include "core/storage/sql_connection.h"
#include "core/storage/store_support.h"

namespace idealoom {

namespace {

const char* const readerClosedMessage = "Database used after it was closed";

// Shared by the readers on several threads, which only read it.
const NodesTable& readerNodesTable() {
    static const NodesTable table;
    return table;
}

// Waits for a lock another connection holds, as busy_timeout would, but gives up at once when the
// database object closes: a lock must not wait for the rest of an import's commit.
int busyUntilStopped(void* stops, int count) {
    // Zero ends the wait and the statement fails as busy. Each call sleeps 1 ms or more, so 30000
    // calls make at least 30 seconds.
    if (static_cast<const MapNodesReader::Stops*>(stops)->stopped() || count >= 30000)
        return 0;
    std::this_thread::sleep_for(std::chrono::milliseconds(1));
    return 1;
}

}  // namespace

MapNodesReader::MapNodesReader(Opening opening) : opening_(std::move(opening)) {}

MapNodesReader::~MapNodesReader() = default;

void MapNodesReader::read(const std::function<std::optional<Stretch>()>& next,
                          const std::function<void(DbNode&&)>& take, int sliceRows) const {
    Stops& stops = *opening_.stops;
    if (!stops.enter())
        throw StateError(readerClosedMessage);
    // Declared before the connection and so destroyed after it: live_ drops only once the
    // connection is gone, also when opening throws.
    struct Leave {
        Stops& stops;
        ~Leave() { stops.left(); }
    } leave{stops};
    const std::unique_ptr<SqlConnection> connection = open();
    sqlite3* const handle = connection->handle();
    stops.opened(handle);
    // Takes the handle off the list before closing it, so that stopAll cannot interrupt a closed
    // one.
    struct Close {
        Stops& stops;
        sqlite3* handle;
        SqlConnection& connection;
        ~Close() {
            stops.closing(handle);
            connection.close();
        }
    } close{stops, handle, *connection};
    sqlite3_busy_handler(handle, &busyUntilStopped, &stops);
    try {
        while (const std::optional<Stretch> stretch = next())
            readSlices(*connection, take, stretch->afterRowid, stretch->upToRowid, sliceRows);
    } catch (const DatabaseError&) {
        // After a stop, a failed read is reported as the closing, since the interrupt may have
        // caused it.
        if (stops.stopped())
            throw StateError(readerClosedMessage);
        throw;
    }
    // A stop can also come after the last slice, with no statement left to fail.
    if (stops.stopped())
        throw StateError(readerClosedMessage);
}

void MapNodesReader::readSlices(SqlConnection& connection, const std::function<void(DbNode&&)>& take,
                                qint64 afterRowid, std::optional<qint64> upToRowid, int sliceRows) const {
    const NodesTable& table = readerNodesTable();
    const QString columns =
        store_support::selectNodesWithoutEmbedding(table) +
        QStringLiteral(" INDEXED BY \"idx_nodes_map\" WHERE \"map_id\" = ? AND rowid > ?");
    const QString bounded = columns + QStringLiteral(" AND rowid <= ? ORDER BY rowid");
    // Only the map's index is read for the slice's end: its entries hold the rowids.
    const QString sliceEnd = QStringLiteral(
        "SELECT rowid FROM \"nodes\" INDEXED BY \"idx_nodes_map\" WHERE \"map_id\" = ? AND rowid > ? "
        "AND rowid <= ? ORDER BY rowid LIMIT 1 OFFSET ?");
    const QueuedPlaces& queued = opening_.queued;
    const auto withQueued = [&](DbNode&& row) {
        if (!queued.isEmpty()) {
            if (const auto it = queued.constFind(row.id); it != queued.cend()) {
                row.positionX = it->position.x;
                row.positionY = it->position.y;
            }
        }
        take(std::move(row));
    };
    const SqlValue mapId(opening_.mapId);
    const SqlValue last(upToRowid.value_or(std::numeric_limits<qint64>::max()));
    qint64 after = afterRowid;
    for (;;) {
        // Catches a stop that came before the handle was listed, when there was nothing to
        // interrupt.
        if (opening_.stops->stopped())
            throw StateError(readerClosedMessage);
        // The offset picks the last rowid of a full slice: with rowids 1 to 10 and sliceRows 4 the
        // ends are 4 and 8, then no row comes back and the final slice takes 9 and 10. The max
        // keeps the offset from going negative.
        const std::vector<SqlRow> ends = connection.select(
            sliceEnd, {mapId, SqlValue(after), last, SqlValue(qint64{std::max(1, sliceRows) - 1})});
        const SqlValue end = ends.empty() ? last : ends.front().at(0);
        table.selectEach(connection, bounded, {mapId, SqlValue(after), end}, withQueued);
        if (ends.empty())
            return;
        after = end.toInteger();
    }
}

void MapNodesReader::Stops::stopAll() noexcept {
    std::unique_lock lock(mutex_);
    // Set under the mutex that enter takes, so a reader is either counted already and waited for,
    // or turned away.
    stopped_.store(true);
    for (sqlite3* handle : open_) sqlite3_interrupt(handle);
    // The wait releases the mutex, which closing and left need.
    changed_.wait(lock, [this] { return live_ == 0; });
}

bool MapNodesReader::Stops::enter() {
    const std::lock_guard lock(mutex_);
    if (stopped_.load())
        return false;
    ++live_;
    return true;
}

void MapNodesReader::Stops::opened(sqlite3* handle) {
    const std::lock_guard lock(mutex_);
    open_.push_back(handle);
}

void MapNodesReader::Stops::closing(sqlite3* handle) {
    const std::lock_guard lock(mutex_);
    open_.erase(std::remove(open_.begin(), open_.end(), handle), open_.end());
}

void MapNodesReader::Stops::left() {
    {
        const std::lock_guard lock(mutex_);
        --live_;
    }
    changed_.notify_all();
}

}  // namespace idealoom
