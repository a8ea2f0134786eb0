#include "parsers/shared/utf8_text.h"

#include <QStringDecoder>
#include <cstdint>
#include <cstring>

#include "parsers/shared/import_error.h"
#include "platform/memory/huge_pages.h"

namespace idealoom {

QString decodeUtf8Strict(const QByteArray& bytes, const QString& what) {
    std::optional<QString> text = decodeUtf8(bytes);
    if (!text)
        throw ImportError(ImportError::Kind::malformedText,
                          what + QStringLiteral(" is not valid UTF-8 text"));
    return std::move(*text);
}

std::optional<QString> decodeUtf8(const QByteArray& bytes) {
    const char* in = bytes.constData();
    const qsizetype size = bytes.size();
    if (bytes.startsWith("\xEF\xBB\xBF")) {
        QStringDecoder decoder(QStringConverter::Utf8, QStringConverter::Flag::Stateless);
        QString text = decoder.decode(bytes);
        if (decoder.hasError())
            return std::nullopt;
        return text;
    }
    // Qt's decoder takes about 10 ns a byte even for plain ASCII, half a second for a large map: ASCII
    // is widened here, and only the runs of other bytes go through the decoder. No sequence spans an
    // ASCII byte, so each run decodes alone exactly as within the whole; a byte-order mark inside the
    // text is a character, as it is there.
    QString text(size + 4,
                 Qt::Uninitialized);  // never more code units than bytes; a little room for the decoder
    char16_t* const begin = reinterpret_cast<char16_t*>(text.data());
    if (size > (16 << 20))
        platform::preferHugePages(begin, static_cast<std::size_t>(size) * sizeof(char16_t));
    char16_t* out = begin;
    qsizetype i = 0;
    while (i < size) {
        while (i + 8 <= size) {
            std::uint64_t word;
            std::memcpy(&word, in + i, 8);
            if (word & 0x8080808080808080ull)
                break;
            for (int k = 0; k < 8; ++k) out[k] = static_cast<char16_t>(in[i + k]);
            out += 8;
            i += 8;
        }
        while (i < size && static_cast<unsigned char>(in[i]) < 0x80) *out++ = static_cast<char16_t>(in[i++]);
        if (i == size)
            break;
        qsizetype end = i;
        while (end < size && static_cast<unsigned char>(in[end]) >= 0x80) ++end;
        QStringDecoder decoder(QStringConverter::Utf8,
                               QStringConverter::Flag::Stateless | QStringConverter::Flag::ConvertInitialBom);
        out = reinterpret_cast<char16_t*>(
            decoder.appendToBuffer(reinterpret_cast<QChar*>(out), QByteArrayView(in + i, end - i)));
        if (decoder.hasError())
            return std::nullopt;
        i = end;
    }
    text.truncate(out - begin);
    if (text.size() < size / 2)
        text.squeeze();
    return text;
}

}  // namespace idealoom
