#pragma once

#include <QByteArray>
#include <QByteArrayView>
#include <QList>
#include <QPair>
#include <QString>
#include <QUrl>
#include <optional>
#include <stdexcept>

namespace idealoom::platform {

// What went wrong with an HTTP exchange, in the order the user-facing texts test them.
enum class HttpFailureKind {
    connectionTimeout,  // no connection within the connect budget
    sendTimeout,        // the request was not written within the send budget
    receiveTimeout,     // a gap between chunks (or before the headers) longer than the receive budget, or
                        // the whole exchange longer than its total budget
    badCertificate,     // TLS handshake or certificate refused
    badResponse,        // a status outside 200-299 (with the response), or a reply HTTP cannot read
    cancelled,          // the request's cancel token fired (the message is its reason)
    connectionError,    // refused, reset, dropped mid-body, host not found, or failed by the proxy
    bodyTooLarge,       // a body longer than the exchange reads (the limit is bodyLimit())
    unknown,            // anything else (an unusable URL, a failure libcurl gives no kind for)
};

// Lower-case name of a kind ("connection timeout", "bad response", ...), for log lines.
QString httpFailureKindName(HttpFailureKind kind);

// The server's answer as far as it arrived: status, headers, and the body where one was read.
struct HttpResponse {
    int statusCode = 0;
    QString statusMessage;                          // the reason phrase ("Not Found"); none in HTTP/2
    QList<QPair<QByteArray, QByteArray>> headers;   // in arrival order, names as sent
    QUrl url;                                       // after redirects
    QByteArray body;  // whole body of send(); the first 65,535 bytes of the error body of a failure;
                      // empty for a streamed reply
    std::optional<QString> bodyReadFailure;  // an error body cut short by a stall or a broken stream:
                                             // the kind name of what broke it off

    // The value of the first header of that name, case ignored; empty when there is none.
    QByteArray header(QByteArrayView name) const;
    // The body as UTF-8 with malformed sequences replaced by U+FFFD.
    QString bodyText() const;
    // The Content-Type names JSON.
    bool isJson() const;
};

// A failed HTTP exchange. Its text is "<Kind name capitalised>: <message>", worded so that the
// runtime failure texts (which test the lower-cased text for "connection timeout", "receive timeout",
// "send timeout", "cancel", "connection errored" and " <status>") pick the matching sentence.
class HttpFailure : public std::runtime_error {
public:
    HttpFailure(HttpFailureKind kind, QString message, std::optional<HttpResponse> response = std::nullopt,
                QString method = {}, QUrl url = {}, std::optional<QString> cause = std::nullopt);

    HttpFailureKind kind() const { return kind_; }
    // The detail after the kind: "no connection within 5 s", "HTTP 404 Not Found", the cancel reason...
    const QString& message() const { return message_; }
    // Set for a bad response that carried a status (statusCode > 0), and with the error body.
    const std::optional<HttpResponse>& response() const { return response_; }
    const QString& method() const { return method_; }
    const QUrl& url() const { return url_; }
    // The text of an underlying error that is not HTTP's own (an unusable URL...), when there is one.
    const std::optional<QString>& cause() const { return cause_; }
    // Status of the response, 0 without one.
    int statusCode() const { return response_ ? response_->statusCode : 0; }
    // Set when the client refused to follow a redirect: where it would have led.
    const std::optional<QUrl>& refusedRedirect() const { return refusedRedirect_; }
    // Set when the proxy the request went through failed it (unreachable, refusing, wanting
    // credentials): the proxy's address, without user name or password.
    const std::optional<QString>& proxy() const { return proxy_; }
    // With proxy(): the environment variable that named the proxy ("https_proxy", "all_proxy"...).
    const QString& proxyVariable() const { return proxyVariable_; }
    // Set for bodyTooLarge: the number of bytes the exchange would read.
    const std::optional<qint64>& bodyLimit() const { return bodyLimit_; }

    // The same failure (kind, response, request, cause) with another message.
    HttpFailure withMessage(QString message) const;
    // The same failure, marked as a redirect to `target` that was refused.
    HttpFailure withRefusedRedirect(QUrl target) const;
    // The same failure, marked as the doing of the proxy at `proxy`, named by `variable`.
    HttpFailure withProxy(QString proxy, QString variable = {}) const;
    // The same failure, marked as a body past `limit` bytes.
    HttpFailure withBodyLimit(qint64 limit) const;

private:
    HttpFailureKind kind_;
    QString message_;
    std::optional<HttpResponse> response_;
    QString method_;
    QUrl url_;
    std::optional<QString> cause_;
    std::optional<QUrl> refusedRedirect_;
    std::optional<QString> proxy_;
    QString proxyVariable_;
    std::optional<qint64> bodyLimit_;
};

// A streamed body that is not valid UTF-8 (strict decoding of reply streams).
class MalformedUtf8Error : public std::runtime_error {
public:
    explicit MalformedUtf8Error(qint64 offset);
    // Byte offset of the first malformed sequence, counted from the start of the stream.
    qint64 offset() const { return offset_; }

private:
    qint64 offset_;
};

// A download whose target file could not be written, moved into place, or kept.
class DownloadFileError : public std::runtime_error {
public:
    DownloadFileError(QString path, QString reason);
    const QString& path() const { return path_; }

private:
    QString path_;
};

}  // namespace idealoom::platform
