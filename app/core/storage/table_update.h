#pragma once

#include <QList>
#include <QString>

namespace idealoom {

enum class UpdateKind { insert, update, delete_ };

// One table that a write changed, and how.
struct TableUpdate {
    QString table;
    UpdateKind kind = UpdateKind::update;

    bool operator==(const TableUpdate&) const = default;
};

using TableUpdates = QList<TableUpdate>;

}  // namespace idealoom
