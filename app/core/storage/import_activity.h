#pragma once

#include <qcoro/qcorotask.h>
#include <QString>
#include <functional>

#include "platform/state/state_holder.h"

namespace idealoom {

// Where the program's one import stands. While it saves, its transaction on a connection of its
// own holds the database file: anything on the interface thread that reads or writes the
// database waits for the commit (the window frozen meanwhile), and work that replaces the file
// (a passphrase change, a move of the data folder) would leave the import's rows behind. Screens
// that do such work watch this and hold it until the import is done.
struct ImportActivity {
    enum class Stage { idle, reading, saving, undoing };
    Stage stage = Stage::idle;
    QString fileName;
    qint64 savedNodes = 0;
    qint64 totalNodes = 0;  // known once the file is read

    bool running() const { return stage != Stage::idle; }
};

platform::StateHolder<ImportActivity>& importActivity();

// Ends once no import runs (at once when none does).
QCoro::Task<void> importDone();

// How the running import is stopped: set by the import while it runs, empty otherwise. A lock
// stops it, so that its connection, which holds the key, rolls back and closes.
void setImportStop(std::function<void()> stop);
void stopImport();

}  // namespace idealoom
