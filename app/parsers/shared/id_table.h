#pragma once

#include <QString>
#include <cstdint>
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
    bool contains(const QString& fileId) const { return lookup(fileId, hashOf(fileId)) != nullptr; }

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
        QString fileId;
        QString id;
        std::size_t hash = 0;
        bool claimed = false;  // a record took the id already
    };
    static std::size_t hashOf(const QString& fileId);
    const Entry* lookup(const QString& fileId, std::size_t hash) const;
    // The entry of the file id, made with a fresh id on first sight.
    Entry& entry(const QString& fileId);
    void reserve(std::size_t count);

    // Entries in the order they were made, and an open-addressing index of them (0 for a free
    // place): a large import enters hundreds of thousands of ids, and a flat index finds them with
    // far fewer cache misses than a hash of nodes.
    std::vector<Entry> entries_;
    std::vector<std::uint64_t> index_;
    std::vector<QString> ascending_;
    std::size_t nextAscending_ = 0;
};

}  // namespace idealoom
