/*
 * Runs HTTP/1.1 exchanges directly over a QTcpSocket or QSslSocket, one connection per hop, behind
 * coroutine calls. openExchange() creates an Exchange, starts it and waits for its head; send(),
 * open() and download() then pull the body through nextChunk(). Socket signals and timers push the
 * other way: they fill input_, which is parsed into response_ and body_, or record a failure, and
 * then wake the one waiting coroutine. That coroutine checks the shared state again after each
 * wake-up. Everything relies on a single thread with a running event loop, which also carries out
 * the deferred deletions.
 */
#include "platform/net/legacy_http_client.h"

#include <QNetworkProxy>
#include <QPointer>
#include <QSaveFile>
#include <QSslError>
#include <QSslSocket>
#include <QTcpSocket>
#include <QTimer>
#include <coroutine>
#include <utility>

namespace idealoom::platform {

struct LegacyHttpClient::Shared {
    Options options;
};

namespace legacy_http {

using std::chrono::milliseconds;

// A reply head larger than this is not a runtime's.
constexpr qsizetype maxHeadSize = 64 * 1024;

// Six significant digits without trailing zeros: 5000 ms reads "5 s" and 1500 ms reads "1.5 s".
QString seconds(milliseconds duration) {
    return QString::number(double(duration.count()) / 1000.0, 'g', 6) + QStringLiteral(" s");
}

bool isSuccess(int status) {
    return status >= 200 && status <= 299;
}

// One exchange over its own connection: HTTP/1.1 written and read here rather than through
// QNetworkAccessManager, which (Qt 6.4) can report a connection closed in the middle of a chunked
// body as a clean end, and cannot tell connecting from sending. Shared between the task that opens
// it and the body stream; the last owner closes the connection. Budgets, the cancel token and the
// connection record the first failure, which wakes the waiter.
class Exchange : public QObject {
public:
    Exchange(QByteArray method, QUrl url, HttpBudgets budgets, HttpRedirectRule redirects)
        : method_(std::move(method)),
          url_(std::move(url)),
          budgets_(budgets),
          redirects_(std::move(redirects)) {
        for (QTimer* timer : {&connectTimer_, &sendTimer_, &gapTimer_, &totalTimer_})
            timer->setSingleShot(true);
        // The handlers may dereference their budget because each of these timers is started only
        // when its budget is set. The gap timer reports gap_ instead, since its limit may come
        // from narrowGap().
        QObject::connect(&connectTimer_, &QTimer::timeout, this, [this] {
            fail(HttpFailureKind::connectionTimeout,
                 QStringLiteral("no connection within ") + seconds(*budgets_.connect));
        });
        QObject::connect(&sendTimer_, &QTimer::timeout, this, [this] {
            fail(HttpFailureKind::sendTimeout,
                 QStringLiteral("the request was not sent within ") + seconds(*budgets_.send));
        });
        QObject::connect(&gapTimer_, &QTimer::timeout, this, [this] {
            fail(HttpFailureKind::receiveTimeout, QStringLiteral("nothing received for ") + seconds(gap_));
        });
        QObject::connect(&totalTimer_, &QTimer::timeout, this, [this] {
            fail(HttpFailureKind::receiveTimeout,
                 QStringLiteral("the exchange took longer than ") + seconds(*budgets_.total));
        });
    }

    ~Exchange() override { closeSocket(); }

    static std::shared_ptr<Exchange> create(QByteArray method, QUrl url, HttpBudgets budgets,
                                            HttpRedirectRule redirects) {
        // Deleted on a later turn: the last owner may let go inside one of the socket's signals.
        return std::shared_ptr<Exchange>(
            new Exchange(std::move(method), std::move(url), budgets, std::move(redirects)),
            [](Exchange* exchange) {
                // Whatever could still call back is cut off now, as the object itself lives on
                // until the event loop deletes it.
                exchange->stopTimers();
                exchange->waiter_ = nullptr;
                exchange->closeSocket();
                exchange->deleteLater();
            });
    }

