/*
 * Connects the library's import to the system's open dialog and to the parser registry. The hint
 * texts and the dialog's filter both ask that registry for extensions, so they name the same
 * formats. The picker returns a name and a path and leaves the content unread.
 */
#include "features/library/import_picker.h"

#include <QFileInfo>

#include "core/storage/file_dialog_folder.h"
#include "parsers/parser_registry.h"
#include "platform/plugins/plugin_registry.h"

namespace idealoom {

QString importExtensionsText(const QString& separator) {
    QStringList dotted;
    for (const QString& extension : parserRegistryProvider().extensions()) dotted << u'.' + extension;
    return dotted.join(separator);
}

QCoro::Task<std::optional<PickedImportFile>> PlatformImportFilePicker::pickMindMap() {
    auto* registry = platform::PluginRegistry::current();
    platform::FileDialogs* dialogs = registry ? registry->fileDialogs() : nullptr;
    if (!dialogs)
        throw ImportPickError("No file dialog is available");
    const QString folder = co_await fileDialogFolder();
    const std::optional<QString> path = dialogs->openFile(
        QStringLiteral("Import mind map"),
        {platform::FileTypeGroup{QStringLiteral("Mind maps"), parserRegistryProvider().extensions()}},
        folder);
    if (!path)
        co_return std::nullopt;
    // Reached only after a choice, so cancelling leaves the remembered folder unchanged.
    co_await rememberFileDialogFolder(*path);
    co_return PickedImportFile{QFileInfo(*path).fileName(), *path};
}

}  // namespace idealoom
