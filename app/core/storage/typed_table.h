#pragma once

#include <QString>
#include <optional>
#include <type_traits>
#include <utility>
#include <vector>

#include "core/storage/record_support.h"
#include "core/storage/sql_connection.h"
#include "core/storage/sql_row.h"
#include "core/storage/sql_table.h"

namespace idealoom {

// A table descriptor with its row record and update record: the check before a write and the
// reading of result rows into records.
template <typename Row, typename Companion>
class TypedTable : public SqlTable {
public:
    using RowRecord = Row;
    using UpdateRecord = Companion;

    explicit TypedTable(std::optional<QString> alias = std::nullopt)
        : SqlTable(QString::fromLatin1(Row::tableName()), Row::columnSpecs(), std::move(alias)) {}

    // The same table under another name (SQLite's `excluded`, or a join alias).
    TypedTable createAlias(const QString& alias) const { return TypedTable(alias); }

    QList<IntegrityFailure> validateIntegrity(const Companion& record, bool isInserting) const {
        return record_support::integrityFailures(record, isInserting);
    }
    // Throws InvalidDataError with every failure; nothing is written by the caller then.
    void requireIntegrity(const Companion& record, bool isInserting) const {
        QList<IntegrityFailure> failures = validateIntegrity(record, isInserting);
        if (!failures.isEmpty())
            throw InvalidDataError(record.toString(), std::move(failures));
    }

    // Reads the row's values by column name (prefix.name with a prefix). A NULL in a NOT NULL
    // column throws DatabaseError.
    Row map(const SqlRow& row, const QString& prefix = {}) const {
        return mapWith(row, indicesIn(row.layout(), prefix));
    }

    // The rows of one result set; names are looked up once for all of them.
    std::vector<Row> mapAll(const std::vector<SqlRow>& rows, const QString& prefix = {}) const {
        std::vector<Row> records;
        if (rows.empty())
            return records;
        records.reserve(rows.size());
        const SqlRowLayout* layout = nullptr;
        std::vector<int> indices;
        for (const SqlRow& row : rows) {
            if (&row.layout() != layout) {
                layout = &row.layout();
                indices = indicesIn(*layout, prefix);
            }
            records.push_back(mapWith(row, indices));
        }
        return records;
    }

    // Runs a query and reads its rows into records straight from the statement, the columns found
    // by name once for the whole result.
    std::vector<Row> select(SqlConnection& connection, const QString& sql,
                            const std::vector<SqlValue>& parameters = {}) const {
        std::vector<Row> records;
        selectEach(connection, sql, parameters,
                   [&records](Row&& record) { records.push_back(std::move(record)); });
        return records;
    }

    // The same reading, each record handed to take (which may move from it) before the next row is
    // stepped, so a caller that turns rows into something else never holds them all. What take
    // throws ends the query and is thrown on; a failed read hands nothing over for that row. A
    // take that also accepts the statement reads the columns that are not the record's from it.
    template <typename Take>
    void selectEach(SqlConnection& connection, const QString& sql, const std::vector<SqlValue>& parameters,
                    Take&& take) const {
        SqlStatement statement = connection.prepare(sql);
        statement.bindAll(parameters);
        std::vector<int> indices;
        const std::vector<SqlColumn>& cols = columns();
        std::vector<record_support::RepeatedText> lastTexts(cols.size());
        while (statement.step()) {
            if (indices.empty()) {
                QStringList names;
                for (int i = 0; i < statement.columnCount(); ++i) names.append(statement.columnName(i));
                indices = indicesIn(SqlRowLayout(std::move(names)), {});
            }
            Row record;
            record_support::forEachIndexed(record, [&](std::size_t index, auto& field) {
                field = record_support::fromStatementSharing<std::remove_cvref_t<decltype(field)>>(
                    statement, indices[index], cols[index], lastTexts[index]);
            });
            if constexpr (std::is_invocable_v<Take, Row&&, const SqlStatement&>)
                take(std::move(record), std::as_const(statement));
            else
                take(std::move(record));
        }
    }

private:
    std::vector<int> indicesIn(const SqlRowLayout& layout, const QString& prefix) const {
        std::vector<int> indices;
        indices.reserve(columns().size());
        for (const SqlColumn& column : columns()) {
            const QString name = prefix.isEmpty() ? column.name() : prefix + u'.' + column.name();
            indices.push_back(layout.indexOf(name).value_or(-1));
        }
        return indices;
    }

    Row mapWith(const SqlRow& row, const std::vector<int>& indices) const {
        static const SqlValue null;
        const std::vector<SqlColumn>& cols = columns();
        Row record;
        record_support::forEachIndexed(record, [&](std::size_t index, auto& field) {
            const int at = indices[index];
            const SqlValue& value = at >= 0 ? row.at(static_cast<std::size_t>(at)) : null;
            field = record_support::fromSql<std::remove_cvref_t<decltype(field)>>(value, cols[index]);
        });
        return record;
    }
};

}  // namespace idealoom
