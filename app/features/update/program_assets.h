#pragma once

#include <QString>
#include <QStringList>
#include <qcoro/qcorotask.h>
#include <stdexcept>

namespace idealoom {

// A program asset that is missing or cannot be read as UTF-8 text.
class AssetLoadError : public std::runtime_error {
public:
    using std::runtime_error::runtime_error;
};

// The program's own assets (data/ beside the executable): text by relative path, kept once
// loaded, and the list of every asset path.
class ProgramAssets {
public:
    ProgramAssets() = delete;

    // Throws AssetLoadError. A path that leaves the assets folder is not an asset.
    static QCoro::Task<QString> loadText(QString assetPath);
    // Where an asset file lies (it may not exist).
    static QString filePath(const QString& assetPath);
    // Every file under the assets folder, relative and with "/" separators, sorted.
    static QStringList allPaths();

    // Tests point the assets at a folder of their own (empty: the program's data folder again),
    // which also forgets the texts kept so far.
    static void setFolderForTests(const QString& folder);
};

}  // namespace idealoom
