#pragma once

#include "features/export/export_saver.h"

namespace idealoom {

// The desktop's saver: the system's save dialog through the file-dialogs plug-in, then the file
// replaced atomically, so a failed write leaves an existing file as it was. No state.
class PlatformExportSaver : public ExportSaver {
public:
    QCoro::Task<std::optional<QString>> save(QByteArray bytes, QString extension, QString fileStem) override;
};

}  // namespace idealoom
