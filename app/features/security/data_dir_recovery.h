#pragma once

#include <qcoro/qcorotask.h>
#include <QObject>
#include <QString>
#include <functional>
#include <optional>

#include "platform/async/guarded_task.h"

namespace idealoom {

class EncryptionSession;

// What the start-up screens' data-folder recovery buttons do: retry the start-up decision, point
// the program at another folder, or go back to the default one. One action at a time; while one
// runs the block is busy and further requests are ignored. A failure (the folder chooser, storing
// the choice) ends the busy state and goes to the handler of unhandled errors.
class DataDirRecovery : public QObject {
    Q_OBJECT
public:
    enum class Action { retry, chooseDirectory, resetToDefault, startWithEmptyDatabase };
    // None when the user cancels.
    using FolderChooser = std::function<std::optional<QString>()>;

    // An empty chooser uses the file-dialog plug-in's folder chooser, with no preset folder.
    explicit DataDirRecovery(EncryptionSession& session, FolderChooser chooser = {}, QObject* parent = nullptr);

    bool isBusy() const { return busy_; }
    // Starts the action unawaited. False when another one is still running.
    bool run(Action action);

signals:
    void busyChanged(bool busy);

private:
    platform::GuardedTask<void> perform(Action action);
    void setBusy(bool busy);

    EncryptionSession& session_;
    FolderChooser chooser_;
    bool busy_ = false;
};

}  // namespace idealoom
