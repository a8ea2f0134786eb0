/*
 * Serves scripted HTTP replies from a real socket, so that client code can be tested against slow,
 * broken, endless or silent servers. A connection passes from accept() to read(), which waits for
 * one whole request and records it, then through replyFor() to answer() and writeChunk(), which
 * send the reply piece by piece on timers. Counters of connections and body bytes let a test see
 * how the client behaved. All of this runs in the test's thread and needs its event loop. A
 * separate class offers a port on which connection attempts hang.
 */
#include "support/fake_http_server_fixture.h"

#include <QHostAddress>
#include <QPointer>
#include <QTcpServer>
#include <QTcpSocket>
#include <QTest>
#include <QTimer>
#include <arpa/inet.h>
#include <fcntl.h>
#include <netinet/in.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <stdexcept>

namespace idealoom::testing {
namespace {

using std::chrono::milliseconds;

QByteArray standardReason(int status) {
    switch (status) {
    case 200: return "OK";
    case 201: return "Created";
    case 204: return "No Content";
    case 301: return "Moved Permanently";
    case 302: return "Found";
    case 400: return "Bad Request";
    case 401: return "Unauthorized";
    case 403: return "Forbidden";
    case 404: return "Not Found";
    case 429: return "Too Many Requests";
    case 500: return "Internal Server Error";
    case 502: return "Bad Gateway";
    case 503: return "Service Unavailable";
    // A status not listed here, such as 418, goes out as "418 Status" unless the reply brings its
    // own reason.
    default: return "Status";
    }
}

// What one method and path answer: the queued replies are used up first, in order, and then the
// handler takes over for good.
struct Route {
    QByteArray method;
    QByteArray path;
    QList<FakeReply> once;
    FakeHandler handler;
};

}  // namespace

// Gives the first header of that name, whatever its case. A missing header and an empty one look
// the same to the caller.
QByteArray RecordedRequest::header(QByteArrayView name) const {
    for (const auto& [key, value] : headers) {
        if (QByteArrayView(key).compare(name, Qt::CaseInsensitive) == 0)
            return value;
    }
    return {};
}

FakeReply FakeReply::json(QByteArray body, int status) {
    FakeReply reply;
    reply.status = status;
    reply.headers = {{"Content-Type", "application/json; charset=utf-8"}};
    reply.chunks = {{std::move(body), {}}};
    return reply;
}

FakeReply FakeReply::text(QByteArray body, int status, QByteArray contentType) {
    FakeReply reply;
    reply.status = status;
    reply.headers = {{"Content-Type", std::move(contentType)}};
    reply.chunks = {{std::move(body), {}}};
    return reply;
}

// The first piece goes out at once and the gap comes before each later one: three pieces with a
// gap of 50 ms leave at about 0, 50 and 100 ms.
FakeReply FakeReply::stream(QList<QByteArray> chunks, milliseconds gap, QByteArray contentType) {
    FakeReply reply;
    reply.headers = {{"Content-Type", std::move(contentType)}};
    reply.chunked = true;
    bool first = true;
    for (auto& chunk : chunks) {
        reply.chunks.append({std::move(chunk), first ? milliseconds(0) : gap});
        first = false;
    }
    return reply;
}

FakeReply FakeReply::ndjson(QList<QByteArray> lines, milliseconds gap) {
    // Each line is sent as one chunk together with its line feed.
    for (auto& line : lines)
        line.append('\n');
    return stream(std::move(lines), gap, "application/x-ndjson");
}

FakeReply FakeReply::sse(QList<QByteArray> payloads, milliseconds gap) {
    // The blank line ends an event. A payload has to be a single line, since only its start gets
    // the "data: " prefix.
    for (auto& payload : payloads)
        payload = "data: " + payload + "\n\n";
    return stream(std::move(payloads), gap, "text/event-stream");
}

FakeReply FakeReply::endless(QByteArray start, QByteArray piece, QByteArray contentType) {
    // The opening is an ordinary one-piece stream; once it is written, writeChunk() hands over to
    // pump(), which repeats the piece until the connection ends.
    FakeReply reply = stream({std::move(start)}, {}, std::move(contentType));
    reply.endlessPiece = std::move(piece);
    return reply;
}

FakeReply FakeReply::silent() {
    FakeReply reply;
    // With this delay after() drops the step, so the request is recorded and the connection stays
    // open without a byte being sent.
    reply.headerDelay = never;
    return reply;
}

FakeReply FakeReply::rawBytes(QByteArray bytes) {
    FakeReply reply;
    // Raw bytes replace the whole reply: answer() writes them as they are, ignores status, headers
    // and delays, and closes.
    reply.raw = std::move(bytes);
    return reply;
}

FakeReply& FakeReply::withHeaderDelay(milliseconds delay) {
    headerDelay = delay;
    return *this;
}

// Keeps the first pieces and then closes the connection early, so the client is left with an
// incomplete body. A count beyond the number of pieces keeps them all, but the body still ends
// unfinished.
FakeReply& FakeReply::droppedAfter(int count) {
    chunks = chunks.first(std::min<qsizetype>(count, chunks.size()));
    end = End::drop;
    return *this;
}

// Cuts the body like a dropped reply but leaves the connection open, so the client waits for a
// rest that does not come.
FakeReply& FakeReply::stalledAfter(int count) {
    chunks = chunks.first(std::min<qsizetype>(count, chunks.size()));
    end = End::hang;
    return *this;
}

// One accepted connection: reads one request, answers it by its script, then closes.
struct Connection {
    // Timers hold the connection longer than its socket may live; the guarded pointer turns null
    // when the socket is deleted, and each step checks it.
    QPointer<QTcpSocket> socket;
    QByteArray buffer;
    // Set once the request is complete. Whatever arrives on the connection afterwards is ignored,
    // so it serves one request.
    bool answering = false;
    // Tells the server's own close from the client's, as both end in the same disconnected signal.
    bool closingOurselves = false;
};

struct FakeHttpServer::Impl {
    QTcpServer server;
    QList<Route> routes;
    FakeHandler fallback;
    bool readsRequests = true;
    QList<RecordedRequest> requests;
    QHash<QByteArray, std::function<void(QTcpSocket*)>> upgrades;
    int open = 0;
    int closedByClient = 0;
    qint64 bodyBytes = 0;

