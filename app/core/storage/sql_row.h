#pragma once

#include <QHash>
#include <QString>
#include <QStringList>
#include <memory>
#include <optional>
#include <vector>

#include "core/storage/sql_value.h"

namespace idealoom {

// The column names of one result set, shared by all of its rows.
class SqlRowLayout {
public:
    explicit SqlRowLayout(QStringList names);

    const QStringList& names() const { return names_; }
    // The position of the column with exactly this name, or none.
    std::optional<int> indexOf(const QString& name) const;

private:
    QStringList names_;
    QHash<QString, int> indexByName_;
};

// One row of a result set: its values in column order, found by position or by column name.
class SqlRow {
public:
    SqlRow(std::shared_ptr<const SqlRowLayout> layout, std::vector<SqlValue> values)
        : layout_(std::move(layout)), values_(std::move(values)) {}

    const SqlRowLayout& layout() const { return *layout_; }
    std::size_t size() const { return values_.size(); }
    const SqlValue& at(std::size_t index) const { return values_.at(index); }
    // NULL for a name the row does not have.
    const SqlValue& value(const QString& name) const;

private:
    std::shared_ptr<const SqlRowLayout> layout_;
    std::vector<SqlValue> values_;
};

}  // namespace idealoom
