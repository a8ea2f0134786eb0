#include "platform/net/http_client.h"

#include <curl/curl.h>
#include <QHostAddress>
#include <QSaveFile>
#include <QSslCertificate>
#include <QSslConfiguration>
#include <QTimer>
#include <cerrno>
#include <coroutine>
#include <cstring>
#include <utility>

#ifdef Q_OS_WIN
#include <ws2tcpip.h>
#else
#include <netinet/in.h>
#include <sys/socket.h>
#endif

#include "platform/net/curl_driver.h"

namespace idealoom::platform {

struct HttpClient::Shared {
    Options options;
};

namespace {

using std::chrono::milliseconds;

// A reply head larger than this is not a runtime's.
constexpr qsizetype maxReplyHead = 64 * 1024;

// Body bytes that may wait for their reader: past this the transfer pauses until the reader has
// taken them, so that a reply arriving faster than it is read waits in the network, not in memory,
// and a cancel closes a connection that is still there to close.
constexpr qsizetype maxBacklog = 1024 * 1024;

// TCP keepalive: the first probe after this much silence, then one every interval.
constexpr std::chrono::seconds keepAliveIdle{60};
constexpr std::chrono::seconds keepAliveInterval{15};

QString secondsText(milliseconds duration) {
    return QString::number(double(duration.count()) / 1000.0, 'g', 6) + QStringLiteral(" s");
}

bool isSuccessStatus(int status) {
    return status >= 200 && status <= 299;
}

int portWithDefault(const QUrl& url) {
    return url.port(url.scheme() == QLatin1String("https") ? 443 : 80);
}

// The local runtimes: never reached through a proxy.
bool isLoopbackHost(const QString& host) {
    if (host.compare(QLatin1String("localhost"), Qt::CaseInsensitive) == 0 ||
        host.endsWith(QLatin1String(".localhost"), Qt::CaseInsensitive))
        return true;
    const QHostAddress address(host);
    return !address.isNull() && address.isLoopback();
}

// A proxy of the environment: its address without user name or password ("http://proxy:3128"),
// its port, and the variable naming it.
struct EnvironmentProxy {
    QString address;
    int port = 0;
    QString variable;
};

// The proxy named by `value` as a failure names it. Read by hand rather than as a URL, which would
// refuse some names the resolver then also refuses: the failure must still say which proxy it was.
EnvironmentProxy proxyNamed(const QString& value, const QByteArray& variable) {
    QString scheme = QStringLiteral("http");
    QString authority = value;
    if (const qsizetype separator = value.indexOf(QLatin1String("://")); separator >= 0) {
        scheme = value.left(separator).toLower();
        authority = value.mid(separator + 3);
    }
    authority = authority.section(QLatin1Char('/'), 0, 0);
    if (const qsizetype at = authority.lastIndexOf(QLatin1Char('@')); at >= 0)
        authority = authority.mid(at + 1);  // no user name or password, ever
    const qsizetype colon = authority.lastIndexOf(QLatin1Char(':'));
    const bool hasColon = colon > authority.lastIndexOf(QLatin1Char(']'));  // not one of an IPv6 address
    bool hasPort = false;
    const int given = hasColon ? authority.mid(colon + 1).toInt(&hasPort) : 0;
    const QString host = hasColon ? authority.left(colon) : authority;
    const int port = hasPort ? given : (scheme == QLatin1String("https") ? 443 : 1080);
    return {scheme + QStringLiteral("://") + host + QLatin1Char(':') + QString::number(port), port,
            QString::fromLatin1(variable)};
}

// The proxy the environment names for `url`, by the names libcurl reads (the scheme's variable, for
// http only in lower case, then all_proxy); none when none is set. libcurl reads them itself, and
// no_proxy too: this only names the proxy when it fails.
std::optional<EnvironmentProxy> environmentProxyFor(const QUrl& url) {
    const QByteArray scheme = url.scheme().toLatin1();
    QList<QByteArray> names{scheme + "_proxy"};
    if (scheme != "http")
        names.append(scheme.toUpper() + "_PROXY");
    names.append({"all_proxy", "ALL_PROXY"});
    for (const QByteArray& name : names) {
        const QString value = QString::fromLocal8Bit(qgetenv(name.constData())).trimmed();
        if (!value.isEmpty())
            return proxyNamed(value, name);
    }
    return std::nullopt;
}

// "4 MB", "64 KB" or "1000 bytes": the bound a body passed, in the words of a failure.
QString byteBoundText(qint64 bytes) {
    if (bytes >= 1024 * 1024 && bytes % (1024 * 1024) == 0)
        return QStringLiteral("%1 MB").arg(bytes / (1024 * 1024));
    if (bytes >= 1024 && bytes % 1024 == 0)
        return QStringLiteral("%1 KB").arg(bytes / 1024);
    return QStringLiteral("%1 bytes").arg(bytes);
}

// The certificate authorities the process added to Qt's default TLS configuration, as PEM: libcurl
// trusts them beside the system store, so that a server QSslSocket (and so a websocket) is told to
// trust is trusted here too. Empty when none were added.
QByteArray addedAuthoritiesPem() {
    // Outside the state scope: a cache of Qt's process-wide configuration, checked on every call.
    static QList<QSslCertificate> known;
    static QByteArray pem;
    const QList<QSslCertificate> now = QSslConfiguration::defaultConfiguration().caCertificates();
    if (now != known) {
        pem.clear();
        for (const QSslCertificate& certificate : now) pem += certificate.toPem();
        known = now;
    }
    return pem;
}

QString systemErrorText(long error) {
    return QString::fromLocal8Bit(std::strerror(int(error)));
}

// One exchange: a libcurl transfer on the interface thread's event loop, one hop at a time. Shared
// between the task that opens it and the body stream; the last owner ends the transfer. Budgets, the
// cancel token and libcurl's outcome record the first failure, which wakes the waiter.
class Exchange : public CurlTransfer {
public:
    Exchange(QByteArray method, QUrl url, HttpBudgets budgets, HttpRedirectRule redirects)
        : method_(std::move(method)),
          url_(std::move(url)),
          budgets_(budgets),
          redirects_(std::move(redirects)),
          driver_(CurlDriver::instance()),
          easy_(curl_easy_init()) {
        if (!easy_)
            throw std::runtime_error("libcurl could not make a transfer");
        for (QTimer* timer : {&connectTimer_, &sendTimer_, &gapTimer_, &totalTimer_})
            timer->setSingleShot(true);
        QObject::connect(&connectTimer_, &QTimer::timeout, this, [this] {
            fail(HttpFailureKind::connectionTimeout,
                 QStringLiteral("no connection within ") + secondsText(*budgets_.connect));
        });
        QObject::connect(&sendTimer_, &QTimer::timeout, this, [this] {
            fail(HttpFailureKind::sendTimeout,
                 QStringLiteral("the request was not sent within ") + secondsText(*budgets_.send));
        });
        QObject::connect(&gapTimer_, &QTimer::timeout, this, [this] {
            fail(HttpFailureKind::receiveTimeout,
                 QStringLiteral("nothing received for ") + secondsText(gap_));
        });
        QObject::connect(&totalTimer_, &QTimer::timeout, this, [this] {
            fail(HttpFailureKind::receiveTimeout,
                 QStringLiteral("the exchange took longer than ") + secondsText(*budgets_.total));
        });
    }

