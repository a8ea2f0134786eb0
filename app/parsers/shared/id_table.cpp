#include "parsers/shared/id_table.h"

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
    ids_.reserve(static_cast<qsizetype>(count));
}

QString IdTable::nextId() {
    if (nextAscending_ < ascending_.size())
        return std::move(ascending_[nextAscending_++]);
    if (!ascending_.empty()) {
        ascending_ = {};
        nextAscending_ = 0;
    }
    return freshId();
}

QString IdTable::enter(const QString& fileId) {
    // One lookup: a new entry has no id yet.
    Entry& entry = ids_[fileId];
    if (entry.id.isNull())
        entry.id = nextId();
    return entry.id;
}

std::optional<QString> IdTable::find(const QString& fileId) const {
    auto found = ids_.constFind(fileId);
    if (found == ids_.constEnd())
        return std::nullopt;
    return found->id;
}

QString IdTable::claim(const std::optional<QString>& fileId) {
    if (fileId) {
        Entry& entry = ids_[*fileId];
        if (entry.id.isNull())
            entry.id = nextId();
        if (!entry.claimed) {
            entry.claimed = true;
            return entry.id;
        }
    }
    return nextId();
}

}  // namespace idealoom
