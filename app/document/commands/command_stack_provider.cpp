/*
 * Builds the histories of all maps and ties each to the state around it. The first request for a
 * map id creates its stack, starts noting the map's sheets and adds a listener that reloads the
 * map once pending placements are queued. When the database connection is replaced, the histories
 * are emptied first and then the pending AI review of each known map is forgotten.
 */
#include "document/commands/command_stack_provider.h"

#include <memory>

#include "core/storage/app_database.h"
#include "core/storage/database_holder.h"
#include "core/storage/node_store.h"
#include "document/commands/connection_replacement.h"
#include "document/commands/map_edit_undo.h"
#include "document/map_state.h"

namespace idealoom {

CommandStackFamily::CommandStackFamily(Created created)
    : Family([this, created = std::move(created)](const QString& mapId) {
          keys_.insert(mapId);
          auto holder = std::make_unique<CommandStackHolder>();
          // The holder is not in the family yet, so the callback has to use the stack it is given;
          // asking the family for this id would start a second creation.
          if (created)
              created(*this, mapId, holder->stack());
          return holder;
      }) {}

void CommandStackFamily::clearAll() {
    for (const QString& key : keys_) {
        // Ids stay in the set after their holder is gone; without this check, get() would build a
        // new history just to empty it.
        if (contains(key))
            get(key).stack().clear();
    }
}

namespace {

// Follows the map's loaded value without watching it (a watch would make it load eagerly).
void followSheets(platform::StateScope& scope, CommandStackFamily& histories, const QString& mapId) {
    auto& map = mapDataProvider.in(scope).get(mapId);
    auto note = [&scope, &histories, mapId] {
        const QStringList sheets = loadedSheetIds(scope, mapId);
        // An empty list does not overwrite the noted sheets, so the last known ones survive a map
        // that has lost its value.
        if (!sheets.isEmpty())
            histories.noteSheets(mapId, sheets);
    };
    note();
    QObject::connect(&map, &platform::StateHolderBase::changed, histories.watchContext(), note);
}

// A placement still running on the worker after a push, undo or redo: once its positions are
// queued, the map is read again and the canvas shows the nodes at their new places.
void reloadWhenPlaced(platform::StateScope& scope, CommandStack& stack, const QString& mapId) {
    // One flag per history, shared by its listener and the completion callback: changes made while
    // a wait is pending add no second one, and a single reload covers them.
    auto waiting = std::make_shared<bool>(false);
    stack.addListener([&scope, mapId, waiting] {
        DatabaseHolder& holder = databaseProvider.in(scope);
        if (*waiting || !holder.holdsDatabase())
            return;
        const std::shared_ptr<AppDatabase> database = holder.database();
        if (!database->nodes().hasPositionsToCome() && !database->nodes().hasQueuedWrites())
            return;
        *waiting = true;
        database->nodes().whenWrittenAndPositionsQueued([&scope, mapId, waiting] {
            *waiting = false;
            mapDataProvider.in(scope).invalidate(mapId);
        });
    });
}

}  // namespace

const platform::Provider<CommandStackFamily> commandStackFamilyProvider{[](platform::StateScope& scope) {
    auto family = std::make_unique<CommandStackFamily>(
        [&scope](CommandStackFamily& histories, const QString& mapId, CommandStack& stack) {
            followSheets(scope, histories, mapId);
            reloadWhenPlaced(scope, stack, mapId);
        });
    CommandStackFamily* histories = family.get();
    onConnectionReplaced(scope, histories->watchContext(), [&scope, histories] {
        histories->clearAll();
        for (const QString& mapId : histories->mapIds()) {
            // Loaded and noted sheets are merged: [a, b] and [b, c] give [a, b, c].
            QStringList sheets = loadedSheetIds(scope, mapId);
            sheets.append(histories->sheetsOf(mapId));
            sheets.removeDuplicates();
            forgetPendingAiReview(scope, mapId, sheets);
        }
    });
    return family;
}};

}  // namespace idealoom
