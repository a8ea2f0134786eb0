// The fuzz targets log nowhere: the reply readers' "[edits]" lines are dropped.
#include "core/logging/logger.h"

namespace idealoom {

QString logLevelTag(LogLevel level) {
    switch (level) {
    case LogLevel::debug: return QStringLiteral("D");
    case LogLevel::info: return QStringLiteral("I");
    case LogLevel::warn: return QStringLiteral("W");
    case LogLevel::error: return QStringLiteral("E");
    }
    return {};
}

void log(const QString&, LogLevel) {}
void logDebug(const QString&) {}
void logWarn(const QString&) {}

}  // namespace idealoom