    ~Exchange() override {
        detach();
        curl_easy_cleanup(easy_);
        curl_slist_free_all(headerList_);
    }

    static std::shared_ptr<Exchange> create(QByteArray method, QUrl url, HttpBudgets budgets,
                                            HttpRedirectRule redirects) {
        // Deleted on a later turn, never inside one of libcurl's callbacks; the transfer ends at once.
        return std::shared_ptr<Exchange>(
            new Exchange(std::move(method), std::move(url), budgets, std::move(redirects)),
            [](Exchange* exchange) {
                exchange->stopTimers();
                exchange->waiter_ = nullptr;
                exchange->dropped_ = true;
                if (!exchange->driver_.insideLibcurl())
                    exchange->detach();
                exchange->deleteLater();
            });
    }

    void start(const HttpRequest& request, const HttpHeaders& defaults) {
        HttpHeaders headers = defaults;
        for (const auto& [name, value] : request.headers) {
            headers.removeIf(
                [&](const auto& header) { return header.first.compare(name, Qt::CaseInsensitive) == 0; });
            headers.append(qMakePair(name, value));
        }
        for (const auto& [name, value] : headers) {
            const QByteArray lower = name.toLower();
            if (lower == "host" || lower == "content-length" || lower == "connection" ||
                lower == "transfer-encoding" || lower == "expect")
                continue;
            // "Name;" is libcurl's form of a header sent with an empty value.
            const QByteArray line = value.isEmpty() ? name + ';' : name + ": " + value;
            headerList_ = curl_slist_append(headerList_, line.constData());
        }
        // No "Expect: 100-continue": a runtime that does not answer it would hold a large body back.
        headerList_ = curl_slist_append(headerList_, "Expect:");
        body_ = request.body;
        if (budgets_.total)
            totalTimer_.start(*budgets_.total);
        if (request.cancel) {
            cancelConnection_ = request.cancel->onCancelled(this, [this](const QString& reason) {
                fail(HttpFailureKind::cancelled, reason);
            });
        }
        configure();
        beginHop();
    }

