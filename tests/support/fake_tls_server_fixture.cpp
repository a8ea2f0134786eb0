/*
 * Serves TLS on the loopback address and answers once per connection. Each accepted socket
 * collects bytes until the blank line that ends an HTTP head, then passes them to the current
 * responder, which writes the reply and closes. answerWith() is just a responder with fixed bytes,
 * so both setters replace the same function.
 */
#include "support/fake_tls_server_fixture.h"

#include <QHostAddress>
#include <QSslCertificate>
#include <QSslConfiguration>
#include <QSslKey>
#include <QSslServer>
#include <QSslSocket>
#include <memory>
#include <optional>
#include <stdexcept>

#include "support/self_signed_identity.h"

namespace idealoom::testing {

struct FakeTlsServer::Impl {
    QSslServer server;
    QSslCertificate certificate;
    Respond respond;
};

FakeTlsServer::FakeTlsServer() : FakeTlsServer(QStringLiteral("127.0.0.1")) {}

FakeTlsServer::FakeTlsServer(const QString& host) : impl_(std::make_unique<Impl>()) {
    const auto [certificate, key] = selfSignedIdentity(host);
    QSslConfiguration configuration = QSslConfiguration::defaultConfiguration();
    impl_->certificate = QSslCertificate(certificate, QSsl::Pem);
    configuration.setLocalCertificate(impl_->certificate);
    configuration.setPrivateKey(QSslKey(key, QSsl::Ec, QSsl::Pem));
    configuration.setPeerVerifyMode(QSslSocket::VerifyNone);
    impl_->server.setSslConfiguration(configuration);
    if (!impl_->server.listen(QHostAddress::LocalHost, 0))
        throw std::runtime_error("the TLS fake could not listen on 127.0.0.1");
    // Installed before connections are handled, since calling an empty std::function would throw.
    answerWith("HTTP/1.1 200 OK\r\nContent-Length: 2\r\nConnection: close\r\n\r\nok");
    QObject::connect(&impl_->server, &QTcpServer::pendingConnectionAvailable, &impl_->server, [this] {
        while (QTcpSocket* accepted = impl_->server.nextPendingConnection()) {
            // QSslServer queues QSslSocket objects, which makes this cast valid.
            auto* socket = static_cast<QSslSocket*>(accepted);
            QObject::connect(socket, &QTcpSocket::disconnected, socket, &QObject::deleteLater);
            // Holds the bytes read so far and becomes empty once the head was handed on. It starts
            // with an empty array, not without a value, because no value means already answered.
            auto head = std::make_shared<std::optional<QByteArray>>(QByteArray());
            QObject::connect(socket, &QIODevice::readyRead, socket, [this, socket, head] {
                const QByteArray read = socket->readAll();
                if (!*head)
                    return;
                **head += read;
                // A head may arrive in several reads, so the search covers everything collected,
                // not just the latest piece.
                if (!(*head)->contains("\r\n\r\n"))
                    return;
                // Body bytes that came along with the head are included; the rest of a body is not
                // waited for.
                const QByteArray request = std::move(**head);
                // Cleared before the call, so data arriving while the responder runs cannot
                // trigger a second answer.
                head->reset();
                impl_->respond(socket, request);
            });
        }
    });
}

// Defined here, where Impl is complete, as unique_ptr needs that to delete it.
FakeTlsServer::~FakeTlsServer() = default;

void FakeTlsServer::answerWith(QByteArray reply) {
    answerBy([reply = std::move(reply)](QSslSocket* socket, const QByteArray&) {
        socket->write(reply);
        // Qt sends the bytes still waiting to be written before it closes the connection.
        socket->disconnectFromHost();
    });
}

void FakeTlsServer::answerBy(Respond respond) {
    impl_->respond = std::move(respond);
}

quint16 FakeTlsServer::port() const { return impl_->server.serverPort(); }

QSslCertificate FakeTlsServer::certificate() const { return impl_->certificate; }

// Keeps the loopback address even when the certificate was made for another host.
QString FakeTlsServer::baseUrl() const { return QStringLiteral("https://127.0.0.1:%1").arg(port()); }

}  // namespace idealoom::testing
