#include "document/commands/command_stack_provider.h"

#include "document/commands/connection_replacement.h"
#include "document/commands/map_edit_undo.h"
#include "document/map_state.h"

namespace idealoom {

CommandStackFamily::CommandStackFamily(Created created)
    : Family([this, created = std::move(created)](const QString& mapId) {
          keys_.insert(mapId);
          if (created)
              created(*this, mapId);
          return std::make_unique<CommandStackHolder>();
      }) {}

void CommandStackFamily::clearAll() {
    for (const QString& key : keys_) {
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
        if (!sheets.isEmpty())
            histories.noteSheets(mapId, sheets);
    };
    note();
    QObject::connect(&map, &platform::StateHolderBase::changed, histories.watchContext(), note);
}

}  // namespace

const platform::Provider<CommandStackFamily> commandStackFamilyProvider{[](platform::StateScope& scope) {
    auto family = std::make_unique<CommandStackFamily>(
        [&scope](CommandStackFamily& histories, const QString& mapId) { followSheets(scope, histories, mapId); });
    CommandStackFamily* histories = family.get();
    onConnectionReplaced(scope, histories->watchContext(), [&scope, histories] {
        histories->clearAll();
        for (const QString& mapId : histories->mapIds()) {
            QStringList sheets = loadedSheetIds(scope, mapId);
            sheets.append(histories->sheetsOf(mapId));
            sheets.removeDuplicates();
            forgetPendingAiReview(scope, mapId, sheets);
        }
    });
    return family;
}};

}  // namespace idealoom
