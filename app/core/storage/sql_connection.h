#pragma once

#include <QByteArray>
#include <QHash>
#include <QString>
#include <QStringList>
#include <functional>
#include <map>
#include <memory>
#include <type_traits>
#include <utility>
#include <vector>

#include "core/storage/sql_row.h"
#include "core/storage/sql_statement.h"
#include "core/storage/table_update.h"

struct sqlite3;

namespace idealoom {

// One native SQLite connection with a cache of prepared statements, nested transactions and the
// change notification of tables. Interface thread only; not copyable.
class SqlConnection {
public:
    // Makes the file when it does not exist. Throws DatabaseError. The file is kept readable by its
    // owner only (see preparePrivateFile).
    static std::unique_ptr<SqlConnection> open(const QString& path);
    // Creates an empty database file 0600 when none exists, and takes group and other rights off
    // an existing one; SQLite gives its journal files the rights of the database file. For the
    // target of an ATTACH as well, which SQLite would otherwise create 0644.
    static void preparePrivateFile(const QString& path);
    static std::unique_ptr<SqlConnection> openInMemory();

    ~SqlConnection();
    SqlConnection(const SqlConnection&) = delete;
    SqlConnection& operator=(const SqlConnection&) = delete;

    void close() noexcept;
    bool isOpen() const { return db_ != nullptr; }
    // Set by the keying step: from then on until it closes, the connection holds SQLCipher's copy
    // of the key.
    void markKeyed() noexcept;
    // The keyed connections open in the process now, on any thread.
    static int openKeyedConnections() noexcept;
    sqlite3* handle() const { return db_; }

    // Runs one or more statements without parameters or results, uncached.
    void executeScript(const QString& sql);
    // A statement from the cache (prepared on first use), ready for binding.
    SqlStatement prepare(const QString& sql);
    // A statement prepared for this use only (for texts that are not worth caching).
    SqlStatement prepareOnce(const QString& sql);
    // Finalises every cached statement that is not in use. Closing does it, and so does keying,
    // so that no statement prepared before a key outlives it.
    void clearStatementCache() noexcept;
    qsizetype cachedStatementCount() const { return cache_.size(); }

    // Runs one statement with these parameters and gives the number of rows it changed.
    qint64 execute(const QString& sql, const std::vector<SqlValue>& parameters = {});
    std::vector<SqlRow> select(const QString& sql, const std::vector<SqlValue>& parameters = {});

    // Runs body inside a transaction (a savepoint when one is open already): committed when body
    // returns, rolled back when it throws, and the exception passed on.
    template <typename F>
    auto transaction(F&& body) {
        begin();
        try {
            if constexpr (std::is_void_v<std::invoke_result_t<F&>>) {
                body();
                commit();
            } else {
                auto result = body();
                commit();
                return result;
            }
        } catch (...) {
            rollback();
            throw;
        }
    }
    int transactionDepth() const { return static_cast<int>(pendingMarks_.size()); }
    // Whether a transaction is open, begun by a savepoint here or by plain SQL.
    bool inTransaction() const;

    // Change notification: writers tell which table they changed; listeners hear of it after the
    // write (inside a transaction: after the outermost commit, and not at all after a rollback).
    // A delete counts also as a delete in every table that declares a cascading reference to it,
    // transitively, each table once.
    using TableUpdateListener = std::function<void(const TableUpdates&)>;
    int addTableUpdateListener(TableUpdateListener listener);
    void removeTableUpdateListener(int id);
    // Parent table -> the tables whose rows declare ON DELETE CASCADE references to it.
    void setDeleteCascades(QHash<QString, QStringList> childrenByParent);
    void noteWrite(const QString& table, UpdateKind kind);
    // The tables that a delete in `table` counts for, itself first.
    QStringList deleteReach(const QString& table) const;

    qint64 lastChanges() const;

    // Run once, before the next statement that writes is prepared or the next outermost
    // transaction begins, with nothing of it done yet (none: no longer). For a transaction left
    // open between turns of the event loop that a later write must not join.
    void beforeNextWrite(std::function<void()> run) {
        beforeNextWrite_ = std::move(run);
        beforeReadsToo_ = false;
    }
    // The same, run before the next statement that only reads too: for writes left half done in
    // the open transaction, which no reader may see.
    void beforeNextStatement(std::function<void()> run) {
        beforeNextWrite_ = std::move(run);
        beforeReadsToo_ = beforeNextWrite_ != nullptr;
    }

    // Every row SQLite inserts, updates or deletes in `table` through this connection, by rowid,
    // as it happens (also inside transactions that are later rolled back). One table per
    // connection. Rows that a whole-table delete removes are not reported.
    struct RowChange {
        enum class Kind : char { insert, update, remove };
        Kind kind;
        qint64 rowid;
    };
    void watchRowChanges(const QString& table, std::function<void(RowChange)> onChange);

    // Pages since the connection opened: found in the page cache, read from the file (with
    // encryption each one decrypted) and written to it (each one encrypted).
    struct PageCounts {
        qint64 hits = 0;
        qint64 misses = 0;
        qint64 writes = 0;
    };
    PageCounts pageCounts() const;

private:
    explicit SqlConnection(sqlite3* db) : db_(db) {}

    void begin();
    void commit();
    void rollback() noexcept;
    void addPending(const TableUpdate& update);
    void deliver(TableUpdates updates);
    void runBeforeNextWrite();

    sqlite3* db_ = nullptr;
    bool keyed_ = false;
    QHash<QString, sqlite3_stmt*> cache_;
    std::vector<qsizetype> pendingMarks_;
    TableUpdates pending_;
    QHash<QString, QStringList> cascades_;
    std::map<int, TableUpdateListener> listeners_;
    int lastListenerId_ = 0;
    QByteArray watchedTable_;
    std::function<void(RowChange)> onRowChange_;
    std::function<void()> beforeNextWrite_;
    bool beforeReadsToo_ = false;
};

}  // namespace idealoom
