#pragma once

#include <QJsonObject>
#include <QJsonValue>
#include <QString>
#include <QStringList>
#include <chrono>
#include <exception>
#include <optional>

namespace idealoom {

// What the user reads about a failed AI request: technical details (shown behind "Show
// details", may be empty) and the message (always shown).
struct AiErrorText {
    QString details;
    QString message;

    bool operator==(const AiErrorText&) const = default;
};

// Turns any failure of a request to a model into the texts the user sees. Never fails.
// providerId names the provider in runtime texts ("the AI service" when empty).
AiErrorText friendlyAiError(const std::exception& error, const QString& baseUrl, const QString& providerId = {});
AiErrorText friendlyAiError(std::exception_ptr error, const QString& baseUrl, const QString& providerId = {});

// The error a stream frame or line carries under "error", or none.
std::optional<QString> streamErrorMessage(const QJsonObject& frame);
// The server's own words in an error body: a decoded object, or a text that may hold JSON. A body
// is null/undefined for none, a string for text, or a decoded object or array.
std::optional<QString> serverMessageIn(const QJsonValue& body);
std::optional<QString> serverMessageIn(const QString& body);
// The body as text for the details.
QString responseBodyText(const QJsonValue& body);
// The message for a prompt that overflowed the model's context, or none.
std::optional<QString> contextOverflowText(const QString& text);
// "(none)", or the first six names joined by ", " (then ", ..." when there are more).
QString formatAvailableModels(const QStringList& names);

namespace ai_error_text_internal {
// Trimmed, white space folded, cut to 300 characters and "…".
QString capped(const QString& text);
// "45 s" under a minute, else the minutes rounded up: "2 min".
QString briefDuration(std::chrono::milliseconds duration);
}  // namespace ai_error_text_internal

}  // namespace idealoom
