#pragma once

#include <QString>
#include <atomic>
#include <condition_variable>
#include <functional>
#include <memory>
#include <mutex>
#include <optional>
#include <vector>

#include "core/storage/node_records.h"
#include "core/storage/node_store.h"

struct sqlite3;

namespace idealoom {

class MasterKey;
class SqlConnection;

// The node rows of one map read on worker threads, each over a connection of its own, so that a
// large map's rows need not be read through the interface thread's connection, which is not
// thread-safe. Made on the interface thread by AppDatabase::mapNodesReader, with the positions
// queued then; its reads may run at once on several threads, each over a stretch of the rowids.
// Closing the database object stops every read and waits until its connection has closed: after
// a lock no connection holds the key.
class MapNodesReader {
public:
    ~MapNodesReader();
    MapNodesReader(const MapNodesReader&) = delete;
    MapNodesReader& operator=(const MapNodesReader&) = delete;

    // The smallest and the largest rowid of the map's rows when the reader was made (0 and -1
    // when it had none).
    qint64 firstRowid() const { return opening_.firstRowid; }
    qint64 lastRowid() const { return opening_.lastRowid; }

    // The map's rows with rowids in (afterRowid, upToRowid], to the last when none.
    struct Stretch {
        qint64 afterRowid = 0;
        std::optional<qint64> upToRowid;
    };
    // Opens and keys the file, then, for each stretch that next gives until it gives none, hands
    // the stretch's rows to take in rowid order, without their embedding and with the queued
    // position of their node, `sliceRows` rows a statement so that a write on another connection
    // waits for one slice at most. The connection is closed before it returns or throws. Throws
    // StateError when the database object closed meanwhile, DatabaseError for a failed read, and
    // what next or take throws. Any thread; several at once.
    void read(const std::function<std::optional<Stretch>()>& next, const std::function<void(DbNode&&)>& take,
              int sliceRows = 4096) const;

    // The node store's row mark when the reader was made: a caller whose store moved on since
    // reads again.
    quint64 mark() const { return opening_.mark; }

    // What the database object and its readers share: closing stops them and waits for them.
    class Stops {
    public:
        // Closes the door to new readers, stops the running ones and waits until each has closed
        // its connection.
        void stopAll() noexcept;
        bool stopped() const { return stopped_.load(); }

    private:
        friend class MapNodesReader;
        // Counts a reader about to open; false when stopped already.
        bool enter();
        void opened(sqlite3* handle);
        void closing(sqlite3* handle);
        void left();

        std::mutex mutex_;
        std::condition_variable changed_;
        std::atomic<bool> stopped_{false};
        int live_ = 0;
        std::vector<sqlite3*> open_;
    };

private:
    friend class AppDatabase;
    struct Opening {
        QString path;
        QString mapId;
        std::function<void(SqlConnection&)> applyKey;
        std::function<void(SqlConnection&)> verifyEncryption;
        std::shared_ptr<MasterKey> key;
        QueuedPlaces queued;
        quint64 mark = 0;
        qint64 firstRowid = 0;
        qint64 lastRowid = -1;
        std::shared_ptr<Stops> stops;
    };
    explicit MapNodesReader(Opening opening);
    // Opens and keys a connection (defined beside the database object's own opening).
    std::unique_ptr<SqlConnection> open() const;
    void readSlices(SqlConnection& connection, const std::function<void(DbNode&&)>& take, qint64 afterRowid,
                    std::optional<qint64> upToRowid, int sliceRows) const;

    Opening opening_;
};

}  // namespace idealoom
