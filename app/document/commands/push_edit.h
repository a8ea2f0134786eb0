#pragma once

#include <qcoro/qcorotask.h>
#include <QPointer>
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
// and "Could not save the change “<description>”: <why>" is shown over `shownOn` (without an
// overlay there, by the root view).
bool pushEdit(platform::StateScope& scope, const QString& mapId, std::shared_ptr<EditorCommand> command,
              QWidget* shownOn);

// Undo and redo from a control or a key, told the same way: "Could not undo “<description>”: <why>".
// The history and the map stay as they were.
QCoro::Task<void> undoEdit(platform::StateScope& scope, QString mapId, QPointer<QWidget> shownOn);
void redoEdit(platform::StateScope& scope, const QString& mapId, QWidget* shownOn);

}  // namespace idealoom
