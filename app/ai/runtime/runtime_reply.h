#pragma once

#include <QByteArray>
#include <QJsonObject>
#include <QJsonValue>
#include <QString>
#include <cstdint>
#include <exception>
#include <optional>

namespace idealoom::runtime_reply {

// The reply body as a JSON object, none when it is anything else.
std::optional<QJsonObject> jsonObjectOf(const QByteArray& body);

// A JSON number as an integer (a fraction truncated); none for anything else.
std::optional<std::int64_t> integerOf(const QJsonValue& value);

// The reason a runtime request failed, for a log line: an HTTP failure's kind and message, else
// the failure's text.
QString why(std::exception_ptr error);

}  // namespace idealoom::runtime_reply
