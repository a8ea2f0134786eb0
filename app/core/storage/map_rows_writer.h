#pragma once

#include <QString>
#include <cstddef>
#include <functional>
#include <memory>
#include <span>
#include <vector>

#include "core/storage/boundary_records.h"
#include "core/storage/edge_records.h"
#include "core/storage/map_records.h"
#include "core/storage/named_style_records.h"
#include "core/storage/node_records.h"
#include "core/storage/node_store.h"
#include "core/storage/sheet_records.h"

namespace idealoom {

class MasterKey;
class SqlConnection;

// One slice of the rows of imported maps, written together.
struct MapRowsSlice {
    std::span<const SheetsCompanion> sheets{};
    std::span<const NodesCompanion> nodes{};
    std::span<const EdgesCompanion> edges{};
    std::span<const NamedStylesCompanion> namedStyles{};
    std::span<const BoundariesCompanion> boundaries{};
    std::span<const MapsCompanion> maps{};
};

// Rows for a MapRowsWriter, made ready on any thread: every record checked against its table and
// its values kept as the file stores them (texts in UTF-8, in one buffer), so that the writer's
// thread only binds and steps. clear() keeps the memory for the next rows.
class MapRowsBatch {
public:
    MapRowsBatch();
    ~MapRowsBatch();
    MapRowsBatch(MapRowsBatch&&) noexcept;
    MapRowsBatch& operator=(MapRowsBatch&&) noexcept;

    // Checks every record of the slice first (InvalidDataError, and the batch stays as it was),
    // then adds them table by table: sheets, nodes, edges, named styles, boundaries, maps.
    void add(const MapRowsSlice& slice);
    void clear();
    std::size_t rowCount() const;

private:
    friend class MapRowsWriter;
    struct Rows;
    std::unique_ptr<Rows> rows_;
};

// The rows of freshly imported maps written on a connection of its own, all in one transaction,
// so that a worker thread can write a large import while the interface thread's connection stays
// free. Made on the interface thread by AppDatabase::mapRowsWriter, with nothing opened yet; then
// opened, used and finished on worker threads, one at a time. Until the commit the rows are seen
// by no other connection. A writer destroyed before its commit rolls back.
class MapRowsWriter {
public:
    ~MapRowsWriter();
    MapRowsWriter(const MapRowsWriter&) = delete;
    MapRowsWriter& operator=(const MapRowsWriter&) = delete;

    // Opens and keys the file as the database object opens it, and begins the transaction.
    // The key is let go once the connection has it.
    void begin();
    // Every record of the slice is checked before its first statement. After a failure the
    // transaction stays open for rollback().
    // Each table's insert is prepared once per set of given columns and run with bound values:
    // slices hold thousands of rows.
    void insert(MapRowsSlice slice);
    // The rows of a batch, in the order they were added; its values are bound without a copy.
    void insert(const MapRowsBatch& batch);
    // Inside the transaction, the map's nodes that lack a position as NodeStore::unpositioned
    // tells them (none, or one entry), so that the import can say what it left unplaced without
    // reading the rows again on the interface thread after the commit.
    std::vector<NodeStore::UnpositionedNodes> unpositionedNodes(const QString& mapId);
    // The pages the writer's connection has read from the file and written to it so far (none
    // once it is closed). Before the commit, every page written is one the page cache let go.
    struct PageCounts {
        qint64 read = 0;
        qint64 written = 0;
    };
    PageCounts pageCounts() const;
    // Both close the connection; a failed commit rolls back before it throws.
    void commit();
    void rollback() noexcept;
    bool inTransaction() const { return connection_ != nullptr; }

private:
    friend class AppDatabase;
    struct Opening {
        QString path;
        std::function<void(SqlConnection&)> applyKey;
        std::function<void(SqlConnection&)> verifyEncryption;
        std::shared_ptr<MasterKey> key;
    };
    explicit MapRowsWriter(Opening opening);
    struct Prepared;
    Prepared& prepared();

    Opening opening_;
    std::unique_ptr<SqlConnection> connection_;
    // Shared only so that the destructor, defined apart, need not know the type.
    std::shared_ptr<Prepared> prepared_;
};

}  // namespace idealoom