    void start(const HttpRequest& request, const HttpHeaders& defaults) {
        headers_ = defaults;
        for (const auto& [name, value] : request.headers) {
            // Removing before appending lets the request win over a default in any letter case; it
            // also means that of two request headers with the same name only the last is sent.
            headers_.removeIf(
                [&](const auto& header) { return header.first.compare(name, Qt::CaseInsensitive) == 0; });
            headers_.append(qMakePair(name, value));
        }
        // body_ is emptied when the request is written, so originalBody_ keeps the copy a redirect
        // may have to send again.
        body_ = originalBody_ = request.body;
        // Started once, so the total budget spans all redirect hops.
        if (budgets_.total)
            totalTimer_.start(*budgets_.total);
        if (request.cancel) {
            cancelConnection_ = request.cancel->onCancelled(
                this, [this](const QString& reason) { fail(HttpFailureKind::cancelled, reason); });
        }
        connectTo(url_);
    }

    HttpResponse head() const {
        HttpResponse response = response_;
        response.url = url_;
        return response;
    }

    HttpFailure failure(HttpFailureKind kind, QString message,
                        std::optional<HttpResponse> response = {}) const {
        return HttpFailure(kind, std::move(message), std::move(response), QString::fromLatin1(method_), url_);
    }

    // `refusedHop`: the redirect target the rule refused, when that is the failure.
    void fail(HttpFailureKind kind, QString message, std::optional<QUrl> refusedHop = std::nullopt) {
        // The first failure stays, and a late timer or cancel cannot spoil an exchange that has
        // its whole body.
        if (failure_ || complete_)
            return;
        failure_.emplace(failure(kind, std::move(message)));
        if (refusedHop)
            failure_ = failure_->withRefusedRedirect(std::move(*refusedHop));
        stopTimers();
        closeSocket();
        // Comes last because the resumed coroutine runs inside this call and may drop the last
        // owner; deferred deletion keeps the members usable for callers that still have steps to
        // do.
        wake();
    }

    // Waits until something happened: data, the head, the end, or a failure.
    auto changed() {
        // Suspends unconditionally, so callers test the state first and loop. waiter_ is a single
        // slot: a second coroutine waiting at the same time would displace the first.
        struct Awaiter {
            Exchange* exchange;
            std::coroutine_handle<> handle;
            bool await_ready() const noexcept { return false; }
            void await_suspend(std::coroutine_handle<> waiter) noexcept {
                handle = waiter;
                exchange->waiter_ = waiter;
            }
            void await_resume() noexcept {}
            // A stream destroyed while it waits leaves no waiter behind.
            ~Awaiter() {
                if (handle && exchange->waiter_ == handle)
                    exchange->waiter_ = nullptr;
            }
        };
        return Awaiter{this, {}};
    }

    QCoro::Task<void> awaitHead() {
        while (!failure_ && !headIn_) co_await changed();
        throwIfFailed();
    }

    // The next piece of the body; none at its end. Throws the exchange's failure.
    QCoro::Task<std::optional<QByteArray>> nextChunk() {
        // Call this only after awaitHead(): until the request is written, body_ holds the
        // request's own body.
        for (;;) {
            throwIfFailed();
            // Tested before complete_, because finish() may have run while the last piece still
            // waits here. Whatever has gathered since the last call goes out as one piece.
            if (!body_.isEmpty())
                co_return std::exchange(body_, QByteArray());
            if (complete_)
                co_return std::nullopt;
            co_await changed();
        }
    }

    // While an error body is read, its pieces may be no further apart than this.
    void narrowGap(milliseconds gap) {
        // armGap() takes the smaller limit, so this can shorten the gap but not lengthen it: with
        // 5 s here, a receive budget of 30 s drops to 5 s, while one of 2 s stays. A running timer
        // starts afresh.
        gapLimit_ = gap;
        if (gapTimer_.isActive())
            armGap();
    }

    const HttpBudgets& budgets() const { return budgets_; }

private:
    // How the end of the body is known: there is no body, by Content-Length, by the last chunk, or
    // by the server closing.
    enum class Framing { none, length, chunked, untilClose };
    // The part of the chunked format the parser expects next; kept between reads because the input
    // may stop anywhere.
    enum class ChunkPart { size, data, dataEnd, trailer };