    HttpResponse head() const {
        HttpResponse response = response_;
        response.url = url_;
        return response;
    }

    HttpFailure failure(HttpFailureKind kind, QString message, std::optional<HttpResponse> response = {}) const {
        return HttpFailure(kind, std::move(message), std::move(response), QString::fromLatin1(method_), url_);
    }

    // Waits until something happened: data, the head, the end, or a failure.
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

    QCoro::Task<void> awaitHead() {
        while (!failure_ && !headIn_)
            co_await changed();
        if (headIn_ && brokenOff_)
            co_return;  // the body's reader meets the failure after what arrived
        throwIfFailed();
    }

    // A piece of the body, its end or a failure is there to take.
    bool hasNews() const { return !received_.isEmpty() || failure_ || complete_; }

    // What hasNews() found: the next piece of the body, or none at its end. Throws the exchange's
    // failure; what arrived before libcurl's own failure comes first.
    std::optional<QByteArray> takeNews() {
        if (!received_.isEmpty() && (!failure_ || brokenOff_)) {
            QByteArray taken = std::exchange(received_, QByteArray());
            resumeIfPaused();
            return taken;
        }
        throwIfFailed();
        return std::nullopt;
    }

    // The next piece of the body; none at its end. Throws the exchange's failure.
    QCoro::Task<std::optional<QByteArray>> nextChunk() {
        while (!hasNews()) co_await changed();
        co_return takeNews();
    }

    // A body of the reply (not an error body, which has its own rule) may bring no more than `limit`
    // bytes: past it the exchange fails as too large, at once, whatever is still to come. Set before
    // the exchange starts.
    void limitBody(qint64 limit) { bodyLimit_ = limit; }

    // A 407 in the reply itself comes from a proxy that forwards plain HTTP: its failure, naming
    // the proxy; none when no proxy of the environment stands between.
    std::optional<HttpFailure> forwardingProxyRefusal(const HttpResponse& response) const {
        if (response.statusCode != 407 || isLoopbackHost(url_.host()))
            return std::nullopt;
        const std::optional<EnvironmentProxy> proxy = environmentProxyFor(url_);
        if (!proxy)
            return std::nullopt;
        const QString& name = proxy->address;
        const QString target =
            url_.host(QUrl::FullyEncoded) + QLatin1Char(':') + QString::number(portWithDefault(url_));
        return failure(HttpFailureKind::connectionError,
                       QStringLiteral(
                           "the proxy %1 wants credentials (HTTP 407) before it forwards the request to %2")
                           .arg(name, target),
                       response)
            .withProxy(name, proxy->variable);
    }

    // While an error body is read, its pieces may be no further apart than this.
    void narrowGap(milliseconds gap) {
        gapLimit_ = gap;
        if (gapTimer_.isActive())
            armGap();
    }

    const HttpBudgets& budgets() const { return budgets_; }

private:
    // What libcurl is told once; a hop changes only the address and, for some redirects, the method.
    void configure() {
        curl_easy_setopt(easy_, CURLOPT_PRIVATE, static_cast<CurlTransfer*>(this));
        curl_easy_setopt(easy_, CURLOPT_ERRORBUFFER, errorText_);
        curl_easy_setopt(easy_, CURLOPT_NOSIGNAL, 1L);
        curl_easy_setopt(easy_, CURLOPT_PROTOCOLS_STR, "http,https");
        curl_easy_setopt(easy_, CURLOPT_HTTP_VERSION, long(CURL_HTTP_VERSION_2TLS));
        // A long body in fewer, larger reads (libcurl reads 16 KiB at a time by default): fewer turns
        // of the event loop for a download, and a streamed token still arrives on its own.
        curl_easy_setopt(easy_, CURLOPT_BUFFERSIZE, 256L * 1024);
        curl_easy_setopt(easy_, CURLOPT_HTTPHEADER, headerList_);
        curl_easy_setopt(easy_, CURLOPT_SUPPRESS_CONNECT_HEADERS, 1L);
        curl_easy_setopt(easy_, CURLOPT_HEADERFUNCTION, &Exchange::onHeaderLine);
        curl_easy_setopt(easy_, CURLOPT_HEADERDATA, this);
        curl_easy_setopt(easy_, CURLOPT_WRITEFUNCTION, &Exchange::onBodyBytes);
        curl_easy_setopt(easy_, CURLOPT_WRITEDATA, this);
        curl_easy_setopt(easy_, CURLOPT_NOPROGRESS, 0L);
        curl_easy_setopt(easy_, CURLOPT_XFERINFOFUNCTION, &Exchange::onProgress);
        curl_easy_setopt(easy_, CURLOPT_XFERINFODATA, this);
        curl_easy_setopt(easy_, CURLOPT_PREREQFUNCTION, &Exchange::onConnected);
        curl_easy_setopt(easy_, CURLOPT_PREREQDATA, this);
        curl_easy_setopt(easy_, CURLOPT_OPENSOCKETFUNCTION, &Exchange::onOpenSocket);
        curl_easy_setopt(easy_, CURLOPT_OPENSOCKETDATA, this);
        // A peer that vanished during a long silent wait (a model thinking for minutes) is found by
        // the system in a few minutes, well inside the budgets of such waits.
        curl_easy_setopt(easy_, CURLOPT_TCP_KEEPALIVE, 1L);
        curl_easy_setopt(easy_, CURLOPT_TCP_KEEPIDLE, long(keepAliveIdle.count()));
        curl_easy_setopt(easy_, CURLOPT_TCP_KEEPINTVL, long(keepAliveInterval.count()));
        // Whatever the proxy offers (office proxies ask for NTLM or Negotiate), not only Basic.
        curl_easy_setopt(easy_, CURLOPT_PROXYAUTH, long(CURLAUTH_ANY));
        configureMethod();
    }

