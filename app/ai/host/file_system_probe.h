#pragma once

#include <QDateTime>
#include <QRegularExpression>
#include <QString>
#include <cstdint>
#include <memory>
#include <qcoro/qcorotask.h>
#include <vector>

namespace idealoom {

// One file found by a listing.
struct FileFacts {
    QString path;
    std::int64_t size = 0;
    QDateTime modified;
};

// What the partial-download probe reads of the disk. Nothing here throws.
class FileSystemProbe {
public:
    virtual ~FileSystemProbe() = default;
    // The plain files at most three folders below the root whose names match the pattern; links
    // are not followed. An absent root lists nothing.
    virtual QCoro::Task<std::vector<FileFacts>> list(QString root, QRegularExpression namePattern) = 0;
    virtual QCoro::Task<bool> directoryExists(QString path) = 0;
};

// Reads the real disk.
std::unique_ptr<FileSystemProbe> makeIoFileSystemProbe();

}  // namespace idealoom
