#pragma once

#include <QByteArray>
#include <QList>
#include <QPair>
#include <QString>
#include <chrono>
#include <functional>
#include <memory>
#include <optional>
#include <qcoro/qcoroasyncgenerator.h>
#include <qcoro/qcorotask.h>

#include "platform/async/cancel_token.h"
#include "platform/net/http_failure.h"
#include "platform/net/redirect_rule.h"

namespace idealoom::platform {

using HttpHeaders = QList<QPair<QByteArray, QByteArray>>;

// The time limits of one exchange; an unset limit does not apply. Each fires as its own failure kind.
struct HttpBudgets {
    std::optional<std::chrono::milliseconds> connect;  // from the start of connecting to connected
    std::optional<std::chrono::milliseconds> send;     // from connected to the request written out
    std::optional<std::chrono::milliseconds> receive;  // longest gap between chunks, headers included
    std::optional<std::chrono::milliseconds> total;    // the whole exchange, body included
    // An error body is read only while its chunks arrive within this gap of each other.
    std::chrono::milliseconds errorBodyGap{5000};

    // These budgets with every limit that `overrides` sets taken from it.
    HttpBudgets overriddenBy(const HttpBudgets& overrides) const;
};

// An error body is read up to this many bytes; the rest is not read.
inline constexpr qsizetype errorBodyLimit = 65535;

// The body of send() when the request names no bound: what no reply the program reads needs.
inline constexpr qint64 defaultBodyLimit = 8 * 1024 * 1024;

struct HttpRequest {
    QByteArray method = "GET";
    // Absolute ("http://host/path"), or a path the client's base URL is put in front of, as text.
    QString url;
    HttpHeaders headers;  // beside the client's default headers; a name set here replaces the default
    QByteArray body;
    HttpBudgets budgets;  // limits set here override the client's
    std::optional<CancelToken> cancel;  // cancelling aborts the exchange with a cancelled failure
    // send() reads the body up to this many bytes (defaultBodyLimit when unset); a longer one ends the
    // exchange with a bodyTooLarge failure as soon as it passes the bound. Streams are not bounded here.
    std::optional<qint64> bodyLimit;

    static HttpRequest get(QString url);
    // A POST of a JSON text with "Content-Type: application/json".
    static HttpRequest postJson(QString url, QByteArray json);
};

// A reply whose headers have arrived with a status from 200 to 299; its body still streams in.
struct HttpStream {
    HttpResponse head;  // status, headers and URL; no body
    // The body's chunks as they arrive. Ends at the end of the body; throws HttpFailure on a budget, a
    // cancel or a connection dropped before the body ended. Destroying it aborts the exchange.
    QCoro::AsyncGenerator<QByteArray> body;
};

// Bytes received so far and the announced size (none when the server names none).
using DownloadProgressFn = std::function<void(qint64 received, std::optional<qint64> total)>;

// An HTTP client over libcurl, driven from the interface thread's event loop: HTTP/1.1, and HTTP/2
// where a server offers it over TLS; TLS checked against the system's certificate store (and the
// authorities the process added to Qt's default TLS configuration); redirects followed hop by hop
// by its redirect rule; for hosts that are not loopback, the proxy the environment names (https_proxy,
// http_proxy, all_proxy, no_proxy, as libcurl reads them), never one for loopback. Connections are
// kept for reuse. Copies share the options; a running exchange keeps what it needs alive, so a
// client may be dropped while its streams are still read. Interface thread only.
class HttpClient {
public:
    struct Options {
        QString baseUrl;        // put in front of every relative request URL, as text
        HttpHeaders headers;    // sent with every request
        HttpBudgets budgets;    // the defaults of every request
        HttpRedirectRule redirects;
    };

    HttpClient();
    explicit HttpClient(Options options);

    const Options& options() const;

    // The whole exchange. A status outside 200-299 fails with a bad response whose body is the error
    // body (read by the error-body rule); a body past the request's bound fails as bodyTooLarge; every
    // other failure is an HttpFailure of its kind.
    QCoro::Task<HttpResponse> send(HttpRequest request);
    // Opens a streamed reply: completes when the headers have arrived. Fails like send().
    QCoro::Task<HttpStream> open(HttpRequest request);
    // Downloads the body into a temporary file beside `path` and renames it to `path` once the whole
    // body has arrived; a failure or a cancel leaves no file behind and `path` untouched. Progress is
    // reported at every chunk. Fails with HttpFailure, or DownloadFileError when the file cannot be written.
    QCoro::Task<void> download(HttpRequest request, QString path, DownloadProgressFn progress = {});

private:
    struct Shared;
    std::shared_ptr<Shared> shared_;
};

}  // namespace idealoom::platform