    // Finds the route or adds an empty one, so queued replies and a handler for the same method
    // and path end up together. The reference holds only until the next route is added.
    Route& route(const QByteArray& method, const QByteArray& path) {
        for (auto& route : routes) {
            if (route.method == method && route.path == path)
                return route;
        }
        routes.append(Route{method, path, {}, {}});
        return routes.last();
    }

    FakeReply replyFor(const RecordedRequest& request) {
        for (auto& route : routes) {
            // Method and path must match exactly; the query has been split off by then and plays
            // no part.
            if (route.method != request.method || route.path != request.path)
                continue;
            if (!route.once.isEmpty())
                return route.once.takeFirst();
            if (route.handler)
                return route.handler(request);
        }
        // Reached also when a route exists but its queued replies are used up and it has no
        // handler.
        if (fallback)
            return fallback(request);
        return FakeReply::json(R"({"error":"not found"})", 404);
    }

    void accept() {
        while (QTcpSocket* socket = server.nextPendingConnection()) {
            ++open;
            auto connection = std::make_shared<Connection>();
            connection->socket = socket;
            QObject::connect(socket, &QTcpSocket::disconnected, socket, [this, connection, socket] {
                --open;
                if (!connection->closingOurselves)
                    ++closedByClient;
                socket->deleteLater();
            });
            // Looked at when a connection is accepted, so changing the setting leaves earlier
            // connections as they are. No reader is attached, and a client with much to send ends
            // up blocked.
            if (!readsRequests) {
                // Qt stops taking bytes from the system once this small buffer is full.
                socket->setReadBufferSize(1024);
                continue;
            }
            QObject::connect(socket, &QTcpSocket::readyRead, socket, [this, connection] { read(connection); });
            // Bytes that arrived before the signal was connected would not be announced again.
            if (socket->bytesAvailable() > 0)
                read(connection);
        }
    }

