/*
 * Plays a forward proxy on the loopback interface for tests of code that connects through one.
 * Each accepted client is read up to the blank line that ends its request head; answer() then
 * refuses it, challenges it, or opens a second socket to the routed port and joins the two.
 * Everything runs on signals in the test's own thread, so the event loop must turn for the proxy
 * to make progress. The second class swaps the proxy variables of the environment for the length
 * of a scope.
 */
#include "support/fake_connect_proxy_fixture.h"

#include <QHash>
#include <QHostAddress>
#include <QPointer>
#include <QTcpServer>
#include <QTcpSocket>
#include <stdexcept>

namespace idealoom::testing {
namespace {

QByteArray proxyReason(int status) {
    switch (status) {
        case 403:
            return "Forbidden";
        case 407:
            return "Proxy Authentication Required";
        case 502:
            return "Bad Gateway";
        // A status without its own text, such as the 501 for a plain request, gets this phrase.
        default:
            return "Refused";
    }
}

// Everything either side sends reaches the other; when one side closes, so does the other.
void joinTunnel(QTcpSocket* client, QTcpSocket* upstream) {
    // The socket written to is also the context object, so the connection ends with it and a
    // destroyed peer is not written to.
    QObject::connect(client, &QIODevice::readyRead, upstream,
                     [client, upstream] { upstream->write(client->readAll()); });
    QObject::connect(upstream, &QIODevice::readyRead, client,
                     [client, upstream] { client->write(upstream->readAll()); });
    // disconnectFromHost sends what is still queued before it closes, so the tail of a transfer is
    // not cut off.
    QObject::connect(client, &QTcpSocket::disconnected, upstream, &QTcpSocket::disconnectFromHost);
    QObject::connect(upstream, &QTcpSocket::disconnected, client, &QTcpSocket::disconnectFromHost);
}

}  // namespace

struct FakeConnectProxy::Impl {
    QTcpServer server;
    QHash<QByteArray, quint16> routes;
    std::optional<int> refusal;
    QByteArray requiredScheme;
    // Both lists grow together, so entry n of one belongs to the same CONNECT as entry n of the
    // other.
    QList<QByteArray> targets;
    QList<QByteArray> credentials;

    void accept() {
        // One signal may stand for several waiting connections, so the queue is emptied.
        while (QTcpSocket* client = server.nextPendingConnection()) {
            QObject::connect(client, &QTcpSocket::disconnected, client, &QObject::deleteLater);
            // The head may arrive in several pieces; the shared buffer keeps them between calls.
            auto head = std::make_shared<QByteArray>();
            QObject::connect(client, &QIODevice::readyRead, client, [this, client, head] {
                *head += client->readAll();
                const qsizetype end = head->indexOf("\r\n\r\n");
                if (end < 0)
                    return;
                // Later bytes belong to the tunnel, so this reader must let go before the request
                // is answered, or it would swallow them.
                QObject::disconnect(client, &QIODevice::readyRead, client, nullptr);
                answer(client, head->first(end), head->sliced(end + 4));
            });
        }
    }

    // The checks run in a fixed order: a request that is not CONNECT, the set refusal, the
    // required scheme, then the route. A refusal therefore wins over a valid route.
    void answer(QTcpSocket* client, const QByteArray& head, const QByteArray& early) {
        const QList<QByteArray> lines = head.split('\n');
        // "CONNECT feed.idealoom.test:443 HTTP/1.1" splits into three parts, and the second is the
        // key for the routes. value() gives an empty string for a part that is not there.
        const QList<QByteArray> start = lines.value(0).trimmed().split(' ');
        QByteArray authorization;
        for (const QByteArray& line : lines) {
            // Header names ignore case, so the line is lowered for the comparison only; the name
            // with its colon is 20 characters long, and the rest is the value.
            if (line.toLower().startsWith("proxy-authorization:"))
                authorization = line.mid(20).trimmed();
        }
        if (start.value(0) != "CONNECT") {
            refuse(client, refusal.value_or(501));
            return;
        }
        // Recorded before any decision, so refused and challenged attempts show up as well.
        targets.append(start.value(1));
        credentials.append(authorization);
        if (refusal) {
            refuse(client, *refusal);
            return;
        }
        // Only the scheme's name is compared, and the space after it keeps a longer name from
        // matching.
        if (!requiredScheme.isEmpty() && !authorization.startsWith(requiredScheme + ' ')) {
            challenge(client, requiredScheme);
            return;
        }
        if (!routes.contains(start.value(1))) {
            refuse(client, 502);
            return;
        }
        // The client owns the upstream socket, so both go when the client is deleted.
        auto* upstream = new QTcpSocket(client);
        // The 200 has to be the first thing the client receives. The bytes that came along with
        // the request head go upstream before the two sockets are joined, which keeps their order.
        QObject::connect(upstream, &QTcpSocket::connected, client, [client, upstream, early] {
            client->write("HTTP/1.1 200 Connection established\r\n\r\n");
            upstream->write(early);
            joinTunnel(client, upstream);
            // What the client sent while the upstream connection was being made had no reader and
            // will not be signalled again, so it is passed on by hand.
            if (client->bytesAvailable() > 0)
                upstream->write(client->readAll());
        });
        // If the routed port cannot be reached, the client sees its connection close without any
        // status line.
        QObject::connect(upstream, &QTcpSocket::errorOccurred, client,
                         [client] { client->disconnectFromHost(); });
        upstream->connectToHost(QHostAddress::LocalHost, routes.value(start.value(1)));
    }

