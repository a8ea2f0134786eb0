#pragma once

#include <QByteArray>
#include <QString>
#include <functional>
#include <stdexcept>

namespace idealoom {

class FileWriteError : public std::runtime_error {
public:
    using std::runtime_error::runtime_error;
};

// The file system had no room for the bytes (no space left, quota or file-size limit reached).
// The text reads "Not enough disk space. Required: <size>, Available: <size>".
class DiskFullError : public FileWriteError {
public:
    DiskFullError(qint64 required, qint64 available);

    qint64 required() const { return required_; }
    qint64 available() const { return available_; }

private:
    qint64 required_;
    qint64 available_;
};

// Writes `bytes` to a temporary file beside `path`, flushes it to disk and renames it over `path`,
// so a crash or a full disk leaves either the old file or the new one, never a torn one. Every
// write, the flush, the close and the rename are checked, and the renamed file is read back and
// compared before this returns. The file is readable by its owner only. Throws DiskFullError when
// the disk is full, FileWriteError for any other failure; a failure before the rename leaves the
// old file untouched.
void writeFileAtomically(const QString& path, const QByteArray& bytes);

// Free bytes for an unprivileged writer in `folder`; -1 when unknown.
qint64 availableDiskBytes(const QString& folder);

// 1023 B, 1.5 KB, 1.0 MB, 1.0 GB.
QString formatByteSize(qint64 bytes);

namespace atomic_file_write_testing {
// Called after the temporary file holds the new bytes and before the rename; returning false makes
// the write fail there, as a full disk or a crash at that point would.
void setBeforeCommitHook(std::function<bool(const QString& path)> hook);
}  // namespace atomic_file_write_testing

}  // namespace idealoom
