#include "parsers/shared/id_table.h"

#include <QUuid>

namespace idealoom {

QString IdTable::freshId() {
    return QUuid::createUuid().toString(QUuid::WithoutBraces);
}

QString IdTable::enter(const QString& fileId) {
    auto found = ids_.constFind(fileId);
    if (found != ids_.constEnd())
        return *found;
    QString id = freshId();
    ids_.insert(fileId, id);
    return id;
}

std::optional<QString> IdTable::find(const QString& fileId) const {
    auto found = ids_.constFind(fileId);
    if (found == ids_.constEnd())
        return std::nullopt;
    return *found;
}

QString IdTable::claim(const std::optional<QString>& fileId) {
    if (fileId) {
        QString id = enter(*fileId);
        if (!claimed_.contains(id)) {
            claimed_.insert(id);
            return id;
        }
    }
    return freshId();
}

}  // namespace idealoom
