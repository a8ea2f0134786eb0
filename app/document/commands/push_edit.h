#pragma once

#include <QString>
#include <memory>

#include "document/commands/editor_command.h"

class QWidget;

namespace idealoom {
namespace platform {
class StateScope;
}

// Pushes `command` on the history of `mapId`: true when it ran. A command that fails has undone
// its own writes; every place an edit comes from reports that the same way: the failure is logged
// and "Could not save the change" is shown over `shownOn` (when it still has an overlay).
bool pushEdit(platform::StateScope& scope, const QString& mapId, std::shared_ptr<EditorCommand> command,
              QWidget* shownOn);

}  // namespace idealoom