    void configureMethod() {
        const bool hasBody = !body_.isEmpty() || method_ == "POST" || method_ == "PUT" || method_ == "PATCH";
        if (method_ == "HEAD") {
            curl_easy_setopt(easy_, CURLOPT_NOBODY, 1L);
        } else if (hasBody) {
            curl_easy_setopt(easy_, CURLOPT_POSTFIELDS, body_.constData());
            curl_easy_setopt(easy_, CURLOPT_POSTFIELDSIZE_LARGE, curl_off_t(body_.size()));
        } else {
            curl_easy_setopt(easy_, CURLOPT_HTTPGET, 1L);
        }
        // What libcurl's own choices above do not say: another method, or a GET with a body.
        const bool ownMethod = method_ == "POST" || method_ == "HEAD" || (method_ == "GET" && !hasBody);
        curl_easy_setopt(easy_, CURLOPT_CUSTOMREQUEST, ownMethod ? nullptr : method_.constData());
    }

    // Starts the transfer to url_.
    void beginHop() {
        sendTimer_.stop();
        gapTimer_.stop();
        connected_ = sent_ = headIn_ = paused_ = false;
        headBytes_ = 0;
        bodyBytes_ = 0;
        pending_ = HttpResponse{};
        nextHop_.reset();
        endpointPort_ = 0;
        errorText_[0] = '\0';
        urlText_ = url_.toEncoded();
        curl_easy_setopt(easy_, CURLOPT_URL, urlText_.constData());
        if (url_.scheme() == QLatin1String("https") && !authoritiesSet_) {
            authoritiesSet_ = true;
            const QByteArray authorities = addedAuthoritiesPem();
            if (!authorities.isEmpty()) {
                curl_blob blob{const_cast<char*>(authorities.constData()), size_t(authorities.size()),
                               CURL_BLOB_COPY};
                curl_easy_setopt(easy_, CURLOPT_CAINFO_BLOB, &blob);
            }
        }
        // An empty proxy is none; unset, libcurl takes the environment's (https_proxy, no_proxy...).
        curl_easy_setopt(easy_, CURLOPT_PROXY, isLoopbackHost(url_.host()) ? "" : nullptr);
        if (budgets_.connect)
            connectTimer_.start(*budgets_.connect);
        driver_.attach(easy_);
        attached_ = true;
    }

    // The reader took what waited: the paused transfer goes on.
    void resumeIfPaused() {
        if (!paused_ || !attached_ || failure_ || dropped_)
            return;
        paused_ = false;
        armGap();
        driver_.resume(easy_);
    }

    void detach() {
        if (!attached_)
            return;
        attached_ = false;
        driver_.detach(easy_);
    }

    // ---- libcurl's callbacks: they record and answer; the waiter runs once libcurl has returned ----

    static int onConnected(void* self, char*, char*, int, int) {
        auto* exchange = static_cast<Exchange*>(self);
        if (exchange->stopped())
            return CURL_PREREQFUNC_ABORT;
        exchange->connected_ = true;
        exchange->connectTimer_.stop();
        if (exchange->budgets_.send)
            exchange->sendTimer_.start(*exchange->budgets_.send);
        if (exchange->body_.isEmpty())
            exchange->markSent();
        return CURL_PREREQFUNC_OK;
    }

