#pragma once

#include <QSet>
#include <QString>
#include <QStringList>
#include <optional>
#include <span>
#include <vector>

#include "core/storage/sql_column.h"

namespace idealoom {

// The untyped half of a table descriptor: names, columns in table order, primary key and the
// creation statement. Descriptors compare by table and aliased name.
class SqlTable {
public:
    SqlTable(QString tableName, std::span<const ColumnSpec> specs,
             std::optional<QString> alias = std::nullopt);
    virtual ~SqlTable() = default;

    const QString& actualTableName() const { return tableName_; }
    const QString& aliasedName() const { return alias_ ? *alias_ : tableName_; }
    // Made with the descriptor: threads that share one only read it.
    const std::vector<SqlColumn>& columns() const { return columns_; }
    const SqlColumn* column(const QString& name) const;
    // The set of the primary key's columns: `id` alone in every table of the program.
    QSet<QString> primaryKey() const { return {QStringLiteral("id")}; }
    // The tables this one declares cascading references to.
    QStringList cascadeParents() const;

    QString createStatement() const;

    std::span<const ColumnSpec> specs() const { return specs_; }

    bool operator==(const SqlTable& other) const {
        return tableName_ == other.tableName_ && aliasedName() == other.aliasedName();
    }

private:
    QString tableName_;
    std::span<const ColumnSpec> specs_;
    std::optional<QString> alias_;
    std::vector<SqlColumn> columns_;
};

size_t qHash(const SqlTable& table, size_t seed = 0);

}  // namespace idealoom
