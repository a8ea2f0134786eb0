#pragma once

#include <QByteArray>
#include <QList>
#include <QPair>
#include <QString>
#include <memory>
#include <optional>

namespace idealoom::testing {

// A forward proxy on 127.0.0.1 at a free port that speaks only CONNECT, as an office proxy does for
// https: it tunnels a CONNECT to the loopback port the test routes the asked-for host to (502 for a
// host without a route), or answers every request with the refusal the test sets (a plain request
// that is not CONNECT gets 501 otherwise). Every CONNECT target and the credentials sent with it
// are recorded.
class FakeConnectProxy {
public:
    FakeConnectProxy();
    ~FakeConnectProxy();
    FakeConnectProxy(const FakeConnectProxy&) = delete;
    FakeConnectProxy& operator=(const FakeConnectProxy&) = delete;

    quint16 port() const;
    QString url() const;  // "http://127.0.0.1:<port>"

    // A CONNECT to `hostAndPort` ("feed.idealoom.test:443") is tunnelled to 127.0.0.1:`port`.
    void route(const QByteArray& hostAndPort, quint16 port);
    // Every request is answered with this status instead; 407 also asks for Basic credentials.
    void refuseWith(int status);
    // A CONNECT is tunnelled only with credentials of this scheme ("Digest"); without them it is
    // answered 407 with the scheme's challenge, as an office proxy asks for NTLM or Negotiate.
    void requireScheme(const QByteArray& scheme);

    QList<QByteArray> connectTargets() const;
    // The Proxy-Authorization header of each CONNECT, empty where there was none.
    QList<QByteArray> credentialsSent() const;

private:
    struct Impl;
    std::unique_ptr<Impl> impl_;
};

// The proxy variables of the environment as the test sets them, the others (no_proxy too) unset;
// all of them as they were once it ends.
class ProxyEnvironment {
public:
    explicit ProxyEnvironment(const QList<QPair<QByteArray, QByteArray>>& variables);
    ~ProxyEnvironment();
    ProxyEnvironment(const ProxyEnvironment&) = delete;
    ProxyEnvironment& operator=(const ProxyEnvironment&) = delete;

private:
    QList<QPair<QByteArray, std::optional<QByteArray>>> saved_;
};

}  // namespace idealoom::testing
