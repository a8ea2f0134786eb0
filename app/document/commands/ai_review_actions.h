#pragma once

#include <QString>

namespace idealoom::platform {
class StateScope;
}

namespace idealoom {

// What the AI changes banner says: "3 AI changes — keep or undo?".
QString aiChangesBannerText(int count);

// The banner's two buttons. Each starts its operation without waiting for it; while a Keep or an
// Undo of the map's review runs, every further press of either is ignored (false), so one press
// never reverts a second command. A failure goes to the uncaught-error handler.
bool pressKeepAiChanges(platform::StateScope& scope, const QString& mapId);
bool pressUndoAiChanges(platform::StateScope& scope, const QString& mapId);

// Whether a Keep or an Undo of the map's review is running (the banner may show it).
bool aiReviewActionRunning(platform::StateScope& scope, const QString& mapId);

}  // namespace idealoom
