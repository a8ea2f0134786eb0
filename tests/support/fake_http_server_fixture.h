#pragma once

#include <QByteArray>
#include <QByteArrayView>
#include <QHash>
#include <QHostAddress>
#include <QList>
#include <QObject>
#include <QPair>
#include <QString>
#include <chrono>
#include <functional>
#include <memory>
#include <optional>

class QTcpServer;
class QTcpSocket;

namespace idealoom::testing {

using FakeHeaders = QList<QPair<QByteArray, QByteArray>>;

// A delay that never ends: the fake waits until the client goes away.
inline constexpr std::chrono::milliseconds never{-1};

// One request as the fake received it.
struct RecordedRequest {
    QByteArray method;
    QByteArray path;   // without the query
    QByteArray query;  // after "?", empty when none
    FakeHeaders headers;
    QByteArray body;

    // The first header of that name, case ignored; empty when there is none.
    QByteArray header(QByteArrayView name) const;
};

// One piece of a reply body, written after its delay (never: the body stalls there).
struct FakeChunk {
    QByteArray bytes;
    std::chrono::milliseconds delay{0};
};

// How a fake answers one request.
struct FakeReply {
    // What happens after the last chunk: the body ends, the connection is dropped without ending the
    // body, or the body stalls until the client goes away.
    enum class End { complete, drop, hang };

    int status = 200;
    QByteArray reason;      // empty: the standard phrase of the status
    FakeHeaders headers;    // Content-Type and the like; the fake adds the framing headers
    std::chrono::milliseconds headerDelay{0};  // before the status line; never: never answers
    QList<FakeChunk> chunks;
    bool chunked = false;   // chunked transfer encoding (as streams are sent) instead of Content-Length
    End end = End::complete;
    // After the chunks, these bytes again and again, as fast as the client takes them, until it goes
    // away: a body that never ends (chunked, so that no length bounds it).
    std::optional<QByteArray> endlessPiece;
    std::optional<QByteArray> raw;  // written as the whole answer instead (malformed replies), then closed

    static FakeReply json(QByteArray body, int status = 200);
    static FakeReply text(QByteArray body, int status = 200, QByteArray contentType = "text/plain; charset=utf-8");
    // A chunked stream of the given chunks, each written `gap` after the one before.
    static FakeReply stream(QList<QByteArray> chunks, std::chrono::milliseconds gap = {},
                            QByteArray contentType = "application/x-ndjson");
    // Newline-delimited JSON: one chunk per line, "\n" appended.
    static FakeReply ndjson(QList<QByteArray> lines, std::chrono::milliseconds gap = {});
    // Server-sent events: one chunk per payload, as "data: <payload>\n\n".
    static FakeReply sse(QList<QByteArray> payloads, std::chrono::milliseconds gap = {});
    // A chunked body that begins with `start` and then repeats `piece` for ever.
    static FakeReply endless(QByteArray start, QByteArray piece, QByteArray contentType = "application/json");
    // Accepts the request and never answers.
    static FakeReply silent();
    // Writes these bytes as the whole answer and closes the connection.
    static FakeReply rawBytes(QByteArray bytes);

    FakeReply& withHeaderDelay(std::chrono::milliseconds delay);
    // After the first `count` chunks, the connection is dropped mid-body.
    FakeReply& droppedAfter(int count);
    // After the first `count` chunks, the body stalls until the client goes away.
    FakeReply& stalledAfter(int count);
};

using FakeHandler = std::function<FakeReply(const RecordedRequest&)>;

// A scriptable HTTP/1.1 server on 127.0.0.1 (or another loopback address) at a free port, inside the
// test process. Routes are matched by method and path (query ignored); `once` replies are used first,
// in order, then the route's `on` reply; anything else gets the fallback (404 with a JSON error).
// Every request is recorded.
class FakeHttpServer : public QObject {
public:
    FakeHttpServer();
    // Listens on `address` instead: 127.0.0.2 is another host to a client, ::1 the IPv6 loopback.
    explicit FakeHttpServer(const QHostAddress& address);
    ~FakeHttpServer() override;

    quint16 port() const;
    QString baseUrl() const;                 // "http://127.0.0.1:<port>" ("http://[::1]:<port>")
    QString url(const QString& path) const;  // baseUrl() + path

    void on(const QByteArray& method, const QByteArray& path, FakeReply reply);
    void on(const QByteArray& method, const QByteArray& path, FakeHandler handler);
    void once(const QByteArray& method, const QByteArray& path, FakeReply reply);
    void setFallback(FakeHandler handler);
    // When false, accepted connections are never read (the client's upload stalls once buffers fill).
    void setReadsRequests(bool reads);

    const QList<RecordedRequest>& requests() const;
    QList<RecordedRequest> requestsTo(const QByteArray& path) const;
    void clearRequests();
    // Runs the event loop until that many requests have been recorded in all, or the time is up.
    bool waitForRequests(int count, std::chrono::milliseconds timeout = std::chrono::seconds(5));

    // Body bytes written so far to every connection, framing left out.
    qint64 bodyBytesWritten() const;
    // Connections that are open now, and the number the client has closed so far.
    int openConnections() const;
    int closedByClient() const;
    // Runs the event loop until the client has closed that many connections in all, or the time is up.
    bool waitForClosedByClient(int count, std::chrono::milliseconds timeout = std::chrono::seconds(5));

protected:
    // A request for this path that asks for a websocket upgrade is handed, unread, to the handler.
    void onUpgrade(const QByteArray& path, std::function<void(QTcpSocket*)> handler);

private:
    struct Impl;
    std::unique_ptr<Impl> impl_;
};

// A port on 127.0.0.1 that is listened on but whose backlog is full, so a connection attempt to it
// never completes (the budget of connecting fires, not a refusal).
class UnacceptedPort {
public:
    UnacceptedPort();
    ~UnacceptedPort();
    UnacceptedPort(const UnacceptedPort&) = delete;
    UnacceptedPort& operator=(const UnacceptedPort&) = delete;

    quint16 port() const { return port_; }
    QString baseUrl() const;

private:
    int listener_ = -1;
    QList<int> fillers_;
    quint16 port_ = 0;
};

}  // namespace idealoom::testing
