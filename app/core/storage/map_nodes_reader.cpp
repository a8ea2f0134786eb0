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
    struct Leave {
        Stops& stops;
        ~Leave() { stops.left(); }
    } leave{stops};
    const std::unique_ptr<SqlConnection> connection = open();
    sqlite3* const handle = connection->handle();
    stops.opened(handle);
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
        if (stops.stopped())
            throw StateError(readerClosedMessage);
        throw;
    }
    if (stops.stopped())
        throw StateError(readerClosedMessage);
}

void MapNodesReader::readSlices(SqlConnection& connection, const std::function<void(DbNode&&)>& take,
                                qint64 afterRowid, std::optional<qint64> upToRowid, int sliceRows) const {
    const NodesTable& table = readerNodesTable();
    const QString columns = store_support::selectNodesWithoutEmbedding(table);
    const QString byIndex = columns + QStringLiteral(
                                          " INDEXED BY \"idx_nodes_map\" WHERE \"map_id\" = ? AND rowid > ? "
                                          "AND rowid <= ? ORDER BY rowid");
    const QString byTable = columns + QStringLiteral(
                                          " NOT INDEXED WHERE \"map_id\" = ? AND rowid > ? AND rowid <= ? "
                                          "ORDER BY rowid");
    // Only the map's index is read for the slice's extent: its entries hold the rowids.
    const QString sliceExtent = QStringLiteral(
        "SELECT count(*), max(rowid) FROM (SELECT rowid FROM \"nodes\" INDEXED BY \"idx_nodes_map\" "
        "WHERE \"map_id\" = ? AND rowid > ? AND rowid <= ? ORDER BY rowid LIMIT ?)");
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
    const qint64 upTo = upToRowid.value_or(std::numeric_limits<qint64>::max());
    const qint64 perSlice = std::max(1, sliceRows);
    qint64 after = afterRowid;
    for (;;) {
        if (opening_.stops->stopped())
            throw StateError(readerClosedMessage);
        const SqlRow extent =
            connection.select(sliceExtent, {mapId, SqlValue(after), SqlValue(upTo), SqlValue(perSlice)})
                .at(0);
        const qint64 rows = extent.at(0).toInteger();
        if (rows == 0)
            return;
        const qint64 lastOfMap = extent.at(1).toInteger();
        const bool more = rows == perSlice;
        const qint64 end = more ? lastOfMap : upTo;
        // Where at least every other rowid of the slice is the map's (a map written at once), the
        // table is read in rowid order, up to the map's last row: through the index every row
        // costs a seek of its own, and 100,000 nodes took twice the processor time. Other maps'
        // rows in between are read and dropped, so a map strewn among them keeps the index.
        const bool dense = double(rows) * 2 >= double(lastOfMap) - double(after);
        table.selectEach(connection, dense ? byTable : byIndex,
                         {mapId, SqlValue(after), SqlValue(dense ? lastOfMap : end)}, withQueued);
        if (!more)
            return;
        after = end;
    }
}

void MapNodesReader::Stops::stopAll() noexcept {
    std::unique_lock lock(mutex_);
    stopped_.store(true);
    for (sqlite3* handle : open_) sqlite3_interrupt(handle);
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
