/*
 * Answers HTTPS requests for update tests from a table of prepared replies and records the paths
 * and user agent it sees. The constructor adds the server's certificate to the process-wide TLS
 * defaults and routes each request head to Impl::answer, which writes the reply. That either
 * closes the connection, holds back part of the body until release, or keeps sending. The
 * destructor puts the saved TLS defaults back.
 */
#include "features/update/https_feed_fixture.h"

#include <QPointer>
#include <QSslSocket>

#include "support/fake_tls_server_fixture.h"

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
    FakeTlsServer server;
    QSslConfiguration savedDefault;
    QMap<QByteArray, FeedReply> replies;
    QList<QByteArray> paths;
    QByteArray userAgent;
    struct Held {
        // Becomes null when the socket is deleted, which lets release skip a client that left
        // early.
        QPointer<QSslSocket> socket;
        QByteArray rest;
    };
    QList<Held> held;

    void answer(QSslSocket* socket, const QByteArray& head) {
        const QList<QByteArray> lines = head.split('\n');
        const QList<QByteArray> start = lines.value(0).trimmed().split(' ');
        QByteArray path = start.value(1);
        // Cuts off the query, so "/latest.json?x=1" is looked up and counted as "/latest.json".
        path = path.left(path.indexOf('?') < 0 ? path.size() : path.indexOf('?'));
        for (const QByteArray& line : lines)
            if (line.toLower().startsWith("user-agent:"))
                userAgent = line.mid(11).trimmed();
        paths.append(path);
        const FeedReply reply = replies.value(path, FeedReply{404, "application/json", R"({"error":"not found"})"});
        QByteArray out = "HTTP/1.1 " + QByteArray::number(reply.status) + ' ' + reasonOf(reply.status) + "\r\n";
        out += "Content-Type: " + reply.contentType + "\r\n";
        for (const auto& [name, value] : reply.headers) out += name + ": " + value + "\r\n";
        // Without a length, the client learns the end of the body from the closing connection.
        if (reply.announceLength && !reply.endlessPiece)
            out += "Content-Length: " + QByteArray::number(reply.body.size()) + "\r\n";
        out += "Connection: close\r\n\r\n";
        // For a 10-byte body and heldAfter 4, four bytes go out now and six wait for release; -1
        // sends all ten.
        const qsizetype now = reply.heldAfter < 0 ? reply.body.size() : reply.heldAfter;
        socket->write(out + reply.body.left(now));
        if (reply.endlessPiece) {
            // Refills up to 256 KiB of unsent data, counting plain and encrypted buffers, so
            // memory stays bounded when the client reads slowly. The piece is copied because reply
            // ends with this call, and it must not be empty or the loop would make no progress.
            const auto topUp = [socket, piece = *reply.endlessPiece] {
                while (socket->state() == QAbstractSocket::ConnectedState &&
                       socket->bytesToWrite() + socket->encryptedBytesToWrite() < 256 * 1024)
                    socket->write(piece);
            };
            QObject::connect(socket, &QSslSocket::encryptedBytesWritten, socket, topUp);
            topUp();
            return;
        }
        if (now < reply.body.size()) {
            held.append({socket, reply.body.mid(now)});
            return;
        }
        // Qt closes the connection after the pending bytes have been written, so the body is not
        // cut short.
        socket->disconnectFromHost();
    }
};

HttpsFeedServer::HttpsFeedServer() : impl_(std::make_unique<Impl>()) {
    impl_->savedDefault = QSslConfiguration::defaultConfiguration();
    // Extends a copy of the defaults, so the authorities already accepted stay in place.
    QSslConfiguration trusting = impl_->savedDefault;
    trusting.addCaCertificate(impl_->server.certificate());
    QSslConfiguration::setDefaultConfiguration(trusting);
    impl_->server.answerBy(
        [this](QSslSocket* socket, const QByteArray& head) { impl_->answer(socket, head); });
}

HttpsFeedServer::~HttpsFeedServer() { QSslConfiguration::setDefaultConfiguration(impl_->savedDefault); }

QString HttpsFeedServer::baseUrl() const {
    return impl_->server.baseUrl();
}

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