    // Runs on every arrival of data and takes nothing from the socket until the request is
    // complete, so a request sent in pieces is parsed afresh each time.
    void read(const std::shared_ptr<Connection>& connection) {
        QTcpSocket* socket = connection->socket;
        if (!socket || connection->answering)
            return;
        // The head is only peeked at first, so an upgrade can be handed over unread.
        const QByteArray peeked = socket->peek(socket->bytesAvailable());
        const qsizetype headEnd = peeked.indexOf("\r\n\r\n");
        if (headEnd < 0)
            return;
        RecordedRequest request;
        const QList<QByteArray> lines = peeked.first(headEnd).split('\n');
        const QList<QByteArray> start = lines.value(0).trimmed().split(' ');
        request.method = start.value(0);
        const QByteArray target = start.value(1);
        // "/feed?page=2" is split into the path "/feed" and the query "page=2".
        const qsizetype question = target.indexOf('?');
        request.path = question < 0 ? target : target.first(question);
        request.query = question < 0 ? QByteArray() : target.sliced(question + 1);
        for (qsizetype i = 1; i < lines.size(); ++i) {
            const QByteArray line = lines[i].trimmed();
            // Only the first colon separates, so a value such as "localhost:8080" stays whole; a
            // line without a name is skipped.
            const qsizetype colon = line.indexOf(':');
            if (colon > 0)
                request.headers.append({line.first(colon).trimmed(), line.sliced(colon + 1).trimmed()});
        }
        if (upgrades.contains(request.path) && request.header("Upgrade").toLower() == "websocket") {
            // From here on the socket belongs to the upgrade handler. Both listeners are taken
            // off, deletion on disconnect included, so the connection leaves the open count now
            // and its end is not counted as closed by the client.
            QObject::disconnect(socket, &QTcpSocket::readyRead, socket, nullptr);
            QObject::disconnect(socket, &QTcpSocket::disconnected, socket, nullptr);
            --open;
            requests.append(request);
            upgrades.value(request.path)(socket);
            return;
        }
        bool hasLength = false;
        const qsizetype length = request.header("Content-Length").toLongLong(&hasLength);
        // The 4 is the blank line after the head: a head of 120 bytes with a Content-Length of 30
        // makes 154 bytes to wait for. Without a readable length the request counts as having no
        // body.
        const qsizetype total = headEnd + 4 + (hasLength ? length : 0);
        if (socket->bytesAvailable() < total)
            return;
        const QByteArray whole = socket->read(total);
        request.body = whole.sliced(headEnd + 4);
        // Set before answering, because a delayed reply returns to the event loop, where more
        // bytes could start a second answer.
        connection->answering = true;
        // Recorded before the reply is chosen, so a handler that looks at the recorded requests
        // finds its own among them.
        requests.append(request);
        answer(connection, replyFor(request));
    }

    void answer(const std::shared_ptr<Connection>& connection, FakeReply reply) {
        QTcpSocket* socket = connection->socket;
        if (reply.raw) {
            socket->write(*reply.raw);
            close(connection);
            return;
        }
        // The reply is captured by value, since the step may run long after this call has
        // returned.
        after(socket, reply.headerDelay, [this, connection, reply] {
            QTcpSocket* live = connection->socket;
            if (!live)
                return;
            QByteArray head = "HTTP/1.1 " + QByteArray::number(reply.status) + ' ' +
                              (reply.reason.isEmpty() ? standardReason(reply.status) : reply.reason) + "\r\n";
            for (const auto& [name, value] : reply.headers)
                head += name + ": " + value + "\r\n";
            if (reply.chunked) {
                head += "Transfer-Encoding: chunked\r\n";
            } else {
                // A plain body needs its length up front, so all the pieces are added up before
                // the first is sent. If 10 bytes are kept of a dropped reply, 11 are announced,
                // and the client can tell that the body is incomplete.
                qsizetype length = 0;
                for (const auto& chunk : reply.chunks)
                    length += chunk.bytes.size();
                // A dropped or stalled body announces what the whole would have been.
                if (reply.end != FakeReply::End::complete)
                    length += 1;
                head += "Content-Length: " + QByteArray::number(length) + "\r\n";
            }
            head += reply.chunked ? QByteArray("\r\n") : QByteArray("Connection: close\r\n\r\n");
            live->write(head);
            writeChunk(connection, reply, 0);
        });
    }

