/*
 * Turns an asset key into file bytes by trying a short list of data folders in order. A bad key,
 * an unreadable file and a key found in no folder each end in an EmbeddingAssetError.
 */
#include "features/embeddings/embedding_assets.h"

#include <QCoreApplication>
#include <QDir>
#include <QFile>
#include <QFileInfo>

namespace idealoom {
namespace {

// data/ sits beside the executable; a build tree keeps its test and bench programs one or two
// folders below it.
QStringList dataFolders() {
    const QDir appDir(QCoreApplication::applicationDirPath());
    return {appDir.filePath(QStringLiteral("data")), appDir.filePath(QStringLiteral("../data")),
            appDir.filePath(QStringLiteral("../../data"))};
}

}  // namespace

// "assets/models/bert_vocab.txt" gives "bert_vocab.txt"; a key without a slash comes back whole.
QString assetFileName(const QString& assetKey) { return assetKey.section(QLatin1Char('/'), -1); }

QByteArray readEmbeddingAsset(const QString& assetKey) {
    const QString prefix = QStringLiteral("assets/");
    const QString relative = assetKey.startsWith(prefix) ? assetKey.mid(prefix.size()) : assetKey;
    // Checked before the join, because QDir::filePath returns an absolute path unchanged and would
    // ignore the data folder.
    if (relative.isEmpty() || relative.contains(QLatin1String("..")) || QDir::isAbsolutePath(relative))
        throw EmbeddingAssetError("Invalid asset key: " + assetKey.toStdString());
    for (const QString& folder : dataFolders()) {
        const QString path = QDir(folder).filePath(relative);
        if (!QFileInfo(path).isFile())
            continue;
        QFile file(path);
        // A file that exists but cannot be opened ends the search; later folders are not tried.
        if (!file.open(QIODevice::ReadOnly))
            throw EmbeddingAssetError("Asset unreadable: " + assetKey.toStdString());
        return file.readAll();
    }
    throw EmbeddingAssetError("Asset not found: " + assetKey.toStdString());
}

}  // namespace idealoom
