#pragma once

#include <QByteArray>
#include <QString>
#include <cstdint>
#include <memory>
#include <optional>

namespace idealoom {

// A ZIP archive read from memory; nothing is extracted to disk. Reading is bounded: the entries
// read from one archive may decompress to at most maxTotalBytes together, and none may expand
// beyond maxRatio times its compressed size, so that a small file cannot make the program fill
// its memory.
class ZipArchive {
public:
    static constexpr std::int64_t maxTotalBytes = 256LL * 1024 * 1024;
    static constexpr std::int64_t maxRatio = 200;

    struct Limits {
        std::int64_t maxTotalBytes = ZipArchive::maxTotalBytes;
        std::int64_t maxRatio = ZipArchive::maxRatio;
    };

    // Throws ImportError (notAnArchive) when the bytes are no readable ZIP archive. The archive
    // keeps a (shared) copy of the bytes.
    explicit ZipArchive(QByteArray bytes) : ZipArchive(std::move(bytes), Limits{}) {}
    ZipArchive(QByteArray bytes, Limits limits);
    ~ZipArchive();
    ZipArchive(const ZipArchive&) = delete;
    ZipArchive& operator=(const ZipArchive&) = delete;

    // The content of the first file entry whose name is exactly `name` (case and folder part
    // count; folder entries never match), or none. Throws ImportError: tooLarge beyond the bounds,
    // encrypted for an entry that the archive itself encrypts, notAnArchive for a damaged entry.
    // The buffer of an entry never grows beyond the bounds, whatever size its header declares.
    std::optional<QByteArray> fileBytes(const QString& name);

private:
    struct Handle;
    QByteArray bytes_;
    Limits limits_;
    std::unique_ptr<Handle> handle_;
    std::int64_t bytesRead_ = 0;
};

}  // namespace idealoom
