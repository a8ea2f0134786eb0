#pragma once

// What the stores over AppDatabase's connection share: the statements every table's reads and
// writes are made of, and the insert-or-update the stores run through their StoreConnection (it
// keeps the prepared texts by table).

#include <QString>
#include <QStringList>
#include <optional>
#include <utility>
#include <vector>

#include "core/storage/record_support.h"
#include "core/storage/sql_column.h"
#include "core/storage/sql_connection.h"
#include "core/storage/sql_table.h"
#include "core/storage/store_connection.h"

namespace idealoom::store_support {

// SQLite refuses more than 999 parameters in one statement.
inline constexpr qsizetype maxInListValues = 500;

// Every update here changes one row by its id. For one row OR FAIL is the same as the default
// ABORT (the checks run before anything of the row is written, and the caller's transaction rolls
// back the rest), but an ABORT statement inside a transaction keeps a statement journal: a copy
// of every page it touches, which on the encrypted file costs one more encryption per page.
inline const QString updateOneRow = QStringLiteral("UPDATE OR FAIL ");

inline QString selectAll(const SqlTable& table) {
    return QStringLiteral("SELECT * FROM ") + quoteIdentifier(table.actualTableName());
}

// Every column of the nodes table but the embedding, the last and by far the largest one; after
// `leading` when given.
inline QString selectNodesWithoutEmbedding(const SqlTable& nodes, const QString& leading = {}) {
    QStringList names;
    if (!leading.isEmpty())
        names.append(leading);
    for (const SqlColumn& column : nodes.columns()) {
        if (column.name() != QStringLiteral("embedding"))
            names.append(quoteIdentifier(column.name()));
    }
    return QStringLiteral("SELECT ") + names.join(QStringLiteral(", ")) + QStringLiteral(" FROM ") +
           quoteIdentifier(nodes.actualTableName());
}

template <typename Row>
std::optional<Row> firstOf(std::vector<Row> rows) {
    if (rows.empty())
        return std::nullopt;
    return std::move(rows.front());
}

// An UPDATE of the record's present columns on the row with this id; no present value runs no
// statement and changes nothing.
template <typename Table, typename Record>
qint64 updateById(SqlConnection& connection, const Table& table, const Record& record, const QString& id) {
    table.requireIntegrity(record, false);
    const auto values = record_support::writtenValues(record);
    if (values.empty())
        return 0;
    const auto& columns = table.columns();
    QStringList assignments;
    std::vector<SqlValue> parameters;
    parameters.reserve(values.size() + 1);
    for (const auto& [index, value] : values) {
        assignments.append(quoteIdentifier(columns[index].name()) + QStringLiteral(" = ?"));
        parameters.push_back(value);
    }
    parameters.emplace_back(id);
    const qint64 changed =
        connection.execute(updateOneRow + quoteIdentifier(table.actualTableName()) + QStringLiteral(" SET ") +
                               assignments.join(QStringLiteral(", ")) + QStringLiteral(" WHERE \"id\" = ?"),
                           parameters);
    if (changed > 0)
        connection.noteWrite(table.actualTableName(), UpdateKind::update);
    return changed;
}

inline qint64 deleteWhere(SqlConnection& connection, const SqlTable& table, const QString& condition,
                          const std::vector<SqlValue>& parameters) {
    const qint64 changed =
        connection.execute(QStringLiteral("DELETE FROM ") + quoteIdentifier(table.actualTableName()) +
                               QStringLiteral(" WHERE ") + condition,
                           parameters);
    if (changed > 0)
        connection.noteWrite(table.actualTableName(), UpdateKind::delete_);
    return changed;
}

}  // namespace idealoom::store_support

namespace idealoom {

// SQLite 3.15 has no upsert: an UPDATE of the given columns, and an INSERT when it matched no
// row, inside one savepoint. Never INSERT OR REPLACE, which would drop the columns not given.
template <typename Table, typename Record>
void StoreConnection::insertOrUpdate(SqlConnection& connection, const Table& table, const Record& record,
                                     bool checked) {
    if (!checked)
        table.requireIntegrity(record, true);
    const auto values = record_support::writtenValues(record);
    quint64 mask = 0;
    for (const auto& [index, value] : values) mask |= quint64{1} << index;
    // The statements depend only on the table and on which columns are given.
    auto found = upsertStatements_.find({table.specs().data(), mask});
    if (found == upsertStatements_.end()) {
        const QString quotedTable = quoteIdentifier(table.actualTableName());
        const auto& columns = table.columns();
        QStringList assignments;
        QStringList names;
        QStringList parameters;
        for (std::size_t i = 0; i < values.size(); ++i) {
            const QString name = quoteIdentifier(columns[values[i].first].name());
            const QString parameter = QStringLiteral("?") + QString::number(i + 1);
            // The id only finds the row: set as well, SQLite would rewrite its index entry.
            if (values[i].first != 0)
                assignments.append(name + QStringLiteral(" = ") + parameter);
            names.append(name);
            parameters.append(parameter);
        }
        // The id is column 0 and required, so it is always the first parameter.
        UpsertStatements made{store_support::updateOneRow + quotedTable + QStringLiteral(" SET ") +
                                  assignments.join(QStringLiteral(", ")) +
                                  QStringLiteral(" WHERE \"id\" = ?1"),
                              QStringLiteral("INSERT INTO ") + quotedTable + QStringLiteral(" (") +
                                  names.join(QStringLiteral(", ")) + QStringLiteral(") VALUES (") +
                                  parameters.join(QStringLiteral(", ")) + u')'};
        found = upsertStatements_.emplace(std::make_pair(table.specs().data(), mask), std::move(made)).first;
    }
    const QString& update = found->second.update;
    const QString& insert = found->second.insert;
    const auto run = [&] {
        SqlStatement updating = connection.prepare(update);
        for (std::size_t i = 0; i < values.size(); ++i)
            updating.bind(static_cast<int>(i + 1), values[i].second);
        if (updating.run() > 0) {
            connection.noteWrite(table.actualTableName(), UpdateKind::update);
            return;
        }
        SqlStatement inserting = connection.prepare(insert);
        for (std::size_t i = 0; i < values.size(); ++i)
            inserting.bind(static_cast<int>(i + 1), values[i].second);
        inserting.run();
        connection.noteWrite(table.actualTableName(), UpdateKind::insert);
    };
    // Inside a batch the pair already runs within the batch's savepoint; one of its own per row
    // would make SQLite copy every touched page into a sub-journal.
    if (connection.transactionDepth() > 0)
        run();
    else
        connection.transaction(run);
}

template <typename Table, typename Record>
void StoreConnection::upsertAll(const Table& table, const std::vector<Record>& records) {
    if (records.empty())
        return;
    // Every record is checked before the first statement, so a bad one writes nothing at all.
    for (const Record& record : records) table.requireIntegrity(record, true);
    SqlConnection& c = connection();
    const auto write = [&] {
        for (const Record& record : records) insertOrUpdate(c, table, record, true);
    };
    // Inside a transaction of our own (the whole-map save) the batch fails with it; a savepoint
    // of its own would make SQLite copy, and encrypt once more, every page it touches.
    if (c.transactionDepth() > 0)
        write();
    else
        c.transaction(write);
}

}  // namespace idealoom
