#include "core/fs/data_directory.h"

#include <QDir>
#include <QSettings>
#include <QStandardPaths>
#include <stdexcept>

namespace idealoom {
namespace {

DataDirectoryLookup& installedLookup() {
    static DataDirectoryLookup lookup;
    return lookup;
}

}  // namespace

QString defaultDataDirectory() {
    const QString preferred = QSettings().value(QStringLiteral("data_dir")).toString();
    if (preferred.isEmpty())
        return QStandardPaths::writableLocation(QStandardPaths::AppLocalDataLocation);
    if (!QDir().mkpath(preferred))
        throw std::runtime_error("The data folder could not be created: " + preferred.toStdString());
    return preferred;
}

void setDataDirectoryLookup(DataDirectoryLookup lookup) {
    installedLookup() = std::move(lookup);
}

QString dataDirectoryNow() {
    // A copy, so that a lookup replaced while this one runs stays alive until it finishes.
    const DataDirectoryLookup lookup = installedLookup();
    return lookup ? lookup() : defaultDataDirectory();
}

QCoro::Task<QString> resolveDataDirectory() {
    co_return dataDirectoryNow();
}

QCoro::Task<QString> dataDirectory() {
    const QString folder = dataDirectoryNow();
    if (folder.isEmpty())
        throw std::runtime_error("application-support folder unavailable");
    if (!QDir().mkpath(folder))
        throw std::runtime_error("cannot create data folder " + folder.toStdString());
    co_return folder;
}

}  // namespace idealoom