    // Opens a fresh connection for the first request and for each redirect hop. The connected,
    // sent and head flags and the input start over; the headers and the hop count carry on.
    void connectTo(const QUrl& url) {
        closeSocket();
        url_ = url;
        connected_ = sent_ = headIn_ = false;
        input_.clear();
        const bool tls = url.scheme() == QLatin1String("https");
        QTcpSocket* socket = tls ? new QSslSocket : new QTcpSocket;
        socket_ = socket;
        socket->setProxy(QNetworkProxy::NoProxy);
        if (budgets_.connect)
            connectTimer_.start(*budgets_.connect);
        QObject::connect(socket, &QAbstractSocket::stateChanged, this,
                         [this](QAbstractSocket::SocketState state) {
                             // The connect budget runs from the start of connecting, after the name lookup.
                             if (state == QAbstractSocket::ConnectingState && budgets_.connect && !connected_)
                                 connectTimer_.start(*budgets_.connect);
                         });
        QObject::connect(socket, &QAbstractSocket::errorOccurred, this,
                         [this](QAbstractSocket::SocketError error) { socketError(error); });
        QObject::connect(socket, &QIODevice::readyRead, this, [this] { receive(); });
        QObject::connect(socket, &QAbstractSocket::disconnected, this, [this] { remoteClosed(); });
        const quint16 port = quint16(url.port(tls ? 443 : 80));
        if (tls) {
            auto* ssl = static_cast<QSslSocket*>(socket);
            // Waiting for encrypted rather than connected puts the TLS handshake inside the
            // connect budget and keeps the request from being written before it is done.
            QObject::connect(ssl, &QSslSocket::encrypted, this, [this] { onConnected(); });
            QObject::connect(ssl, &QSslSocket::sslErrors, this, [this](const QList<QSslError>& errors) {
                QStringList texts;
                for (const auto& error : errors) texts.append(error.errorString());
                fail(HttpFailureKind::badCertificate,
                     QStringLiteral("the server's TLS certificate was rejected: ") +
                         texts.join(QStringLiteral("; ")));
            });
            QObject::connect(ssl, &QSslSocket::encryptedBytesWritten, this, [this](qint64) { written(); });
            ssl->connectToHostEncrypted(url.host(), port);
        } else {
            QObject::connect(socket, &QAbstractSocket::connected, this, [this] { onConnected(); });
            QObject::connect(socket, &QIODevice::bytesWritten, this, [this](qint64) { written(); });
            socket->connectToHost(url.host(), port);
        }
    }

    void onConnected() {
        connected_ = true;
        connectTimer_.stop();
        if (budgets_.send)
            sendTimer_.start(*budgets_.send);
        QByteArray target = url_.path(QUrl::FullyEncoded).toLatin1();
        if (target.isEmpty())
            target = "/";
        if (url_.hasQuery())
            target += '?' + url_.query(QUrl::FullyEncoded).toLatin1();
        const bool defaultPort = url_.port() < 0;
        QByteArray request = method_ + ' ' + target +
                             " HTTP/1.1\r\nHost: " + url_.host(QUrl::FullyEncoded).toLatin1() +
                             (defaultPort ? QByteArray() : ':' + QByteArray::number(url_.port())) + "\r\n";
        for (const auto& [name, value] : headers_) {
            // These four concern the target, the framing and the connection, which this function
            // settles itself; a caller's value could contradict what is really sent.
            const QByteArray lower = name.toLower();
            if (lower == "host" || lower == "content-length" || lower == "connection" ||
                lower == "transfer-encoding")
                continue;
            request += name + ": " + value + "\r\n";
        }
        // A POST, PUT or PATCH without a body still announces length 0, so the server knows that
        // none follows.
        if (!body_.isEmpty() || method_ == "POST" || method_ == "PUT" || method_ == "PATCH")
            request += "Content-Length: " + QByteArray::number(body_.size()) + "\r\n";
        // Each hop has its own connection, so the server may close it after replying, which also
        // marks the end of an unframed body.
        request += "Connection: close\r\n\r\n";
        socket_->write(request + std::exchange(body_, QByteArray()));
    }

    void written() {
        if (sent_ || !socket_)
            return;
        qint64 pending = socket_->bytesToWrite();
        // Under TLS, bytes leave the plain buffer for an encrypted one, so both have to be empty.
        if (auto* ssl = qobject_cast<QSslSocket*>(socket_.data()))
            pending += ssl->encryptedBytesToWrite();
        if (pending > 0)
            return;
        sent_ = true;
        sendTimer_.stop();
        // The wait for the head counts from here, since armGap() does nothing before sent_ is set.
        armGap();
    }