    static void challenge(QTcpSocket* client, const QByteArray& scheme) {
        // A Digest challenge needs parameters before a client can compute an answer; another
        // scheme is offered by its bare name, as in "Proxy-Authenticate: NTLM".
        const QByteArray offer =
            scheme == "Digest"
                ? QByteArray(R"(Digest realm="office", nonce="5ccc069c403ebaf9f0171e9517f40e41", qop="auth")")
                : scheme;
        client->write("HTTP/1.1 407 Proxy Authentication Required\r\nProxy-Authenticate: " + offer +
                      "\r\nContent-Length: 0\r\nConnection: close\r\n\r\n");
        client->disconnectFromHost();
    }

    static void refuse(QTcpSocket* client, int status) {
        QByteArray reply = "HTTP/1.1 " + QByteArray::number(status) + ' ' + proxyReason(status) + "\r\n";
        if (status == 407)
            reply += "Proxy-Authenticate: Basic realm=\"office\"\r\n";
        reply += "Content-Length: 0\r\nConnection: close\r\n\r\n";
        client->write(reply);
        client->disconnectFromHost();
    }
};

FakeConnectProxy::FakeConnectProxy() : impl_(std::make_unique<Impl>()) {
    // Port 0 lets the system pick a free one, which port() reads back.
    if (!impl_->server.listen(QHostAddress::LocalHost, 0))
        throw std::runtime_error("the fake proxy could not listen on 127.0.0.1");
    QObject::connect(&impl_->server, &QTcpServer::newConnection, &impl_->server, [this] { impl_->accept(); });
}

// Defined here because the unique pointer needs the complete Impl to delete it.
FakeConnectProxy::~FakeConnectProxy() = default;

quint16 FakeConnectProxy::port() const {
    return impl_->server.serverPort();
}

QString FakeConnectProxy::url() const {
    return QStringLiteral("http://127.0.0.1:%1").arg(port());
}

void FakeConnectProxy::route(const QByteArray& hostAndPort, quint16 port) {
    impl_->routes.insert(hostAndPort, port);
}

void FakeConnectProxy::refuseWith(int status) {
    impl_->refusal = status;
}

void FakeConnectProxy::requireScheme(const QByteArray& scheme) {
    impl_->requiredScheme = scheme;
}

QList<QByteArray> FakeConnectProxy::connectTargets() const {
    return impl_->targets;
}

QList<QByteArray> FakeConnectProxy::credentialsSent() const {
    return impl_->credentials;
}

namespace {

// Both spellings are listed because names of environment variables are case-sensitive on Unix.
constexpr const char* proxyVariables[] = {"http_proxy", "HTTP_PROXY", "https_proxy", "HTTPS_PROXY",
                                          "all_proxy",  "ALL_PROXY",  "no_proxy",    "NO_PROXY"};

}  // namespace

ProxyEnvironment::ProxyEnvironment(const QList<QPair<QByteArray, QByteArray>>& variables) {
    for (const char* name : proxyVariables) {
        // An absent variable is kept apart from an empty one, so that the destructor unsets the
        // first and restores the second as empty.
        saved_.append({name, qEnvironmentVariableIsSet(name) ? std::optional(qgetenv(name)) : std::nullopt});
        qunsetenv(name);
    }
    for (const auto& [name, value] : variables) qputenv(name.constData(), value);
}

ProxyEnvironment::~ProxyEnvironment() {
    for (const auto& [name, value] : saved_) {
        if (value)
            qputenv(name.constData(), *value);
        else
            qunsetenv(name.constData());
    }
}

}  // namespace idealoom::testing
