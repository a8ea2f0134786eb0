#pragma once

#include <QByteArray>
#include <QList>
#include <QMap>
#include <QPair>
#include <QSslConfiguration>
#include <QString>
#include <memory>
#include <optional>

namespace idealoom::testing {

// One answer of the feed server.
struct FeedReply {
    int status = 200;
    QByteArray contentType = "application/json";
    QByteArray body;
    // False: no Content-Length, the body ends when the connection closes (an unannounced size).
    bool announceLength = true;
    // Bytes of the body written at once; the rest waits for release(). -1: the whole body.
    qsizetype heldAfter = -1;
    QList<QPair<QByteArray, QByteArray>> headers;  // further headers (a redirect's Location)
    // After the body, these bytes again and again, as fast as the client takes them, until it goes
    // away: a feed that never ends (its length is not announced).
    std::optional<QByteArray> endlessPiece;
};

// An HTTPS server on 127.0.0.1 with a certificate made for this run, which this process trusts
// while the server lives. Paths are answered from a table; others get 404. Requests are counted.
class HttpsFeedServer {
public:
    HttpsFeedServer();
    ~HttpsFeedServer();
    HttpsFeedServer(const HttpsFeedServer&) = delete;
    HttpsFeedServer& operator=(const HttpsFeedServer&) = delete;

    QString baseUrl() const;  // "https://127.0.0.1:<port>"
    QString url(const QString& path) const { return baseUrl() + path; }

    void on(const QByteArray& path, FeedReply reply);
    // Writes the rest of every held body and closes those connections.
    void release();

    int requestCount(const QByteArray& path) const;
    QList<QByteArray> requestedPaths() const;
    QByteArray lastUserAgent() const;

private:
    struct Impl;
    std::unique_ptr<Impl> impl_;
};

}  // namespace idealoom::testing
