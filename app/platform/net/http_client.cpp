#include "platform/net/http_client.h"

#include <QNetworkAccessManager>
#include <QNetworkReply>
#include <QNetworkRequest>
#include <QPointer>
#include <QSaveFile>
#include <QTimer>
#include <coroutine>
#include <utility>

namespace idealoom::platform {

struct HttpClient::Shared {
    Options options;
    QNetworkAccessManager manager;
};

namespace {

using std::chrono::milliseconds;

QString seconds(milliseconds duration) {
    return QString::number(double(duration.count()) / 1000.0, 'g', 6) + QStringLiteral(" s");
}

bool isSuccess(int status) { return status >= 200 && status <= 299; }

// One exchange: the reply, its four budgets and the coroutine that waits on it. Shared between the
// task that opens it and the body stream; the last owner aborts the reply. Budgets and the cancel
// token record the first failure and abort the reply, which wakes the waiter.
class Exchange : public QObject {
public:
    Exchange(std::shared_ptr<void> owner, QNetworkAccessManager& manager, QByteArray method, QUrl url,
             HttpBudgets budgets)
        : owner_(std::move(owner)),
          manager_(manager),
          method_(std::move(method)),
          url_(std::move(url)),
          budgets_(budgets) {
        for (QTimer* timer : {&connectTimer_, &sendTimer_, &gapTimer_, &totalTimer_})
            timer->setSingleShot(true);
        QObject::connect(&connectTimer_, &QTimer::timeout, this, [this] {
            fail(HttpFailureKind::connectionTimeout, QStringLiteral("no connection within ") + seconds(*budgets_.connect));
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

    ~Exchange() override { abandon(); }

    static std::shared_ptr<Exchange> create(std::shared_ptr<void> owner, QNetworkAccessManager& manager,
                                            QByteArray method, QUrl url, HttpBudgets budgets) {
        // Deleted on a later turn: the last owner may let go inside one of the reply's signals.
        return std::shared_ptr<Exchange>(new Exchange(std::move(owner), manager, std::move(method), std::move(url), budgets),
                                         [](Exchange* exchange) {
                                             exchange->abandon();
                                             exchange->deleteLater();
                                         });
    }

    void start(const HttpRequest& request, const HttpHeaders& defaults) {
        QNetworkRequest qrequest(url_);
        qrequest.setAttribute(QNetworkRequest::CacheLoadControlAttribute, QNetworkRequest::AlwaysNetwork);
        HttpHeaders headers = defaults;
        for (const auto& [name, value] : request.headers) {
            headers.removeIf([&](const auto& header) { return header.first.compare(name, Qt::CaseInsensitive) == 0; });
            headers.append(qMakePair(name, value));
        }
        for (const auto& [name, value] : headers)
            qrequest.setRawHeader(name, value);

        if (budgets_.total)
            totalTimer_.start(*budgets_.total);
        if (budgets_.connect)
            connectTimer_.start(*budgets_.connect);

        QNetworkAccessManager& manager = manager_;
        if (method_ == "GET" && request.body.isEmpty())
            reply_ = manager.get(qrequest);
        else if (method_ == "POST")
            reply_ = manager.post(qrequest, request.body);
        else
            reply_ = manager.sendCustomRequest(qrequest, method_, request.body);
        QNetworkReply* reply = reply_;

        QObject::connect(reply, &QNetworkReply::socketStartedConnecting, this, [this] {
            if (budgets_.connect && !connected_)
                connectTimer_.start(*budgets_.connect);
        });
        QObject::connect(reply, &QNetworkReply::encrypted, this, [this] { markConnected(); });
        QObject::connect(reply, &QNetworkReply::uploadProgress, this, [this](qint64 sent, qint64) {
            if (sent > 0)
                markConnected();
        });
        QObject::connect(reply, &QNetworkReply::requestSent, this, [this] {
            markConnected();
            sendTimer_.stop();
            requestSent_ = true;
            armGap();
        });
        QObject::connect(reply, &QNetworkReply::metaDataChanged, this, [this] {
            markConnected();
            if (!requestSent_) {
                sendTimer_.stop();
                requestSent_ = true;
            }
            armGap();
            const QNetworkReply* reply = reply_;
            const int status = reply->attribute(QNetworkRequest::HttpStatusCodeAttribute).toInt();
            // A redirect that is being followed is not the answer yet.
            if (status >= 300 && status < 400 && reply->hasRawHeader("Location"))
                return;
            headersIn_ = status > 0;
            wake();
        });
        QObject::connect(reply, &QIODevice::readyRead, this, [this] {
            markConnected();
            armGap();
            wake();
        });
        QObject::connect(reply, &QNetworkReply::finished, this, [this] {
            finished_ = true;
            stopTimers();
            wake();
        });

        if (request.cancel) {
            cancelConnection_ = request.cancel->onCancelled(this, [this](const QString& reason) {
                fail(HttpFailureKind::cancelled, reason);
            });
        }
    }

    // The response as far as it has arrived (no body).
    HttpResponse head() const {
        HttpResponse response;
        if (!reply_)
            return response;
        response.statusCode = reply_->attribute(QNetworkRequest::HttpStatusCodeAttribute).toInt();
        response.statusMessage =
            QString::fromUtf8(reply_->attribute(QNetworkRequest::HttpReasonPhraseAttribute).toByteArray());
        for (const auto& [name, value] : reply_->rawHeaderPairs())
            response.headers.append({name, value});
        response.url = reply_->url();
        return response;
    }

    HttpFailure failure(HttpFailureKind kind, QString message, std::optional<HttpResponse> response = {}) const {
        return HttpFailure(kind, std::move(message), std::move(response), QString::fromLatin1(method_), url_);
    }

    void fail(HttpFailureKind kind, QString message) {
        if (failure_)
            return;
        failure_.emplace(failure(kind, std::move(message)));
        stopTimers();
        if (reply_ && !finished_)
            reply_->abort();  // emits finished, which wakes the waiter
        wake();
    }

    // Waits until something happened: data, headers, the end, or a failure.
    auto changed() {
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

    // Waits for the headers (or the end, or a failure).
    QCoro::Task<void> awaitHeaders() {
        while (!failure_ && !headersIn_ && !finished_)
            co_await changed();
        throwIfFailed();
        if (headersIn_)
            co_return;
        throwTransportFailure();
        if (reply_ && reply_->attribute(QNetworkRequest::HttpStatusCodeAttribute).toInt() > 0) {
            headersIn_ = true;
            co_return;
        }
        throw failure(HttpFailureKind::badResponse, QStringLiteral("the server closed the connection without a reply"));
    }

    // The next chunk of the body; none at its end. Throws the exchange's failure.
    QCoro::Task<std::optional<QByteArray>> nextChunk() {
        for (;;) {
            throwIfFailed();
            if (reply_ && reply_->bytesAvailable() > 0)
                co_return reply_->readAll();
            if (finished_) {
                throwTransportFailure();
                co_return std::nullopt;
            }
            co_await changed();
        }
    }

    // While an error body is read, chunks may be no further apart than this.
    void narrowGap(milliseconds gap) {
        gapLimit_ = gap;
        if (gapTimer_.isActive())
            armGap();
    }

    void abandon() {
        stopTimers();
        QObject::disconnect(cancelConnection_);
        if (reply_) {
            QNetworkReply* reply = reply_;
            reply_ = nullptr;
            QObject::disconnect(reply, nullptr, this, nullptr);
            if (!reply->isFinished())
                reply->abort();
            reply->deleteLater();
        }
        waiter_ = nullptr;
    }

    const HttpBudgets& budgets() const { return budgets_; }

private:
    void markConnected() {
        if (connected_)
            return;
        connected_ = true;
        connectTimer_.stop();
        if (budgets_.send && !requestSent_)
            sendTimer_.start(*budgets_.send);
    }

    void armGap() {
        std::optional<milliseconds> gap = budgets_.receive;
        if (gapLimit_ && (!gap || *gapLimit_ < *gap))
            gap = gapLimit_;
        if (!gap || finished_)
            return;
        gap_ = *gap;
        gapTimer_.start(*gap);
    }

    void stopTimers() {
        for (QTimer* timer : {&connectTimer_, &sendTimer_, &gapTimer_, &totalTimer_})
            timer->stop();
    }

    void wake() {
        if (auto waiter = std::exchange(waiter_, nullptr))
            waiter.resume();
    }

    void throwIfFailed() const {
        if (failure_)
            throw *failure_;
    }

    // The reply has ended: fails unless it ended well.
    void throwTransportFailure() const {
        throwIfFailed();
        if (!reply_)
            throw failure(HttpFailureKind::cancelled, QStringLiteral("the exchange was abandoned"));
        const QNetworkReply::NetworkError code = reply_->error();
        const int status = reply_->attribute(QNetworkRequest::HttpStatusCodeAttribute).toInt();
        // An error status is the caller's to judge; only a broken transport fails here.
        if (code == QNetworkReply::NoError || (status > 0 && code >= QNetworkReply::ContentAccessDenied &&
                                               code != QNetworkReply::ProtocolFailure &&
                                               code != QNetworkReply::ProtocolUnknownError &&
                                               code != QNetworkReply::ProtocolInvalidOperationError))
            return;
        const QString text = reply_->errorString();
        switch (code) {
        case QNetworkReply::ConnectionRefusedError:
        case QNetworkReply::RemoteHostClosedError:
        case QNetworkReply::HostNotFoundError:
        case QNetworkReply::TemporaryNetworkFailureError:
        case QNetworkReply::NetworkSessionFailedError:
        case QNetworkReply::UnknownNetworkError:
        case QNetworkReply::BackgroundRequestNotAllowedError:
        case QNetworkReply::ProxyConnectionRefusedError:
        case QNetworkReply::ProxyConnectionClosedError:
        case QNetworkReply::ProxyNotFoundError:
        case QNetworkReply::UnknownProxyError:
            throw failure(HttpFailureKind::connectionError, QStringLiteral("the connection errored: ") + text);
        case QNetworkReply::TimeoutError:
        case QNetworkReply::ProxyTimeoutError:
            throw failure(connected_ ? HttpFailureKind::receiveTimeout : HttpFailureKind::connectionTimeout, text);
        case QNetworkReply::SslHandshakeFailedError:
            throw failure(HttpFailureKind::badCertificate,
                          QStringLiteral("the server's TLS certificate was rejected: ") + text);
        case QNetworkReply::OperationCanceledError:
            throw failure(HttpFailureKind::cancelled, text);
        case QNetworkReply::ProtocolFailure:
        case QNetworkReply::ProtocolInvalidOperationError:
        case QNetworkReply::InsecureRedirectError:
        case QNetworkReply::TooManyRedirectsError:
            throw failure(HttpFailureKind::badResponse, text);
        default:
            throw failure(HttpFailureKind::unknown, text);
        }
    }

    std::shared_ptr<void> owner_;  // keeps the manager alive while the reply runs
    QNetworkAccessManager& manager_;
    QByteArray method_;
    QUrl url_;
    HttpBudgets budgets_;
    QPointer<QNetworkReply> reply_;
    QTimer connectTimer_, sendTimer_, gapTimer_, totalTimer_;
    std::optional<milliseconds> gapLimit_;
    milliseconds gap_{0};
    QMetaObject::Connection cancelConnection_;
    std::optional<HttpFailure> failure_;
    bool connected_ = false;
    bool requestSent_ = false;
    bool headersIn_ = false;
    bool finished_ = false;
    std::coroutine_handle<> waiter_;
};

QCoro::AsyncGenerator<QByteArray> bodyOf(std::shared_ptr<Exchange> exchange) {
    for (;;) {
        auto chunk = co_await exchange->nextChunk();
        if (!chunk)
            co_return;
        co_yield std::move(*chunk);
    }
}

// The error-body rule: chunks until the limit (cut exactly there, whatever size the chunks that Qt
// hands over have), the end, or a failure, which keeps what had arrived and is named in the response.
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
    response.body.truncate(errorBodyLimit);
    co_return response;
}

// Starts the exchange and waits for its headers; an error status fails with its error body.
QCoro::Task<std::shared_ptr<Exchange>> openExchange(std::shared_ptr<void> owner, QNetworkAccessManager& manager,
                                                    HttpClient::Options options, HttpRequest request) {
    const HttpBudgets budgets = options.budgets.overriddenBy(request.budgets);
    const bool absolute = request.url.contains(QStringLiteral("://"));
    const QString text = absolute ? request.url : options.baseUrl + request.url;
    const QUrl url(text, QUrl::StrictMode);
    auto exchange = Exchange::create(std::move(owner), manager, request.method, url, budgets);
    if (!url.isValid() || url.host().isEmpty() ||
        (url.scheme() != QLatin1String("http") && url.scheme() != QLatin1String("https"))) {
        throw HttpFailure(HttpFailureKind::unknown, QStringLiteral("not a usable HTTP address: ") + text,
                          std::nullopt, QString::fromLatin1(request.method), url,
                          QStringLiteral("Invalid URL: ") + text);
    }
    if (request.cancel && request.cancel->isCancelled())
        throw exchange->failure(HttpFailureKind::cancelled, request.cancel->reason());
    exchange->start(request, options.headers);
    co_await exchange->awaitHeaders();
    const HttpResponse head = exchange->head();
    if (!isSuccess(head.statusCode)) {
        HttpResponse response = co_await readErrorBody(exchange, head);
        const QString status = QStringLiteral("HTTP %1 %2").arg(response.statusCode).arg(response.statusMessage);
        throw exchange->failure(HttpFailureKind::badResponse, status.trimmed(), std::move(response));
    }
    co_return exchange;
}

}  // namespace

HttpBudgets HttpBudgets::overriddenBy(const HttpBudgets& overrides) const {
    HttpBudgets merged = *this;
    if (overrides.connect)
        merged.connect = overrides.connect;
    if (overrides.send)
        merged.send = overrides.send;
    if (overrides.receive)
        merged.receive = overrides.receive;
    if (overrides.total)
        merged.total = overrides.total;
    if (overrides.errorBodyGap != HttpBudgets{}.errorBodyGap)
        merged.errorBodyGap = overrides.errorBodyGap;
    return merged;
}

HttpRequest HttpRequest::get(QString url) {
    HttpRequest request;
    request.url = std::move(url);
    return request;
}

HttpRequest HttpRequest::postJson(QString url, QByteArray json) {
    HttpRequest request;
    request.method = "POST";
    request.url = std::move(url);
    request.headers.append(qMakePair(QByteArray("Content-Type"), QByteArray("application/json")));
    request.body = std::move(json);
    return request;
}

HttpClient::HttpClient() : HttpClient(Options{}) {}

HttpClient::HttpClient(Options options) : shared_(std::make_shared<Shared>()) { shared_->options = std::move(options); }

const HttpClient::Options& HttpClient::options() const { return shared_->options; }

QCoro::Task<HttpResponse> HttpClient::send(HttpRequest request) {
    // Tasks start at once: what the exchange needs is taken before the client could go away.
    auto exchange = co_await openExchange(shared_, shared_->manager, shared_->options, std::move(request));
    HttpResponse response = exchange->head();
    while (auto chunk = co_await exchange->nextChunk())
        response.body.append(*chunk);
    co_return response;
}

QCoro::Task<HttpStream> HttpClient::open(HttpRequest request) {
    auto exchange = co_await openExchange(shared_, shared_->manager, shared_->options, std::move(request));
    HttpStream stream{exchange->head(), bodyOf(exchange)};
    co_return stream;
}

QCoro::Task<void> HttpClient::download(HttpRequest request, QString path, DownloadProgressFn progress) {
    auto exchange = co_await openExchange(shared_, shared_->manager, shared_->options, std::move(request));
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
        if (file.write(*chunk) != chunk->size())
            throw DownloadFileError(path, file.errorString());
        received += chunk->size();
        if (progress)
            progress(received, total);
    }
    if (!file.commit())
        throw DownloadFileError(path, file.errorString());
}

}  // namespace idealoom::platform
