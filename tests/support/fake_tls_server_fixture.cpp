#include "support/fake_tls_server_fixture.h"

#include <openssl/evp.h>
#include <openssl/pem.h>
#include <openssl/x509.h>

#include <QHostAddress>
#include <QSslCertificate>
#include <QSslConfiguration>
#include <QSslKey>
#include <QSslServer>
#include <QSslSocket>
#include <memory>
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

// A throwaway P-256 key and a self-signed certificate for 127.0.0.1, made for this run only.
std::pair<QByteArray, QByteArray> selfSignedIdentity() {
    EVP_PKEY* key = EVP_EC_gen("P-256");
    X509* certificate = X509_new();
    if (!key || !certificate)
        throw std::runtime_error("could not make a test certificate");
    ASN1_INTEGER_set(X509_get_serialNumber(certificate), 1);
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

}  // namespace

struct FakeTlsServer::Impl {
    QSslServer server;
    QSslCertificate certificate;
};

FakeTlsServer::FakeTlsServer() : impl_(std::make_unique<Impl>()) {
    const auto [certificate, key] = selfSignedIdentity();
    QSslConfiguration configuration = QSslConfiguration::defaultConfiguration();
    impl_->certificate = QSslCertificate(certificate, QSsl::Pem);
    configuration.setLocalCertificate(impl_->certificate);
    configuration.setPrivateKey(QSslKey(key, QSsl::Ec, QSsl::Pem));
    configuration.setPeerVerifyMode(QSslSocket::VerifyNone);
    impl_->server.setSslConfiguration(configuration);
    if (!impl_->server.listen(QHostAddress::LocalHost, 0))
        throw std::runtime_error("the TLS fake could not listen on 127.0.0.1");
    QObject::connect(&impl_->server, &QTcpServer::pendingConnectionAvailable, &impl_->server, [this] {
        while (QTcpSocket* socket = impl_->server.nextPendingConnection()) {
            QObject::connect(socket, &QTcpSocket::disconnected, socket, &QObject::deleteLater);
            auto head = std::make_shared<QByteArray>();
            QObject::connect(socket, &QIODevice::readyRead, socket, [socket, head] {
                *head += socket->readAll();
                if (!head->contains("\r\n\r\n"))
                    return;
                socket->write("HTTP/1.1 200 OK\r\nContent-Length: 2\r\nConnection: close\r\n\r\nok");
                socket->disconnectFromHost();
            });
        }
    });
}

FakeTlsServer::~FakeTlsServer() = default;

quint16 FakeTlsServer::port() const { return impl_->server.serverPort(); }

QSslCertificate FakeTlsServer::certificate() const { return impl_->certificate; }

QString FakeTlsServer::baseUrl() const { return QStringLiteral("https://127.0.0.1:%1").arg(port()); }

}  // namespace idealoom::testing
