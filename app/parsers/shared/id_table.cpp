#include "parsers/shared/id_table.h"

#include <QUuid>
#include <algorithm>

namespace idealoom {

QString IdTable::freshId() {
    return QUuid::createUuid().toString(QUuid::WithoutBraces);
}

void IdTable::prepareAscending(std::size_t count) {
    std::vector<QString> ids;
    ids.reserve(count);
    for (std::size_t i = 0; i < count; ++i) ids.push_back(freshId());
    std::sort(ids.begin(), ids.end());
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
    auto found = ids_.find(fileId);
    if (found == ids_.end())
        found = ids_.insert(fileId, Entry{nextId()});
    return found->id;
}

std::optional<QString> IdTable::find(const QString& fileId) const {
    auto found = ids_.constFind(fileId);
    if (found == ids_.constEnd())
        return std::nullopt;
    return found->id;
}

QString IdTable::claim(const std::optional<QString>& fileId) {
    if (fileId) {
        auto found = ids_.find(*fileId);
        if (found == ids_.end())
            found = ids_.insert(*fileId, Entry{nextId()});
        if (!found->claimed) {
            found->claimed = true;
            return found->id;
        }
    }
    return nextId();
}

}  // namespace idealoom
