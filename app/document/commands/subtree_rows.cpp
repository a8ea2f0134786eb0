#include "document/commands/subtree_rows.h"

#include <QStringList>
#include <functional>

#include "core/storage/app_database.h"
#include "document/commands/database_completion.h"

namespace idealoom {
namespace {

const QString rowidColumn = QStringLiteral("editor_rowid");

// UNION, not UNION ALL: a damaged cycle of parent links ends the walk instead of looping.
const QString subtreeIds = QStringLiteral(
    "WITH RECURSIVE subtree(id) AS (SELECT \"id\" FROM \"nodes\" WHERE \"id\" = ? "
    "UNION SELECT n.\"id\" FROM \"nodes\" n JOIN subtree s ON n.\"parent_id\" = s.id) ");

QString quoted(const QString& name) {
    QString escaped = name;
    escaped.replace(u'"', QStringLiteral("\"\""));
    return u'"' + escaped + u'"';
}

std::vector<SqlRow> select(AppDatabase& database, const QString& table, const QString& idColumn,
                           const QString& nodeId) {
    const QString sql = subtreeIds + QStringLiteral("SELECT rowid AS ") + rowidColumn + QStringLiteral(", * FROM ") +
                        quoted(table) + QStringLiteral(" WHERE ") + quoted(idColumn) +
                        QStringLiteral(" IN (SELECT id FROM subtree) ORDER BY rowid");
    return finishNow(database.customSelect(sql, {nodeId}));
}

// Runs the body inside a savepoint of its own; rolled back when the body throws.
void inSavepoint(AppDatabase& database, const std::function<void()>& body) {
    finishNow(database.customStatement(QStringLiteral("SAVEPOINT editor_subtree")));
    try {
        body();
    } catch (...) {
        try {
            finishNow(database.customStatement(QStringLiteral("ROLLBACK TO editor_subtree")));
            finishNow(database.customStatement(QStringLiteral("RELEASE editor_subtree")));
        } catch (...) {
            // The first failure is the one the caller needs to see.
        }
        throw;
    }
    finishNow(database.customStatement(QStringLiteral("RELEASE editor_subtree")));
}

void insertRow(AppDatabase& database, const QString& table, const SqlRow& row) {
    const qint64 rowid = row.value(rowidColumn).toInteger();
    const bool rowidFree =
        finishNow(database.customSelect(QStringLiteral("SELECT 1 FROM ") + quoted(table) +
                                            QStringLiteral(" WHERE rowid = ?"),
                                        {rowid}))
            .empty();
    QStringList columns;
    std::vector<SqlValue> values;
    const QStringList& names = row.layout().names();
    for (int i = 0; i < names.size(); ++i) {
        if (names[i] == rowidColumn) {
            if (!rowidFree)
                continue;
            columns.append(QStringLiteral("rowid"));
        } else {
            columns.append(quoted(names[i]));
        }
        values.push_back(row.at(i));
    }
    const QStringList marks(columns.size(), QStringLiteral("?"));
    finishNow(database.customStatement(QStringLiteral("INSERT INTO ") + quoted(table) + QStringLiteral(" (") +
                                           columns.join(QStringLiteral(", ")) + QStringLiteral(") VALUES (") +
                                           marks.join(QStringLiteral(", ")) + u')',
                                       std::move(values)));
}

}  // namespace

SubtreeRows SubtreeRows::read(AppDatabase& database, const QString& nodeId) {
    SubtreeRows rows;
    rows.tables_.push_back({QStringLiteral("nodes"), select(database, QStringLiteral("nodes"), QStringLiteral("id"), nodeId)});
    if (rows.tables_.front().rows.empty())
        return rows;
    for (const QString& table : {QStringLiteral("node_chat_messages"), QStringLiteral("ai_contributions")})
        rows.tables_.push_back({table, select(database, table, QStringLiteral("node_id"), nodeId)});
    return rows;
}

void SubtreeRows::remove(AppDatabase& database) const {
    if (empty())
        return;
    inSavepoint(database, [&] {
        // Rows that point at nodes go before the nodes they point at.
        for (auto table = tables_.rbegin(); table != tables_.rend(); ++table) {
            for (const SqlRow& row : table->rows)
                finishNow(database.customStatement(
                    QStringLiteral("DELETE FROM ") + quoted(table->table) + QStringLiteral(" WHERE rowid = ?"),
                    {row.value(rowidColumn)}));
        }
    });
}

void SubtreeRows::restore(AppDatabase& database) const {
    if (empty())
        return;
    inSavepoint(database, [&] {
        for (const TableRows& table : tables_) {
            for (const SqlRow& row : table.rows)
                insertRow(database, table.table, row);
        }
    });
}

int SubtreeRows::nodeCount() const { return tables_.empty() ? 0 : int(tables_.front().rows.size()); }

bool SubtreeRows::empty() const { return nodeCount() == 0; }

}  // namespace idealoom