    // Sends one piece and then calls itself for the next, so a piece's delay counts from the one
    // before it. Pieces without delay are written within the same call, nested one inside the
    // other.
    void writeChunk(const std::shared_ptr<Connection>& connection, const FakeReply& reply, qsizetype index) {
        QTcpSocket* socket = connection->socket;
        if (!socket)
            return;
        // After the last piece the reply goes on for ever, stays open or closes, in that order of
        // preference.
        if (index >= reply.chunks.size()) {
            if (reply.endlessPiece) {
                pump(socket, reply.chunked, *reply.endlessPiece);
                return;
            }
            if (reply.end == FakeReply::End::hang)
                return;
            // The chunk of size zero marks a complete body. A dropped reply closes without it,
            // which the client can recognise as a cut.
            if (reply.end == FakeReply::End::complete && reply.chunked)
                socket->write("0\r\n\r\n");
            close(connection);
            return;
        }
        after(socket, reply.chunks[index].delay, [this, connection, reply, index] {
            QTcpSocket* live = connection->socket;
            if (!live)
                return;
            const QByteArray& bytes = reply.chunks[index].bytes;
            bodyBytes += bytes.size();
            // Chunk sizes are hexadecimal: 26 bytes are announced as "1a". An empty piece is left
            // out, because a size of zero would end the body.
            if (reply.chunked && !bytes.isEmpty())
                live->write(QByteArray::number(bytes.size(), 16) + "\r\n" + bytes + "\r\n");
            else if (!reply.chunked)
                live->write(bytes);
            // Hands the piece to the system now instead of on a later turn, so that pieces are not
            // needlessly gathered into one.
            live->flush();
            writeChunk(connection, reply, index + 1);
        });
    }

    // Keeps a little ahead of the client: the piece is written again whenever what waits to be sent
    // runs low, so the body goes as fast as the client reads and no faster.
    void pump(QTcpSocket* socket, bool chunked, const QByteArray& piece) {
        const QByteArray framed =
            chunked ? QByteArray::number(piece.size(), 16) + "\r\n" + piece + "\r\n" : piece;
        const auto topUp = [this, socket, framed, size = piece.size()] {
            // The state is checked because the signal can still arrive while the socket is
            // closing. Up to about 4 MiB wait at a time. The piece must not be empty: unframed, it
            // would never raise the waiting amount, and the loop would not end.
            while (socket->state() == QAbstractSocket::ConnectedState &&
                   socket->bytesToWrite() < 4 * 1024 * 1024) {
                socket->write(framed);
                // Counts the payload without its chunk framing, and at the moment it is queued, so
                // the total may run ahead of what the client has received.
                bodyBytes += size;
            }
        };
        QObject::connect(socket, &QTcpSocket::bytesWritten, socket, topUp);
        // The first filling has to be done by hand, as the signal comes only after something has
        // been written.
        topUp();
    }

    static void after(QTcpSocket* socket, milliseconds delay, std::function<void()> step) {
        if (delay < milliseconds(0))
            return;  // never
        // No delay means now, within the caller, not on the next turn of the event loop.
        if (delay == milliseconds(0)) {
            step();
            return;
        }
        // The socket is the timer's context, so a step still waiting when the socket is deleted
        // does not run.
        QTimer::singleShot(delay, socket, std::move(step));
    }