    static int onProgress(void* self, curl_off_t, curl_off_t, curl_off_t, curl_off_t uploaded) {
        auto* exchange = static_cast<Exchange*>(self);
        if (exchange->stopped())
            return 1;
        if (exchange->connected_ && !exchange->sent_ && uploaded >= exchange->body_.size())
            exchange->markSent();
        return 0;
    }

    static size_t onHeaderLine(char* data, size_t size, size_t count, void* self) {
        const size_t length = size * count;
        return static_cast<Exchange*>(self)->headerLine(QByteArrayView(data, qsizetype(length))) ? length : 0;
    }

    static size_t onBodyBytes(char* data, size_t size, size_t count, void* self) {
        auto* exchange = static_cast<Exchange*>(self);
        const size_t length = size * count;
        if (exchange->stopped())
            return CURL_WRITEFUNC_ERROR;
        if (exchange->received_.size() >= maxBacklog) {
            // libcurl keeps these bytes and hands them over again once the transfer goes on. No
            // gap is timed meanwhile: the reader is behind, not the server.
            exchange->paused_ = true;
            exchange->gapTimer_.stop();
            return CURL_WRITEFUNC_PAUSE;
        }
        exchange->bodyBytes_ += qint64(length);
        if (exchange->bodyLimit_ && exchange->bodyBytes_ > *exchange->bodyLimit_ &&
            isSuccessStatus(exchange->response_.statusCode)) {
            exchange->failTooLarge();
            return CURL_WRITEFUNC_ERROR;
        }
        exchange->received_.append(data, qsizetype(length));
        exchange->armGap();
        exchange->wake();
        return length;
    }

    static curl_socket_t onOpenSocket(void* self, curlsocktype, curl_sockaddr* address) {
        auto* exchange = static_cast<Exchange*>(self);
        const quint16 port = address->family == AF_INET6
                                 ? ntohs(reinterpret_cast<const sockaddr_in6*>(&address->addr)->sin6_port)
                                 : ntohs(reinterpret_cast<const sockaddr_in*>(&address->addr)->sin_port);
        exchange->endpointPort_ = port;
#ifdef SOCK_CLOEXEC
        // Not handed on to the runtimes' command-line tools that the program starts.
        return ::socket(address->family, address->socktype | SOCK_CLOEXEC, address->protocol);
#else
        return ::socket(address->family, address->socktype, address->protocol);
#endif
    }

    // False stops the transfer.
    bool headerLine(QByteArrayView data) {
        if (stopped())
            return false;
        if (headIn_)
            return true;  // a chunked body's trailer
        // An answer means the request went out, whatever the upload counter says yet.
        if (!sent_)
            markSent();
        armGap();
        headBytes_ += data.size();
        if (headBytes_ > maxReplyHead) {
            fail(HttpFailureKind::badResponse, QStringLiteral("the reply's head is too large"));
            return false;
        }
        const QByteArrayView line = data.trimmed();
        if (line.startsWith("HTTP/")) {
            // A status line, also of an interim answer such as 100 Continue, which its blank line ends.
            const QList<QByteArray> parts = line.toByteArray().split(' ');
            pending_ = HttpResponse{};
            pending_.statusCode = parts.value(1).toInt();
            pending_.statusMessage = QString::fromLatin1(parts.mid(2).join(' ')).trimmed();
            return true;
        }
        if (!line.isEmpty()) {
            const qsizetype colon = line.indexOf(':');
            if (colon > 0)
                pending_.headers.append(qMakePair(line.first(colon).trimmed().toByteArray(),
                                                  line.sliced(colon + 1).trimmed().toByteArray()));
            return true;
        }
        if (pending_.statusCode >= 100 && pending_.statusCode < 200)
            return true;
        return headEnded();
    }

    // The reply's head is complete: follow a redirect, refuse it, or hand the head on.
    bool headEnded() {
        if (const std::optional<QUrl> next = redirectTarget()) {
            if (const std::optional<QString> refusal = redirectRefusal(redirects_, url_, *next)) {
                fail(HttpFailureKind::badResponse, *refusal, *next);
                return false;
            }
            // This transfer stops here; the next hop starts once libcurl has returned.
            nextHop_ = *next;
            return false;
        }
        response_ = std::move(pending_);
        headIn_ = true;
        wake();
        return true;
    }

