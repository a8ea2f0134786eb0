/*
 * Replaces a file's contents in one step, by filling a temporary file in the same folder and
 * renaming it over the target. writeFileAtomically drives the sequence: write, fsync, size check,
 * close, optional hook, rename, folder sync, read-back. The order matters, as the bytes must be on
 * disk before the target's name points to them. A failing step throws, and TemporaryFile's
 * destructor then removes the file if it was not renamed. After the rename, a throw no longer
 * means that the old file is still there.
 */
#include "core/fs/atomic_file_write.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <sys/statvfs.h>
#include <unistd.h>

#include <QFile>
#include <QFileInfo>
#include <cerrno>
#include <cstring>

#include "platform/state/provider.h"

namespace idealoom {
namespace {

// Files above this are compared by size only after the rename; everything the program keeps
// small (key header, settings, backups of both) is compared byte for byte.
constexpr qint64 kCompareLimit = 1024 * 1024;

const platform::Provider<std::function<bool(const QString&)>> installedCommitHook;

std::function<bool(const QString&)>& beforeCommitHook() {
    return installedCommitHook();
}

bool isDiskFull(int error) {
    return error == ENOSPC || error == EDQUOT || error == EFBIG;
}

[[noreturn]] void fail(const QString& path, const QString& reason) {
    throw FileWriteError(("cannot write " + path + ": " + reason).toStdString());
}

// The error comes in as a value because later calls may overwrite errno. `required` only feeds the
// disk-full text, and steps without a byte count pass 0; free space is measured in the target's
// folder at the time of the failure.
[[noreturn]] void failWithErrno(const QString& path, int error, qint64 required) {
    if (isDiskFull(error))
        throw DiskFullError(required, availableDiskBytes(QFileInfo(path).absolutePath()));
    fail(path, QString::fromLocal8Bit(std::strerror(error)));
}

// Owns the temporary file until it has been renamed into place.
class TemporaryFile {
public:
    // The temporary name sits beside the target because rename cannot cross file systems. mkostemp
    // fills in the six X in place, so path_ holds the real name afterwards.
    explicit TemporaryFile(const QString& target) : path_(QFile::encodeName(target) + ".XXXXXX") {
        // mkostemp creates the file 0600, so the bytes are never readable by others, not even briefly.
        fd_ = ::mkostemp(path_.data(), O_CLOEXEC);
        if (fd_ < 0)
            failWithErrno(target, errno, 0);
    }
    ~TemporaryFile() {
        if (fd_ >= 0)
            ::close(fd_);
        if (!renamed_)
            ::unlink(path_.constData());
    }
    TemporaryFile(const TemporaryFile&) = delete;
    TemporaryFile& operator=(const TemporaryFile&) = delete;

