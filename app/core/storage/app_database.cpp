#include "core/storage/app_database.h"

#include <QDir>
#include <QFileInfo>
#include <algorithm>
#include <coroutine>
#include <memory>
#include <utility>

#include "core/crypto/active_master_key.h"
#include "core/crypto/state_error.h"
#include "core/fs/data_directory.h"
#include "core/storage/chat_store.h"
#include "core/storage/contribution_store.h"
#include "core/storage/database_schema.h"
#include "core/storage/embedding_store.h"
#include "core/storage/map_nodes_reader.h"
#include "core/storage/map_rows_writer.h"
#include "core/storage/map_store.h"
#include "core/storage/node_store.h"
#include "core/storage/sql_cipher.h"
#include "core/storage/sql_connection.h"
#include "core/storage/store_connection.h"

namespace idealoom {

namespace {

const char* const lockedMessage = "Database opened while locked: no master key in the session";
const char* const closedMessage = "Database used after it was closed";

// The set-up step of every opening of the file, before the opening check reads it.
// `key` is the active key, taken on the interface thread; unused when applyKey is given.
void applyEncryptionKey(SqlConnection& connection, const std::function<void(SqlConnection&)>& applyKey,
                        const std::function<void(SqlConnection&)>& verify,
                        const std::shared_ptr<MasterKey>& key) {
    if (applyKey) {
        applyKey(connection);
    } else {
        if (!key || key->destroyed())
            throw StateError(lockedMessage);
        applyRawKey(connection, *key);
    }
    if (verify)
        verify(connection);
    else
        assertSqlCipherActive(connection);
    connection.executeScript(QStringLiteral("PRAGMA busy_timeout = 30000"));
}

QHash<QString, QStringList> declaredCascades() {
    QHash<QString, QStringList> children;
    for (const SqlTable* table : DatabaseSchema::tables()) {
        for (const QString& parent : table->cascadeParents())
            children[parent].append(table->actualTableName());
    }
    return children;
}

}  // namespace

// The stores' view of the database: its connection, opened on first use, and its queue of node
// positions.
class AppDatabase::Link final : public StoreConnection {
public:
    explicit Link(AppDatabase& database) : database_(database) {}

    SqlConnection& connection() override { return database_.connection(); }
    bool isOpen() const override { return database_.isOpen(); }
    void writeQueuedPositions() override { database_.nodes().writeQueuedPositions(); }

private:
    AppDatabase& database_;
};

struct AppDatabase::Stores {
    explicit Stores(AppDatabase& database) : link(database) {}

