/*
 * Turns the error replies of a model server into short text for the user. serverMessageIn takes a
 * body as text or as JSON and relies on streamErrorMessage to find the message under "error"; an
 * empty optional means there is nothing to report. contextOverflowText works on raw text instead,
 * looking for known phrases and numbers. The other functions shorten or format values for display.
 */
#include "features/ai_chat/models/ai_error_text.h"

#include <QJsonArray>
#include <QJsonDocument>
#include <QJsonParseError>
#include <QRegularExpression>
#include <QUrl>


namespace idealoom {
namespace {

// Compact JSON of any value, scalars included.
QString jsonText(const QJsonValue& value) {
    if (value.isObject())
        return QString::fromUtf8(QJsonDocument(value.toObject()).toJson(QJsonDocument::Compact));
    if (value.isArray())
        return QString::fromUtf8(QJsonDocument(value.toArray()).toJson(QJsonDocument::Compact));
    // QJsonDocument holds only an object or an array at its top, so a scalar is wrapped and the
    // brackets are cut off: 42 becomes [42] and then 42.
    const QString wrapped = QString::fromUtf8(QJsonDocument(QJsonArray{value}).toJson(QJsonDocument::Compact));
    return wrapped.mid(1, wrapped.size() - 2);
}

// Searches the text instead of parsing it, so the key is found at any depth and also in JSON set
// inside other text. The digits stay a string, so a long number cannot overflow.
std::optional<QString> firstNumberAfterKey(const QString& text, const QString& key) {
    const QRegularExpression pattern(QStringLiteral("\"%1\"\\s*:\\s*(\\d+)").arg(QRegularExpression::escape(key)));
    const QRegularExpressionMatch match = pattern.match(text);
    if (!match.hasMatch())
        return std::nullopt;
    return match.captured(1);
}

}  // namespace

namespace ai_error_text_internal {

// Gives at most 301 characters, 300 and the ellipsis. White space is folded first so that line
// breaks and indents do not use up the limit.
QString capped(const QString& text) {
    static const QRegularExpression whiteSpace(QStringLiteral("\\s+"));
    QString folded = text.trimmed();
    folded.replace(whiteSpace, QStringLiteral(" "));
    if (folded.size() > 300)
        return folded.left(300) + QChar(0x2026);
    return folded;
}

QString briefDuration(std::chrono::milliseconds duration) {
    const long long s = std::chrono::duration_cast<std::chrono::seconds>(duration).count();
    if (s < 60)
        return QString::number(s) + QStringLiteral(" s");
    // Rounds up: 60 s gives 119 / 60 = 1 min, 61 s gives 120 / 60 = 2 min.
    return QString::number((s + 59) / 60) + QStringLiteral(" min");
}

}  // namespace ai_error_text_internal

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
    // Whatever has no usable message is shown as JSON, so an error of {"code":500} still says
    // something.
    return jsonText(error);
}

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
    // A body that is not a JSON object, or is one without an error, is taken as the message
    // itself.
    return ai_error_text_internal::capped(trimmed);
}

std::optional<QString> serverMessageIn(const QJsonValue& body) {
    // Unlike the text overload, an object without an error gives nothing, and a message found here
    // is not capped.
    if (body.isObject())
        return streamErrorMessage(body.toObject());
    if (body.isString())
        return serverMessageIn(body.toString());
    return std::nullopt;
}

QString responseBodyText(const QJsonValue& body) {
    if (body.isString())
        return body.toString();
    if (body.isObject() || body.isArray())
        return jsonText(body);
    return QString();
}

std::optional<QString> contextOverflowText(const QString& text) {
    const QString lower = text.toLower();
    if (!lower.contains(QLatin1String("exceed_context_size_error")) &&
        !lower.contains(QLatin1String("exceeds the available context size")) &&
        !lower.contains(QLatin1String("maximum context length")))
        return std::nullopt;
    QString message = QStringLiteral("This chat is too long for the model's context");
    const std::optional<QString> needed = firstNumberAfterKey(text, QStringLiteral("n_prompt_tokens"));
    const std::optional<QString> available = firstNumberAfterKey(text, QStringLiteral("n_ctx"));
    // Both counts must be found; with only one the sentence goes without them.
    if (needed && available)
        message += QStringLiteral(" (%1 tokens needed, %2 available)").arg(*needed, *available);
    return message + QStringLiteral(". Start a new chat, or load the model with a larger context length.");
}

QString formatAvailableModels(const QStringList& names) {
    if (names.isEmpty())
        return QStringLiteral("(none)");
    QString text = names.mid(0, 6).join(QStringLiteral(", "));
    if (names.size() > 6)
        text += QStringLiteral(", ...");
    return text;
}

}  // namespace idealoom