    int fd() const { return fd_; }
    const char* path() const { return path_.constData(); }
    // Returns 0 or the errno of a failed close (a deferred write error can surface only here).
    int close() {
        const int result = ::close(fd_);
        // Cleared even when close failed, so that the destructor does not close a descriptor
        // number that may by then belong to another file.
        fd_ = -1;
        return result == 0 ? 0 : errno;
    }
    void markRenamed() { renamed_ = true; }

private:
    QByteArray path_;
    int fd_ = -1;
    bool renamed_ = false;
};

// write may accept only part of the bytes: if the first call takes 4096 of 10000, data moves on by
// 4096 and left drops to 5904 for the next round.
void writeAll(int fd, const QString& path, const QByteArray& bytes) {
    const char* data = bytes.constData();
    qint64 left = bytes.size();
    while (left > 0) {
        const ssize_t written = ::write(fd, data, static_cast<size_t>(left));
        if (written < 0) {
            if (errno == EINTR)
                continue;
            failWithErrno(path, errno, bytes.size());
        }
        // Zero bytes accepted would repeat the loop without progress, so it is treated as a full
        // disk.
        if (written == 0)
            failWithErrno(path, ENOSPC, bytes.size());
        data += written;
        left -= written;
    }
}

void requireSize(int fd, const QString& path, qint64 expected) {
    struct stat info {};
    if (::fstat(fd, &info) != 0)
        failWithErrno(path, errno, expected);
    if (info.st_size != expected)
        fail(path, QStringLiteral("%1 of %2 bytes reached the disk").arg(info.st_size).arg(expected));
}

// What the program will read next time is what was meant to be written.
void verifyRenamed(const QString& path, const QByteArray& bytes) {
    QFile file(path);
    if (!file.open(QIODevice::ReadOnly))
        fail(path, QStringLiteral("cannot read it back: ") + file.errorString());
    if (file.size() != bytes.size())
        fail(path, QStringLiteral("%1 of %2 bytes read back").arg(file.size()).arg(bytes.size()));
    if (bytes.size() <= kCompareLimit && file.readAll() != bytes)
        fail(path, QStringLiteral("the bytes read back differ from the bytes written"));
}

// Makes the rename itself durable, since the new directory entry belongs to the folder and not to
// the file. A folder that cannot be opened is skipped without an error.
void syncFolder(const QString& path) {
    const QByteArray folder = QFile::encodeName(QFileInfo(path).absolutePath());
    const int fd = ::open(folder.constData(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
    if (fd < 0)
        return;
    // Some file systems cannot sync a folder (EINVAL); the rename itself has succeeded then.
    const int result = ::fsync(fd);
    // Saved before close, which may overwrite errno.
    const int error = errno;
    ::close(fd);
    if (result != 0 && error != EINVAL && error != ENOTSUP)
        failWithErrno(path, error, 0);
}

}  // namespace

// Unknown free space (-1) reads as 0 B in the text, while available() still returns -1.
DiskFullError::DiskFullError(qint64 required, qint64 available)
    : FileWriteError(("Not enough disk space. Required: " + formatByteSize(required) +
                      ", Available: " + formatByteSize(available < 0 ? 0 : available))
                         .toStdString()),
      required_(required),
      available_(available) {}

void writeFileAtomically(const QString& path, const QByteArray& bytes) {
    TemporaryFile temporary(path);
    writeAll(temporary.fd(), path, bytes);
    if (::fsync(temporary.fd()) != 0)
        failWithErrno(path, errno, bytes.size());
    requireSize(temporary.fd(), path, bytes.size());
    if (const int error = temporary.close(); error != 0)
        failWithErrno(path, error, bytes.size());
    if (beforeCommitHook() && !beforeCommitHook()(path))
        fail(path, QStringLiteral("interrupted before the rename"));
    if (::rename(temporary.path(), QFile::encodeName(path).constData()) != 0)
        failWithErrno(path, errno, bytes.size());
    // The temporary name is gone now, so the destructor must not unlink it, even if a later check
    // throws.
    temporary.markRenamed();
    syncFolder(path);
    verifyRenamed(path, bytes);
}

qint64 availableDiskBytes(const QString& folder) {
    struct statvfs info {};
    if (::statvfs(QFile::encodeName(folder).constData(), &info) != 0)
        return -1;
    // Both factors are widened before multiplying: 1000 free blocks of 4096 bytes give 4096000.
    return static_cast<qint64>(info.f_bavail) * static_cast<qint64>(info.f_frsize);
}

// Units step by 1024 and carry one decimal from KB upwards: 1536 bytes give 1536 / 1024, "1.5 KB".
QString formatByteSize(qint64 bytes) {
    constexpr double kKiB = 1024.0;
    if (bytes < 1024)
        return QString::number(bytes) + QStringLiteral(" B");
    if (bytes < 1024 * 1024)
        return QString::number(bytes / kKiB, 'f', 1) + QStringLiteral(" KB");
    if (bytes >= qint64(1024) * 1024 * 1024)
        return QString::number(bytes / (kKiB * kKiB * kKiB), 'f', 1) + QStringLiteral(" GB");
    return QString::number(bytes / (kKiB * kKiB), 'f', 1) + QStringLiteral(" MB");
}

namespace atomic_file_write_testing {
void setBeforeCommitHook(std::function<bool(const QString&)> hook) {
    beforeCommitHook() = std::move(hook);
}
}  // namespace atomic_file_write_testing

}  // namespace idealoom
