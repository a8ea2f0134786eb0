#include "features/export/platform_export_saver.h"

#include <QSaveFile>

#include "core/storage/file_dialog_folder.h"
#include "features/export/export_error.h"
#include "platform/plugins/plugin_registry.h"

namespace idealoom {
namespace {

void writeFile(const QString& path, const QByteArray& bytes) {
    QSaveFile file(path);
    if (!file.open(QIODevice::WriteOnly))
        throw ExportError(QStringLiteral("Could not write %1: %2").arg(path, file.errorString()));
    // commit() misses a short write that only the flush of its buffer meets (a full disk): it would
    // put a truncated file in place and report success.
    if (file.write(bytes) != bytes.size() || !file.flush()) {
        const QString reason = file.errorString();
        file.cancelWriting();
        throw ExportError(QStringLiteral("Could not write %1: %2").arg(path, reason));
    }
    // commit() syncs the temporary file to disk before it takes the target's place.
    if (!file.commit())
        throw ExportError(QStringLiteral("Could not write %1: %2").arg(path, file.errorString()));
}

}  // namespace

QCoro::Task<std::optional<QString>> PlatformExportSaver::save(QByteArray bytes, QString extension, QString fileStem) {
    auto* registry = platform::PluginRegistry::current();
    platform::FileDialogs* dialogs = registry ? registry->fileDialogs() : nullptr;
    if (!dialogs)
        throw ExportError(QStringLiteral("The file dialog service is not available"));
    const QString suggested = fileStem + u'.' + extension;
    const QString folder = co_await fileDialogFolder();
    const auto path = dialogs->saveFile(QStringLiteral("Export map"), suggested, {{extension, {extension}}}, folder);
    if (!path)
        co_return std::nullopt;
    co_await rememberFileDialogFolder(*path);
    writeFile(*path, bytes);
    co_return path;
}

const platform::Provider<ExportSaver> exportSaverProvider{[] { return std::make_unique<PlatformExportSaver>(); }};

}  // namespace idealoom
