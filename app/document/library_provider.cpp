#include "document/library_provider.h"

#include "core/storage/app_database.h"
#include "core/storage/database_holder.h"
#include "core/storage/map_store.h"

namespace idealoom::library_internal {

std::unique_ptr<MapsListHolder> makeMapsList(platform::StateScope& scope) {
    auto holder = std::make_unique<MapsListHolder>([&scope]() -> QCoro::Task<std::vector<DbMap>> {
        // Held for the whole read, so a lock meanwhile fails this read instead of freeing the database.
        const std::shared_ptr<AppDatabase> db = databaseProvider.in(scope).database();
        co_return co_await db->maps().all();
    });
    holder->dependOn(databaseProvider.in(scope));
    return holder;
}

}  // namespace idealoom::library_internal
