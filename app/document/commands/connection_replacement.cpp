/*
 * Ties a callback to the database holder's change signal, with the context as receiver, so
 * destroying the context ends the connection.
 */
#include "document/commands/connection_replacement.h"

#include "core/storage/database_holder.h"
#include "platform/state/state_scope.h"

namespace idealoom {

void onConnectionReplaced(platform::StateScope& scope, QObject* context, std::function<void()> replaced) {
    DatabaseHolder& holder = databaseProvider.in(scope);
    QObject::connect(&holder, &platform::StateHolderBase::changed, context, std::move(replaced));
}

}  // namespace idealoom
