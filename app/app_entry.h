#pragma once

#include <QString>
#include <qcoro/qcorotask.h>

namespace idealoom {

// The application code's start-up: log, window title, version and channel lines, then the root view.
QCoro::Task<void> runApplication();

QString windowTitle();

struct InstallSource;
// The start-up line that names the install channel, and who updates it when not the program.
QString installChannelLine(const InstallSource& source);

}  // namespace idealoom