    // Where a redirect of the head that arrived leads; none when it is the reply itself (not a
    // redirect, no usable Location, or the hops used up).
    std::optional<QUrl> redirectTarget() const {
        const int code = pending_.statusCode;
        if (code != 301 && code != 302 && code != 303 && code != 307 && code != 308)
            return std::nullopt;
        const QByteArray location = pending_.header("Location");
        if (location.isEmpty() || hops_ >= maxRedirects)
            return std::nullopt;
        const QUrl next = url_.resolved(QUrl::fromEncoded(location));
        if (!next.isValid() || (next.scheme() != QLatin1String("http") && next.scheme() != QLatin1String("https")))
            return std::nullopt;
        return next;
    }

    void markSent() {
        sent_ = true;
        sendTimer_.stop();
        armGap();
    }

    // ---- libcurl has finished a transfer ----

    void curlDone(CURLcode result) override {
        detach();
        if (failure_ || dropped_) {
            wake();
            return;
        }
        if (nextHop_) {
            const int code = pending_.statusCode;
            if (code == 303 || ((code == 301 || code == 302) && method_ == "POST")) {
                method_ = "GET";
                body_.clear();
                configureMethod();
            }
            ++hops_;
            url_ = *nextHop_;
            beginHop();
            return;
        }
        if (result == CURLE_OK) {
            complete_ = true;
            stopTimers();
            wake();
            return;
        }
        failWith(result);
    }

    void curlWake() override {
        resumeWaiter();
    }

    // libcurl's failure as one of ours. The texts stay clear of the words and status numbers that the
    // runtime failure texts look for, so no port number follows a blank.
    void failWith(CURLcode result) {
        // What arrived before the transfer broke off is handed on before the failure.
        brokenOff_ = true;
        long connectCode = 0;
        curl_easy_getinfo(easy_, CURLINFO_HTTP_CONNECTCODE, &connectCode);
        long systemError = 0;
        curl_easy_getinfo(easy_, CURLINFO_OS_ERRNO, &systemError);
        QString detail = QString::fromUtf8(errorText_).trimmed();
        if (detail.isEmpty())
            detail = QString::fromUtf8(curl_easy_strerror(result));
        // libcurl writes "host port 40404": as "host:40404" no port number follows a blank.
        static const QRegularExpression spelledPort(QStringLiteral("\\s+port\\s+(\\d+)"));
        detail.replace(spelledPort, QStringLiteral(":\\1"));
        // An address libcurl quotes keeps no user name or password (a proxy's often has them).
        static const QRegularExpression userInfo(QStringLiteral("([A-Za-z][A-Za-z0-9+.-]*://)[^/@\\s]*@"));
        detail.replace(userInfo, QStringLiteral("\\1"));
        const std::optional<EnvironmentProxy> proxy = environmentProxyFor(url_);
        const QString proxyName = proxy ? proxy->address : QStringLiteral("the proxy");
        const QString target =
            url_.host(QUrl::FullyEncoded) + QLatin1Char(':') + QString::number(portWithDefault(url_));
        if (connectCode == 407) {
            failByProxy(proxy, proxyName,
                        QStringLiteral("the proxy %1 wants credentials (HTTP 407) before it connects to %2")
                            .arg(proxyName, target));
            return;
        }
        if (connectCode >= 300) {
            failByProxy(proxy, proxyName,
                        QStringLiteral("the proxy %1 refused to connect to %2 (HTTP %3)")
                            .arg(proxyName, target)
                            .arg(connectCode));
            return;
        }
        switch (result) {
            case CURLE_COULDNT_RESOLVE_PROXY:
                failByProxy(proxy, proxyName,
                            QStringLiteral("the proxy %1 could not be found").arg(proxyName));
                return;
            case CURLE_COULDNT_RESOLVE_HOST:
                fail(HttpFailureKind::connectionError,
                     QStringLiteral("the connection errored: host not found: ") + url_.host());
                return;
            case CURLE_COULDNT_CONNECT: {
                const QString why = systemError ? systemErrorText(systemError) : detail;
                // Only a proxy is reached on another port than the request's.
                if (proxy && endpointPort_ == proxy->port && endpointPort_ != portWithDefault(url_)) {
                    failByProxy(proxy, proxyName,
                                QStringLiteral("the proxy %1 could not be reached: %2").arg(proxyName, why));
                    return;
                }
                fail(HttpFailureKind::connectionError, QStringLiteral("the connection errored: ") + why);
                return;
            }
            case CURLE_PARTIAL_FILE:
                fail(HttpFailureKind::connectionError,
                     QStringLiteral("the connection errored: the server closed it before the body ended"));
                return;
            case CURLE_GOT_NOTHING:
                fail(HttpFailureKind::connectionError,
                     QStringLiteral("the connection errored: the server closed it without a reply"));
                return;
            case CURLE_SEND_ERROR:
            case CURLE_RECV_ERROR:
                if (systemError) {
                    fail(HttpFailureKind::connectionError,
                         QStringLiteral("the connection errored: ") + systemErrorText(systemError));
                    return;
                }
                // No system error: libcurl could not read what arrived (a malformed chunk, say).
                fail(HttpFailureKind::badResponse,
                     QStringLiteral("the server's reply is malformed: ") + detail);
                return;
            case CURLE_UNSUPPORTED_PROTOCOL:
            case CURLE_WEIRD_SERVER_REPLY:
                fail(HttpFailureKind::badResponse, QStringLiteral("the server's reply is not HTTP"));
                return;
            case CURLE_HTTP2:
            case CURLE_HTTP2_STREAM:
                fail(HttpFailureKind::badResponse, QStringLiteral("the HTTP/2 exchange failed: ") + detail);
                return;
            case CURLE_PEER_FAILED_VERIFICATION:
            case CURLE_SSL_CONNECT_ERROR:
            case CURLE_SSL_CERTPROBLEM:
            case CURLE_SSL_CIPHER:
            case CURLE_SSL_CACERT_BADFILE:
            case CURLE_SSL_ISSUER_ERROR:
            case CURLE_SSL_PINNEDPUBKEYNOTMATCH:
            case CURLE_SSL_INVALIDCERTSTATUS:
                fail(HttpFailureKind::badCertificate,
                     QStringLiteral("the server's TLS certificate was rejected: ") + detail);
                return;
            case CURLE_OPERATION_TIMEDOUT:
                fail(connected_ ? HttpFailureKind::receiveTimeout : HttpFailureKind::connectionTimeout,
                     detail);
                return;
            default:
                fail(HttpFailureKind::unknown, detail);
                return;
        }
    }

