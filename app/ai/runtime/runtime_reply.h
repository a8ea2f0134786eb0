#pragma once

#include <QByteArray>
#include <QJsonObject>
#include <QJsonValue>
#include <QString>
#include <cstdint>
#include <exception>
#include <optional>

namespace idealoom::runtime_reply {

// The most a runtime's reply that is read whole may bring. A model list or inventory holds some
// hundred bytes per model, and /api/show a model's licence and template: 4 MB hold thousands.
inline constexpr qint64 modelListBodyLimit = 4 * 1024 * 1024;
// The small answers: the models in memory (/api/ps), an unload, a one-token test completion.
inline constexpr qint64 smallReplyBodyLimit = 1024 * 1024;

// The User-Agent of every request to a model runtime: "Idealoom/<version>".
QByteArray userAgent();

// The reply body as a JSON object, none when it is anything else.
std::optional<QJsonObject> jsonObjectOf(const QByteArray& body);

// A JSON number as an integer (a fraction truncated); none for anything else.
std::optional<std::int64_t> integerOf(const QJsonValue& value);

// The reason a runtime request failed, for a log line: an HTTP failure's kind and message, else
// the failure's text.
QString why(std::exception_ptr error);

}  // namespace idealoom::runtime_reply
