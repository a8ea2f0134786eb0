#include "features/update/https_feed_fixture.h"

#include <openssl/evp.h>
#include <openssl/pem.h>
#include <openssl/x509.h>

#include <QHostAddress>
#include <QPointer>
#include <QSslCertificate>
#include <QSslKey>
#include <QSslServer>
#include <QSslSocket>
#include <stdexcept>

namespace idealoom::testing {
namespace {

QByteArray pemOf(auto write) {
    BIO* bio = BIO_new(BIO_s_mem());
    write(bio);
    char* data = nullptr;
    const long size = BIO_get_mem_data(bio, &data);
    QByteArray pem(data, size);
    BIO_free(bio);
    return pem;
}

// A throwaway P-256 key and a self-signed certificate for 127.0.0.1 (also named in its
// alternative names, as hostname checks want).
std::pair<QByteArray, QByteArray> selfSignedIdentity() {
    EVP_PKEY* key = EVP_EC_gen("P-256");
    X509* certificate = X509_new();
    if (!key || !certificate)
        throw std::runtime_error("could not make a test certificate");
    X509_set_version(certificate, 2);
    ASN1_INTEGER_set(X509_get_serialNumber(certificate), 7);
    X509_gmtime_adj(X509_getm_notBefore(certificate), -3600);
    X509_gmtime_adj(X509_getm_notAfter(certificate), 3600);
    X509_set_pubkey(certificate, key);
    X509_NAME* name = X509_get_subject_name(certificate);
    X509_NAME_add_entry_by_txt(name, "CN", MBSTRING_ASC, reinterpret_cast<const unsigned char*>("127.0.0.1"), -1, -1, 0);
    X509_set_issuer_name(certificate, name);
    X509_sign(certificate, key, EVP_sha256());
    const QByteArray certificatePem = pemOf([&](BIO* bio) { PEM_write_bio_X509(bio, certificate); });
    const QByteArray keyPem =
        pemOf([&](BIO* bio) { PEM_write_bio_PrivateKey(bio, key, nullptr, nullptr, 0, nullptr, nullptr); });
    X509_free(certificate);
    EVP_PKEY_free(key);
    return {certificatePem, keyPem};
}

QByteArray reasonOf(int status) {
    switch (status) {
    case 200: return "OK";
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
