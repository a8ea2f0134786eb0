/*
 * Builds the database on first request and closes it through one helper that invalidation,
 * disposal and destruction share; whichever runs later finds nothing held.
 */
#include "core/storage/database_holder.h"

#include "core/storage/app_database.h"

namespace idealoom {

DatabaseHolder::DatabaseHolder(Factory factory, QObject* parent)
    : StateHolderBase(platform::DisposePolicy::keepAlive, parent), factory_(std::move(factory)) {
    onDispose([this] { closeHeld(); });
}

DatabaseHolder::~DatabaseHolder() {
    closeHeld();
}

std::shared_ptr<AppDatabase> DatabaseHolder::database() {
    if (!database_)
        database_ = factory_ ? factory_() : std::make_shared<AppDatabase>();
    return database_;
}

void DatabaseHolder::invalidate() {
    closeHeld();
    // Emitted after the close, so a listener calling database() gets a new one.
    emit changed();
}

void DatabaseHolder::closeHeld() {
    if (!database_)
        return;
    // Closed explicitly because callers may still share ownership; reset() alone would leave it
    // open.
    database_->closeNow();
    database_.reset();
}

}  // namespace idealoom
