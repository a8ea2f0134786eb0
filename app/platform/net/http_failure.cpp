/*
 * Builds the texts and the adjusted copies of a failed exchange, and answers small questions about
 * a reply. A failure's what() text is fixed once, when its constructor hands kind and message to
 * textOf(). Marking a failure means copying it: withMessage() builds a new one because the text
 * has to change, while the other marking methods copy the whole object, keep its text and set
 * their own fields. None of them alters the failure it is called on.
 */
#include "platform/net/http_failure.h"

namespace idealoom::platform {
namespace {

// The opening words of a failure's text; the runtime failure texts look for them.
QString title(HttpFailureKind kind) {
    switch (kind) {
    case HttpFailureKind::connectionTimeout: return QStringLiteral("Connection timeout");
    case HttpFailureKind::sendTimeout: return QStringLiteral("Send timeout");
    case HttpFailureKind::receiveTimeout: return QStringLiteral("Receive timeout");
    case HttpFailureKind::badCertificate: return QStringLiteral("Bad certificate");
    case HttpFailureKind::badResponse: return QStringLiteral("Bad response");
    case HttpFailureKind::cancelled: return QStringLiteral("Cancelled");
    case HttpFailureKind::connectionError: return QStringLiteral("Connection error");
    case HttpFailureKind::bodyTooLarge:
        return QStringLiteral("Body too large");
    case HttpFailureKind::unknown: return QStringLiteral("Unknown error");
    }
    // Reached only by a value that is no enumerator; with no default label, a compiler can warn
    // when a new kind lacks its case.
    return QStringLiteral("Unknown error");
}

// A message of nothing but whitespace leaves the title alone; otherwise badResponse with "HTTP 404
// Not Found" gives "Bad response: HTTP 404 Not Found".
std::string textOf(HttpFailureKind kind, const QString& message) {
    const QString text = message.trimmed().isEmpty() ? title(kind) : title(kind) + QStringLiteral(": ") + message;
    return text.toStdString();
}

}  // namespace

QString httpFailureKindName(HttpFailureKind kind) {
    switch (kind) {
    case HttpFailureKind::connectionTimeout: return QStringLiteral("connection timeout");
    case HttpFailureKind::sendTimeout: return QStringLiteral("send timeout");
    case HttpFailureKind::receiveTimeout: return QStringLiteral("receive timeout");
    case HttpFailureKind::badCertificate: return QStringLiteral("bad certificate");
    case HttpFailureKind::badResponse: return QStringLiteral("bad response");
    case HttpFailureKind::cancelled: return QStringLiteral("cancelled");
    case HttpFailureKind::connectionError: return QStringLiteral("connection error");
    case HttpFailureKind::bodyTooLarge:
        return QStringLiteral("body too large");
    case HttpFailureKind::unknown: return QStringLiteral("unknown");
    }
    return QStringLiteral("unknown");
}

// A missing header and one with an empty value look the same to the caller.
QByteArray HttpResponse::header(QByteArrayView name) const {
    for (const auto& [key, value] : headers) {
        if (QByteArrayView(key).compare(name, Qt::CaseInsensitive) == 0)
            return value;
    }
    return {};
}

QString HttpResponse::bodyText() const { return QString::fromUtf8(body); }

// Substring tests let parameters and suffixed types pass: "application/json; charset=utf-8" and
// "application/problem+json" both count.
bool HttpResponse::isJson() const {
    const QByteArray type = header("Content-Type").toLower();
    return type.contains("application/json") || type.contains("+json");
}

// The base is initialised before the members, so textOf() reads the message before message_ takes
// it by move.
HttpFailure::HttpFailure(HttpFailureKind kind, QString message, std::optional<HttpResponse> response, QString method,
                         QUrl url, std::optional<QString> cause)
    : std::runtime_error(textOf(kind, message)),
      kind_(kind),
      message_(std::move(message)),
      response_(std::move(response)),
      method_(std::move(method)),
      url_(std::move(url)),
      cause_(std::move(cause)) {}

HttpFailure HttpFailure::withMessage(QString message) const {
    // The constructor takes no marks, so they are copied one by one below; a new mark field needs
    // its line here too.
    HttpFailure changed(kind_, std::move(message), response_, method_, url_, cause_);
    changed.refusedRedirect_ = refusedRedirect_;
    changed.proxy_ = proxy_;
    changed.proxyVariable_ = proxyVariable_;
    changed.bodyLimit_ = bodyLimit_;
    return changed;
}

HttpFailure HttpFailure::withRefusedRedirect(QUrl target) const {
    HttpFailure changed = *this;
    changed.refusedRedirect_ = std::move(target);
    return changed;
}

HttpFailure HttpFailure::withProxy(QString proxy, QString variable) const {
    HttpFailure changed = *this;
    changed.proxy_ = std::move(proxy);
    changed.proxyVariable_ = std::move(variable);
    return changed;
}

HttpFailure HttpFailure::withBodyLimit(qint64 limit) const {
    HttpFailure changed = *this;
    changed.bodyLimit_ = limit;
    return changed;
}

MalformedUtf8Error::MalformedUtf8Error(qint64 offset)
    // "#" keeps the number from reading as a status (" 404") to the runtime failure texts.
    : std::runtime_error("Malformed UTF-8 in the reply at byte #" + std::to_string(offset)), offset_(offset) {}

// Both arguments go in with one arg() call, so a "%2" inside the path is not taken for a
// placeholder.
DownloadFileError::DownloadFileError(QString path, QString reason)
    : std::runtime_error(QStringLiteral("Could not write %1: %2").arg(path, reason).toStdString()),
      path_(std::move(path)) {}

}  // namespace idealoom::platform