    Link link;
    ChatStore chats{link};
    ContributionStore contributions{link};
    EmbeddingStore embeddings{link};
    MapStore maps{link};
    NodeStore nodes{link};
};

// Shared with the readers on worker threads, which may outlive this object's close by no more
// than the close waits for them.
struct AppDatabase::Readers {
    std::shared_ptr<MapNodesReader::Stops> stops = std::make_shared<MapNodesReader::Stops>();
};

AppDatabase::AppDatabase() : AppDatabase(Options{}) {}

AppDatabase::AppDatabase(Options options)
    : options_(std::move(options)),
      stores_(std::make_unique<Stores>(*this)),
      readers_(std::make_shared<Readers>()) {}

AppDatabase::~AppDatabase() {
    closeNow();
}

ChatStore& AppDatabase::chats() {
    return stores_->chats;
}
ContributionStore& AppDatabase::contributions() {
    return stores_->contributions;
}
EmbeddingStore& AppDatabase::embeddings() {
    return stores_->embeddings;
}
MapStore& AppDatabase::maps() {
    return stores_->maps;
}
NodeStore& AppDatabase::nodes() {
    return stores_->nodes;
}

QCoro::Task<void> AppDatabase::close() {
    closeNow();
    co_return;
}

void AppDatabase::closeNow() noexcept {
    nodes().awaitQueueCommit();
    if (connection_ && !closed_)
        nodes().writeQueuedPositions();
    closed_ = true;
    connection_.reset();
    // A reader's connection holds the key as well: closed before the close returns.
    readers_->stops->stopAll();
}

int AppDatabase::addTableUpdateListener(TableUpdateListener listener) {
    listeners_.emplace(++lastListenerId_, std::move(listener));
    return lastListenerId_;
}

void AppDatabase::removeTableUpdateListener(int id) {
    listeners_.erase(id);
}

SqlConnection& AppDatabase::connection() {
    // The node queue's commit may hold the connection on its thread.
    stores_->nodes.awaitQueueCommit();
    if (closed_)
        throw StateError(closedMessage);
    if (stickyFailure_)
        std::rethrow_exception(stickyFailure_);
    if (!connection_)
        open();
    return *connection_;
}

void AppDatabase::open() {
    // Finding the folder is done once: its failure stays with this database object.
    if (!filePath_) {
        try {
            configureSqlCipherNow();
            const QString folder = options_.dataDirectory ? options_.dataDirectory() : dataDirectoryNow();
            filePath_ = QDir(folder).filePath(fileName());
        } catch (...) {
            stickyFailure_ = std::current_exception();
            throw;
        }
    }
    makePrivateFolder(QFileInfo(*filePath_).absolutePath());
    // Without a key or without encryption the raw connection is dropped and the next statement
    // tries again; a key that does not fit fails the opening check, and that failure stays.
    std::unique_ptr<SqlConnection> opened = SqlConnection::open(*filePath_);
    applyEncryptionKey(*opened, options_.applyKey, options_.verifyEncryption,
                       options_.applyKey ? nullptr : ActiveMasterKey::current());
    try {
        DatabaseSchema::runOpeningCheck(*opened);
    } catch (...) {
        stickyFailure_ = std::current_exception();
        throw;
    }
    opened->setDeleteCascades(declaredCascades());
    opened->addTableUpdateListener([this](const TableUpdates& updates) {
        // A delete that the declared cascades widen to the nodes table stands for rows that are
        // not told one by one: it counts as a removal.
        const QString& nodesName = stores_->link.nodesTable().actualTableName();
        for (const TableUpdate& update : updates) {
            if (update.kind == UpdateKind::delete_ && update.table == nodesName)
                nodes().noteRowChange({NodeStore::RowChange::Kind::remove, 0});
        }
        const auto listeners = listeners_;
        for (const auto& [id, listener] : listeners) listener(updates);
    });
    opened->watchRowChanges(stores_->link.nodesTable().actualTableName(),
                            [this](NodeStore::RowChange change) { nodes().noteRowChange(change); });
    nodes().restartRowLog();
    connection_ = std::move(opened);
}

qint64 AppDatabase::dataVersion() {
    return connection().select(QStringLiteral("PRAGMA data_version")).front().at(0).toInteger();
}

std::unique_ptr<MapRowsWriter> AppDatabase::mapRowsWriter() {
    connection();
    // The writer's connection would wait for the queue's transaction.
    nodes().writeQueuedPositions();
    std::shared_ptr<MasterKey> key = options_.applyKey ? nullptr : ActiveMasterKey::current();
    if (!options_.applyKey && (!key || key->destroyed()))
        throw StateError(lockedMessage);
    return std::unique_ptr<MapRowsWriter>(new MapRowsWriter(
        MapRowsWriter::Opening{*filePath_, options_.applyKey, options_.verifyEncryption, std::move(key)}));
}

std::unique_ptr<MapNodesReader> AppDatabase::mapNodesReader(const QString& mapId) {
    SqlConnection& c = connection();
    NodeStore& store = nodes();
    if (c.inTransaction() || store.queueTransactionOpen_ || store.hasPositionsToCome() ||
        store.hasQueuedWrites())
        return nullptr;
    std::shared_ptr<MasterKey> key = options_.applyKey ? nullptr : ActiveMasterKey::current();
    if (!options_.applyKey && (!key || key->destroyed()))
        throw StateError(lockedMessage);
    // Two lookups in the map's index.
    const auto rowidAt = [&](const char* order) -> std::optional<qint64> {
        const std::vector<SqlRow> rows = c.select(
            QStringLiteral("SELECT rowid FROM \"nodes\" INDEXED BY \"idx_nodes_map\" WHERE \"map_id\" = ? "
                           "ORDER BY rowid %1 LIMIT 1")
                .arg(QLatin1StringView(order)),
            {SqlValue(mapId)});
        return rows.empty() ? std::nullopt : std::optional<qint64>(rows.front().at(0).toInteger());
    };
    const std::optional<qint64> first = rowidAt("ASC");
    const std::optional<qint64> last = first ? rowidAt("DESC") : std::nullopt;
    return std::unique_ptr<MapNodesReader>(new MapNodesReader(MapNodesReader::Opening{
        .path = *filePath_,
        .mapId = mapId,
        .applyKey = options_.applyKey,
        .verifyEncryption = options_.verifyEncryption,
        .key = std::move(key),
        .queued = store.queuedById_,
        .mark = store.rowMark(),
        .firstRowid = first.value_or(0),
        .lastRowid = last.value_or(-1),
        .stops = readers_->stops,
    }));
}

std::unique_ptr<SqlConnection> MapNodesReader::open() const {
    std::unique_ptr<SqlConnection> opened = SqlConnection::open(opening_.path);
    applyEncryptionKey(*opened, opening_.applyKey, opening_.verifyEncryption, opening_.key);
    return opened;
}

MapRowsWriter::MapRowsWriter(Opening opening) : opening_(std::move(opening)) {}

MapRowsWriter::~MapRowsWriter() {
    rollback();
}

void MapRowsWriter::begin() {
    std::unique_ptr<SqlConnection> opened = SqlConnection::open(opening_.path);
    try {
        applyEncryptionKey(*opened, opening_.applyKey, opening_.verifyEncryption, opening_.key);
    } catch (...) {
        opening_.key.reset();
        throw;
    }
    opening_.key.reset();
    opened->executeScript(QStringLiteral("BEGIN"));
    connection_ = std::move(opened);
}

void MapRowsWriter::commit() {
    if (!connection_)
        throw StateError("The import's transaction is no longer open");
    try {
        connection_->executeScript(QStringLiteral("COMMIT"));
    } catch (...) {
        rollback();
        throw;
    }
    connection_.reset();
}

MapRowsWriter::PageCounts MapRowsWriter::pageCounts() const {
    if (!connection_)
        return {};
    const SqlConnection::PageCounts counts = connection_->pageCounts();
    return {counts.misses, counts.writes};
}

void MapRowsWriter::rollback() noexcept {
    if (!connection_)
        return;
    // SQLite may have rolled back already (after some I/O errors); closing ends what is left.
    try {
        connection_->executeScript(QStringLiteral("ROLLBACK"));
    } catch (...) {
    }
    connection_.reset();
}

void AppDatabase::inTransaction(const std::function<void()>& body) {
    SqlConnection& c = connection();
    // A batch's undo drops its own placements still running before its rows wait for them.
    nodes().writeQueuedPositions(false);
    if (c.inTransaction()) {
        c.transaction(body);
        return;
    }
    // Room for every page a batch over a large sheet changes: with the default cache they are
    // written out (and encrypted) while it runs, and read back and decrypted again, most of them
    // more than once. Back to the usual size after the commit.
    const qint64 usual = c.select(QStringLiteral("PRAGMA cache_size")).front().at(0).toInteger();
    c.executeScript(QStringLiteral("PRAGMA cache_size = -32768"));
    struct UsualCache {
        SqlConnection& connection;
        qint64 size;
        ~UsualCache() {
            try {
                connection.executeScript(QStringLiteral("PRAGMA cache_size = %1").arg(size));
            } catch (...) {
            }
        }
    } restore{c, usual};
    c.transaction(body);
}

namespace {

// Resumes the awaiting coroutine once the store's queued writes end. The store's callback holds
// only a weak handle: a coroutine destroyed while it waits takes its handle along, and the
// callback then finds nothing to resume.
class QueuedWritesEnd {
public:
    explicit QueuedWritesEnd(NodeStore& store) : store_(store) {}
    // Moved into the coroutine's frame before it suspends; never copied, or a copy's end would
    // let go of the handle.
    QueuedWritesEnd(QueuedWritesEnd&&) noexcept = default;
    QueuedWritesEnd(const QueuedWritesEnd&) = delete;
    QueuedWritesEnd& operator=(const QueuedWritesEnd&) = delete;
    QueuedWritesEnd& operator=(QueuedWritesEnd&&) = delete;
    ~QueuedWritesEnd() {
        if (waiting_)
            *waiting_ = nullptr;
    }

