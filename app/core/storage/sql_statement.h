#pragma once

#include <QByteArray>
#include <QByteArrayView>
#include <QString>
#include <optional>
#include <vector>

#include "core/storage/sql_value.h"

struct sqlite3;
struct sqlite3_stmt;

namespace idealoom {

// One prepared statement in use. Move-only; when it goes, a statement from the connection's cache
// is reset and its bindings cleared (so it holds no lock and no value), any other is finalised.
class SqlStatement {
public:
    SqlStatement(sqlite3* db, sqlite3_stmt* statement, bool cached) noexcept
        : db_(db), statement_(statement), cached_(cached) {}
    ~SqlStatement();
    SqlStatement(SqlStatement&& other) noexcept;
    SqlStatement& operator=(SqlStatement&& other) noexcept;
    SqlStatement(const SqlStatement&) = delete;
    SqlStatement& operator=(const SqlStatement&) = delete;

    // Parameters count from 1, as in SQLite.
    void bindNull(int index);
    void bindInteger(int index, qint64 value);
    void bindReal(int index, double value);
    void bindText(int index, const QString& value);
    void bindBlob(int index, const QByteArray& value);
    void bind(int index, const SqlValue& value);
    // UTF-8 text and blob bytes bound without a copy: SQLite reads them at every step, so they
    // must stay unchanged until the parameter is bound again or the statement is let go.
    void bindUtf8NoCopy(int index, QByteArrayView utf8);
    void bindBlobNoCopy(int index, QByteArrayView bytes);
    // Binds the values to parameters 1, 2, … in order.
    void bindAll(const std::vector<SqlValue>& values);

    // True when a row is ready, false when the statement has finished. Throws DatabaseError.
    bool step();
    // Steps to the end; the number of rows the statement changed.
    qint64 run();
    void reset();

    int columnCount() const;
    QString columnName(int column) const;
    bool isNull(int column) const;
    SqlValue::Kind kind(int column) const;
    qint64 integer(int column) const;
    double real(int column) const;
    QString text(int column) const;
    // The stored UTF-8 bytes, valid until the next step or column call on this column.
    QByteArrayView textBytes(int column) const;
    // The same, or none for NULL: one call into SQLite fewer than isNull and textBytes.
    std::optional<QByteArrayView> textBytesUnlessNull(int column) const;
    QByteArray blob(int column) const;
    // The value in the kind SQLite stored it.
    SqlValue value(int column) const;

private:
    void check(int result) const;
    void release() noexcept;

    sqlite3* db_ = nullptr;
    sqlite3_stmt* statement_ = nullptr;
    bool cached_ = false;
};

}  // namespace idealoom
