/*
 * Wraps one SQLite handle and keeps its cached statements, nested transactions and change notices
 * in step. SQL is compiled by prepare or prepareOnce, which first run a waiting hook if the
 * statement writes. begin pushes the length of pending_ onto pendingMarks_, so the number of marks
 * is the transaction depth; noteWrite adds updates to pending_, the outermost commit delivers
 * them, and rollback cuts the list back to the mark. Writers have to call noteWrite themselves,
 * since execute tells the listeners nothing.
 */
#include "core/storage/sql_connection.h"

#include <fcntl.h>
#include <sqlcipher/sqlite3.h>
#include <sys/stat.h>
#include <unistd.h>

#include <QFile>
#include <QSet>
#include <atomic>

#include "core/storage/database_error.h"
#include "core/storage/sql_cipher.h"

namespace idealoom {
namespace {

// Outside the state scope: counts connections alive on any thread, which a reset does not close.
std::atomic<int> keyedConnections{0};

// Generated statements differ by which columns an update record gives; past this many the cache
// starts again rather than grow without bound.
constexpr qsizetype statementCacheLimit = 256;

std::unique_ptr<SqlConnection> openWith(const QByteArray& path, auto make) {
    configureSqlCipherNow();
    sqlite3* db = nullptr;
    // A connection is used from one thread only, so it needs no mutex of its own.
    const int result = sqlite3_open_v2(
        path.constData(), &db, SQLITE_OPEN_READWRITE | SQLITE_OPEN_CREATE | SQLITE_OPEN_NOMUTEX, nullptr);
    // SQLite usually hands back a handle even when opening fails, so it has to be closed here,
    // after its message is copied.
    if (result != SQLITE_OK) {
        const QString message =
            db ? QString::fromUtf8(sqlite3_errmsg(db)) : QString::fromUtf8(sqlite3_errstr(result));
        sqlite3_close(db);
        throw DatabaseError(message, result);
    }
    // Errors then carry their exact cause, such as 2067 for a broken UNIQUE constraint instead of
    // the general 19.
    sqlite3_extended_result_codes(db, 1);
    return make(db);
}

}  // namespace

void SqlConnection::preparePrivateFile(const QString& path) {
    const QByteArray name = QFile::encodeName(path);
    // O_EXCL lets this succeed only for a new file, which has its narrow rights from the start.
    // SQLite takes the empty file for an empty database.
    const int fd = ::open(name.constData(), O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC, 0600);
    if (fd >= 0) {
        ::close(fd);
        return;
    }
    struct stat info {};
    // Only a regular file of this user is changed, and rights are only taken away: 0644 & 077 is
    // 044, not zero, so the file becomes 0600.
    if (::stat(name.constData(), &info) == 0 && S_ISREG(info.st_mode) && (info.st_mode & 077) != 0 &&
        info.st_uid == ::geteuid())
        ::chmod(name.constData(), info.st_mode & 0700);
}

std::unique_ptr<SqlConnection> SqlConnection::open(const QString& path) {
    preparePrivateFile(path);
    return openWith(path.toUtf8(),
                    [](sqlite3* db) { return std::unique_ptr<SqlConnection>(new SqlConnection(db)); });
}

std::unique_ptr<SqlConnection> SqlConnection::openInMemory() {
    return openWith(QByteArrayLiteral(":memory:"),
                    [](sqlite3* db) { return std::unique_ptr<SqlConnection>(new SqlConnection(db)); });
}

SqlConnection::~SqlConnection() {
    close();
}

void SqlConnection::close() noexcept {
    if (!db_)
        return;
    for (sqlite3_stmt* statement : std::as_const(cache_)) sqlite3_finalize(statement);
    cache_.clear();
    // A statement still held elsewhere would keep sqlite3_close from closing at all, and the
    // connection (with SQLCipher's copy of the key) would stay open for good; this one closes it
    // as soon as that statement is finalised.
    sqlite3_close_v2(db_);
    db_ = nullptr;
    if (std::exchange(keyed_, false))
        --keyedConnections;
    pendingMarks_.clear();
    pending_.clear();
}

// applyRawKey calls this before it hands over the key, so a connection whose keying failed also
// counts until it closes.
void SqlConnection::markKeyed() noexcept {
    if (db_ && !std::exchange(keyed_, true))
        ++keyedConnections;
}

int SqlConnection::openKeyedConnections() noexcept {
    return keyedConnections.load();
}

void SqlConnection::executeScript(const QString& sql) {
    if (!db_)
        throw DatabaseError(QStringLiteral("The connection is closed"));
    if (beforeNextWrite_)
        runBeforeNextWrite();
    char* error = nullptr;
    const int result = sqlite3_exec(db_, sql.toUtf8().constData(), nullptr, nullptr, &error);
    if (result == SQLITE_OK)
        return;
    const QString message = error ? QString::fromUtf8(error) : QString::fromUtf8(sqlite3_errstr(result));
    sqlite3_free(error);
    throw DatabaseError(message, sqlite3_extended_errcode(db_), sqlite3_system_errno(db_));
}

SqlStatement SqlConnection::prepare(const QString& sql) {
    if (!db_)
        throw DatabaseError(QStringLiteral("The connection is closed"));
    if (sqlite3_stmt* cached = cache_.value(sql, nullptr)) {
        if (beforeNextWrite_ && (beforeReadsToo_ || !sqlite3_stmt_readonly(cached))) {
            // What runs first may finalise the cached statement: look it up again.
            runBeforeNextWrite();
            // The hook was cleared before it ran, so this second pass reaches the lookup unless
            // the hook set a new one.
            return prepare(sql);
        }
        // A statement still in use further up the stack must not be reset under it.
        if (!sqlite3_stmt_busy(cached))
            return SqlStatement(db_, cached, true);
        return prepareOnce(sql);
    }
    // At 256 entries the idle statements are finalised; busy ones stay, so the cache need not end
    // up empty.
    if (cache_.size() >= statementCacheLimit)
        clearStatementCache();
    const QByteArray utf8 = sql.toUtf8();
    sqlite3_stmt* statement = nullptr;
    const int result =
        sqlite3_prepare_v2(db_, utf8.constData(), static_cast<int>(utf8.size()), &statement, nullptr);
    if (result != SQLITE_OK)
        throw DatabaseError(QString::fromUtf8(sqlite3_errmsg(db_)), sqlite3_extended_errcode(db_));
    // Whether a new text writes is known only once it is compiled. It is finalised first, so that
    // the hook runs with nothing of it left open.
    if (beforeNextWrite_ && (beforeReadsToo_ || !sqlite3_stmt_readonly(statement))) {
        sqlite3_finalize(statement);
        runBeforeNextWrite();
        return prepare(sql);
    }
    cache_.insert(sql, statement);
    return SqlStatement(db_, statement, true);
}

void SqlConnection::clearStatementCache() noexcept {
    for (auto it = cache_.begin(); it != cache_.end();) {
        // A statement still stepping further up the stack stays until its user is done.
        if (sqlite3_stmt_busy(it.value())) {
            ++it;
            continue;
        }
        sqlite3_finalize(it.value());
        it = cache_.erase(it);
    }
}

SqlStatement SqlConnection::prepareOnce(const QString& sql) {
    if (!db_)
        throw DatabaseError(QStringLiteral("The connection is closed"));
    const QByteArray utf8 = sql.toUtf8();
    sqlite3_stmt* statement = nullptr;
    const int result =
        sqlite3_prepare_v2(db_, utf8.constData(), static_cast<int>(utf8.size()), &statement, nullptr);
    if (result != SQLITE_OK)
        throw DatabaseError(QString::fromUtf8(sqlite3_errmsg(db_)), sqlite3_extended_errcode(db_));
    if (beforeNextWrite_ && (beforeReadsToo_ || !sqlite3_stmt_readonly(statement))) {
        sqlite3_finalize(statement);
        runBeforeNextWrite();
        return prepareOnce(sql);
    }
    return SqlStatement(db_, statement, false);
}

qint64 SqlConnection::execute(const QString& sql, const std::vector<SqlValue>& parameters) {
    SqlStatement statement = prepare(sql);
    statement.bindAll(parameters);
    return statement.run();
}

std::vector<SqlRow> SqlConnection::select(const QString& sql, const std::vector<SqlValue>& parameters) {
    SqlStatement statement = prepare(sql);
    statement.bindAll(parameters);
    std::vector<SqlRow> rows;
    std::shared_ptr<const SqlRowLayout> layout;
    const int columns = statement.columnCount();
    while (statement.step()) {
        // All rows share one layout, built at the first row; an empty result needs none.
        if (!layout) {
            QStringList names;
            names.reserve(columns);
            for (int i = 0; i < columns; ++i) names.append(statement.columnName(i));
            layout = std::make_shared<const SqlRowLayout>(std::move(names));
        }
        std::vector<SqlValue> values;
        values.reserve(static_cast<std::size_t>(columns));
        for (int i = 0; i < columns; ++i) values.push_back(statement.value(i));
        rows.emplace_back(layout, std::move(values));
    }
    return rows;
}

// Every level is a savepoint: the outermost one opens (and its release commits) a transaction,
// and inside a transaction that a caller began with plain SQL it nests instead of failing.
bool SqlConnection::inTransaction() const {
    return db_ && sqlite3_get_autocommit(db_) == 0;
}

void SqlConnection::runBeforeNextWrite() {
    // Taken out before the call, because statements the hook runs through prepare would otherwise
    // start it again without end.
    const std::function<void()> run = std::exchange(beforeNextWrite_, nullptr);
    beforeReadsToo_ = false;
    run();
}

void SqlConnection::begin() {
    // SQLite counts SAVEPOINT as read-only, so prepare alone would not run a hook that waits for
    // writes.
    if (beforeNextWrite_ && pendingMarks_.empty())
        runBeforeNextWrite();
    // Names follow the depth before the push: s0 outermost, then s1. The mark is pushed only
    // afterwards, so a failed SAVEPOINT leaves the depth unchanged.
    execute(QStringLiteral("SAVEPOINT s%1").arg(transactionDepth()));
    pendingMarks_.push_back(pending_.size());
}

void SqlConnection::commit() {
    const int depth = transactionDepth() - 1;
    execute(QStringLiteral("RELEASE s%1").arg(depth));
    // If RELEASE throws, the mark is still there for rollback. It is removed before delivery, so
    // when a listener throws, rollback finds no level and leaves the committed data alone.
    pendingMarks_.pop_back();
    if (depth == 0)
        deliver(std::exchange(pending_, {}));
}

void SqlConnection::rollback() noexcept {
    if (pendingMarks_.empty() || !db_)
        return;
    const int depth = transactionDepth() - 1;
    try {
        // A failed release may already have ended the transaction.
        if (!sqlite3_get_autocommit(db_)) {
            // ROLLBACK TO undoes the work but keeps the savepoint open, so RELEASE has to follow.
            execute(QStringLiteral("ROLLBACK TO s%1").arg(depth));
            execute(QStringLiteral("RELEASE s%1").arg(depth));
        }
    } catch (...) {
        // The caller's own error is the one worth reporting.
    }
    // Drops the updates noted since this level began: with a mark of 2 and 5 entries, the last 3
    // go.
    pending_.resize(pendingMarks_.back());
    pendingMarks_.pop_back();
}

int SqlConnection::addTableUpdateListener(TableUpdateListener listener) {
    listeners_.emplace(++lastListenerId_, std::move(listener));
    return lastListenerId_;
}

void SqlConnection::removeTableUpdateListener(int id) {
    listeners_.erase(id);
}

void SqlConnection::watchRowChanges(const QString& table, std::function<void(RowChange)> onChange) {
    watchedTable_ = table.toUtf8();
    onRowChange_ = std::move(onChange);
    // SQLite keeps one update hook per connection, so another call replaces the earlier one. The
    // callback runs in the middle of a statement and must not run SQL on this connection.
    sqlite3_update_hook(
        db_,
        [](void* self, int operation, const char*, const char* changedTable, sqlite3_int64 rowid) {
            auto* connection = static_cast<SqlConnection*>(self);
            if (changedTable != connection->watchedTable_)
                return;
            const RowChange::Kind kind = operation == SQLITE_INSERT   ? RowChange::Kind::insert
                                         : operation == SQLITE_UPDATE ? RowChange::Kind::update
                                                                      : RowChange::Kind::remove;
            connection->onRowChange_(RowChange{kind, rowid});
        },
        this);
}

void SqlConnection::setDeleteCascades(QHash<QString, QStringList> childrenByParent) {
    cascades_ = std::move(childrenByParent);
}

// Walks the cascades breadth first by appending to the list it is reading. If A has children B and
// C, and B has child C, the result is A, B, C; the contains check also ends cycles.
QStringList SqlConnection::deleteReach(const QString& table) const {
    QStringList reach{table};
    for (qsizetype i = 0; i < reach.size(); ++i) {
        for (const QString& child : cascades_.value(reach[i])) {
            if (!reach.contains(child))
                reach.append(child);
        }
    }
    return reach;
}

void SqlConnection::noteWrite(const QString& table, UpdateKind kind) {
    if (kind != UpdateKind::delete_) {
        addPending({table, kind});
    } else {
        for (const QString& reached : deleteReach(table)) addPending({reached, UpdateKind::delete_});
    }
    // With no level open, no commit will deliver later, so the update goes out at once.
    if (pendingMarks_.empty())
        deliver(std::exchange(pending_, {}));
}

void SqlConnection::addPending(const TableUpdate& update) {
    // Compares only with entries of the current level, so a table noted by an outer level may
    // appear twice until deliver merges them.
    const qsizetype from = pendingMarks_.empty() ? 0 : pendingMarks_.back();
    for (qsizetype i = from; i < pending_.size(); ++i) {
        if (pending_[i] == update)
            return;
    }
    pending_.append(update);
}

void SqlConnection::deliver(TableUpdates updates) {
    if (updates.isEmpty() || listeners_.empty())
        return;
    // Deduplicated across the whole transaction, in the order first seen.
    TableUpdates unique;
    for (const TableUpdate& update : updates) {
        if (!unique.contains(update))
            unique.append(update);
    }
    // The copy lets a listener add or remove listeners during the round; one removed meanwhile is
    // still called this time.
    const auto listeners = listeners_;
    for (const auto& [id, listener] : listeners) listener(unique);
}

SqlConnection::PageCounts SqlConnection::pageCounts() const {
    PageCounts counts;
    if (!db_)
        return counts;
    const auto read = [this](int op) {
        int current = 0;
        int highest = 0;
        // The final 0 asks SQLite not to reset the counters, so they keep running between calls.
        sqlite3_db_status(db_, op, &current, &highest, 0);
        return qint64{current};
    };
    counts.hits = read(SQLITE_DBSTATUS_CACHE_HIT);
    counts.misses = read(SQLITE_DBSTATUS_CACHE_MISS);
    counts.writes = read(SQLITE_DBSTATUS_CACHE_WRITE);
    return counts;
}

// Rows removed by a foreign key cascade are not included in SQLite's count.
qint64 SqlConnection::lastChanges() const {
    return db_ ? sqlite3_changes(db_) : 0;
}

}  // namespace idealoom
