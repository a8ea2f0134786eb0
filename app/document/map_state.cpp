#include "document/map_state.h"

#include "core/crypto/active_master_key.h"
#include "core/crypto/state_error.h"
#include "core/logging/logger.h"
#include "core/storage/app_database.h"
#include "core/storage/contribution_store.h"
#include "core/storage/database_holder.h"
#include "document/load_mind_map.h"
#include "document/map_reloader.h"

namespace idealoom::map_state_internal {

using platform::AsyncHolder;
using platform::DisposePolicy;
using platform::StateScope;

namespace {

// The load runs over the database of the moment; a lock that closes it mid-load is no error to
// show, the holder reloads with the next database anyway.
QCoro::Task<MindMap> loadForHolder(StateScope& scope, QString mapId,
                                   std::shared_ptr<MindMapReloader> reloader) {
    // Locking drops the database, which asks every map still watched to load again: without a key
    // there is nothing to read, and the next unlock loads it anew.
    if (!ActiveMasterKey::isUnlocked()) {
        logDebug(QStringLiteral("[map] %1 not loaded: the session is locked").arg(mapId));
        co_return emptyMindMap(mapId);
    }
    const std::shared_ptr<AppDatabase> db = databaseProvider.in(scope).database();
    try {
        // A batch's writes still running in slices: a read now would have all of them done at once.
        co_await db->queuedWritten();
        co_return co_await reloader->load(db, mapId);
    } catch (const std::exception& error) {
        const bool closed = dynamic_cast<const StateError*>(&error) && db->isClosed();
        if (!closed) {
            logError(QStringLiteral("[map] loading %1 failed").arg(mapId), &error);
            throw;
        }
    }
    logWarn(QStringLiteral("[map] %1 requested after the database closed").arg(mapId));
    co_return emptyMindMap(mapId);
}

}  // namespace

std::unique_ptr<MapDataFamily> makeMapDataFamily(StateScope& scope) {
    return std::make_unique<MapDataFamily>([&scope](const QString& mapId) {
        // Every edit reloads the map: the reloader reads only the rows the edit changed.
        auto reloader = std::make_shared<MindMapReloader>();
        auto holder = std::make_unique<AsyncHolder<MindMap>>(
            [&scope, mapId, reloader] { return loadForHolder(scope, mapId, reloader); });
        holder->dependOn(databaseProvider.in(scope));
        return holder;
    });
}

std::unique_ptr<AiBadgeFamily> makeAiBadgeFamily(StateScope& scope) {
    return std::make_unique<AiBadgeFamily>([&scope](const QString& mapId) {
        auto holder = std::make_unique<AsyncHolder<NodeIdSet>>([&scope, mapId]() -> QCoro::Task<NodeIdSet> {
            const std::shared_ptr<AppDatabase> db = databaseProvider.in(scope).database();
            co_return co_await db->contributions().nodeIdsOfMap(mapId);
        });
        holder->dependOn(databaseProvider.in(scope));
        return holder;
    });
}

std::unique_ptr<NodeHasAiFamily> makeNodeHasAiFamily(StateScope& scope) {
    return std::make_unique<NodeHasAiFamily>([&scope](const MapNodeKey& key) {
        return std::make_unique<AsyncHolder<bool>>(
            [&scope, nodeId = key.second]() -> QCoro::Task<bool> {
                const std::shared_ptr<AppDatabase> db = databaseProvider.in(scope).database();
                co_return co_await db->contributions().nodeHasAny(nodeId);
            },
            DisposePolicy::autoDispose);
    });
}

std::unique_ptr<NodeContributionsFamily> makeNodeContributionsFamily(StateScope& scope) {
    return std::make_unique<NodeContributionsFamily>([&scope](const MapNodeKey& key) {
        return std::make_unique<AsyncHolder<std::vector<DbAiContribution>>>(
            [&scope, nodeId = key.second]() -> QCoro::Task<std::vector<DbAiContribution>> {
                const std::shared_ptr<AppDatabase> db = databaseProvider.in(scope).database();
                co_return co_await db->contributions().forNode(nodeId);
            },
            DisposePolicy::autoDispose);
    });
}

}  // namespace idealoom::map_state_internal
