#include "core/storage/file_dialog_folder.h"

#include <QDir>
#include <QFileInfo>
#include <QJsonObject>
#include <QStandardPaths>
#include <exception>
#include <functional>

#include "core/logging/logger.h"
#include "core/storage/app_settings_file.h"

namespace idealoom {
namespace {

const QString kLastFolderKey = QStringLiteral("last_file_dialog_folder");

// The documents folder is where the desktop says it is, also when nobody made it: a dialog opened
// on a missing folder shows nothing and cannot open a file.
QString documentsFolder() {
    const QString documents = QStandardPaths::writableLocation(QStandardPaths::DocumentsLocation);
    return !documents.isEmpty() && QFileInfo(documents).isDir() ? documents : QDir::homePath();
}

}  // namespace

// The folder is a convenience: settings that cannot be read or written never stop an import or export.
QCoro::Task<QString> fileDialogFolder() {
    QString last;
    try {
        const QJsonObject settings = co_await AppSettingsFile::read();
        last = settings.value(kLastFolderKey).toString();
    } catch (const std::exception& error) {
        logWarn(QStringLiteral("[dialogs] last folder not read: ") + QString::fromUtf8(error.what()));
    }
    if (!last.isEmpty() && QFileInfo(last).isDir())
        co_return last;
    co_return documentsFolder();
}

QCoro::Task<void> rememberFileDialogFolder(QString chosenFile) {
    const QString folder = QFileInfo(chosenFile).absolutePath();
    if (folder.isEmpty())
        co_return;
    // A named change rather than a temporary lambda in the co_await: g++ 12 destroys such a
    // temporary's captured QString twice.
    std::function<void(QJsonObject&)> change = [folder](QJsonObject& settings) { settings[kLastFolderKey] = folder; };
    try {
        auto updating = AppSettingsFile::update(std::move(change));
        co_await std::move(updating);
    } catch (const std::exception& error) {
        logWarn(QStringLiteral("[dialogs] last folder not remembered: ") + QString::fromUtf8(error.what()));
    }
}

}  // namespace idealoom
