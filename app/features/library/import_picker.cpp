#include "features/library/import_picker.h"

#include <QFile>
#include <QFileInfo>

#include "core/storage/file_dialog_folder.h"
#include "platform/plugins/plugin_registry.h"

namespace idealoom {

QCoro::Task<std::optional<PickedImportFile>> PlatformImportFilePicker::pickMindMap() {
    auto* registry = platform::PluginRegistry::current();
    platform::FileDialogs* dialogs = registry ? registry->fileDialogs() : nullptr;
    if (!dialogs)
        throw ImportPickError("No file dialog is available");
    const QString folder = co_await fileDialogFolder();
    const std::optional<QString> path =
        dialogs->openFile(QStringLiteral("Import mind map"),
                          {platform::FileTypeGroup{QStringLiteral("Mind maps"), {"mm", "xmind"}}}, folder);
    if (!path)
        co_return std::nullopt;
    co_await rememberFileDialogFolder(*path);
    QFile file(*path);
    if (!file.open(QIODevice::ReadOnly))
        throw ImportPickError(QStringLiteral("Could not read %1: %2").arg(*path, file.errorString()).toStdString());
    PickedImportFile picked{QFileInfo(*path).fileName(), file.readAll()};
    if (file.error() != QFileDevice::NoError)
        throw ImportPickError(QStringLiteral("Could not read %1: %2").arg(*path, file.errorString()).toStdString());
    co_return picked;
}

}  // namespace idealoom