    bool await_ready() const noexcept { return !store_.hasQueuedWrites(); }
    void await_suspend(std::coroutine_handle<> waiting) {
        *waiting_ = waiting;
        store_.whenQueuedWritesEnd([weak = std::weak_ptr(waiting_)] {
            if (const auto held = weak.lock(); held && *held)
                std::exchange(*held, nullptr).resume();
        });
    }
    void await_resume() const noexcept {}

private:
    NodeStore& store_;
    std::shared_ptr<std::coroutine_handle<>> waiting_ = std::make_shared<std::coroutine_handle<>>();
};

}  // namespace

QCoro::Task<void> AppDatabase::queuedWritten(std::optional<quint64> failuresBefore) {
    if (!isOpen())
        co_return;
    NodeStore& store = nodes();
    const quint64 failures = store.queueFailureCount();
    // Closing writes or drops the queue, which ends the wait as well.
    while (isOpen() && store.hasQueuedWrites()) co_await QueuedWritesEnd(store);
    if (!failuresBefore)
        failuresBefore = failures;
    if (failuresBefore && store.queueFailureCount() != *failuresBefore && store.lastQueueFailure())
        std::rethrow_exception(store.lastQueueFailure());
}

QCoro::Task<std::vector<SqlRow>> AppDatabase::customSelect(const QString& sql,
                                                           std::vector<SqlValue> parameters) {
    // A statement of the caller's own sees the file: what is queued goes there first.
    SqlConnection& c = connection();
    nodes().writeQueuedPositions();
    co_return c.select(sql, parameters);
}

AppDatabase::PageCounts AppDatabase::pageCounts() const {
    stores_->nodes.awaitQueueCommit();
    if (!connection_)
        return {};
    const SqlConnection::PageCounts counts = connection_->pageCounts();
    return {counts.hits, counts.misses, counts.writes};
}

QCoro::Task<qint64> AppDatabase::customStatement(const QString& sql, std::vector<SqlValue> parameters) {
    SqlConnection& c = connection();
    nodes().writeQueuedPositions();
    co_return c.execute(sql, parameters);
}

}  // namespace idealoom
