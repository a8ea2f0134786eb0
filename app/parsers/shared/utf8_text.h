#pragma once

#include <QByteArray>
#include <QString>
#include <functional>
#include <optional>

namespace idealoom {

// Strict UTF-8: malformed bytes throw ImportError (malformedText) naming `what`, e.g.
// "content.json is not valid UTF-8 text". A leading byte-order mark is dropped.
QString decodeUtf8Strict(const QByteArray& bytes, const QString& what);
// The same, none for malformed bytes.
std::optional<QString> decodeUtf8(const QByteArray& bytes);

// The same decoding a piece at a time, so that a large file's text need not be held whole: the
// bytes come from `bytes` (each call the next ones, empty at the end), each piece of text ends
// after a whole sequence, and the pieces together are what decodeUtf8 gives.
class Utf8Pieces {
public:
    explicit Utf8Pieces(std::function<QByteArray()> bytes);
    // Appends the next piece's text to `out` and answers whether more follows; false also at the
    // first bytes that are not UTF-8, which failed() then tells.
    bool next(QString& out);
    bool failed() const { return failed_; }

private:
    std::function<QByteArray()> bytes_;
    // Bytes of a sequence that the last piece cut, before the next piece's.
    QByteArray carried_;
    bool first_ = true;
    bool done_ = false;
    bool failed_ = false;
};

}  // namespace idealoom
