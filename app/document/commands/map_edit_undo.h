#pragma once

#include <QString>
#include <QStringList>
#include <qcoro/qcorotask.h>

namespace idealoom::platform {
class StateScope;
}

namespace idealoom {

// The map-level undo used by every undo control: undoes the top of the map's history and reloads
// the map. When the top is the pending AI batch, the batch is reverted first and then its AI
// contribution rows are deleted (a long batch's in the transaction of its queued undo, which
// then fails as a whole) and its review ends; when the deletion fails, the batch is
// applied again, so the review, the rows and the history stay as they were, and the failure goes
// on. A failing undo reaches the caller, and nothing else changes.
QCoro::Task<void> undoMapEdit(platform::StateScope& scope, QString mapId);

// Redoes the last undone edit and reloads the map; does not touch the review. A failure of
// writes that the redo queued (a long batch's) comes later: the store reports it, and the edit
// goes back to the redo list.
void redoMapEdit(platform::StateScope& scope, const QString& mapId);

// Ends the review of the map's pending AI batch: with `deleteContributions`, its AI contribution
// rows are deleted first (a failure leaves the review as it was); then the pending sets of the
// map's loaded sheets are emptied and the pending batch is forgotten.
QCoro::Task<void> clearPendingAiReview(platform::StateScope& scope, QString mapId, bool deleteContributions);

// The review state alone, at once: the pending sets of these sheets emptied and the pending batch
// forgotten. Nothing is deleted.
void forgetPendingAiReview(platform::StateScope& scope, const QString& mapId, const QStringList& sheetIds);

// The sheet ids of the map that the map data holder holds now; empty while it holds none.
QStringList loadedSheetIds(platform::StateScope& scope, const QString& mapId);

}  // namespace idealoom
