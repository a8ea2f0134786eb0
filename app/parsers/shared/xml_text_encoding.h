#pragma once

#include <QByteArray>
#include <QString>
#include <optional>

namespace idealoom {

// The text of an XML file and how its bytes were read.
struct XmlText {
    QString text;
    // The detector's choice, for a file that names no encoding and is not UTF-8 ("Windows-1251").
    std::optional<QString> assumedEncoding;
};

// Reads the bytes of an XML file as text, as an XML reader would: by its byte-order mark, else by
// the encoding its declaration names, else as UTF-8. Old FreeMind files were written in the
// system's 8-bit code page without saying so: bytes that name no encoding and are not UTF-8 are
// read in the code page that uchardet recognises. Every decoding is strict. Throws ImportError
// (malformedText) naming `what` ("The .mm file") when no encoding reads the bytes cleanly.
XmlText decodeXmlText(const QByteArray& bytes, const QString& what);

// The bytes in `encoding` (a name iconv knows), strictly: none for bytes that it does not define,
// for a truncated sequence and for an encoding that iconv does not know.
std::optional<QString> decodeStrictly(const QByteArray& bytes, const QByteArray& encoding);

}  // namespace idealoom
