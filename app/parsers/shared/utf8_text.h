#pragma once

#include <QByteArray>
#include <QString>
#include <optional>

namespace idealoom {

// Strict UTF-8: malformed bytes throw ImportError (malformedText) naming `what`, e.g.
// "content.json is not valid UTF-8 text". A leading byte-order mark is dropped.
QString decodeUtf8Strict(const QByteArray& bytes, const QString& what);
// The same, none for malformed bytes.
std::optional<QString> decodeUtf8(const QByteArray& bytes);

}  // namespace idealoom
