/*
 * Drives one prepared SQLite statement: values are bound to its parameters, step moves to the next
 * row, and the column readers copy or view that row's values. Each bind passes its result to
 * check, which turns a failure into a DatabaseError, while step throws its own. Once stepped, a
 * statement has to be reset before it is bound again, because SQLite refuses bindings on a running
 * one. Parameters count from 1 but columns from 0, and the column readers are meant for use after
 * step has returned true.
 */
#include "core/storage/sql_statement.h"

#include <sqlcipher/sqlite3.h>

#include "core/storage/database_error.h"

namespace idealoom {

SqlStatement::~SqlStatement() {
    release();
}

// The source is left without a statement, so its own release does nothing and the handle is let go
// only once.
SqlStatement::SqlStatement(SqlStatement&& other) noexcept
    : db_(other.db_), statement_(other.statement_), cached_(other.cached_) {
    other.statement_ = nullptr;
}

SqlStatement& SqlStatement::operator=(SqlStatement&& other) noexcept {
    if (this != &other) {
        // The statement held so far must go before its handle is overwritten. The test for
        // self-assignment matters here: without it the object would release the very statement it
        // is to keep.
        release();
        db_ = other.db_;
        statement_ = other.statement_;
        cached_ = other.cached_;
        other.statement_ = nullptr;
    }
    return *this;
}

void SqlStatement::release() noexcept {
    if (!statement_)
        return;
    if (cached_) {
        // A reset alone keeps the bindings, so both calls are needed before the cache can hand the
        // statement out again. The result is ignored because it only repeats a failure of the last
        // step.
        sqlite3_reset(statement_);
        sqlite3_clear_bindings(statement_);
    } else {
        sqlite3_finalize(statement_);
    }
    statement_ = nullptr;
}

// The result only tells that a call failed. Message and codes come from the connection, which
// holds those of its latest call, so this must run straight after the call it checks.
void SqlStatement::check(int result) const {
    if (result == SQLITE_OK)
        return;
    throw DatabaseError(QString::fromUtf8(sqlite3_errmsg(db_)), sqlite3_extended_errcode(db_),
                        sqlite3_system_errno(db_));
}

void SqlStatement::bindNull(int index) {
    check(sqlite3_bind_null(statement_, index));
}

void SqlStatement::bindInteger(int index, qint64 value) {
    check(sqlite3_bind_int64(statement_, index, static_cast<sqlite3_int64>(value)));
}

void SqlStatement::bindReal(int index, double value) {
    check(sqlite3_bind_double(statement_, index, value));
}

void SqlStatement::bindText(int index, const QString& value) {
    // UTF-16 straight from the string: SQLite copies it once into the database's UTF-8.
    static const char16_t empty = 0;
    const void* data =
        value.isEmpty() ? static_cast<const void*>(&empty) : static_cast<const void*>(value.utf16());
    // The length is in bytes, two for each UTF-16 unit: "abc" passes 6. A null QString arrives
    // here as an empty text, so NULL needs bindNull.
    check(sqlite3_bind_text16(statement_, index, data, static_cast<int>(value.size() * 2), SQLITE_TRANSIENT));
}

void SqlStatement::bindBlob(int index, const QByteArray& value) {
    // A zero-length blob must stay a blob, not turn into NULL, so it never passes a null pointer.
    static const char empty = 0;
    const char* data = value.isEmpty() ? &empty : value.constData();
    check(sqlite3_bind_blob(statement_, index, data, static_cast<int>(value.size()), SQLITE_TRANSIENT));
}

void SqlStatement::bindUtf8NoCopy(int index, QByteArrayView utf8) {
    // An empty text is still a text, never NULL: the pointer is never null.
    static const char empty = 0;
    const char* data = utf8.isEmpty() ? &empty : utf8.data();
    check(sqlite3_bind_text(statement_, index, data, static_cast<int>(utf8.size()), SQLITE_STATIC));
}

void SqlStatement::bindBlobNoCopy(int index, QByteArrayView bytes) {
    // With a null pointer SQLite would bind NULL instead of an empty blob. The byte is static
    // because SQLite keeps the address after this method has returned.
    static const char empty = 0;
    const char* data = bytes.isEmpty() ? &empty : bytes.data();
    check(sqlite3_bind_blob(statement_, index, data, static_cast<int>(bytes.size()), SQLITE_STATIC));
}

void SqlStatement::bind(int index, const SqlValue& value) {
    switch (value.kind()) {
        case SqlValue::Kind::null:
            bindNull(index);
            return;
        case SqlValue::Kind::integer:
            bindInteger(index, value.toInteger());
            return;
        case SqlValue::Kind::real:
            bindReal(index, value.toReal());
            return;
        case SqlValue::Kind::text:
            bindText(index, value.toText());
            return;
        case SqlValue::Kind::blob:
            bindBlob(index, value.toBlob());
            return;
    }
}

void SqlStatement::bindAll(const std::vector<SqlValue>& values) {
    // Positions move from 0-based to 1-based: {7, "a"} binds 7 to parameter 1 and "a" to parameter
    // 2.
    for (std::size_t i = 0; i < values.size(); ++i) bind(static_cast<int>(i + 1), values[i]);
}

bool SqlStatement::step() {
    const int result = sqlite3_step(statement_);
    if (result == SQLITE_ROW)
        return true;
    if (result == SQLITE_DONE)
        return false;
    // The legacy interface reports only SQLITE_ERROR from step; reset gives the real code.
    const int code = sqlite3_reset(statement_);
    // When reset reports SQLITE_OK, the step's own result is used, so the error never carries a
    // success code.
    throw DatabaseError(QString::fromUtf8(sqlite3_errmsg(db_)), code != SQLITE_OK ? code : result,
                        sqlite3_system_errno(db_));
}

// Rows are stepped over unread. The count belongs to the connection's latest INSERT, UPDATE or
// DELETE; insertOrUpdate takes 0 from its UPDATE to mean that no row has the id, and then inserts.
qint64 SqlStatement::run() {
    while (step()) {
    }
    return sqlite3_changes(db_);
}

// Bindings survive, so the statement can be stepped again with the same values.
void SqlStatement::reset() {
    sqlite3_reset(statement_);
}

int SqlStatement::columnCount() const {
    return sqlite3_column_count(statement_);
}

QString SqlStatement::columnName(int column) const {
    return QString::fromUtf8(sqlite3_column_name(statement_, column));
}

bool SqlStatement::isNull(int column) const {
    return sqlite3_column_type(statement_, column) == SQLITE_NULL;
}

// SQLite defines the type only until a reader converts the column, so ask for it before reading a
// number as text, for example.
SqlValue::Kind SqlStatement::kind(int column) const {
    switch (sqlite3_column_type(statement_, column)) {
        case SQLITE_INTEGER:
            return SqlValue::Kind::integer;
        case SQLITE_FLOAT:
            return SqlValue::Kind::real;
        case SQLITE_TEXT:
            return SqlValue::Kind::text;
        case SQLITE_BLOB:
            return SqlValue::Kind::blob;
        default:
            return SqlValue::Kind::null;
    }
}

qint64 SqlStatement::integer(int column) const {
    return sqlite3_column_int64(statement_, column);
}

double SqlStatement::real(int column) const {
    return sqlite3_column_double(statement_, column);
}

QString SqlStatement::text(int column) const {
    // The text is fetched before its length: fetching may convert the value, and the byte count
    // must be that of the converted form.
    const auto* data = reinterpret_cast<const char*>(sqlite3_column_text(statement_, column));
    return QString::fromUtf8(data, sqlite3_column_bytes(statement_, column));
}

QByteArrayView SqlStatement::textBytes(int column) const {
    const auto* data = reinterpret_cast<const char*>(sqlite3_column_text(statement_, column));
    return QByteArrayView(data, sqlite3_column_bytes(statement_, column));
}

// The text is fetched first and the type asked only when no pointer came back. An empty text has a
// pointer, so it gives a view of length 0, not none.
std::optional<QByteArrayView> SqlStatement::textBytesUnlessNull(int column) const {
    const auto* data = reinterpret_cast<const char*>(sqlite3_column_text(statement_, column));
    // No text is also what SQLite gives when it runs out of memory converting a value.
    if (!data && sqlite3_column_type(statement_, column) == SQLITE_NULL)
        return std::nullopt;
    return QByteArrayView(data, sqlite3_column_bytes(statement_, column));
}

QByteArray SqlStatement::blob(int column) const {
    const auto* data = static_cast<const char*>(sqlite3_column_blob(statement_, column));
    return QByteArray(data, sqlite3_column_bytes(statement_, column));
}

SqlValue SqlStatement::value(int column) const {
    switch (sqlite3_column_type(statement_, column)) {
        case SQLITE_INTEGER:
            return SqlValue(integer(column));
        case SQLITE_FLOAT:
            return SqlValue(real(column));
        case SQLITE_TEXT:
            return SqlValue(text(column));
        case SQLITE_BLOB:
            return SqlValue(blob(column));
        default:
            return SqlValue();
    }
}

}  // namespace idealoom
