#include "parsers/shared/utf8_text.h"

#include <QStringDecoder>
#include <algorithm>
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

namespace {

// Qt's decoder takes about 10 ns a byte even for plain ASCII, half a second for a large map: ASCII
// is widened here, and only the runs of other bytes go through the decoder. No sequence spans an
// ASCII byte, so each run decodes alone exactly as within the whole; a byte-order mark inside the
// text is a character, as it is there. `out` has room for `size` code units and a few more.
char16_t* decodeUtf8Into(const char* in, qsizetype size, char16_t* out) {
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
            return nullptr;
        i = end;
    }
    return out;
}

}  // namespace

Utf8Pieces::Utf8Pieces(std::function<QByteArray()> bytes) : bytes_(std::move(bytes)) {}

bool Utf8Pieces::next(QString& out) {
    if (failed_ || done_)
        return false;
    QByteArray piece = bytes_();
    const bool last = piece.isEmpty();
    if (last) {
        done_ = true;
        // Bytes too few to tell a byte-order mark are text; a sequence cut off by the end fails.
        if (carried_.isEmpty() || !first_) {
            failed_ = !carried_.isEmpty();
            return false;
        }
    }
    if (!carried_.isEmpty()) {
        piece.prepend(carried_);
        carried_.clear();
    }
    qsizetype from = 0;
    if (first_) {
        if (piece.size() < 3 && !last) {
            carried_ = piece;
            return true;
        }
        first_ = false;
        if (piece.startsWith("\xEF\xBB\xBF"))
            from = 3;
    }
    // A sequence that the piece's end cuts waits for the next piece: the text ends after a whole one.
    qsizetype lead = piece.size();
    while (lead > from && piece.size() - lead < 3 &&
           (static_cast<unsigned char>(piece[lead - 1]) & 0xC0) == 0x80)
        --lead;
    qsizetype end = piece.size();
    if (lead > from) {
        const auto first = static_cast<unsigned char>(piece[lead - 1]);
        const qsizetype length = (first & 0xE0) == 0xC0   ? 2
                                 : (first & 0xF0) == 0xE0 ? 3
                                 : (first & 0xF8) == 0xF0 ? 4
                                                          : 0;
        if (length > 0 && piece.size() - (lead - 1) < length)
            end = lead - 1;
    }
    carried_ = piece.mid(end);
    const qsizetype before = out.size();
    out.resize(before + (end - from) + 4);
    char16_t* const start = reinterpret_cast<char16_t*>(out.data()) + before;
    char16_t* const decoded = decodeUtf8Into(piece.constData() + from, end - from, start);
    if (!decoded) {
        out.resize(before);
        failed_ = true;
        return false;
    }
    out.resize(before + (decoded - start));
    if (last && !carried_.isEmpty())
        failed_ = true;
    return !last;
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
    QString text(size + 4,
                 Qt::Uninitialized);  // never more code units than bytes; a little room for the decoder
    char16_t* const begin = reinterpret_cast<char16_t*>(text.data());
    if (size > (16 << 20))
        platform::preferHugePages(begin, static_cast<std::size_t>(size) * sizeof(char16_t));
    char16_t* const out = decodeUtf8Into(in, size, begin);
    if (!out)
        return std::nullopt;
    text.truncate(out - begin);
    if (text.size() < size / 2)
        text.squeeze();
    return text;
}

}  // namespace idealoom