    void receive() {
        if (!socket_ || failure_ || complete_)
            return;
        input_ += socket_->readAll();
        armGap();
        // False also covers a failure, which has woken the waiter itself, and a followed redirect,
        // where the socket and the input already belong to the next hop.
        if (!headIn_ && !readHead())
            return;
        readBody();
        if (!body_.isEmpty() || complete_ || headIn_)
            wake();
    }

    // Takes the reply's head from the input; false while it is incomplete, or when it failed.
    bool readHead() {
        for (;;) {
            const qsizetype end = input_.indexOf("\r\n\r\n");
            if (end < 0) {
                if (input_.size() > maxHeadSize)
                    fail(HttpFailureKind::badResponse, QStringLiteral("the reply's head is too large"));
                return false;
            }
            const QList<QByteArray> lines = input_.first(end).split('\n');
            input_.remove(0, end + 4);
            // "HTTP/1.1 404 Not Found" splits into four parts: the second is the code, and those
            // from the third on are joined again as "Not Found". value() yields an empty part for
            // a short line, which then fails the checks.
            const QList<QByteArray> status = lines.value(0).trimmed().split(' ');
            bool numeric = false;
            const int code = status.value(1).toInt(&numeric);
            if (!status.value(0).startsWith("HTTP/1.") || !numeric || code < 100 || code > 999) {
                fail(HttpFailureKind::badResponse, QStringLiteral("the server's reply is not HTTP"));
                return false;
            }
            if (code >= 100 && code < 200)
                continue;  // an interim answer such as 100 Continue
            HttpResponse response;
            response.statusCode = code;
            response.statusMessage =
                QString::fromLatin1(lines.value(0).trimmed().split(' ').mid(2).join(' '));
            for (qsizetype i = 1; i < lines.size(); ++i) {
                const QByteArray line = lines[i].trimmed();
                // Lines without a colon, or with nothing before it, are skipped rather than
                // failing the reply.
                const qsizetype colon = line.indexOf(':');
                if (colon > 0)
                    response.headers.append(
                        qMakePair(line.first(colon).trimmed(), line.sliced(colon + 1).trimmed()));
            }
            if (followRedirect(response))
                return false;
            response_ = std::move(response);
            headIn_ = true;
            chooseFraming();
            return !failure_;
        }
    }

    // True means the reply is dealt with, by a new connection or by a refusal. False hands it on
    // as an ordinary reply, which is what a redirect without a Location, past the hop limit or to
    // another scheme becomes; openExchange() then fails it for its status.
    bool followRedirect(const HttpResponse& response) {
        const int code = response.statusCode;
        if (code != 301 && code != 302 && code != 303 && code != 307 && code != 308)
            return false;
        const QByteArray location = response.header("Location");
        if (location.isEmpty() || hops_ >= maxRedirects)
            return false;
        const QUrl next = url_.resolved(QUrl::fromEncoded(location));
        if (!next.isValid() ||
            (next.scheme() != QLatin1String("http") && next.scheme() != QLatin1String("https")))
            return false;
        if (const std::optional<QString> refusal = redirectRefusal(redirects_, url_, next)) {
            fail(HttpFailureKind::badResponse, *refusal, next);
            return true;
        }
        ++hops_;
        // After a 303, or a 301 or 302 to a POST, the next hop is a GET without a body; clearing
        // originalBody_ keeps later hops from sending it. 307 and 308 repeat method and body.
        if (code == 303 || ((code == 301 || code == 302) && method_ == "POST")) {
            method_ = "GET";
            originalBody_.clear();
        }
        body_ = originalBody_;
        connectTo(next);
        return true;
    }

    // The order matters: replies that carry no body come first whatever their headers say, and
    // chunked goes before Content-Length, which it overrides in HTTP/1.1. A length that is
    // missing, unreadable or negative leaves the close as the end.
    void chooseFraming() {
        const int code = response_.statusCode;
        if (method_ == "HEAD" || code == 204 || code == 304) {
            framing_ = Framing::none;
            complete_ = true;
            return;
        }
        if (response_.header("Transfer-Encoding").toLower().contains("chunked")) {
            framing_ = Framing::chunked;
            return;
        }
        bool known = false;
        const qint64 length = response_.header("Content-Length").toLongLong(&known);
        if (known && length >= 0) {
            framing_ = Framing::length;
            remaining_ = length;
            complete_ = length == 0;
            return;
        }
        framing_ = Framing::untilClose;
    }

