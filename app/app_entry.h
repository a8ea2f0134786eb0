#pragma once

#include <qcoro/qcorotask.h>
#include <QString>
#include <functional>

namespace idealoom {

// How the end of the event loop ends the workers (endWorkers): how long it waits for them, and
// what ends the process when they do not stop in time (the program's entry ends it at once;
// without it the end goes on as it can).
struct QuitEnd {
    int workersBoundMs = 3000;
    std::function<void()> endNow;
};

// The application code's start-up: log, window title, version and channel lines, then the root view.
QCoro::Task<void> runApplication(QuitEnd end = {});

QString windowTitle();

// At the end of the event loop, once the state is released: asks the workers on the pool to stop
// and waits for them, at most `boundMs` for those that do more than give memory back. When any is
// still running then (or only freeing is left), it logs what and calls `endNow` (when given),
// which ends the process at once.
void endWorkers(int boundMs, const std::function<void()>& endNow);

struct InstallSource;
// The start-up line that names the install channel, and who updates it when not the program.
QString installChannelLine(const InstallSource& source);

}  // namespace idealoom
