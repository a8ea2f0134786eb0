/*
 * Replaces the ids of an imported file with fresh UUIDs while keeping references intact: the first
 * mention of a file id, through enter or claim, makes an entry, and later lookups find the same
 * fresh id. Entries lie in a vector in order of arrival, beside an open-addressing hash index that
 * holds their numbers. New ids come from a prepared sorted pool while it lasts, so
 * prepareAscending must run before the first entry if the ids are to ascend from the start.
 */
#include "parsers/shared/id_table.h"

#include <QHashFunctions>
#include <QRandomGenerator>
#include <QUuid>
#include <algorithm>
#include <cstring>

namespace idealoom {

QString IdTable::freshId() {
    return QUuid::createUuid().toString(QUuid::WithoutBraces);
}

void IdTable::prepareAscending(std::size_t count) {
    // Random bytes drawn at once, made version 4 UUIDs as QUuid::createUuid() makes them, and sorted
    // field by field as their texts sort: one draw and no string compares for a large map.
    std::vector<QUuid> uuids(count);
    QRandomGenerator::system()->fillRange(reinterpret_cast<quint32*>(uuids.data()),
                                          uuids.size() * sizeof(QUuid) / sizeof(quint32));
    for (QUuid& uuid : uuids) {
        // Must come before the sort, as it changes fields that the sort compares: a data3 of
        // 0xABCD becomes 0x4BCD.
        uuid.data3 = static_cast<ushort>((uuid.data3 & 0x0FFF) | 0x4000);
        uuid.data4[0] = static_cast<uchar>((uuid.data4[0] & 0x3F) | 0x80);
    }
    std::sort(uuids.begin(), uuids.end(), [](const QUuid& a, const QUuid& b) {
        if (a.data1 != b.data1)
            return a.data1 < b.data1;
        if (a.data2 != b.data2)
            return a.data2 < b.data2;
        if (a.data3 != b.data3)
            return a.data3 < b.data3;
        return std::memcmp(a.data4, b.data4, sizeof(a.data4)) < 0;
    });
    std::vector<QString> ids;
    ids.reserve(count);
    for (const QUuid& uuid : uuids) ids.push_back(uuid.toString(QUuid::WithoutBraces));
    ascending_ = std::move(ids);
    nextAscending_ = 0;
    reserve(count);
}

QString IdTable::nextId() {
    if (nextAscending_ < ascending_.size())
        return std::move(ascending_[nextAscending_++]);
    // The pool is used up: from here on ids are random and no longer continue the ascending order.
    if (!ascending_.empty()) {
        ascending_ = {};
        nextAscending_ = 0;
    }
    return freshId();
}

std::size_t IdTable::hashOf(const QString& fileId) {
    return qHash(fileId);
}

namespace {

// An index place holds the entry number + 1 in its low half and the top of the hash in its high
// half, so that a probe looks at an entry only when the hashes agree.
std::uint64_t indexPlace(std::size_t entry, std::size_t hash) {
    // The + 1 leaves 0 to mean a free place; entry 0 with hash 0xABCD000012345678 gives
    // 0xABCD000000000001.
    return (static_cast<std::uint64_t>(hash >> 32) << 32) | static_cast<std::uint64_t>(entry + 1);
}

bool sameHashTop(std::uint64_t place, std::size_t hash) {
    return (place >> 32) == static_cast<std::uint64_t>(hash >> 32);
}

}  // namespace

const IdTable::Entry* IdTable::lookup(const QString& fileId, std::size_t hash) const {
    if (index_.empty())
        return nullptr;
    const std::size_t mask = index_.size() - 1;
    // Ends because the index is kept at most half full, so a probe must meet a free place; entries
    // are not removed, so that free place proves the id absent.
    for (std::size_t at = hash & mask;; at = (at + 1) & mask) {
        const std::uint64_t place = index_[at];
        if (place == 0)
            return nullptr;
        if (!sameHashTop(place, hash))
            continue;
        const Entry& e = entries_[(place & 0xFFFFFFFFu) - 1];
        if (e.hash == hash && e.fileId == fileId)
            return &e;
    }
}

void IdTable::reserve(std::size_t count) {
    // A power of two, so that size - 1 works as a mask, and at least twice count: 100 gives 256.
    std::size_t size = 16;
    while (size < 2 * count) size *= 2;
    if (size <= index_.size())
        return;
    entries_.reserve(count);
    index_.assign(size, 0);
    const std::size_t mask = size - 1;
    for (std::size_t i = 0; i < entries_.size(); ++i) {
        std::size_t at = entries_[i].hash & mask;
        while (index_[at] != 0) at = (at + 1) & mask;
        index_[at] = indexPlace(i, entries_[i].hash);
    }
}

IdTable::Entry& IdTable::entry(const QString& fileId) {
    const std::size_t hash = hashOf(fileId);
    if (const Entry* found = lookup(fileId, hash))
        return const_cast<Entry&>(*found);
    // Grows before a place is sought, since growing moves the places: with 32 of them, the 17th
    // entry raises them to 64.
    if (2 * (entries_.size() + 1) > index_.size())
        reserve(std::max<std::size_t>(16, 2 * entries_.size()));
    const std::size_t mask = index_.size() - 1;
    std::size_t at = hash & mask;
    while (index_[at] != 0) at = (at + 1) & mask;
    index_[at] = indexPlace(entries_.size(), hash);
    entries_.push_back(Entry{fileId, nextId(), hash});
    // The reference holds only until another entry is added, which may move the vector's contents.
    return entries_.back();
}

QString IdTable::enter(const QString& fileId) {
    return entry(fileId).id;
}

std::optional<QString> IdTable::find(const QString& fileId) const {
    const Entry* found = lookup(fileId, hashOf(fileId));
    if (!found)
        return std::nullopt;
    return found->id;
}

// Only the first claim of a file id gets the entry's id, the one that enter and find give as well;
// a second claim of the same id, or a missing one, draws an unrelated id. An entry made by enter
// beforehand is still unclaimed, so a reference may come before its target.
QString IdTable::claim(const std::optional<QString>& fileId) {
    if (fileId) {
        Entry& e = entry(*fileId);
        if (!e.claimed) {
            e.claimed = true;
            return e.id;
        }
    }
    return nextId();
}

}  // namespace idealoom
