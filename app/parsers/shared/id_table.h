#pragma once

#include <QHash>
#include <QSet>
#include <QString>
#include <optional>

namespace idealoom {

// The ids of one import: each file id becomes one fresh UUID, the same wherever the file refers to
// it. A record takes its id through claim(), so that a file that repeats an id still never gives
// two records one primary key: the first claim keeps the table's id (references resolve to it),
// every later one gets a fresh id of its own.
class IdTable {
public:
    static QString freshId();

    // The fresh id of a file id, entered on first sight.
    QString enter(const QString& fileId);
    // The fresh id of a file id already entered, or none.
    std::optional<QString> find(const QString& fileId) const;
    bool contains(const QString& fileId) const { return ids_.contains(fileId); }

    // The id of a record that carries `fileId` in the file (none: the record has no id there, and
    // gets a fresh one that is not entered).
    QString claim(const std::optional<QString>& fileId);

private:
    QHash<QString, QString> ids_;
    QSet<QString> claimed_;
};

}  // namespace idealoom