    // Moves what the input holds of the body, unframed, to the body buffer.
    void readBody() {
        switch (framing_) {
            case Framing::none:
                input_.clear();
                return;
            case Framing::untilClose:
                body_ += std::exchange(input_, QByteArray());
                return;
            case Framing::length: {
                // Bytes beyond the announced length are dropped: with 3 remaining and 5 received,
                // 3 are taken and the input is cleared.
                const qint64 take = std::min<qint64>(remaining_, input_.size());
                body_ += input_.first(take);
                input_.clear();
                remaining_ -= take;
                if (remaining_ == 0)
                    finish();
                return;
            }
            case Framing::chunked:
                readChunks();
                return;
        }
    }

    // "5\r\nhello\r\n0\r\n\r\n" goes through size 5, the data "hello", the empty line after it,
    // size 0 and the trailer's empty line, which finishes. If just "he" of the data has arrived,
    // remaining_ is 3 and the next call goes on from there.
    void readChunks() {
        qsizetype at = 0;
        while (!complete_ && !failure_) {
            if (chunkPart_ == ChunkPart::data) {
                const qint64 take = std::min<qint64>(remaining_, input_.size() - at);
                if (take == 0)
                    break;
                body_ += input_.sliced(at, take);
                at += take;
                remaining_ -= take;
                if (remaining_ == 0)
                    chunkPart_ = ChunkPart::dataEnd;
                continue;
            }
            const qsizetype lineEnd = input_.indexOf("\r\n", at);
            if (lineEnd < 0) {
                if (input_.size() - at > maxHeadSize)
                    fail(HttpFailureKind::badResponse, QStringLiteral("a chunk of the reply is malformed"));
                break;
            }
            const QByteArray line = input_.sliced(at, lineEnd - at);
            at = lineEnd + 2;
            if (chunkPart_ == ChunkPart::dataEnd) {
                if (!line.isEmpty())
                    fail(HttpFailureKind::badResponse, QStringLiteral("a chunk of the reply is malformed"));
                chunkPart_ = ChunkPart::size;
            } else if (chunkPart_ == ChunkPart::size) {
                bool ok = false;
                // The size is hexadecimal and may carry an extension after a semicolon: "1a;x=1"
                // means 26 bytes.
                const qint64 size = line.split(';').value(0).trimmed().toLongLong(&ok, 16);
                if (!ok || size < 0) {
                    fail(HttpFailureKind::badResponse, QStringLiteral("a chunk of the reply is malformed"));
                    break;
                }
                remaining_ = size;
                chunkPart_ = size == 0 ? ChunkPart::trailer : ChunkPart::data;
            } else if (line.isEmpty()) {  // the trailer's end
                finish();
            }
        }
        input_.remove(0, at);
    }

    // Wakes nobody: receive() and remoteClosed() do so after the parser has returned, when the
    // input is already tidied.
    void finish() {
        complete_ = true;
        stopTimers();
        closeSocket();
    }

    // One close can arrive twice, as errorOccurred and as disconnected; the guard stops the second
    // call once the first has settled the exchange.
    void remoteClosed() {
        if (failure_ || complete_ || !socket_)
            return;
        // Bytes may still wait in the socket's buffer.
        input_ += socket_->readAll();
        if (!headIn_)
            readHead();
        if (headIn_)
            readBody();
        if (failure_ || complete_) {
            wake();
            return;
        }
        // With no length or chunks to go by, the close is the regular end of the body; under
        // length or chunked framing it means that bytes are lacking.
        if (headIn_ && framing_ == Framing::untilClose) {
            finish();
            wake();
            return;
        }
        fail(HttpFailureKind::connectionError,
             headIn_ ? QStringLiteral("the connection errored: the server closed it before the body ended")
                     : QStringLiteral("the connection errored: the server closed it without a reply"));
    }

    void socketError(QAbstractSocket::SocketError error) {
        if (failure_ || complete_ || !socket_)
            return;
        const QString text = socket_->errorString();
        switch (error) {
            case QAbstractSocket::RemoteHostClosedError:
                remoteClosed();
                return;
            case QAbstractSocket::SslHandshakeFailedError:
            case QAbstractSocket::SslInvalidUserDataError:
                fail(HttpFailureKind::badCertificate,
                     QStringLiteral("the server's TLS certificate was rejected: ") + text);
                return;
            case QAbstractSocket::SslInternalError:
                fail(HttpFailureKind::unknown, text);
                return;
            case QAbstractSocket::SocketTimeoutError:
                fail(connected_ ? HttpFailureKind::receiveTimeout : HttpFailureKind::connectionTimeout, text);
                return;
            default:
                fail(HttpFailureKind::connectionError, QStringLiteral("the connection errored: ") + text);
                return;
        }
    }

