/*
 * Finds out which encoding the bytes of an XML file are in and turns them into a QString.
 * decodeXmlText() asks for evidence from the strongest to the weakest: a byte-order mark, the zero
 * bytes of unmarked UTF-16, the name in the XML declaration, plain UTF-8 and last the guess of
 * uchardet. The first three bind: once one of them is found, bytes that do not fit it throw and
 * nothing weaker is tried. Only a guess is checked again for control characters and reported in
 * assumedEncoding. Encodings other than UTF-8 are decoded by decodeStrictly() through iconv.
 */
#include "parsers/shared/xml_text_encoding.h"

#include <iconv.h>
#include <uchardet/uchardet.h>
#include <QRegularExpression>
#include <QSysInfo>
#include <cerrno>
#include <vector>

#include "parsers/shared/import_error.h"
#include "parsers/shared/utf8_text.h"

namespace idealoom {

namespace {

struct ByteOrderMark {
    QByteArray encoding;
    // How many bytes to skip before the text starts.
    qsizetype length;
};

// UTF-32 before UTF-16: FF FE 00 00 starts both.
std::optional<ByteOrderMark> byteOrderMark(const QByteArray& bytes) {
    // The lengths are spelled out because two of the marks hold zero bytes, where a plain C string
    // would end.
    static const std::pair<QByteArray, QByteArray> marks[] = {
        {QByteArray("\xEF\xBB\xBF", 3), "UTF-8"},        {QByteArray("\xFF\xFE\x00\x00", 4), "UTF-32LE"},
        {QByteArray("\x00\x00\xFE\xFF", 4), "UTF-32BE"}, {QByteArray("\xFF\xFE", 2), "UTF-16LE"},
        {QByteArray("\xFE\xFF", 2), "UTF-16BE"},
    };
    for (const auto& [mark, encoding] : marks) {
        if (bytes.startsWith(mark))
            return ByteOrderMark{encoding, mark.size()};
    }
    return std::nullopt;
}

// UTF-16 without a mark still starts with "<?" in its own form.
std::optional<QByteArray> unmarkedUtf16(const QByteArray& bytes) {
    if (bytes.startsWith(QByteArray("<\0?\0", 4)))
        return QByteArrayLiteral("UTF-16LE");
    if (bytes.startsWith(QByteArray("\0<\0?", 4)))
        return QByteArrayLiteral("UTF-16BE");
    return std::nullopt;
}

// The encoding that the XML declaration at the very start names, or none.
std::optional<QString> declaredEncoding(const QByteArray& bytes) {
    if (!bytes.startsWith("<?xml"))
        return std::nullopt;
    // A declaration that does not end within the first 1024 bytes counts as none, which also
    // bounds the text the pattern has to search.
    const qsizetype end = bytes.indexOf("?>");
    if (end < 0 || end > 1024)
        return std::nullopt;
    // Group 1 is the opening quote, which \1 demands again at the end, and group 2 is the name:
    // encoding='koi8-r' gives koi8-r.
    static const QRegularExpression pattern(
        QStringLiteral("^<\\?xml\\s.*?\\bencoding\\s*=\\s*([\"'])([A-Za-z][A-Za-z0-9._-]*)\\1"),
        QRegularExpression::DotMatchesEverythingOption);
    // Latin-1 gives one character for every byte, so this conversion cannot fail whatever the
    // encoding turns out to be.
    const QRegularExpressionMatch match = pattern.match(QString::fromLatin1(bytes.left(end)));
    return match.hasMatch() ? std::optional<QString>(match.captured(2)) : std::nullopt;
}

bool isUtf8Name(const QString& name) {
    return name.compare(u"UTF-8", Qt::CaseInsensitive) == 0 || name.compare(u"UTF8", Qt::CaseInsensitive) == 0;
}

// Empty when the detector cannot be made, refuses the data or recognises nothing.
QByteArray detectedEncoding(const QByteArray& bytes) {
    uchardet_t detector = uchardet_new();
    if (!detector)
        return {};
    QByteArray name;
    if (uchardet_handle_data(detector, bytes.constData(), static_cast<size_t>(bytes.size())) == 0) {
        // The detector settles its answer only here, so the name must be asked for afterwards.
        uchardet_data_end(detector);
        // The name belongs to the detector: it is copied into the QByteArray before the detector
        // is deleted.
        name = uchardet_get_charset(detector);
    }
    uchardet_delete(detector);
    return name;
}

// Characters that no text written in a real code page holds: C0 controls other than tab, line
// feed and carriage return (which XML forbids) and the C1 controls. Seen after a detection, they
// mean the guess was wrong.
bool hasStrayControls(const QString& text) {
    for (const QChar c : text) {
        const char16_t u = c.unicode();
        // DEL (0x7F) counts as well. Byte 0x93, a curly quote in Windows-1252, becomes U+0093 when
        // read as ISO-8859-1, and such a text is turned down here.
        if ((u < 0x20 && u != u'\t' && u != u'\n' && u != u'\r') || (u >= 0x7F && u <= 0x9F))
            return true;
    }
    return false;
}

// uchardet answers in capitals; the Windows code pages read better as Windows writes them.
QString displayName(const QByteArray& encoding) {
    const QString name = QString::fromLatin1(encoding);
    if (name.startsWith(QLatin1String("WINDOWS-")))
        return QStringLiteral("Windows-") + name.mid(8);
    return name;
}

// Tells a name iconv does not know from bytes that do not fit, since decodeStrictly() gives none
// for both.
bool isKnownEncoding(const QByteArray& encoding) {
    iconv_t converter = iconv_open("UTF-8", encoding.constData());
    if (converter == reinterpret_cast<iconv_t>(-1))
        return false;
    iconv_close(converter);
    return true;
}

ImportError unreadable(const QString& what, const QString& encoding) {
    return ImportError(ImportError::Kind::malformedText, QStringLiteral("%1 is not valid %2 text").arg(what, encoding));
}

}  // namespace

std::optional<QString> decodeStrictly(const QByteArray& bytes, const QByteArray& encoding) {
    // The output is in the machine's own byte order, so it can be taken as QChars directly. Naming
    // the order also keeps iconv from writing a mark of its own.
    const char* target = QSysInfo::ByteOrder == QSysInfo::LittleEndian ? "UTF-16LE" : "UTF-16BE";
    iconv_t converter = iconv_open(target, encoding.constData());
    if (converter == reinterpret_cast<iconv_t>(-1))
        return std::nullopt;
    QString text;
    text.reserve(bytes.size());
    std::vector<char> chunk(64 * 1024);
    char* in = const_cast<char*>(bytes.constData());
    size_t inLeft = static_cast<size_t>(bytes.size());
    bool clean = true;
    // The last round, with no input, ends a shift state (ISO-2022 and the like).
    for (bool flushing = false;;) {
        char* out = chunk.data();
        size_t outLeft = chunk.size();
        const size_t result = flushing ? iconv(converter, nullptr, nullptr, &out, &outLeft)
                                       : iconv(converter, &in, &inLeft, &out, &outLeft);
        // Kept at once, because the append below may allocate and change errno.
        const int error = errno;
        // Appended before the result is looked at: with E2BIG the chunk is merely full, what it
        // holds is good, and the next round goes on from where `in` now stands.
        text.append(reinterpret_cast<const QChar*>(chunk.data()),
                    static_cast<qsizetype>((chunk.size() - outLeft) / sizeof(QChar)));
        if (result == static_cast<size_t>(-1) && error != E2BIG) {
            clean = false;  // EILSEQ: a byte the encoding does not define; EINVAL: a cut sequence
            break;
        }
        if (result != static_cast<size_t>(-1) && flushing)
            break;
        if (result != static_cast<size_t>(-1) && inLeft == 0)
            flushing = true;
    }
    iconv_close(converter);
    return clean ? std::optional<QString>(std::move(text)) : std::nullopt;
}

XmlText decodeXmlText(const QByteArray& bytes, const QString& what) {
    if (const std::optional<ByteOrderMark> mark = byteOrderMark(bytes)) {
        // Cut off so that the mark does not become the first character of the text. A declaration
        // after it is not consulted.
        const QByteArray rest = bytes.mid(mark->length);
        if (mark->encoding == "UTF-8")
            return {decodeUtf8Strict(rest, what), std::nullopt};
        if (std::optional<QString> text = decodeStrictly(rest, mark->encoding))
            return {std::move(*text), std::nullopt};
        // Six characters drop the byte order from the name: "UTF-16LE" is reported as "UTF-16".
        throw unreadable(what, QString::fromLatin1(mark->encoding.left(6)));
    }
    if (const std::optional<QByteArray> encoding = unmarkedUtf16(bytes)) {
        if (std::optional<QString> text = decodeStrictly(bytes, *encoding))
            return {std::move(*text), std::nullopt};
        throw unreadable(what, QStringLiteral("UTF-16"));
    }
    if (const std::optional<QString> declared = declaredEncoding(bytes)) {
        if (isUtf8Name(*declared))
            return {decodeUtf8Strict(bytes, what), std::nullopt};
        if (!isKnownEncoding(declared->toLatin1()))
            throw ImportError(ImportError::Kind::malformedText,
                              QStringLiteral("%1 is written in the encoding %2, which cannot be read").arg(what, *declared));
        if (std::optional<QString> text = decodeStrictly(bytes, declared->toLatin1()))
            return {std::move(*text), std::nullopt};
        throw unreadable(what, *declared);
    }
    if (std::optional<QString> text = decodeUtf8(bytes))
        return {std::move(*text), std::nullopt};
    const QByteArray detected = detectedEncoding(bytes);
    // UTF-8 has just failed, and ASCII is a part of it, so neither guess could read these bytes.
    if (!detected.isEmpty() && !isUtf8Name(QString::fromLatin1(detected)) && detected != "ASCII") {
        std::optional<QString> text = decodeStrictly(bytes, detected);
        if (text && !hasStrayControls(*text))
            return {std::move(*text), displayName(detected)};
    }
    throw ImportError(ImportError::Kind::malformedText,
                      what + QStringLiteral(" is not valid UTF-8 text, and no other encoding reads it cleanly"));
}

}  // namespace idealoom
