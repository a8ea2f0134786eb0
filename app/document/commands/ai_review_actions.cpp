/*
 * Starts the Keep and Undo operations of the AI changes banner and words its text. Both presses go
 * through one template, which raises a per-map busy flag, starts the operation detached and leaves
 * a wrapping coroutine to lower the flag at the end. The two buttons share that flag, so either
 * one shuts out the other on the same map, while other maps stay free.
 */
#include "document/commands/ai_review_actions.h"

#include <QPointer>
#include <memory>
#include <qcoro/qcorotask.h>

#include "document/commands/map_edit_undo.h"
#include "platform/async/detached.h"
#include "platform/state/family.h"
#include "platform/state/provider.h"
#include "platform/state/state_holder.h"
#include "platform/state/state_scope.h"

namespace idealoom {
namespace {

using BusyHolder = platform::StateHolder<bool>;
using BusyFamily = platform::Family<QString, BusyHolder>;

// Map id -> whether a banner action of that map's review is running.
const platform::Provider<BusyFamily> aiReviewBusyProvider{
    [] { return std::make_unique<BusyFamily>([](const QString&) { return std::make_unique<BusyHolder>(false); }); }};

// The failure is held until the flag is lowered and then rethrown, so a failed action frees the
// buttons and is still reported.
QCoro::Task<void> runMarked(QPointer<BusyHolder> busy, QCoro::Task<void> action) {
    std::exception_ptr failure;
    try {
        co_await action;
    } catch (...) {
        failure = std::current_exception();
    }
    // The holder may be gone by the time the action ends; the pointer is then null.
    if (busy)
        busy->set(false);
    if (failure)
        std::rethrow_exception(failure);
}

template <typename Start>
bool press(platform::StateScope& scope, const QString& mapId, Start start) {
    BusyHolder& busy = aiReviewBusyProvider.in(scope).get(mapId);
    if (busy.value())
        return false;
    busy.set(true);
    // The action runs (and may already finish) inside start(): the mark is set before it.
    platform::spawnDetached(runMarked(QPointer<BusyHolder>(&busy), start()));
    return true;
}

}  // namespace

QString aiChangesBannerText(int count) {
    // A count of 1 reads "1 AI change"; 0 and 3 take the plural.
    return QString::number(count) + QStringLiteral(" AI change") + (count == 1 ? QString() : QStringLiteral("s")) +
           QStringLiteral(" — keep or undo?");
}

bool pressKeepAiChanges(platform::StateScope& scope, const QString& mapId) {
    return press(scope, mapId, [&scope, mapId] { return clearPendingAiReview(scope, mapId, false); });
}

bool pressUndoAiChanges(platform::StateScope& scope, const QString& mapId) {
    return press(scope, mapId, [&scope, mapId] { return undoMapEdit(scope, mapId); });
}

bool aiReviewActionRunning(platform::StateScope& scope, const QString& mapId) {
    return aiReviewBusyProvider.in(scope).get(mapId).value();
}

}  // namespace idealoom
