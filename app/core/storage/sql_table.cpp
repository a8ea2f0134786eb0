/*
 * Describes a table from a list of column specs and builds its CREATE TABLE text. The specs are
 * held as a span, not copied, so their array must outlive the descriptor, while the columns built
 * from them belong to it.
 */
#include "core/storage/sql_table.h"

#include <QHashFunctions>

namespace idealoom {

SqlTable::SqlTable(QString tableName, std::span<const ColumnSpec> specs, std::optional<QString> alias)
    : tableName_(std::move(tableName)), specs_(specs), alias_(std::move(alias)) {
    columns_.reserve(specs_.size());
    for (const ColumnSpec& spec : specs_) columns_.emplace_back(spec, aliasedName());
}

// Compares exact names one by one; the pointer leads into this descriptor's own columns and is
// null when nothing matches.
const SqlColumn* SqlTable::column(const QString& name) const {
    for (const SqlColumn& candidate : columns()) {
        if (candidate.name() == name)
            return &candidate;
    }
    return nullptr;
}

QStringList SqlTable::cascadeParents() const {
    QStringList parents;
    for (const SqlColumn& candidate : columns()) {
        // Two columns that cascade from the same parent list it once, at its first place.
        if (const auto parent = candidate.cascadeParent(); parent && !parents.contains(*parent))
            parents.append(*parent);
    }
    return parents;
}

QString SqlTable::createStatement() const {
    QStringList definitions;
    for (const SqlColumn& candidate : columns()) definitions.append(candidate.definition());
    return QStringLiteral("CREATE TABLE IF NOT EXISTS ") + quoteIdentifier(tableName_) +
           QStringLiteral(" (") + definitions.join(QStringLiteral(", ")) +
           QStringLiteral(", PRIMARY KEY (\"id\"));");
}

size_t qHash(const SqlTable& table, size_t seed) {
    return qHashMulti(seed, table.aliasedName(), table.actualTableName());
}

}  // namespace idealoom
