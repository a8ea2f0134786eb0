/*
 * Checks that the client speaks HTTP/2 over TLS, against a real nghttpd process instead of a fake.
 * Http2Server writes a self-signed certificate, its key and one JSON file into a temporary folder,
 * starts nghttpd on a free port and waits until it accepts connections. The test then fetches the
 * file and a path that does not exist.
 */
#include <gtest/gtest.h>

#include <QFile>
#include <QHostAddress>
#include <QProcess>
#include <QSslCertificate>
#include <QTcpServer>
#include <QTcpSocket>
#include <QTemporaryDir>
#include <QTest>

#include "net_fixture.h"
#include "platform/net/http_client.h"
#include "support/self_signed_identity.h"

namespace idealoom::platform::net_testing {
namespace {

// nghttpd (Debian's nghttp2-server) on 127.0.0.1: a server that speaks HTTP/2 over TLS only, serving
// the files of a folder. This process trusts its certificate while it runs.
class Http2Server {
public:
    // The trust is built from the identity, so identity_ has to stay declared before trust_.
    Http2Server()
        : identity_(idealoom::testing::selfSignedIdentity()),
          trust_(QSslCertificate(identity_.first, QSsl::Pem)) {
        write(QStringLiteral("cert.pem"), identity_.first);
        write(QStringLiteral("key.pem"), identity_.second);
        QDir(dir_.path()).mkdir(QStringLiteral("htdocs"));
        write(QStringLiteral("htdocs/latest.json"), R"({"version":"2.0.1"})");

        QTcpServer probe;
        // Port 0 lets the system choose a free port; the probe is closed again so that nghttpd can
        // bind that number.
        probe.listen(QHostAddress::LocalHost, 0);
        port_ = probe.serverPort();
        probe.close();
        server_.start(
            QStringLiteral("/usr/sbin/nghttpd"),
            {QStringLiteral("--address=127.0.0.1"), QStringLiteral("--htdocs=") + dir_.filePath("htdocs"),
             QString::number(port_), dir_.filePath("key.pem"), dir_.filePath("cert.pem")});
        // A started process does not listen yet, so connections are tried, 100 ms each, until one
        // is accepted. Without this the first request could be refused.
        started_ = server_.waitForStarted(5000) && QTest::qWaitFor([this] {
                       QTcpSocket socket;
                       socket.connectToHost(QHostAddress::LocalHost, port_);
                       return socket.waitForConnected(100);
                   });
    }
    ~Http2Server() {
        // The process is ended and reaped here, before the members go and the folder it serves is
        // removed.
        server_.kill();
        server_.waitForFinished(5000);
    }

    bool started() const { return started_; }
    QString url(const QString& path) const {
        return QStringLiteral("https://127.0.0.1:%1").arg(port_) + path;
    }

private:
    void write(const QString& name, const QByteArray& bytes) {
        QFile file(dir_.filePath(name));
        if (file.open(QIODevice::WriteOnly))
            file.write(bytes);
    }

    std::pair<QByteArray, QByteArray> identity_;  // {certificate, key}
    TrustedCertificate trust_;
    QTemporaryDir dir_;
    QProcess server_;
    quint16 port_ = 0;
    bool started_ = false;
};

// nghttpd answers nothing but HTTP/2: a reply at all means the client offered it and spoke it.
TEST(Http2Test, AServerThatOffersHttp2OverTlsIsSpokenToInIt) {
    Http2Server server;
    ASSERT_TRUE(server.started())
        << "nghttpd (Debian's nghttp2-server, which scripts/setup.sh installs) did not start";
    HttpClient client({{}, {}, budgets(5s, 5s, 5s)});

    const auto outcome = outcomeOf(client.send(HttpRequest::get(server.url("/latest.json"))));

    ASSERT_FALSE(outcome.failure) << outcome.failure->what();
    EXPECT_EQ(outcome.value->statusCode, 200);
    EXPECT_EQ(outcome.value->body, R"({"version":"2.0.1"})");
    // The length of the file written by the constructor: {"version":"2.0.1"} has 19 bytes.
    EXPECT_EQ(outcome.value->header("content-length"), "19");

    const HttpFailure missing = failureOf(client.send(HttpRequest::get(server.url("/missing.json"))));
    EXPECT_EQ(missing.statusCode(), 404);
    EXPECT_EQ(missing.message(), QStringLiteral("HTTP 404"));  // HTTP/2 has no reason phrase
}

}  // namespace
}  // namespace idealoom::platform::net_testing
