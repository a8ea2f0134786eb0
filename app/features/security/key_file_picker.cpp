/*
 * Asks the platform's file dialog for a path and reads the whole file into memory. Cancelling
 * gives an empty result, while a missing dialog service or a failed open or read throws, so
 * callers must handle both.
 */
#include "features/security/key_file_picker.h"

#include <QFile>
#include <QFileInfo>
#include <stdexcept>

#include "platform/plugins/plugin_registry.h"

namespace idealoom {

std::optional<PickedKeyFile> pickKeyFile() {
    auto* registry = platform::PluginRegistry::current();
    auto* dialogs = registry ? registry->fileDialogs() : nullptr;
    if (!dialogs)
        throw std::runtime_error("no file dialog is available");
    const auto path = dialogs->openFile(QStringLiteral("Select key file"), {}, QString());
    if (!path)
        return std::nullopt;
    QFile file(*path);
    if (!file.open(QIODevice::ReadOnly))
        throw std::runtime_error(file.errorString().toStdString());
    QByteArray bytes = file.readAll();
    // readAll() has no failure result of its own; only the error state tells a broken read from a
    // complete one.
    if (file.error() != QFileDevice::NoError)
        throw std::runtime_error(file.errorString().toStdString());
    return PickedKeyFile{QFileInfo(*path).fileName(), std::move(bytes)};
}

}  // namespace idealoom