    void failByProxy(const std::optional<EnvironmentProxy>& proxy, const QString& proxyName,
                     QString message) {
        HttpFailure made = failure(HttpFailureKind::connectionError, std::move(message))
                               .withProxy(proxyName, proxy ? proxy->variable : QString());
        record(std::move(made));
    }

    void failTooLarge() {
        const QString server =
            url_.host(QUrl::FullyEncoded) + QLatin1Char(':') + QString::number(portWithDefault(url_));
        record(failure(HttpFailureKind::bodyTooLarge,
                       QStringLiteral("the reply from %1 is longer than %2; no more is read")
                           .arg(server, byteBoundText(*bodyLimit_)))
                   .withBodyLimit(*bodyLimit_));
    }

    // `refusedHop`: the redirect target the rule refused, when that is the failure.
    void fail(HttpFailureKind kind, QString message, std::optional<QUrl> refusedHop = std::nullopt) {
        HttpFailure made = failure(kind, std::move(message));
        if (refusedHop)
            made = made.withRefusedRedirect(std::move(*refusedHop));
        record(std::move(made));
    }

    void record(HttpFailure made) {
        if (failure_ || complete_)
            return;
        failure_.emplace(std::move(made));
        stopTimers();
        // Inside libcurl the callback's answer stops the transfer; curlDone detaches it.
        if (!driver_.insideLibcurl())
            detach();
        wake();
    }

    bool stopped() const {
        return failure_.has_value() || dropped_ || nextHop_.has_value();
    }

    void armGap() {
        std::optional<milliseconds> gap = budgets_.receive;
        if (gapLimit_ && (!gap || *gapLimit_ < *gap))
            gap = gapLimit_;
        if (!gap || complete_ || failure_ || !sent_)
            return;
        gap_ = *gap;
        gapTimer_.start(*gap);
    }

    void stopTimers() {
        for (QTimer* timer : {&connectTimer_, &sendTimer_, &gapTimer_, &totalTimer_})
            timer->stop();
        QObject::disconnect(cancelConnection_);
    }

    void wake() {
        if (!waiter_)
            return;
        if (driver_.defersWakes()) {
            driver_.wakeAfterLibcurl(this);
            return;
        }
        resumeWaiter();
    }

    void resumeWaiter() {
        if (auto waiter = std::exchange(waiter_, nullptr))
            waiter.resume();
    }

    void throwIfFailed() const {
        if (failure_)
            throw *failure_;
    }

