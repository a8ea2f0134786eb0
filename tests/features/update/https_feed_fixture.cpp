#include "features/update/https_feed_fixture.h"

#include <QHostAddress>
#include <QPointer>
#include <QSslCertificate>
#include <QSslKey>
#include <QSslServer>
#include <QSslSocket>
#include <stdexcept>

#include "support/self_signed_identity.h"

namespace idealoom::testing {
namespace {

QByteArray reasonOf(int status) {
    switch (status) {
    case 200: return "OK";
    case 302:
        return "Found";
    case 404: return "Not Found";
    case 500: return "Internal Server Error";
    default: return "Status";
    }
}

}  // namespace

struct HttpsFeedServer::Impl {
    QSslServer server;
    QSslConfiguration savedDefault;
    QMap<QByteArray, FeedReply> replies;
    QList<QByteArray> paths;
    QByteArray userAgent;
    struct Held {
        QPointer<QSslSocket> socket;
        QByteArray rest;
    };
    QList<Held> held;

    void answer(QSslSocket* socket, const QByteArray& head) {
        const QList<QByteArray> lines = head.split('\n');
        const QList<QByteArray> start = lines.value(0).trimmed().split(' ');
        QByteArray path = start.value(1);
        path = path.left(path.indexOf('?') < 0 ? path.size() : path.indexOf('?'));
        for (const QByteArray& line : lines)
            if (line.toLower().startsWith("user-agent:"))
                userAgent = line.mid(11).trimmed();
        paths.append(path);
        const FeedReply reply = replies.value(path, FeedReply{404, "application/json", R"({"error":"not found"})"});
        QByteArray out = "HTTP/1.1 " + QByteArray::number(reply.status) + ' ' + reasonOf(reply.status) + "\r\n";
        out += "Content-Type: " + reply.contentType + "\r\n";
        for (const auto& [name, value] : reply.headers) out += name + ": " + value + "\r\n";
        if (reply.announceLength)
            out += "Content-Length: " + QByteArray::number(reply.body.size()) + "\r\n";
        out += "Connection: close\r\n\r\n";
        const qsizetype now = reply.heldAfter < 0 ? reply.body.size() : reply.heldAfter;
        socket->write(out + reply.body.left(now));
        if (now < reply.body.size()) {
            held.append({socket, reply.body.mid(now)});
            return;
        }
        socket->disconnectFromHost();
    }
};

HttpsFeedServer::HttpsFeedServer() : impl_(std::make_unique<Impl>()) {
    const auto [certificatePem, keyPem] = selfSignedIdentity();
    const QSslCertificate certificate(certificatePem, QSsl::Pem);
    QSslConfiguration serving = QSslConfiguration::defaultConfiguration();
    serving.setLocalCertificate(certificate);
    serving.setPrivateKey(QSslKey(keyPem, QSsl::Ec, QSsl::Pem));
    serving.setPeerVerifyMode(QSslSocket::VerifyNone);
    impl_->server.setSslConfiguration(serving);
    impl_->savedDefault = QSslConfiguration::defaultConfiguration();
    QSslConfiguration trusting = impl_->savedDefault;
    trusting.addCaCertificate(certificate);
    QSslConfiguration::setDefaultConfiguration(trusting);
    if (!impl_->server.listen(QHostAddress::LocalHost, 0))
        throw std::runtime_error("the HTTPS feed server could not listen on 127.0.0.1");
    QObject::connect(&impl_->server, &QTcpServer::pendingConnectionAvailable, &impl_->server, [this] {
        while (QTcpSocket* accepted = impl_->server.nextPendingConnection()) {
            auto* socket = static_cast<QSslSocket*>(accepted);
            QObject::connect(socket, &QTcpSocket::disconnected, socket, &QObject::deleteLater);
            auto head = std::make_shared<QByteArray>();
            QObject::connect(socket, &QIODevice::readyRead, socket, [this, socket, head] {
                *head += socket->readAll();
                if (!head->contains("\r\n\r\n") || head->startsWith("DONE"))
                    return;
                const QByteArray request = *head;
                *head = "DONE";
                impl_->answer(socket, request);
            });
        }
    });
}

HttpsFeedServer::~HttpsFeedServer() { QSslConfiguration::setDefaultConfiguration(impl_->savedDefault); }

QString HttpsFeedServer::baseUrl() const { return QStringLiteral("https://127.0.0.1:%1").arg(impl_->server.serverPort()); }

void HttpsFeedServer::on(const QByteArray& path, FeedReply reply) { impl_->replies.insert(path, std::move(reply)); }

void HttpsFeedServer::release() {
    for (const auto& held : impl_->held) {
        if (!held.socket)
            continue;
        held.socket->write(held.rest);
        held.socket->disconnectFromHost();
    }
    impl_->held.clear();
}

int HttpsFeedServer::requestCount(const QByteArray& path) const { return int(impl_->paths.count(path)); }

QList<QByteArray> HttpsFeedServer::requestedPaths() const { return impl_->paths; }

QByteArray HttpsFeedServer::lastUserAgent() const { return impl_->userAgent; }

}  // namespace idealoom::testing