    void close(const std::shared_ptr<Connection>& connection) {
        if (!connection->socket)
            return;
        // Must come before the disconnect, which may emit the signal at once and would then be
        // counted as the client's close.
        connection->closingOurselves = true;
        connection->socket->disconnectFromHost();
    }
};

FakeHttpServer::FakeHttpServer() : FakeHttpServer(QHostAddress(QHostAddress::LocalHost)) {}

FakeHttpServer::FakeHttpServer(const QHostAddress& address) : impl_(std::make_unique<Impl>()) {
    if (!impl_->server.listen(address, 0))
        throw std::runtime_error("the fake server could not listen on " + address.toString().toStdString());
    QObject::connect(&impl_->server, &QTcpServer::newConnection, this, [this] { impl_->accept(); });
}

FakeHttpServer::~FakeHttpServer() = default;

quint16 FakeHttpServer::port() const { return impl_->server.serverPort(); }

QString FakeHttpServer::baseUrl() const {
    const QHostAddress address = impl_->server.serverAddress();
    const QString host = address.protocol() == QAbstractSocket::IPv6Protocol
                             ? QLatin1Char('[') + address.toString() + QLatin1Char(']')
                             : address.toString();
    return QStringLiteral("http://%1:%2").arg(host).arg(port());
}

QString FakeHttpServer::url(const QString& path) const { return baseUrl() + path; }

void FakeHttpServer::on(const QByteArray& method, const QByteArray& path, FakeReply reply) {
    // A fixed reply becomes a handler that returns a fresh copy each time. It replaces an earlier
    // handler for the route, while replies queued with once() are still served first.
    impl_->route(method, path).handler = [reply](const RecordedRequest&) { return reply; };
}

void FakeHttpServer::on(const QByteArray& method, const QByteArray& path, FakeHandler handler) {
    impl_->route(method, path).handler = std::move(handler);
}

void FakeHttpServer::once(const QByteArray& method, const QByteArray& path, FakeReply reply) {
    // Each call adds one reply to the queue, so two calls answer the next two requests in that
    // order.
    impl_->route(method, path).once.append(std::move(reply));
}

void FakeHttpServer::setFallback(FakeHandler handler) { impl_->fallback = std::move(handler); }

void FakeHttpServer::setReadsRequests(bool reads) { impl_->readsRequests = reads; }

// This is the live list: it grows as requests arrive, and clearRequests() empties it under whoever
// holds the reference.
const QList<RecordedRequest>& FakeHttpServer::requests() const { return impl_->requests; }

QList<RecordedRequest> FakeHttpServer::requestsTo(const QByteArray& path) const {
    QList<RecordedRequest> matching;
    for (const auto& request : impl_->requests) {
        if (request.path == path)
            matching.append(request);
    }
    return matching;
}

void FakeHttpServer::clearRequests() { impl_->requests.clear(); }

bool FakeHttpServer::waitForRequests(int count, milliseconds timeout) {
    // Waiting turns the event loop, which the server itself needs to read anything. The count
    // covers all requests since the last clearing, not just those that arrive during the wait.
    return QTest::qWaitFor([&] { return impl_->requests.size() >= count; }, int(timeout.count()));
}

qint64 FakeHttpServer::bodyBytesWritten() const {
    return impl_->bodyBytes;
}

int FakeHttpServer::openConnections() const { return impl_->open; }

int FakeHttpServer::closedByClient() const { return impl_->closedByClient; }

bool FakeHttpServer::waitForClosedByClient(int count, milliseconds timeout) {
    return QTest::qWaitFor([&] { return impl_->closedByClient >= count; }, int(timeout.count()));
}

void FakeHttpServer::onUpgrade(const QByteArray& path, std::function<void(QTcpSocket*)> handler) {
    impl_->upgrades.insert(path, std::move(handler));
}

// Makes a port where new connection attempts hang: it listens with the smallest queue, accepts
// nothing, and fills the queue with connections of its own.
UnacceptedPort::UnacceptedPort() {
    listener_ = ::socket(AF_INET, SOCK_STREAM, 0);
    sockaddr_in address{};
    address.sin_family = AF_INET;
    address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    // The system picks the port, and getsockname writes it back into the address, which the
    // fillers then connect to.
    address.sin_port = 0;
    socklen_t size = sizeof(address);
    if (listener_ < 0 || ::bind(listener_, reinterpret_cast<sockaddr*>(&address), size) != 0 ||
        ::listen(listener_, 0) != 0 || ::getsockname(listener_, reinterpret_cast<sockaddr*>(&address), &size) != 0)
        throw std::runtime_error("could not listen on 127.0.0.1");
    port_ = ntohs(address.sin_port);
    // Connections the system completes on its own fill the queue; once one hangs, the queue is full.
    for (int attempt = 0; attempt < 16; ++attempt) {
        // Non-blocking, so that the attempt which finds the queue full can be timed instead of
        // stopping the test.
        const int filler = ::socket(AF_INET, SOCK_STREAM, 0);
        ::fcntl(filler, F_SETFL, O_NONBLOCK);
        const int started = ::connect(filler, reinterpret_cast<sockaddr*>(&address), sizeof(address));
        pollfd wait{filler, POLLOUT, 0};
        // Either connected at once or settled within 200 ms. A poll that runs out of time means
        // the attempt hangs, which is the state being sought.
        if (started == 0 || ::poll(&wait, 1, 200) == 1) {
            // A socket also becomes ready when its attempt fails, so the stored error decides
            // whether it really connected.
            int error = 0;
            socklen_t length = sizeof(error);
            ::getsockopt(filler, SOL_SOCKET, SO_ERROR, &error, &length);
            if (error == 0) {
                // Kept open until the destructor, since the connection has to go on occupying its
                // place in the queue.
                fillers_.append(filler);
                continue;
            }
        }
        ::close(filler);
        return;
    }
    // All 16 attempts connected, so the port would not behave as promised, and a test built on it
    // would mislead.
    throw std::runtime_error("the listening queue never filled");
}

UnacceptedPort::~UnacceptedPort() {
    for (int filler : fillers_)
        ::close(filler);
    if (listener_ >= 0)
        ::close(listener_);
}

QString UnacceptedPort::baseUrl() const { return QStringLiteral("http://127.0.0.1:%1").arg(port_); }

}  // namespace idealoom::testing
