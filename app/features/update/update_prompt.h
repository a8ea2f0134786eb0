#pragma once

#include <QWidget>
#include <qcoro/qcorotask.h>

#include "platform/state/state_scope.h"

namespace idealoom {

inline constexpr char updateCheckFailedNotice[] = "Unable to check updates right now.";
inline constexpr char upToDateNotice[] = "You already have the latest version.";

// Checks for a newer version and offers it: the update dialog (then the download dialog) for a
// copy from the program's own download with an installer, the managed-update dialog otherwise.
// Without `force` a failed or empty check shows nothing. Ends silently once `context` is gone.
// Never fails.
QCoro::Task<void> maybePromptForUpdate(QWidget* context, bool force = false, platform::StateScope* scope = nullptr);

}  // namespace idealoom
