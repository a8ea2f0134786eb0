/*
 * Finds the data folder and creates it when needed. dataDirectoryNow asks the installed lookup or,
 * when there is none, defaultDataDirectory. resolveDataDirectory hands that answer on as it is,
 * while dataDirectory also rejects an empty one and creates the folder. The answer is not cached
 * here, so a replaced lookup takes effect at the next call.
 */
#include "core/fs/data_directory.h"

#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QSettings>
#include <QStandardPaths>
#include <stdexcept>

#include "platform/state/provider.h"

namespace idealoom {
namespace {

const platform::Provider<DataDirectoryLookup> dataDirectoryLookup;

DataDirectoryLookup& installedLookup() {
    return dataDirectoryLookup();
}

}  // namespace

bool makePrivateFolder(const QString& path, bool tighten) {
    constexpr QFileDevice::Permissions ownerOnly =
        QFileDevice::ReadOwner | QFileDevice::WriteOwner | QFileDevice::ExeOwner;
    constexpr QFileDevice::Permissions others = QFileDevice::ReadGroup | QFileDevice::WriteGroup |
                                                QFileDevice::ExeGroup | QFileDevice::ReadOther |
                                                QFileDevice::WriteOther | QFileDevice::ExeOther;
    const QFileInfo folder(path);
    // Taken before mkpath, because afterwards a new folder could not be told from one that was
    // already there.
    const bool existed = folder.isDir();
    if (!existed && !QDir().mkpath(path))
        return false;
    // With `tighten`, an existing folder at 0750 has group bits set and becomes 0700.
    if (!existed || (tighten && (folder.permissions() & others)))
        QFile::setPermissions(path, ownerOnly);
    return true;
}

QString defaultDataDirectory() {
    const QString preferred = QSettings().value(QStringLiteral("data_dir")).toString();
    if (preferred.isEmpty()) {
        const QString folder = QStandardPaths::writableLocation(QStandardPaths::AppLocalDataLocation);
        if (!folder.isEmpty())
            makePrivateFolder(folder, true);
        // Empty when the platform offers no location; dataDirectory turns that into an exception.
        return folder;
    }
    if (!makePrivateFolder(preferred))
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
    // An installed lookup may name a folder that does not exist yet, whereas the built-in one has
    // already made its own.
    if (!makePrivateFolder(folder))
        throw std::runtime_error("cannot create data folder " + folder.toStdString());
    co_return folder;
}

}  // namespace idealoom
