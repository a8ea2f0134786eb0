/*
 * Opens a ZIP archive held in memory through libzip and decompresses single entries on request,
 * within a byte budget and a ratio bound. The constructor lays a libzip source over the stored
 * bytes and opens it read-only; later lookups go through that one handle. fileBytes first judges
 * an entry by its header, then counts what really comes out, and adds each finished entry to a
 * running total that shrinks the budget of later calls. Failures leave as ImportError, with
 * libzip's own text where it has one.
 */
#include "parsers/shared/zip_archive.h"

#include <zip.h>

#include "parsers/shared/import_error.h"

namespace idealoom {

namespace {

// The text belongs to the error object, so it is copied into a QString here, before the caller
// runs zip_error_fini.
QString zipErrorText(zip_error_t* error) {
    return QString::fromUtf8(zip_error_strerror(error));
}

ImportError notAnArchive(const QString& why) {
    return ImportError(ImportError::Kind::notAnArchive, QStringLiteral("Not a readable .xmind (ZIP) archive: ") + why);
}

ImportError tooLarge(const QString& name, const QString& why) {
    return ImportError(ImportError::Kind::tooLarge,
                       QStringLiteral("The archive entry %1 %2; such files are not imported").arg(name, why));
}

// Whole mebibytes, rounded down: 268435456 bytes give "256 MiB".
QString mebibytes(std::int64_t bytes) {
    return QStringLiteral("%1 MiB").arg(bytes / (1024 * 1024));
}

}  // namespace

// Owns the open archive. zip_discard closes it without writing anything back, and the null check
// covers a constructor that threw before the archive was opened.
struct ZipArchive::Handle {
    zip_t* archive = nullptr;
    ~Handle() {
        if (archive)
            zip_discard(archive);
    }
};

ZipArchive::ZipArchive(QByteArray bytes, Limits limits)
    : bytes_(std::move(bytes)), limits_(limits), handle_(std::make_unique<Handle>()) {
    zip_error_t error;
    zip_error_init(&error);
    // An empty buffer is a valid (empty) source for libzip but never a map.
    if (bytes_.isEmpty())
        throw notAnArchive(QStringLiteral("the file is empty"));
    // The 0 tells libzip not to free the buffer, which it reads in place. bytes_ must therefore
    // stay unchanged while the archive is open; being declared before handle_, it is also
    // destroyed after it.
    zip_source_t* source =
        zip_source_buffer_create(bytes_.constData(), static_cast<zip_uint64_t>(bytes_.size()), 0, &error);
    if (!source) {
        const QString why = zipErrorText(&error);
        zip_error_fini(&error);
        throw notAnArchive(why);
    }
    handle_->archive = zip_open_from_source(source, ZIP_RDONLY, &error);
    // Only a successful open takes over the source, so after a failure it has to be freed here.
    if (!handle_->archive) {
        zip_source_free(source);
        const QString why = zipErrorText(&error);
        zip_error_fini(&error);
        throw notAnArchive(why);
    }
    zip_error_fini(&error);
}

// Defined here because unique_ptr needs the complete Handle to delete it, and the header only
// declares that type.
ZipArchive::~ZipArchive() = default;

std::optional<QByteArray> ZipArchive::fileBytes(const QString& name) {
    zip_t* archive = handle_->archive;
    const QByteArray wanted = name.toUtf8();
    const zip_int64_t count = zip_get_num_entries(archive, 0);
    for (zip_int64_t index = 0; index < count; ++index) {
        // Raw names are the bytes stored in the archive, so they are compared with the UTF-8 form
        // of `name` without any conversion by libzip.
        const char* entryName = zip_get_name(archive, static_cast<zip_uint64_t>(index), ZIP_FL_ENC_RAW);
        if (!entryName || wanted != entryName)
            continue;
        zip_stat_t stat;
        zip_stat_init(&stat);
        if (zip_stat_index(archive, static_cast<zip_uint64_t>(index), ZIP_FL_ENC_RAW, &stat) != 0)
            throw notAnArchive(QString::fromUtf8(zip_strerror(archive)));
        if ((stat.valid & ZIP_STAT_ENCRYPTION_METHOD) && stat.encryption_method != ZIP_EM_NONE)
            throw ImportError(ImportError::Kind::encrypted,
                              QStringLiteral("Encrypted archives are not supported: the entry %1 is password-protected")
                                  .arg(name));
        const auto declared = static_cast<std::int64_t>(stat.size);
        const auto compressed = static_cast<std::int64_t>(stat.comp_size);
        const std::int64_t maxTotal = limits_.maxTotalBytes;
        const std::int64_t allowed = maxTotal - bytesRead_;
        // The unsigned comparison comes first because a declared size beyond the signed range
        // would turn negative in `declared` and pass the second test.
        if (stat.size > static_cast<zip_uint64_t>(maxTotal) || declared > allowed)
            throw tooLarge(name, QStringLiteral("would decompress beyond %1").arg(mebibytes(maxTotal)));
        // With the default ratio of 200, an entry of 1000 compressed bytes may declare up to
        // 200000.
        if (declared > compressed * limits_.maxRatio)
            throw tooLarge(name, QStringLiteral("would decompress at a ratio above %1:1").arg(limits_.maxRatio));

        zip_file_t* file = zip_fopen_index(archive, static_cast<zip_uint64_t>(index), 0);
        if (!file)
            throw notAnArchive(QString::fromUtf8(zip_strerror(archive)));
        // The declared size is the file's word only: the bounds hold for what really comes out.
        const std::int64_t cap = std::min(allowed, compressed * limits_.maxRatio);
        QByteArray content;
        content.reserve(static_cast<qsizetype>(std::min<std::int64_t>(declared, cap)));
        char buffer[64 * 1024];
        for (;;) {
            const zip_int64_t n = zip_fread(file, buffer, sizeof buffer);
            if (n < 0) {
                const QString why = QString::fromUtf8(zip_file_strerror(file));
                zip_fclose(file);
                throw notAnArchive(QStringLiteral("the entry %1 cannot be read: %2").arg(name, why));
            }
            if (n == 0)
                break;
            // Checked before appending, so the content never exceeds the cap; landing exactly on
            // it is allowed. With the default limits, 1 MiB compressed and 100 MiB already read,
            // the cap is the smaller of 200 and 156 MiB, so the message names the total.
            if (content.size() + n > cap) {
                zip_fclose(file);
                throw tooLarge(name, cap == allowed
                                         ? QStringLiteral("would decompress beyond %1").arg(mebibytes(maxTotal))
                                         : QStringLiteral("would decompress at a ratio above %1:1").arg(limits_.maxRatio));
            }
            // Grown by doubling as append would, but never past the cap: an entry whose header
            // understates its size must not take twice the bound before it is refused.
            if (content.size() + n > content.capacity())
                content.reserve(static_cast<qsizetype>(
                    std::min<std::int64_t>(cap, std::max<std::int64_t>(2 * content.capacity(), content.size() + n))));
            content.append(buffer, static_cast<qsizetype>(n));
        }
        zip_fclose(file);
        // Counts real output, not the declared size, and counts an entry again each time it is
        // read. An entry refused midway adds nothing.
        bytesRead_ += content.size();
        return content;
    }
    return std::nullopt;
}

}  // namespace idealoom
