#pragma once

#include <QProcessEnvironment>
#include <QString>
#include <QStringList>
#include <memory>
#include <optional>
#include <qcoro/qcorotask.h>
#include <vector>

#include "ai/host/file_system_probe.h"
#include "ai/host/platform_info.h"
#include "ai/runtime/local_runtime_client.h"

namespace idealoom {

// Finds the downloads LM Studio is writing into its models folders (files ending in ".part"),
// including those this program did not start or has stopped following.
class LmStudioDownloadProbe {
public:
    // The environment is read once, here: a later change of LMSTUDIO_HOME is not seen.
    LmStudioDownloadProbe(std::shared_ptr<FileSystemProbe> files, PlatformInfo platform, QProcessEnvironment environment);

    // The real disk, this machine and the running process's environment.
    static LmStudioDownloadProbe forHost();

    // One snapshot per partial file, in the order found; a file reached through two roots counts once.
    QCoro::Task<std::vector<RuntimeDownloadSnapshot>> scan() const;
    // The "models" folder of every LM Studio home candidate.
    QStringList roots() const;
    // "publisher/model" of a partial file at least two folders below the root, else none.
    static std::optional<QString> modelKeyFromPartPath(const QString& root, const QString& path);

private:
    std::shared_ptr<FileSystemProbe> files_;
    PlatformInfo platform_;
    QProcessEnvironment environment_;
};

}  // namespace idealoom
