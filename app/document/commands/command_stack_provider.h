#pragma once

#include <QHash>
#include <QObject>
#include <QString>
#include <QStringList>
#include <functional>
#include <set>

#include "document/commands/command_stack.h"
#include "platform/state/family.h"
#include "platform/state/provider.h"
#include "platform/state/state_holder_base.h"
#include "platform/state/state_scope.h"

namespace idealoom {

// One history per map id, kept for the whole run (through closing and reopening the map); a
// disposed holder clears its stack.
class CommandStackHolder : public platform::StateHolderBase {
public:
    CommandStackHolder() {
        onDispose([this] { stack_.clear(); });
    }
    CommandStack& stack() { return stack_; }

private:
    CommandStack stack_;
};

// The histories of all maps. Every one is emptied when the database connection is replaced
// (lock, unlock, passphrase change, data-folder switch): its commands hold the old connection,
// and an undo must never write into a closed connection or into another database.
class CommandStackFamily : public platform::Family<QString, CommandStackHolder> {
public:
    // `created` is told of every map id whose history is made, with the history.
    using Created = std::function<void(CommandStackFamily&, const QString&, CommandStack&)>;
    explicit CommandStackFamily(Created created = {});

    void clearAll();
    const std::set<QString>& mapIds() const { return keys_; }

    // The sheets last seen in each map's loaded value: the keys of the map's review state, still
    // known when the replaced connection has left the map without a value.
    void noteSheets(const QString& mapId, QStringList sheetIds) { sheets_[mapId] = std::move(sheetIds); }
    QStringList sheetsOf(const QString& mapId) const { return sheets_.value(mapId); }
    // The context that ends the watch of the database holder with the family.
    QObject* watchContext() { return &watchContext_; }

private:
    std::set<QString> keys_;
    QHash<QString, QStringList> sheets_;
    QObject watchContext_;
};

extern const platform::Provider<CommandStackFamily> commandStackFamilyProvider;

inline CommandStack& commandStackProvider(platform::StateScope& scope, const QString& mapId) {
    return commandStackFamilyProvider.in(scope).get(mapId).stack();
}

inline CommandStack& commandStackProvider(const QString& mapId) {
    return commandStackProvider(platform::StateScope::global(), mapId);
}

}  // namespace idealoom
