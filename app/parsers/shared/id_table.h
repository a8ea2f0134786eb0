#pragma once

#include <QHash>
#include <QString>
#include <optional>
#include <vector>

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

    // Makes `count` fresh ids at once and hands them out in ascending order to the records that
    // claim ids from now on (fresh ones again once they are used up). Rows written in claiming
    // order then land at the end of the id index instead of all over it, which keeps the writing
    // of a large import from reading and writing back most of the index's pages.
    void prepareAscending(std::size_t count);

private:
    QString nextId();

    struct Entry {
        QString id;
        bool claimed = false;
    };
    // A file id's fresh id, and whether a record took it already.
    QHash<QString, Entry> ids_;
    std::vector<QString> ascending_;
    std::size_t nextAscending_ = 0;
};

}  // namespace idealoom
