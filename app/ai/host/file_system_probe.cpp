/*
 * Lists the plain files near the top of a folder tree with their path, size and change time. The
 * listing first makes sure that the root is a folder, then one recursive walk appends its matches
 * to a single vector. Because that vector belongs to the caller of the walk, a walk that fails
 * part way still hands back what it had gathered.
 */
#include "ai/host/file_system_probe.h"

#include <QDir>
#include <QFileInfo>

#include "core/logging/logger.h"

namespace idealoom {
namespace {

// Files count down to this many path segments below the root, the file name included.
constexpr int kMaxSegments = 4;

class IoFileSystemProbe final : public FileSystemProbe {
public:
    QCoro::Task<std::vector<FileFacts>> list(QString root, QRegularExpression namePattern) override {
        std::vector<FileFacts> found;
        if (!co_await directoryExists(root))
            co_return found;
        try {
            // An unreadable folder at any depth ends the whole walk, since nothing nearer the
            // failure catches the exception.
            walk(QDir(root), 1, namePattern, found);
        } catch (const std::exception& error) {
            logDebug(QStringLiteral("[fs] walk of %1 stopped after %2: %3")
                         .arg(root)
                         .arg(found.size())
                         .arg(QString::fromUtf8(error.what())));
        }
        co_return found;
    }

    QCoro::Task<bool> directoryExists(QString path) override { co_return QFileInfo(path).isDir(); }

private:
    // Depth-limited, so a large models folder costs one look at each name near the top only.
    static void walk(const QDir& folder, int depth, const QRegularExpression& namePattern, std::vector<FileFacts>& found) {
        // entryInfoList answers an empty list for a folder it cannot read, which would pass for an
        // empty folder without this check.
        if (!QFileInfo(folder.path()).isReadable())
            throw std::runtime_error(QStringLiteral("cannot read %1").arg(folder.path()).toStdString());
        const auto entries =
            folder.entryInfoList(QDir::Files | QDir::Dirs | QDir::NoDotAndDotDot | QDir::Hidden | QDir::System, QDir::Name);
        for (const QFileInfo& entry : entries) {
            // Must come before isDir, which looks through a link at its target and would let the
            // walk leave the root or run in circles.
            if (entry.isSymLink())
                continue;
            if (entry.isDir()) {
                // The root's own files are at depth 1, so a/b/c/f is still listed at depth 4,
                // while the folder a/b/c/d is not entered.
                if (depth < kMaxSegments)
                    walk(QDir(entry.filePath()), depth + 1, namePattern, found);
                continue;
            }
            if (!entry.isFile() || !namePattern.match(entry.fileName()).hasMatch())
                continue;
            QFileInfo facts(entry.filePath());
            facts.refresh();
            if (!facts.exists()) {
                logDebug(QStringLiteral("[fs] %1 vanished mid-walk: no such file").arg(entry.filePath()));
                continue;
            }
            found.push_back({facts.filePath(), facts.size(), facts.lastModified()});
        }
    }
};

}  // namespace

std::unique_ptr<FileSystemProbe> makeIoFileSystemProbe() { return std::make_unique<IoFileSystemProbe>(); }

}  // namespace idealoom
