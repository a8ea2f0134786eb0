/*
 * Finds the folder with the program's data files and reads UTF-8 texts from it by relative path.
 * Loaded texts are held in a provider keyed by that path, so a repeated request is answered from
 * memory; failures are not kept and are tried again.
 */
#include "features/update/program_assets.h"

#include <QCoreApplication>
#include <QDir>
#include <QDirIterator>
#include <QFile>
#include <QFileInfo>
#include <QHash>
#include <QStringDecoder>

#include "platform/state/provider.h"

namespace idealoom {
namespace {

const platform::Provider<QString> assetsFolderOverride;
const platform::Provider<QHash<QString, QString>> loadedAssetTexts;

QString& overrideFolder() {
    return assetsFolderOverride();
}

QHash<QString, QString>& loadedTexts() {
    return loadedAssetTexts();
}

// data/ sits beside the executable; a build tree keeps its test programs one or two folders below.
QString assetsFolder() {
    if (!overrideFolder().isEmpty())
        return overrideFolder();
    const QDir appDir(QCoreApplication::applicationDirPath());
    // The first existing folder wins. For a test program in build/tests/unit, "../../data" means
    // build/data.
    for (const char* relative : {"data", "../data", "../../data"}) {
        const QString folder = appDir.filePath(QString::fromLatin1(relative));
        if (QFileInfo(folder).isDir())
            return QDir::cleanPath(folder);
    }
    // With no folder found, the usual place is still returned; loading from it then fails with an
    // error naming the asset.
    return appDir.filePath(QStringLiteral("data"));
}

// Judged after cleaning the path: "a/../b.md" becomes "b.md" and passes, while "a/../../b.md"
// becomes "../b.md" and is refused.
bool isInside(const QString& assetPath) {
    return !assetPath.isEmpty() && !QDir::isAbsolutePath(assetPath) &&
           !QDir::cleanPath(assetPath).startsWith(QLatin1String(".."));
}

}  // namespace

QCoro::Task<QString> ProgramAssets::loadText(QString assetPath) {
    // Looking here before the path check is sound because a text is stored only after its path has
    // passed that check.
    if (const auto kept = loadedTexts().constFind(assetPath); kept != loadedTexts().constEnd())
        co_return *kept;
    if (!isInside(assetPath))
        throw AssetLoadError(("not an asset path: " + assetPath).toStdString());
    QFile file(QDir(assetsFolder()).filePath(assetPath));
    if (!file.open(QIODevice::ReadOnly))
        throw AssetLoadError(("asset " + assetPath + " cannot be read: " + file.errorString()).toStdString());
    const QByteArray bytes = file.readAll();
    QStringDecoder decoder(QStringDecoder::Utf8, QStringDecoder::Flag::Stateless);
    QString text = decoder.decode(bytes);
    if (decoder.hasError())
        throw AssetLoadError(("asset " + assetPath + " is not UTF-8 text").toStdString());
    // Stored before the return, since co_return may move the text away.
    loadedTexts().insert(assetPath, text);
    co_return text;
}

QString ProgramAssets::filePath(const QString& assetPath) { return QDir(assetsFolder()).filePath(assetPath); }

QStringList ProgramAssets::allPaths() {
    const QDir root(assetsFolder());
    QStringList paths;
    QDirIterator it(root.path(), QDir::Files, QDirIterator::Subdirectories);
    while (it.hasNext())
        paths.append(root.relativeFilePath(it.next()));
    // The directory iterator promises no order.
    paths.sort();
    return paths;
}

void ProgramAssets::setFolderForTests(const QString& folder) {
    overrideFolder() = folder;
    // The texts are keyed by relative path alone, so entries from the previous folder would
    // otherwise answer for the new one.
    loadedTexts().clear();
}

}  // namespace idealoom
