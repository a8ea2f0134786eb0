#pragma once

#include <QByteArray>
#include <QSslCertificate>
#include <QString>
#include <functional>
#include <memory>

class QSslSocket;

namespace idealoom::testing {

// A TLS server on 127.0.0.1 at a free port with a freshly made self-signed certificate, which a
// client that checks certificates refuses unless it trusts certificate(). Every request it reads
// is answered with 200 and the body "ok", or with the bytes answerWith() gives.
class FakeTlsServer {
public:
    FakeTlsServer();
    // Its certificate is made for `host` instead (a name a proxy is asked to connect to, say).
    explicit FakeTlsServer(const QString& host);
    ~FakeTlsServer();

    // Every later request is answered with these bytes (a whole HTTP reply), then the connection closes.
    void answerWith(QByteArray reply);
    // Every later request is handed to `respond` with its head, once for each connection; it
    // writes the reply and closes the connection when it is done.
    using Respond = std::function<void(QSslSocket* socket, const QByteArray& head)>;
    void answerBy(Respond respond);

    quint16 port() const;
    QString baseUrl() const;  // "https://127.0.0.1:<port>"
    QSslCertificate certificate() const;

private:
    struct Impl;
    std::unique_ptr<Impl> impl_;
};

}  // namespace idealoom::testing
