// Any bytes as an .xmind file. An input that is no ZIP archive is also packed into one, as
// content.json or content.xml by its first byte, so that the content readers get fuzzed directly.

#include <QByteArray>
#include <cstddef>
#include <cstdint>
#include <zip.h>

#include "parsers/shared/import_error.h"
#include "parsers/xmind_parser.h"
#include "within_bounds.h"

namespace {

QByteArray archiveWith(const char* entryName, const QByteArray& content) {
    zip_error_t error;
    zip_error_init(&error);
    zip_source_t* buffer = zip_source_buffer_create(nullptr, 0, 0, &error);
    // The archive takes over one reference to the buffer and zip_close drops it; this extra one
    // keeps the written bytes alive to be read back below.
    zip_source_keep(buffer);
    zip_t* archive = zip_open_from_source(buffer, ZIP_TRUNCATE, &error);
    // The last argument 0 leaves the bytes owned by the caller: libzip reads them only in
    // zip_close, so content must live until then.
    zip_source_t* data = zip_source_buffer(archive, content.constData(), static_cast<zip_uint64_t>(content.size()), 0);
    zip_file_add(archive, entryName, data, 0);
    zip_close(archive);
    zip_source_open(buffer);
    zip_source_seek(buffer, 0, SEEK_END);
    const zip_int64_t size = zip_source_tell(buffer);
    // Back to the start, since the seek that measured the size left the position at the end.
    zip_source_seek(buffer, 0, SEEK_SET);
    QByteArray bytes(static_cast<qsizetype>(size), '\0');
    zip_source_read(buffer, bytes.data(), static_cast<zip_uint64_t>(size));
    zip_source_close(buffer);
    zip_source_free(buffer);
    zip_error_fini(&error);
    return bytes;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    QByteArray bytes(reinterpret_cast<const char*>(data), static_cast<qsizetype>(size));
    if (!bytes.startsWith("PK") && !bytes.isEmpty()) {
        // The lowest bit chooses and mid(1) drops that byte: "0{}" (0x30, even) becomes a
        // content.json holding "{}", while "1<a/>" (0x31, odd) becomes a content.xml.
        const bool json = (bytes[0] & 1) == 0;
        bytes = archiveWith(json ? "content.json" : "content.xml", bytes.mid(1));
    }
    try {
        const std::vector<idealoom::MindMap> maps =
            idealoom::XMindParser::parseAsSeparateMapsNow(bytes, QStringLiteral("fuzz.xmind"));
        // A refusal must come as an ImportError, not as an empty list.
        if (maps.empty())
            __builtin_trap();
        for (const idealoom::MindMap& map : maps) {
            if (!withinTextBounds(map))
                __builtin_trap();
        }
    } catch (const idealoom::ImportError&) {
    }
    return 0;
}
