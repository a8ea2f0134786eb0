/*
 * Turns an exception from an AI request into two texts: the details, mostly the raw wording, and a
 * friendly sentence that says what to do. friendlyAiError tries the known exception types one
 * after another and hands HTTP failures to httpFailureText, which looks at the proxy, context
 * overflow, status code and failure kind in that order. What nothing recognises ends in the
 * runtime failure table. The smaller functions find the server's own message in a body, whatever
 * its shape, and shorten it for display. No state is kept, so the outcome depends only on the
 * error, the base URL and the provider id.
 */
#include "ai/messages/ai_error_text.h"

#include <QJsonArray>
#include <QJsonDocument>
#include <QJsonParseError>
#include <QLocale>
#include <QRegularExpression>
#include <QUrl>

#include "ai/messages/download_error_text.h"
#include "ai/models/ai_failures.h"
#include "ai/models/known_providers.h"
#include "core/util/exception_text.h"
#include "platform/net/http_failure.h"

namespace idealoom {
namespace {

// Compact JSON of any value, scalars included.
QString jsonText(const QJsonValue& value) {
    if (value.isObject())
        return QString::fromUtf8(QJsonDocument(value.toObject()).toJson(QJsonDocument::Compact));
    if (value.isArray())
        return QString::fromUtf8(QJsonDocument(value.toArray()).toJson(QJsonDocument::Compact));
    // A QJsonDocument holds only an object or an array, so a scalar is wrapped in an array and the
    // brackets are cut off again: 5 becomes [5] and then 5. A string keeps its quotes.
    const QString wrapped = QString::fromUtf8(QJsonDocument(QJsonArray{value}).toJson(QJsonDocument::Compact));
    return wrapped.mid(1, wrapped.size() - 2);
}

// Searches the raw text instead of parsing it, because the text may be JSON followed by other
// words. For the key n_ctx, the text "n_ctx": 4096 gives 4096. The digits stay a string, so no
// number is too large, but a value in quotes is not matched.
std::optional<QString> firstNumberAfterKey(const QString& text, const QString& key) {
    const QRegularExpression pattern(QStringLiteral("\"%1\"\\s*:\\s*(\\d+)").arg(QRegularExpression::escape(key)));
    const QRegularExpressionMatch match = pattern.match(text);
    if (!match.hasMatch())
        return std::nullopt;
    return match.captured(1);
}

// Adds a plain s, so it suits only words that form their plural that way: 1 gives "1 time", 3
// gives "3 times".
QString plural(long long count, const char* word) {
    return QString::number(count) + QLatin1Char(' ') + QLatin1String(word) +
           (count == 1 ? QString() : QStringLiteral("s"));
}

// "8 million" for a round number of millions, else the number with its thousands grouped.
QString countText(qint64 count) {
    // 8,000,000 becomes "8 million", while 1,500,000 is not a whole number of millions and is
    // written out as "1,500,000". The locale is fixed so that the grouping fits the English
    // sentence on every computer.
    if (count >= 1'000'000 && count % 1'000'000 == 0)
        return QStringLiteral("%1 million").arg(count / 1'000'000);
    return QLocale(QLocale::English, QLocale::UnitedStates).toString(count);
}

// Part minutes are dropped: 150 seconds give 2, and less than a minute gives 0.
long long wholeMinutes(std::chrono::milliseconds duration) {
    return std::chrono::duration_cast<std::chrono::minutes>(duration).count();
}

// The body as the server sent it: decoded when it is JSON, else text; none when empty.
QJsonValue bodyOf(const platform::HttpResponse& response) {
    if (response.body.isEmpty())
        return QJsonValue(QJsonValue::Null);
    // A body that is labelled as JSON but does not parse falls through to the plain text, so the
    // server's words still reach the details.
    if (response.isJson()) {
        QJsonParseError parseError;
        const QJsonDocument document = QJsonDocument::fromJson(response.body, &parseError);
        if (parseError.error == QJsonParseError::NoError) {
            if (document.isObject())
                return document.object();
            if (document.isArray())
                return document.array();
        }
    }
    return response.bodyText();
}

// What the runtime failure table says about the text.
AiErrorText runtimeText(const QString& rawText, const QString& baseUrl, const QString& providerName) {
    const auto [details, message] = friendlyLocalRuntimeError(rawText, baseUrl, providerName);
    return {details, message};
}

// How to start a local runtime that refused the connection at this machine's address; empty for
// any other provider.
QString notRunningHint(const QString& providerId) {
    if (providerId == QLatin1String("ollama"))
        return QStringLiteral(
            "Ollama does not seem to be running on this computer: start the Ollama app, or run "
            "\"ollama serve\" in a terminal.");
    if (providerId == QLatin1String("lmstudio"))
        return QStringLiteral(
            "LM Studio does not seem to be running on this computer: open LM Studio and start its "
            "local server, or run \"lms server start\" in a terminal.");
    return {};
}

// A 404 in the server's words, with what to check.
QString notFoundText(const QString& said) {
    // The server's words become a sentence of their own, so a full stop is added unless they
    // already end in a mark. "model 'x' not found" mentions a model and gets the advice to choose
    // or download one; words without "model" are taken as a sign of a wrong address.
    QString text = QStringLiteral("Not found (404) — ") + said;
    if (!said.endsWith(QLatin1Char('.')) && !said.endsWith(QLatin1Char('!')) &&
        !said.endsWith(QLatin1Char('?')))
        text += QLatin1Char('.');
    if (said.contains(QLatin1String("model"), Qt::CaseInsensitive))
        return text + QStringLiteral(" Choose a model the server has in Settings, or download this one.");
    return text + QStringLiteral(" Verify the AI base URL in Settings.");
}

QString unreachableText(const platform::HttpFailure& failure, const QString& baseUrl,
                        const QString& providerId) {
    const QString sentence = QStringLiteral("Cannot reach AI service — check the base URL in Settings.");
    const bool refused = failure.message().contains(QLatin1String("refused"), Qt::CaseInsensitive);
    // The hint needs all three: a refused connection, a loopback address and a provider with a
    // known start command. Starting a local program would not help with a remote server, and a
    // connection that was not refused does not show that nothing is listening. A blank URL is
    // ruled out before it is classified.
    const bool here =
        !baseUrl.trimmed().isEmpty() && classifyEndpointReach(baseUrl) == EndpointReach::loopback;
    const QString hint = refused && here ? notRunningHint(providerId) : QString();
    return hint.isEmpty() ? sentence : sentence + QLatin1Char(' ') + hint;
}

// A proxy of the environment that could not be reached, was not found, or refused the request.
QString proxyText(const platform::HttpFailure& failure) {
    // Call this only for a failure that names a proxy, since the name is read below without a
    // check. The variable is optional: when it is known, both the description and the advice point
    // to it, otherwise the advice is about the computer's proxy settings.
    const QString where = failure.proxyVariable().isEmpty()
                              ? QString()
                              : QStringLiteral(" (set in ") + failure.proxyVariable() + QLatin1Char(')');
    const QString proxy = QStringLiteral("The proxy ") + *failure.proxy() + where;
    const QString message = failure.message();
    const QString fix = failure.proxyVariable().isEmpty()
                            ? QStringLiteral("Check the proxy settings of this computer.")
                            : QStringLiteral("Check the proxy, or the address in ") +
                                  failure.proxyVariable() + QLatin1Char('.');
    // The cases are told apart by the wording of the failure message, so these phrases must stay
    // the same as those of the code that builds it. A message that fits none gets the general
    // sentence at the end.
    if (message.contains(QLatin1String("(HTTP 407)")))
        return proxy +
               QStringLiteral(
                   " refused the request: it wants a user name and password it did not get or did not "
                   "accept (407). ") +
               fix;
    if (message.contains(QLatin1String("could not be found")))
        return proxy + QStringLiteral(" could not be found: its name does not resolve. ") + fix;
    if (message.contains(QLatin1String("refused to connect")))
        return proxy + QStringLiteral(" refused to connect to the AI service. ") + fix;
    return proxy + QStringLiteral(" could not be reached. ") + fix;
}

// The order of the checks decides the answer. A named proxy comes first, so that its trouble is
// not blamed on the AI service; then context overflow, whatever the status; then the status code;
// and last the failure kind, for requests that brought no status.
AiErrorText httpFailureText(const platform::HttpFailure& failure, const QString& baseUrl,
                            const QString& target, const QString& providerId, const QString& providerName) {
    using Kind = platform::HttpFailureKind;
    const QString textForm = QString::fromUtf8(failure.what());
    const QJsonValue body = failure.response() ? bodyOf(*failure.response()) : QJsonValue(QJsonValue::Null);
    const bool hasMessage = !failure.message().trimmed().isEmpty();

    QStringList parts;
    // The body comes first and the failure message second, with what() standing in only when that
    // message is blank. Blank parts are dropped, so the details do not begin or end with an empty
    // paragraph.
    for (const QString& part : {responseBodyText(body), hasMessage ? failure.message() : textForm}) {
        if (!part.trimmed().isEmpty())
            parts << part;
    }
    const QString details = parts.join(QStringLiteral("\n\n"));

    if (failure.proxy())
        return {details, proxyText(failure)};

    // Must stay ahead of the status switch: a server may report a prompt that is too long as a
    // plain 400, which would otherwise become "API error 400" with no advice.
    if (const std::optional<QString> overflow = contextOverflowText(details))
        return {details, *overflow};

    if (const int status = failure.statusCode(); status > 0) {
        switch (status) {
        case 401: return {details, QStringLiteral("Authentication failed (401) — check your API key in Settings.")};
        case 403: return {details, QStringLiteral("Access denied (403) — check your API key.")};
        case 404: {
            // A JSON error is the server's own answer about what it lacks (Ollama: "model 'x' not
            // found"); a plain "404 page not found" means the address is wrong.
            if (body.isObject()) {
                // Shortened here because streamErrorMessage returns the message at its full
                // length.
                if (const std::optional<QString> said = streamErrorMessage(body.toObject()))
                    return {details, notFoundText(ai_error_text_internal::capped(*said))};
            }
            return {details, QStringLiteral("Not found (404) — verify the AI base URL in Settings. An OpenAI-compatible "
                                            "endpoint usually ends in /v1; also re-check the model name and provider "
                                            "selection.")};
        }
        case 429: return {details, QStringLiteral("Rate limit reached (429) — try again shortly.")};
        default: break;
        }
        // Takes the first text that is not empty: the server's message, the status line, the
        // failure message, then "unknown". A 500 with the body {"error":"out of memory"} gives
        // "API error 500 — out of memory".
        QString said = serverMessageIn(body).value_or(QString());
        if (said.isEmpty())
            said = failure.response()->statusMessage.trimmed();
        if (said.isEmpty())
            said = failure.message().trimmed();
        if (said.isEmpty())
            said = QStringLiteral("unknown");
        // The server's words are filled in last, so a %1 inside them is not taken for a
        // placeholder.
        return {details, QStringLiteral("API error %1 — %2").arg(status).arg(said)};
    }

    switch (failure.kind()) {
    // The 5s is part of the fixed text, not read from the failure, so it has to change together
    // with the connection timeout.
    case Kind::connectionTimeout:
        return {details, QStringLiteral("Could not connect to %1 within 5s — nothing is listening, or a firewall is "
                                        "dropping the connection.")
                             .arg(target)};
    case Kind::sendTimeout:
    case Kind::receiveTimeout:
        return {details, QStringLiteral("Connection timed out — check your network and AI settings.")};
    case Kind::badCertificate:
        return {details, QStringLiteral("The server's TLS certificate was rejected. Check the address, or use http:// "
                                        "for a server on your own network.")};
    // Stopping is not a fault, so there are no details to show.
    case Kind::cancelled: return {QString(), QStringLiteral("Stopped.")};
    case Kind::connectionError:
        // The service answered and then broke off its reply: it was reached.
        if (failure.message().contains(QLatin1String("before the body ended")))
            return {details,
                    QStringLiteral("The reply was cut off: %1 closed the connection before the reply ended. "
                                   "Try again; if it keeps happening, check that %1 is still running.")
                        .arg(providerName)};
        return {details, unreachableText(failure, baseUrl, providerId)};
    case Kind::bodyTooLarge: {
        // The target stands at the start of the sentence here, so the general name needs its
        // capital letter, while a real address is introduced as a server.
        const QString server = target == QStringLiteral("the AI service")
                                   ? QStringLiteral("The AI service")
                                   : QStringLiteral("The server at ") + target;
        const qint64 limit = failure.bodyLimit().value_or(0);
        // Whole units only, rounded down: a limit of 8,388,608 bytes reads "8 MB" and one of
        // 524,288 bytes reads "512 KB".
        const QString size = limit >= 1024 * 1024 ? QStringLiteral("%1 MB").arg(limit / (1024 * 1024))
                                                  : QStringLiteral("%1 KB").arg(limit / 1024);
        return {details,
                server + QStringLiteral(" sent a reply longer than %1, more than a model runtime sends for "
                                        "it, so the app stopped reading. Check the base URL in Settings.")
                             .arg(size)};
    }
    case Kind::badResponse:
    case Kind::unknown: break;
    }
    // The underlying cause tells the failure table more than the wrapper does, so the table judges
    // that text. Only its sentence is used; the details gathered above are kept because they may
    // hold the body.
    if (failure.cause())
        return {details, runtimeText(*failure.cause(), baseUrl, providerName).message};
    if (!hasMessage)
        return {textForm,
                QStringLiteral("The request to %1 failed before any reply arrived. Check the base URL and model in "
                               "Settings, then run diagnostics.")
                    .arg(target)};
    return runtimeText(textForm, baseUrl, providerName);
}

}  // namespace

namespace ai_error_text_internal {

// Folds each run of white space, line breaks included, into one blank before measuring, so
// indented text does not use up the limit. 300 characters pass unchanged; 450 become the first 300
// and an ellipsis.
QString capped(const QString& text) {
    static const QRegularExpression whiteSpace(QStringLiteral("\\s+"));
    QString folded = text.trimmed();
    folded.replace(whiteSpace, QStringLiteral(" "));
    if (folded.size() > 300)
        return folded.left(300) + QChar(0x2026);
    return folded;
}

// Seconds are rounded down, but from 60 on the minutes are rounded up: 59.9 seconds give "59 s",
// 60 give "1 min" and 61 give "2 min", as (61 + 59) / 60 is 2.
QString briefDuration(std::chrono::milliseconds duration) {
    const long long s = std::chrono::duration_cast<std::chrono::seconds>(duration).count();
    if (s < 60)
        return QString::number(s) + QStringLiteral(" s");
    return QString::number((s + 59) / 60) + QStringLiteral(" min");
}

}  // namespace ai_error_text_internal

// No value means that the frame reports no error, so a caller can test any frame with it. Once an
// error is present there is always a text: a blank string becomes "unknown error", and an object
// without a usable message is returned as JSON, so {"error":{"code":5}} gives {"code":5}.
std::optional<QString> streamErrorMessage(const QJsonObject& frame) {
    const QJsonValue error = frame.value(QStringLiteral("error"));
    if (error.isUndefined() || error.isNull())
        return std::nullopt;
    if (error.isString()) {
        const QString text = error.toString();
        return text.trimmed().isEmpty() ? QStringLiteral("unknown error") : text;
    }
    if (error.isObject()) {
        const QJsonValue message = error.toObject().value(QStringLiteral("message"));
        if (message.isString() && !message.toString().trimmed().isEmpty())
            return message.toString();
    }
    return jsonText(error);
}

// Only a blank body gives no value. A JSON object with an error yields that message; everything
// else, such as plain text, an array or an object without an error, is returned as it stands. Both
// ways are cut to display length.
std::optional<QString> serverMessageIn(const QString& body) {
    const QString trimmed = body.trimmed();
    if (trimmed.isEmpty())
        return std::nullopt;
    QJsonParseError parseError;
    const QJsonDocument document = QJsonDocument::fromJson(trimmed.toUtf8(), &parseError);
    if (parseError.error == QJsonParseError::NoError && document.isObject()) {
        if (const std::optional<QString> message = streamErrorMessage(document.object()))
            return ai_error_text_internal::capped(*message);
    }
    return ai_error_text_internal::capped(trimmed);
}

// An object's message comes back at full length. A string goes to the text overload, which parses
// it once more, so an error sent as JSON under another content type is still found. An array or
// null gives nothing.
std::optional<QString> serverMessageIn(const QJsonValue& body) {
    if (body.isObject())
        return streamErrorMessage(body.toObject());
    if (body.isString())
        return serverMessageIn(body.toString());
    return std::nullopt;
}

// Null and the other scalars give an empty text, which the caller leaves out of the details.
QString responseBodyText(const QJsonValue& body) {
    if (body.isString())
        return body.toString();
    if (body.isObject() || body.isArray())
        return jsonText(body);
    return QString();
}

// The phrases are looked for in lower case, but the numbers in the original text, because the keys
// are matched exactly. With "n_prompt_tokens":9000 and "n_ctx":4096 the sentence adds "(9000
// tokens needed, 4096 available)". If either is missing both are left out, as one number alone
// explains little.
std::optional<QString> contextOverflowText(const QString& text) {
    const QString lower = text.toLower();
    if (!lower.contains(QLatin1String("exceed_context_size_error")) &&
        !lower.contains(QLatin1String("exceeds the available context size")) &&
        !lower.contains(QLatin1String("maximum context length")))
        return std::nullopt;
    QString message = QStringLiteral("This chat is too long for the model's context");
    const std::optional<QString> needed = firstNumberAfterKey(text, QStringLiteral("n_prompt_tokens"));
    const std::optional<QString> available = firstNumberAfterKey(text, QStringLiteral("n_ctx"));
    if (needed && available)
        message += QStringLiteral(" (%1 tokens needed, %2 available)").arg(*needed, *available);
    return message + QStringLiteral(". Start a new chat, or load the model with a larger context length.");
}

// The exception types are tested from the top and the first match wins, so a type derived from
// another one listed here has to be tested before it. An error that matches none goes to the
// runtime failure table with its what() text.
AiErrorText friendlyAiError(const std::exception& error, const QString& baseUrl, const QString& providerId) {
    const QString providerName = providerId.isEmpty() ? QStringLiteral("the AI service") : providerById(providerId).name;
    const QString trimmedUrl = baseUrl.trimmed();
    const QString target = trimmedUrl.isEmpty() ? QStringLiteral("the AI service") : trimmedUrl;
    const QString textForm = QString::fromUtf8(error.what());

    // The preflight message is shown unchanged and stands alone, without details.
    if (const auto* preflight = dynamic_cast<const AiPreflightException*>(&error))
        return {QString(), preflight->message()};
    if (const auto* stream = dynamic_cast<const AiStreamErrorException*>(&error)) {
        // A server can run out of context after the reply has begun, so the error arrives in the
        // stream and not as an HTTP status. The same test as for HTTP failures gives both the same
        // advice.
        const std::optional<QString> overflow = contextOverflowText(stream->message());
        return {stream->message(),
                overflow.value_or(QStringLiteral("The server stopped generating: ") + stream->message())};
    }
    if (const auto* tooLarge = dynamic_cast<const AiPromptTooLargeException*>(&error))
        return {textForm, QStringLiteral("This chat is too long for the model's context (about %1 tokens needed, %2 "
                                         "available). Start a new chat, or ask about a smaller part of the map.")
                              .arg(tooLarge->needed())
                              .arg(tooLarge->available())};
    if (const auto* timeout = dynamic_cast<const AiGenerationTimeoutException*>(&error)) {
        const long long minutes = wholeMinutes(timeout->duration());
        // Both cases report the same wait, but the advice differs: a model that was still
        // producing is slow, while one that sent nothing may not be loaded.
        if (timeout->stillGenerating())
            return {textForm, QStringLiteral("The model was still generating after %1 min, so the app stopped waiting. "
                                             "It may be running short of GPU memory — close other models, or try a "
                                             "smaller one.")
                                  .arg(minutes)};
        return {textForm, QStringLiteral("The model sent nothing for %1 min, so the app stopped waiting. Check that it "
                                         "is loaded and not sharing memory with another model.")
                              .arg(minutes)};
    }
    if (const auto* empty = dynamic_cast<const AiEmptyReplyException*>(&error)) {
        if (empty->onlyReasoning())
            return {textForm, QStringLiteral("The model spent the whole reply thinking and never answered. Ask "
                                             "something more specific, or choose another model in Settings.")};
        return {textForm,
                QStringLiteral("The model returned an empty reply. Ask again, or choose another model in Settings.")};
    }
    if (const auto* tooLarge = dynamic_cast<const AiReplyTooLargeException*>(&error)) {
        // The limit is counted in characters for the whole reply but in bytes for a single line of
        // the stream, so the two sentences name different units.
        if (tooLarge->part() == AiReplyTooLargeException::Part::reply)
            return {textForm,
                    QStringLiteral("The reply grew past %1 characters, so the app stopped reading it; the "
                                   "text that arrived is kept. Ask for a shorter answer.")
                        .arg(countText(tooLarge->limit()))};
        return {textForm,
                QStringLiteral("One line of the reply stream was longer than %1 bytes, which no model's "
                               "stream needs, so the app stopped reading; the text that arrived is kept. "
                               "Check the base URL in Settings.")
                    .arg(countText(tooLarge->limit()))};
    }
    if (const auto* foreign = dynamic_cast<const AiNotModelReplyException*>(&error)) {
        const QString server = trimmedUrl.isEmpty() ? QStringLiteral("The AI service")
                                                    : QStringLiteral("The server at ") + trimmedUrl;
        if (foreign->webPage())
            return {textForm, server + QStringLiteral(
                                           " answered with a web page, not a model reply. Check the base URL "
                                           "in Settings: it should point at Ollama or LM Studio.")};
        return {textForm,
                server + QStringLiteral(" answered, but not with a model reply. Check the base URL and the "
                                        "provider in Settings.")};
    }
    if (const auto* blocked = dynamic_cast<const CleartextBlockedException*>(&error)) {
        // Only the host is shown, without scheme, port or path. Strict parsing makes a malformed
        // URL invalid, and then the whole text is shown, so the sentence still names what was
        // refused.
        const QUrl uri(blocked->baseUrl(), QUrl::StrictMode);
        const QString host = uri.isValid() && !uri.host().isEmpty() ? uri.host() : blocked->baseUrl();
        return {textForm, QStringLiteral("Refusing to send map content unencrypted to %1. Use https://, or point at a "
                                         "server on your own network.")
                              .arg(host)};
    }
    // Two attempts over 75 seconds read "Tried 2 times over 2 min", because the duration is
    // rounded up to whole minutes. Both values go into one arg call, so neither can be changed by
    // the other.
    if (const auto* unusable = dynamic_cast<const AiUnusableReplyException*>(&error))
        return {textForm, QStringLiteral("The model replied, but nothing in it was a map change the app could read. "
                                         "Tried %1 over %2. Try again, or pick another model in Settings.")
                              .arg(plural(unusable->attempts(), "time"),
                                   ai_error_text_internal::briefDuration(unusable->duration()))};
    if (const auto* http = dynamic_cast<const platform::HttpFailure*>(&error))
        return httpFailureText(*http, baseUrl, target, providerId, providerName);
    return runtimeText(textForm, baseUrl, providerName);
}

// Rethrows the error to get its real type back, since an exception_ptr cannot be inspected
// directly. The pointer must not be null, which rethrow_exception does not allow. Something thrown
// that is not a std::exception has no what(), so its text comes from exceptionText and goes
// straight to the failure table.
AiErrorText friendlyAiError(std::exception_ptr error, const QString& baseUrl, const QString& providerId) {
    try {
        std::rethrow_exception(error);
    } catch (const std::exception& e) {
        return friendlyAiError(e, baseUrl, providerId);
    } catch (...) {
        return runtimeText(
            exceptionText(error, QStringLiteral("Unknown error")), baseUrl,
            providerId.isEmpty() ? QStringLiteral("the AI service") : providerById(providerId).name);
    }
}

// Shows six names at most, in the order given. Six are listed in full; with seven the last is
// replaced by ", ..." so that a long list does not swamp the message.
QString formatAvailableModels(const QStringList& names) {
    if (names.isEmpty())
        return QStringLiteral("(none)");
    QString text = names.mid(0, 6).join(QStringLiteral(", "));
    if (names.size() > 6)
        text += QStringLiteral(", ...");
    return text;
}

}  // namespace idealoom
