#include "core/crypto/data_directory.h"

#include "core/storage/data_directory_resolver.h"

#include <QDir>
#include <stdexcept>

namespace idealoom {
namespace {

DataDirectoryResolver& installedResolver() {
    static DataDirectoryResolver resolver;
    return resolver;
}

// The database's own lookup, so the key header and settings file always sit beside idealoom.db.
QCoro::Task<QString> builtInResolver() {
    const QString folder = dataDirectoryNow();
    if (folder.isEmpty())
        throw std::runtime_error("application-support folder unavailable");
    if (!makePrivateFolder(folder))
        throw std::runtime_error("cannot create data folder " + folder.toStdString());
    co_return folder;
}

}  // namespace

void setDataDirectoryResolver(DataDirectoryResolver resolver) {
    installedResolver() = std::move(resolver);
}

QCoro::Task<QString> dataDirectory() {
    // A copy, so that a resolver replaced while this one runs stays alive until it finishes.
    DataDirectoryResolver resolver = installedResolver();
    if (!resolver)
        co_return co_await builtInResolver();
    co_return co_await resolver();
}

}  // namespace idealoom