    // Starts the gap afresh with the smaller of the receive budget and gapLimit_; with neither
    // set, silence is not limited here.
    void armGap() {
        std::optional<milliseconds> gap = budgets_.receive;
        if (gapLimit_ && (!gap || *gapLimit_ < *gap))
            gap = gapLimit_;
        if (!gap || complete_ || failure_ || !sent_)
            return;
        gap_ = *gap;
        gapTimer_.start(*gap);
    }

    // Also drops the cancel connection, so a token fired later does not reach a finished exchange.
    void stopTimers() {
        for (QTimer* timer : {&connectTimer_, &sendTimer_, &gapTimer_, &totalTimer_}) timer->stop();
        QObject::disconnect(cancelConnection_);
    }

    void closeSocket() {
        if (!socket_)
            return;
        QTcpSocket* socket = socket_;
        // Clearing socket_ and disconnecting come before abort(), whose signals would otherwise
        // lead back into remoteClosed().
        socket_ = nullptr;
        QObject::disconnect(socket, nullptr, this, nullptr);
        socket->abort();
        // Deleted on a later turn: this may run inside one of the socket's own signals.
        socket->deleteLater();
    }

    void wake() {
        // The slot is emptied first because the resumed coroutine may wait again at once and store
        // itself there.
        if (auto waiter = std::exchange(waiter_, nullptr))
            waiter.resume();
    }

    // Throws a copy and keeps failure_, so every later call throws the same failure again.
    void throwIfFailed() const {
        if (failure_)
            throw *failure_;
    }

