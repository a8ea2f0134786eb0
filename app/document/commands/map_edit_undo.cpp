#include "document/commands/map_edit_undo.h"

#include <QSet>
#include <exception>

#include "core/logging/logger.h"
#include "core/storage/app_database.h"
#include "core/storage/contribution_store.h"
#include "core/storage/database_holder.h"
#include "core/storage/node_store.h"
#include "document/commands/command_stack_provider.h"
#include "document/commands/database_completion.h"
#include "document/map_state.h"
#include "platform/async/detached.h"
#include "platform/state/state_scope.h"

namespace idealoom {

QStringList loadedSheetIds(platform::StateScope& scope, const QString& mapId) {
    auto& maps = mapDataProvider.in(scope);
    if (!maps.contains(mapId))
        return {};
    const MindMap* map = maps.get(mapId).peek().valueOrNull();
    if (!map)
        return {};
    QStringList ids;
    for (const Sheet& sheet : map->sheets())
        ids.append(sheet.id());
    return ids;
}

void forgetPendingAiReview(platform::StateScope& scope, const QString& mapId, const QStringList& sheetIds) {
    for (const QString& sheetId : sheetIds) {
        pendingNodesProvider.in(scope).get(sheetId).set({});
        pendingContributionsProvider.in(scope).get(sheetId).set({});
    }
    pendingAiBatchProvider.in(scope).get(mapId).set(nullptr);
}

namespace {

QStringList pendingContributionIds(platform::StateScope& scope, const QStringList& sheetIds) {
    QSet<QString> ids;
    for (const QString& sheetId : sheetIds)
        ids.unite(pendingContributionsProvider.in(scope).get(sheetId).value());
    return QStringList(ids.cbegin(), ids.cend());
}

void contributionRowsRemoved(platform::StateScope& scope, const QString& mapId) {
    nodeHasAiContributionsProvider.in(scope).invalidateAll();
    aiContributionsForNodeProvider.in(scope).invalidateAll();
    // The badges drawn on the canvas come from the same rows.
    aiBadgedNodeIdsProvider.in(scope).invalidate(mapId);
}

}  // namespace

QCoro::Task<void> clearPendingAiReview(platform::StateScope& scope, QString mapId, bool deleteContributions) {
    const QStringList sheetIds = loadedSheetIds(scope, mapId);
    if (deleteContributions) {
        const QStringList ids = pendingContributionIds(scope, sheetIds);
        if (!ids.isEmpty()) {
            const std::shared_ptr<AppDatabase> database = databaseProvider.in(scope).database();
            co_await database->contributions().remove(ids);
            contributionRowsRemoved(scope, mapId);
        }
    }
    forgetPendingAiReview(scope, mapId, sheetIds);
}

QCoro::Task<void> undoMapEdit(platform::StateScope& scope, QString mapId) {
    CommandStack& stack = commandStackProvider(scope, mapId);
    if (!stack.canUndo())
        co_return;
    const auto pending = pendingAiBatchProvider.in(scope).get(mapId).value();
    const bool endsReview = pending && pending == stack.undoTop();
    AppDatabase* database = stack.undoTop()->writesTo();
    const quint64 failures = database ? database->nodes().queueFailureCount() : 0;
    // The batch is reverted before its rows go: an undo that fails then costs nothing.
    const CommandStack::Move undone = stack.undo();
    // A long batch's undo is queued: its rows go in the same transaction after it, instead of
    // being deleted and committed in a turn of their own, and a failure keeps both.
    bool rowsQueued = false;
    if (endsReview && database && database->nodes().hasQueuedWrites()) {
        const QStringList ids = pendingContributionIds(scope, loadedSheetIds(scope, mapId));
        if (!ids.isEmpty()) {
            database->nodes().queueWrites([database, ids](std::optional<qint64>) {
                finishNow(database->contributions().remove(ids));
                return true;
            });
            rowsQueued = true;
        }
    }
    // A batch's writes run in slices; what follows would otherwise wait for all of them at once.
    if (database) {
        std::exception_ptr failure;
        try {
            co_await database->queuedWritten(failures);
        } catch (...) {
            failure = std::current_exception();
        }
        if (failure) {
            // Taken back whole: the batch still holds its edit, and its review stays.
            commandStackProvider(scope, mapId).undoFailedAfterwards(undone);
            mapDataProvider.in(scope).invalidate(mapId);
            std::rethrow_exception(failure);
        }
    }
    if (rowsQueued)
        contributionRowsRemoved(scope, mapId);
    if (endsReview) {
        std::exception_ptr failure;
        try {
            co_await clearPendingAiReview(scope, mapId, !rowsQueued);
        } catch (...) {
            failure = std::current_exception();
        }
        if (failure) {
            // The rows are still there, so the batch goes back and the review stays open.
            try {
                commandStackProvider(scope, mapId).redo();
            } catch (...) {
                logError(QStringLiteral("[edits] could not re-apply the AI batch after a failed review undo"),
                         std::current_exception());
            }
            mapDataProvider.in(scope).invalidate(mapId);
            std::rethrow_exception(failure);
        }
    }
    mapDataProvider.in(scope).invalidate(mapId);
}

namespace {

// A long batch's redo returns before its writes ran: the map is read again once they are
// written, and an edit whose writes failed goes back to the redo list.
QCoro::Task<void> settleQueuedRedo(platform::StateScope& scope, QString mapId,
                                   std::shared_ptr<AppDatabase> database, quint64 failuresBefore,
                                   CommandStack::Move redone) {
    std::exception_ptr failure;
    try {
        co_await database->queuedWritten(failuresBefore);
    } catch (...) {
        failure = std::current_exception();
    }
    if (failure) {
        logError(QStringLiteral("[edits] the writes of a redo failed"), failure);
        commandStackProvider(scope, mapId).redoFailedAfterwards(redone);
    }
    mapDataProvider.in(scope).invalidate(mapId);
}

}  // namespace

void redoMapEdit(platform::StateScope& scope, const QString& mapId) {
    CommandStack& stack = commandStackProvider(scope, mapId);
    if (!stack.canRedo())
        return;
    AppDatabase* writesTo = stack.redoTop()->writesTo();
    const quint64 failures = writesTo ? writesTo->nodes().queueFailureCount() : 0;
    const CommandStack::Move redone = stack.redo();
    if (writesTo && writesTo->nodes().hasQueuedWrites()) {
        std::shared_ptr<AppDatabase> database = databaseProvider.in(scope).database();
        if (database.get() == writesTo) {
            platform::spawnDetached(settleQueuedRedo(scope, mapId, std::move(database), failures, redone));
            return;
        }
    }
    mapDataProvider.in(scope).invalidate(mapId);
}

}  // namespace idealoom
