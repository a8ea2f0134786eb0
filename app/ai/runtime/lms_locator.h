#pragma once

#include <QProcessEnvironment>
#include <QString>
#include <QStringList>
#include <optional>
#include <qcoro/qcorotask.h>
#include <vector>

#include "ai/host/platform_info.h"

namespace idealoom {

class ProcessRunner;

// LM Studio's home folders, in the order they are tried: LMSTUDIO_HOME, then ".lmstudio" in the
// user's profile (USERPROFILE, else HOME, on Windows; HOME elsewhere). An entry is none when its
// variable is not set.
std::vector<std::optional<QString>> lmStudioHomeCandidates(const QProcessEnvironment& environment,
                                                           const PlatformInfo& platform);

// The base without its trailing slashes and backslashes, then the parts, joined by the
// platform's separator.
QString joinLmStudioPath(const PlatformInfo& platform, const QString& base, const QStringList& parts);

// The name of LM Studio's command-line tool in its "bin" folder: "lms.exe" on Windows, else "lms".
QString lmsToolName(const PlatformInfo& platform);

// The command-line tool: the first home's "bin" folder that holds it, else the one on the search
// path, else none. Never fails.
QCoro::Task<std::optional<QString>> resolveLmsExecutable(PlatformInfo platform, ProcessRunner& runner);

}  // namespace idealoom
