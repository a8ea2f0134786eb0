#pragma once

#include <QByteArray>
#include <QString>
#include <optional>
#include <qcoro/qcorotask.h>

#include "platform/state/provider.h"

namespace idealoom {

// Stores exported bytes where the user chooses.
class ExportSaver {
public:
    virtual ~ExportSaver() = default;
    // The saved file's path, or none when the user cancels. Throws ExportError.
    virtual QCoro::Task<std::optional<QString>> save(QByteArray bytes, QString extension, QString fileStem) = 0;
};

// Always a PlatformExportSaver; tests may put another in its place.
extern const platform::Provider<ExportSaver> exportSaverProvider;

}  // namespace idealoom
