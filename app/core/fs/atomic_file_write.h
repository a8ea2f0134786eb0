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

// Writes `bytes` to a temporary file beside `path`, flushes it to disk and renames it over `path`,
// so a crash or a full disk leaves either the old file or the new one, never a torn one. The file
// is readable by its owner only. Throws FileWriteError.
void writeFileAtomically(const QString& path, const QByteArray& bytes);

namespace atomic_file_write_testing {
// Called after the temporary file holds the new bytes and before the rename; returning false makes
// the write fail there, as a full disk or a crash at that point would.
void setBeforeCommitHook(std::function<bool(const QString& path)> hook);
}  // namespace atomic_file_write_testing

}  // namespace idealoom