    QByteArray method_;
    QUrl url_;
    HttpBudgets budgets_;
    HttpRedirectRule redirects_;
    CurlDriver& driver_;
    CURL* easy_;
    curl_slist* headerList_ = nullptr;
    char errorText_[CURL_ERROR_SIZE] = {};
    QByteArray urlText_;
    QByteArray body_;  // the request body, sent again by a redirect that keeps the method
    QTimer connectTimer_, sendTimer_, gapTimer_, totalTimer_;
    std::optional<milliseconds> gapLimit_;
    milliseconds gap_{0};
    QMetaObject::Connection cancelConnection_;
    std::optional<HttpFailure> failure_;
    HttpResponse pending_;   // the head as it arrives
    HttpResponse response_;  // the head handed on
    QByteArray received_;    // body bytes not yet handed on
    std::optional<QUrl> nextHop_;
    quint16 endpointPort_ = 0;  // of the address libcurl last connected to
    qsizetype headBytes_ = 0;
    qint64 bodyBytes_ = 0;  // of this hop's body, handed on or not
    std::optional<qint64> bodyLimit_;
    int hops_ = 0;
    bool attached_ = false;
    bool authoritiesSet_ = false;
    bool connected_ = false;
    bool sent_ = false;
    bool headIn_ = false;
    bool complete_ = false;
    bool dropped_ = false;
    bool paused_ = false;     // the write callback paused the transfer until the reader catches up
    bool brokenOff_ = false;  // the failure is libcurl's, not a budget's or the cancel token's
    std::coroutine_handle<> waiter_;
};

// Awaits the exchange itself rather than nextChunk(): no task to make for every piece of a stream.
QCoro::AsyncGenerator<QByteArray> bodyOf(std::shared_ptr<Exchange> exchange) {
    for (;;) {
        while (!exchange->hasNews()) co_await exchange->changed();
        std::optional<QByteArray> chunk = exchange->takeNews();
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
    response.body.truncate(errorBodyLimit);
    co_return response;
}

// Starts the exchange and waits for its head; an error status fails with its error body.
QCoro::Task<std::shared_ptr<Exchange>> openExchange(HttpClient::Options options, HttpRequest request,
                                                    std::optional<qint64> bodyLimit = std::nullopt) {
    const HttpBudgets budgets = options.budgets.overriddenBy(request.budgets);
    const bool absolute = request.url.contains(QStringLiteral("://"));
    const QString text = absolute ? request.url : options.baseUrl + request.url;
    const QUrl url(text, QUrl::StrictMode);
    if (!url.isValid() || url.host().isEmpty() ||
        (url.scheme() != QLatin1String("http") && url.scheme() != QLatin1String("https"))) {
        throw HttpFailure(HttpFailureKind::unknown, QStringLiteral("not a usable HTTP address: ") + text,
                          std::nullopt, QString::fromLatin1(request.method), url,
                          QStringLiteral("Invalid URL: ") + text);
    }
    auto exchange = Exchange::create(request.method, url, budgets, options.redirects);
    if (request.cancel && request.cancel->isCancelled())
        throw exchange->failure(HttpFailureKind::cancelled, request.cancel->reason());
    if (bodyLimit)
        exchange->limitBody(*bodyLimit);
    exchange->start(request, options.headers);
    co_await exchange->awaitHead();
    const HttpResponse head = exchange->head();
    if (!isSuccessStatus(head.statusCode)) {
        HttpResponse response = co_await readErrorBody(exchange, head);
        if (std::optional<HttpFailure> refusal = exchange->forwardingProxyRefusal(response))
            throw *refusal;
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

// Tasks start at once: the options are copied before the client could go away.
QCoro::Task<HttpResponse> HttpClient::send(HttpRequest request) {
    const qint64 limit = request.bodyLimit.value_or(defaultBodyLimit);
    auto exchange = co_await openExchange(shared_->options, std::move(request), limit);
    HttpResponse response = exchange->head();
    while (auto chunk = co_await exchange->nextChunk())
        response.body.append(*chunk);
    co_return response;
}

QCoro::Task<HttpStream> HttpClient::open(HttpRequest request) {
    auto exchange = co_await openExchange(shared_->options, std::move(request));
    HttpStream stream;
    stream.head = exchange->head();
    stream.body = bodyOf(exchange);
    co_return stream;
}

QCoro::Task<void> HttpClient::download(HttpRequest request, QString path, DownloadProgressFn progress) {
    auto exchange = co_await openExchange(shared_->options, std::move(request));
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
    // commit() misses a short write that only the flush of its buffer meets (a full disk), and would
    // put a cut-off file in place.
    if (!file.flush()) {
        const QString reason = file.errorString();
        file.cancelWriting();
        throw DownloadFileError(path, reason);
    }
    if (!file.commit())
        throw DownloadFileError(path, file.errorString());
}

}  // namespace idealoom::platform
