/*
 * Keeps an on-disk copy of a model that is proven equal to the bytes it came from. The folder is
 * checked and restricted first, then an existing file is compared with the asset, and a write
 * happens when they differ. The written file goes through the same comparison before its path is
 * handed out. Failures on the way to that path surface as EmbeddingModelFileError.
 */
#include "features/embeddings/embedding_model_cache.h"

#include <QCryptographicHash>
#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QStandardPaths>

#include "core/fs/atomic_file_write.h"

#ifdef Q_OS_UNIX
#include <unistd.h>
#endif

namespace idealoom {
namespace {

[[noreturn]] void fail(const QString& message) { throw EmbeddingModelFileError(message.toStdString()); }

// The folder must be a real folder of this user, open to nobody else.
void preparePrivateFolder(const QString& folder) {
    if (!QDir().mkpath(folder))
        fail(QStringLiteral("Cannot create the model cache folder"));
    const QFileInfo info(folder);
    // isDir() follows links, so a link to a folder would pass without the separate isSymLink()
    // test.
    if (info.isSymLink() || !info.isDir())
        fail(QStringLiteral("The model cache folder is not a plain folder"));
#ifdef Q_OS_UNIX
    if (info.ownerId() != ::getuid())
        fail(QStringLiteral("The model cache folder belongs to another user"));
#endif
    if (!QFile::setPermissions(folder, QFile::ReadOwner | QFile::WriteOwner | QFile::ExeOwner))
        fail(QStringLiteral("Cannot restrict the model cache folder to its owner"));
}

}  // namespace

QString EmbeddingModelCache::defaultFolder() {
    const QString base = QStandardPaths::writableLocation(QStandardPaths::CacheLocation);
    return QDir(base).filePath(QStringLiteral("models"));
}

bool EmbeddingModelCache::matchesAsset(const QString& path, const QByteArray& asset) {
    const QFileInfo info(path);
    // The size test comes first because it is cheap: a file of another length is turned down
    // without being read or hashed.
    if (info.isSymLink() || !info.isFile() || info.size() != asset.size())
        return false;
    QFile file(path);
    if (!file.open(QIODevice::ReadOnly))
        return false;
    QCryptographicHash fileHash(QCryptographicHash::Sha256);
    // Hashes straight from the open file, so the cached copy is not loaded into memory beside the
    // asset.
    if (!fileHash.addData(&file))
        return false;
    return fileHash.result() == QCryptographicHash::hash(asset, QCryptographicHash::Sha256);
}

QString EmbeddingModelCache::ensureModelFile(const QString& folder, const QString& fileName, const QByteArray& asset) {
    // The name must be a single path segment, since it is joined to the folder below.
    if (fileName.isEmpty() || fileName.contains(QLatin1Char('/')) || fileName.contains(QLatin1Char('\\')))
        fail(QStringLiteral("Invalid model file name"));
    preparePrivateFolder(folder);
    const QString path = QDir(folder).filePath(fileName);
    if (!matchesAsset(path, asset)) {
        // A planted link would redirect the atomic rename's target; take the name back first.
        if (QFileInfo(path).isSymLink())
            QFile::remove(path);
        // Translated so that callers have one exception type to handle.
        try {
            writeFileAtomically(path, asset);
        } catch (const FileWriteError& e) {
            fail(QStringLiteral("Cannot write the model cache file: ") + QString::fromUtf8(e.what()));
        }
        if (!matchesAsset(path, asset))
            fail(QStringLiteral("The cached model file does not match its asset"));
    }
    return QDir::toNativeSeparators(path);
}

}  // namespace idealoom
