#pragma once

#include <qcoro/qcorotask.h>
#include <QString>
#include <exception>
#include <functional>
#include <map>
#include <memory>
#include <optional>
#include <vector>

#include "core/storage/sql_row.h"
#include "core/storage/table_update.h"

namespace idealoom {

class ChatStore;
class ContributionStore;
class EmbeddingStore;
class MapNodesReader;
class MapRowsWriter;
class MapStore;
class NodeStore;
class SqlConnection;

// The program's one database object over the encrypted file `idealoom.db` in the data folder.
// Nothing is opened until the first statement; then the file is opened, keyed from the active-key
// slot, checked to be encrypted and brought to the current schema. Operations run synchronously on
// the calling thread inside the returned task, so statements apply in the order they were
// started; a failure is raised when the task is awaited. The rows are read and written through
// the stores it hands out (maps(), nodes(), embeddings(), chats(), contributions()), which all run
// on this one connection and so share its transactions.
class AppDatabase {
public:
    struct Options {
        // Where idealoom.db lives; empty means dataDirectoryNow().
        std::function<QString()> dataDirectory{};
        // The encryption check run after keying; empty means assertSqlCipherActive.
        std::function<void(SqlConnection&)> verifyEncryption{};
        // The keying step; empty means the key of the active-key slot. Benchmarks replace it (and
        // the check) to measure the same work on a plain file.
        std::function<void(SqlConnection&)> applyKey{};
    };

    static QString fileName() { return QStringLiteral("idealoom.db"); }

    AppDatabase();
    explicit AppDatabase(Options options);
    ~AppDatabase();
    AppDatabase(const AppDatabase&) = delete;
    AppDatabase& operator=(const AppDatabase&) = delete;

    // The stores of the tables' rows, each over this object's connection; a caller includes the
    // header of the store it uses.
    ChatStore& chats();
    ContributionStore& contributions();
    EmbeddingStore& embeddings();
    MapStore& maps();
    NodeStore& nodes();

    // Closes the connection; every later statement fails with a state error.
    QCoro::Task<void> close();
    void closeNow() noexcept;
    bool isClosed() const { return closed_; }
    bool isOpen() const { return connection_ != nullptr; }

    // Told after every write which tables changed; deletes are widened along the declared
    // cascading references. Listeners stay across a reopened connection.
    using TableUpdateListener = std::function<void(const TableUpdates&)>;
    int addTableUpdateListener(TableUpdateListener listener);
    void removeTableUpdateListener(int id);

    // Rows of freshly imported maps written from a worker thread on a connection of its own, in
    // one transaction (see MapRowsWriter). This object's connection is opened first, so the schema is current
    // and the writer only opens and keys. Throws what the opening throws, and StateError while locked.
    std::unique_ptr<MapRowsWriter> mapRowsWriter();

    // The node rows of one map, read on a worker thread over a connection of its own (see
    // MapNodesReader) with the positions queued now. None when such a connection would not see
    // what this one holds: a transaction open here, queued positions partly written in the
    // queue's open transaction, or positions still to come. Closing this object stops the
    // readers and waits for their connections to close. This object's connection is opened
    // first; throws what the opening throws, and StateError while locked.
    std::unique_ptr<MapNodesReader> mapNodesReader(const QString& mapId);

    // Runs body, whose statements run synchronously through this object, in one transaction (a
    // savepoint inside one that is open): committed when it returns, rolled back when it throws,
    // and the exception passed on. Queued positions are written first: a rollback must not take
    // back rows that replaced positions queued before it.
    void inTransaction(const std::function<void()>& body);

    // Finishes once the writes queued in the node store (NodeStore::queueWrites) are committed;
    // throws what failed when they were dropped, or when the queue was dropped for a failure
    // since NodeStore::queueFailureCount gave `failuresBefore`.
    QCoro::Task<void> queuedWritten(std::optional<quint64> failuresBefore = std::nullopt);

    // Statements of the caller's own, with bound parameters only.
    QCoro::Task<std::vector<SqlRow>> customSelect(const QString& sql, std::vector<SqlValue> parameters = {});
    QCoro::Task<qint64> customStatement(const QString& sql, std::vector<SqlValue> parameters = {});

    // The connection's page counters since it opened (zeros before it opens), to tell how many
    // pages an operation decrypted and encrypted.
    struct PageCounts {
        qint64 hits = 0;
        qint64 misses = 0;
        qint64 writes = 0;
    };
    PageCounts pageCounts() const;

    // Changes whenever another connection, in this process or another, commits to the file.
    qint64 dataVersion();

private:
    // The open connection, opened here on first use. Throws what the opening threw.
    SqlConnection& connection();
    void open();

    Options options_;
    std::unique_ptr<SqlConnection> connection_;
    std::optional<QString> filePath_;
    std::exception_ptr stickyFailure_;
    bool closed_ = false;
    std::map<int, TableUpdateListener> listeners_;
    int lastListenerId_ = 0;

    // The stores, with what they see of this object; made with it and let go first.
    class Link;
    struct Stores;
    std::unique_ptr<Stores> stores_;
    struct Readers;
    std::shared_ptr<Readers> readers_;
};

}  // namespace idealoom