    QByteArray method_;
    QUrl url_;
    HttpBudgets budgets_;
    HttpRedirectRule redirects_;
    HttpHeaders headers_;
    QByteArray originalBody_;
    // Null while there is no connection; the socket has no parent, so closeSocket() is what gets
    // it deleted.
    QPointer<QTcpSocket> socket_;
    QTimer connectTimer_, sendTimer_, gapTimer_, totalTimer_;
    std::optional<milliseconds> gapLimit_;
    milliseconds gap_{0};
    QMetaObject::Connection cancelConnection_;
    std::optional<HttpFailure> failure_;
    HttpResponse response_;
    QByteArray input_;  // received, not yet parsed
    QByteArray body_;   // before connecting: the request body; then: body bytes not yet handed on
    Framing framing_ = Framing::none;
    ChunkPart chunkPart_ = ChunkPart::size;
    // Body bytes still due under length framing, or bytes still due of the current chunk.
    qint64 remaining_ = 0;
    int hops_ = 0;
    bool connected_ = false;
    bool sent_ = false;
    bool headIn_ = false;
    // Set once the end of the body is known; body_ may still hold bytes to hand on.
    bool complete_ = false;
    std::coroutine_handle<> waiter_;
};

// The generator's frame holds the exchange, so the stream can outlive the client, and destroying
// it lets go of the connection. A failure comes out of nextChunk() as an exception to the reader.
QCoro::AsyncGenerator<QByteArray> bodyOf(std::shared_ptr<Exchange> exchange) {
    for (;;) {
        auto chunk = co_await exchange->nextChunk();
        if (!chunk)
            co_return;
        co_yield std::move(*chunk);
    }
}

// The error-body rule: pieces until the limit (cut exactly there, whatever size the pieces that
// arrive have), the end, or a failure, which keeps what had arrived and is named in the response.
QCoro::Task<HttpResponse> readErrorBody(std::shared_ptr<Exchange> exchange, HttpResponse response) {
    exchange->narrowGap(exchange->budgets().errorBodyGap);
    try {
        while (response.body.size() < errorBodyLimit) {
            auto chunk = co_await exchange->nextChunk();
            if (!chunk)
                break;
            response.body.append(*chunk);
        }
    } catch (const HttpFailure& broken) {
        response.bodyReadFailure = httpFailureKindName(broken.kind());
    }
    // Pieces of 60000 and 10000 bytes pass the limit at 70000 and are cut to 65535.
    response.body.truncate(errorBodyLimit);
    co_return response;
}

// Starts the exchange and waits for its head; an error status fails with its error body.
QCoro::Task<std::shared_ptr<Exchange>> openExchange(HttpClient::Options options, HttpRequest request) {
    const HttpBudgets budgets = options.budgets.overriddenBy(request.budgets);
    const bool absolute = request.url.contains(QStringLiteral("://"));
    const QString text = absolute ? request.url : options.baseUrl + request.url;
    const QUrl url(text, QUrl::StrictMode);
    auto exchange = Exchange::create(request.method, url, budgets, options.redirects);
    if (!url.isValid() || url.host().isEmpty() ||
        (url.scheme() != QLatin1String("http") && url.scheme() != QLatin1String("https"))) {
        throw HttpFailure(HttpFailureKind::unknown, QStringLiteral("not a usable HTTP address: ") + text,
                          std::nullopt, QString::fromLatin1(request.method), url,
                          QStringLiteral("Invalid URL: ") + text);
    }
    // A token that has already fired is answered with its reason before any connection is made.
    if (request.cancel && request.cancel->isCancelled())
        throw exchange->failure(HttpFailureKind::cancelled, request.cancel->reason());
    exchange->start(request, options.headers);
    co_await exchange->awaitHead();
    const HttpResponse head = exchange->head();
    if (!isSuccess(head.statusCode)) {
        HttpResponse response = co_await readErrorBody(exchange, head);
        const QString status =
            QStringLiteral("HTTP %1 %2").arg(response.statusCode).arg(response.statusMessage);
        // The trim removes the space left when the server sent no reason phrase: "HTTP 404".
        throw exchange->failure(HttpFailureKind::badResponse, status.trimmed(), std::move(response));
    }
    co_return exchange;
}

}  // namespace legacy_http

LegacyHttpClient::LegacyHttpClient() : LegacyHttpClient(Options{}) {}

LegacyHttpClient::LegacyHttpClient(Options options) : shared_(std::make_shared<Shared>()) {
    shared_->options = std::move(options);
}

const LegacyHttpClient::Options& LegacyHttpClient::options() const {
    return shared_->options;
}

// Tasks start at once: the options are copied before the client could go away.
QCoro::Task<HttpResponse> LegacyHttpClient::send(HttpRequest request) {
    auto exchange = co_await legacy_http::openExchange(shared_->options, std::move(request));
    // Redirects and error statuses are settled by now, so what follows is the body of a successful
    // reply. A failure while reading throws, and the part collected so far is dropped.
    HttpResponse response = exchange->head();
    while (auto chunk = co_await exchange->nextChunk()) response.body.append(*chunk);
    co_return response;
}

QCoro::Task<HttpStream> LegacyHttpClient::open(HttpRequest request) {
    auto exchange = co_await legacy_http::openExchange(shared_->options, std::move(request));
    HttpStream stream;
    stream.head = exchange->head();
    // The generator takes its own share of the exchange, which keeps the connection open after
    // this coroutine ends.
    stream.body = legacy_http::bodyOf(exchange);
    co_return stream;
}

QCoro::Task<void> LegacyHttpClient::download(HttpRequest request, QString path, DownloadProgressFn progress) {
    auto exchange = co_await legacy_http::openExchange(shared_->options, std::move(request));
    const HttpResponse head = exchange->head();
    std::optional<qint64> total;
    bool known = false;
    const qint64 length = head.header("Content-Length").toLongLong(&known);
    if (known && length >= 0)
        total = length;

    // The file appears under its name only once complete; until then it is a temporary beside it that
    // a failure removes.
    QSaveFile file(path);
    if (!file.open(QIODevice::WriteOnly))
        throw DownloadFileError(path, file.errorString());
    qint64 received = 0;
    if (progress)
        progress(received, total);
    while (auto chunk = co_await exchange->nextChunk()) {
        // A short write counts as a failure too. Throwing destroys the uncommitted QSaveFile,
        // which discards the temporary, and lets go of the exchange.
        if (file.write(*chunk) != chunk->size())
            throw DownloadFileError(path, file.errorString());
        received += chunk->size();
        if (progress)
            progress(received, total);
    }
    // The rename happens here, and it can fail even though each write succeeded.
    if (!file.commit())
        throw DownloadFileError(path, file.errorString());
}

}  // namespace idealoom::platform
