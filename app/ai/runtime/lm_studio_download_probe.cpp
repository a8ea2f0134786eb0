/*
 * Turns the partial files under LM Studio's models folders into download snapshots. scan() takes
 * the folders from roots(), lists the files ending in ".part" in those that exist, and has
 * modelKeyFromPartPath() read the model's key from the folders above each file. Everything comes
 * from the disk, so no answer from LM Studio is needed.
 */
#include "ai/runtime/lm_studio_download_probe.h"

#include <QSet>

#include "ai/runtime/lms_locator.h"

namespace idealoom {
namespace {

QString normalise(QString path) {
    path.replace(QLatin1Char('\\'), QLatin1Char('/'));
    while (path.endsWith(QLatin1Char('/')))
        path.chop(1);
    return path;
}

}  // namespace

LmStudioDownloadProbe::LmStudioDownloadProbe(std::shared_ptr<FileSystemProbe> files, PlatformInfo platform,
                                             QProcessEnvironment environment)
    : files_(std::move(files)), platform_(platform), environment_(std::move(environment)) {}

LmStudioDownloadProbe LmStudioDownloadProbe::forHost() {
    return LmStudioDownloadProbe(std::shared_ptr<FileSystemProbe>(makeIoFileSystemProbe()), PlatformInfo::host(),
                                 QProcessEnvironment::systemEnvironment());
}

QStringList LmStudioDownloadProbe::roots() const {
    QStringList result;
    for (const auto& home : lmStudioHomeCandidates(environment_, platform_)) {
        if (home && !home->isEmpty())
            result << joinLmStudioPath(platform_, *home, QStringList{QStringLiteral("models")});
    }
    return result;
}

QCoro::Task<std::vector<RuntimeDownloadSnapshot>> LmStudioDownloadProbe::scan() const {
    // The members are copied and read before the first co_await, so nothing after it depends on
    // this object still being alive.
    const auto files = files_;
    const QStringList searched = roots();
    static const QRegularExpression partialFile(QStringLiteral("\\.part$"));
    std::vector<RuntimeDownloadSnapshot> found;
    QSet<QString> seen;
    for (const QString& root : searched) {
        if (!co_await files->directoryExists(root))
            continue;
        for (const FileFacts& file : co_await files->list(root, partialFile)) {
            if (seen.contains(file.path))
                continue;
            seen.insert(file.path);
            const auto key = modelKeyFromPartPath(root, file.path);
            if (!key)
                continue;
            found.push_back({*key, file.size, file.modified, file.path});
        }
    }
    co_return found;
}

std::optional<QString> LmStudioDownloadProbe::modelKeyFromPartPath(const QString& root, const QString& path) {
    const QString base = normalise(root);
    const QString file = normalise(path);
    // The comparison ignores case, yet the key below keeps the case of the path. The added "/"
    // keeps a sibling folder such as "models2" from passing for "models".
    if (!file.toLower().startsWith(base.toLower() + QLatin1Char('/')))
        return std::nullopt;
    const QStringList segments = file.mid(base.size() + 1).split(QLatin1Char('/'), Qt::SkipEmptyParts);
    // Two folders and a file are the least that names a model: "models/pub/name/x.part" gives
    // "pub/name", while "models/pub/x.part" gives none.
    if (segments.size() < 3)
        return std::nullopt;
    return segments[0] + QLatin1Char('/') + segments[1];
}

}  // namespace idealoom
