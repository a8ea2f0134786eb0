/*
 * Runs an exchange of text frames over a QWebSocket as coroutines. The socket's signals feed the
 * shared State: a frame that passes the filter goes to the longest-waiting waiter whose test
 * accepts it, or else into the kept inbox, which next() searches before it suspends. A session
 * connects once; shut() fails whoever waits and marks the session closed, release() gives up the
 * socket, and close() does both. withWebSocket() puts connecting and the exchange under one time
 * budget and closes the session whether they return, throw or run out of time.
 */
#include "platform/net/websocket_session.h"

#include <QObject>
#include <QPointer>
#include <QWebSocket>
#include <coroutine>
#include <deque>
#include <list>
#include <optional>
#include <utility>

#include "platform/async/time_limit.h"

namespace idealoom::platform {

WebSocketError::WebSocketError(Kind kind, const QString& text) : std::runtime_error(text.toStdString()), kind_(kind) {}

QString webSocketErrorKindName(WebSocketError::Kind kind) {
    switch (kind) {
    case WebSocketError::Kind::connectFailed: return QStringLiteral("connect failed");
    case WebSocketError::Kind::closed: return QStringLiteral("closed");
    case WebSocketError::Kind::budgetExceeded: return QStringLiteral("budget exceeded");
    case WebSocketError::Kind::tooLarge:
        return QStringLiteral("too large");
    }
    return QStringLiteral("closed");
}

// The socket and its inbox. Waiters are coroutines suspended in next() or connect(); each is answered
// once, with a frame or a failure, and removes itself when it is destroyed unanswered.
struct WebSocketSession::State : QObject, std::enable_shared_from_this<State> {
    // Lives inside the Awaiter of the suspended coroutine, so a pointer to it is good only until
    // that coroutine goes on or is destroyed. A handle still set means unanswered.
    struct Waiter {
        FrameTest test;  // none: waits for the connection
        std::coroutine_handle<> handle;
        std::optional<QString> frame;
        std::optional<WebSocketError> error;
        bool connected = false;
    };

    QString closedText;
    QPointer<QWebSocket> socket;
    QUrl url;
    FrameTest filter;
    // Frames that no waiter wanted on arrival, oldest first; next() takes the first match, which
    // need not be the front.
    std::deque<QString> kept;
    // The size of kept as UTF-16: a frame of 10 characters counts 20.
    qint64 keptBytes = 0;
    std::list<Waiter*> waiters;
    bool open = false;
    bool closed = false;
    std::optional<QString> tooLarge;  // why the peer was cut off for sending too much

    ~State() override { release(); }

    void receive(const QString& frame) {
        if (filter && !filter(frame))
            return;
        for (auto it = waiters.begin(); it != waiters.end(); ++it) {
            Waiter* waiter = *it;
            if (!waiter->test || !waiter->test(frame))
                continue;
            // Out of the list before it is answered: answer() resumes the coroutine at once, which
            // may call next() again and change the list, so the loop must not go on with `it`.
            waiters.erase(it);
            waiter->frame = frame;
            answer(waiter);
            return;
        }
        keptBytes += frame.size() * qint64(sizeof(QChar));
        // The new frame is counted first: if it breaks the limit, it is dropped and cutOff()
        // empties the inbox as well.
        if (keptBytes > webSocketKeptLimit) {
            cutOff(QStringLiteral("the peer at %1 sent more than %2 MB of messages nobody asked for")
                       .arg(url.toString(QUrl::RemoveUserInfo))
                       .arg(webSocketKeptLimit / (1024 * 1024)));
            return;
        }
        kept.push_back(frame);
    }

    // The peer sends more than the session reads: the socket goes, and every waiter learns why.
    void cutOff(const QString& why) {
        if (closed)
            return;
        // Set before shut(), since closedError() picks the kind by it; otherwise the waiters would
        // be told of a plain close.
        tooLarge = why;
        kept.clear();
        keptBytes = 0;
        shut();
        release();
    }

    // Takes one of the frames kept for later.
    QString takeKept(std::deque<QString>::iterator at) {
        QString frame = std::move(*at);
        kept.erase(at);
        keptBytes -= frame.size() * qint64(sizeof(QChar));
        return frame;
    }

    WebSocketError closedError() const {
        if (tooLarge)
            return WebSocketError(WebSocketError::Kind::tooLarge, *tooLarge);
        return WebSocketError(WebSocketError::Kind::closed, closedText);
    }

    void connected() {
        open = true;
        // Waiters without a test are those of connect(); the others go on waiting for a frame.
        // They are gathered first because a resumed coroutine may change the list.
        const std::list<Waiter*> answered = takeWaiters([](const Waiter* w) { return !w->test; });
        for (Waiter* waiter : answered) {
            waiter->connected = true;
            answer(waiter);
        }
    }

    // The socket is gone: every waiter fails, now and later.
    void shut(const QString& connectFailure = {}) {
        if (closed)
            return;
        // Marked before anyone is resumed, so that a next() called from a resumed coroutine fails
        // at once, kept frames aside, rather than wait for an answer that will not come.
        closed = true;
        const auto keep = shared_from_this();
        const std::list<Waiter*> failed = std::exchange(waiters, {});
        for (Waiter* waiter : failed) {
            // A connect failure is one where the connection never opened; once it was open, or
            // with tooLarge set, connect() gets the same error as next().
            if (!waiter->test && !open && !tooLarge)
                waiter->error.emplace(WebSocketError::Kind::connectFailed, connectFailure.isEmpty() ? closedText
                                                                                                     : connectFailure);
            else
                waiter->error.emplace(closedError());
            answer(waiter);
        }
    }

    void release() {
        if (!socket)
            return;
        QWebSocket* s = socket;
        socket = nullptr;
        // Cut before close(), so that a signal raised by closing does not come back into shut().
        QObject::disconnect(s, nullptr, this, nullptr);
        s->close();
        // Deleted on a later turn: this may run inside one of the socket's own signals.
        s->deleteLater();
    }

    template <typename Test>
    std::list<Waiter*> takeWaiters(Test test) {
        std::list<Waiter*> taken;
        for (auto it = waiters.begin(); it != waiters.end();) {
            if (test(*it)) {
                taken.push_back(*it);
                it = waiters.erase(it);
            } else {
                ++it;
            }
        }
        return taken;
    }

    static void answer(Waiter* waiter) {
        // Emptying the handle before the resume marks the waiter as answered, and ~Awaiter then
        // leaves the list alone.
        if (auto handle = std::exchange(waiter->handle, nullptr))
            handle.resume();
    }

    auto wait(FrameTest test) {
        struct Awaiter {
            State* state;
            Waiter waiter;
            bool await_ready() const noexcept { return false; }
            void await_suspend(std::coroutine_handle<> handle) {
                waiter.handle = handle;
                state->waiters.push_back(&waiter);
            }
            Waiter await_resume() { return std::move(waiter); }
            ~Awaiter() {
                if (waiter.handle)
                    state->waiters.remove(&waiter);
            }
        };
        // Built in place in the awaiting coroutine, without a copy, so the address that
        // await_suspend() puts in the list stays right.
        return Awaiter{this, Waiter{std::move(test), {}, {}, {}, false}};
    }
};

WebSocketSession::WebSocketSession(QString closedText)
    : state_(new State, [](State* state) {
          // The last reference may go inside a signal of the socket, so the socket is let go now
          // and the object itself is deleted on a later turn of the event loop.
          state->release();
          state->deleteLater();
      }) {
    state_->closedText = std::move(closedText);
}

// Coroutines still waiting in next() are failed here; they hold State by their own pointer, so
// they can outlive the session.
WebSocketSession::~WebSocketSession() {
    state_->shut();
    state_->release();
}

QCoro::Task<void> WebSocketSession::connect(QUrl url) {
    const auto state = state_;
    if (state->socket || state->closed)
        throw WebSocketError(WebSocketError::Kind::connectFailed, QStringLiteral("the session was already used"));
    state->url = url;
    auto* socket = new QWebSocket(QString(), QWebSocketProtocol::VersionLatest);
    // Checked against the frame's announced length, before its payload is held.
    socket->setMaxAllowedIncomingFrameSize(quint64(webSocketMessageLimit));
    socket->setMaxAllowedIncomingMessageSize(quint64(webSocketMessageLimit));
    state->socket = socket;
    State* raw = state.get();
    QObject::connect(socket, &QWebSocket::connected, raw, [raw] { raw->connected(); });
    QObject::connect(socket, &QWebSocket::textMessageReceived, raw, [raw](const QString& frame) {
        // Holds State through the handler: the frame may wake a coroutine that gives up the last
        // other reference.
        const auto keep = raw->shared_from_this();
        raw->receive(frame);
    });
    QObject::connect(socket, &QWebSocket::binaryMessageReceived, raw, [raw](const QByteArray& frame) {
        const auto keep = raw->shared_from_this();
        raw->receive(QString::fromUtf8(frame));
    });
    QObject::connect(socket, &QWebSocket::disconnected, raw, [raw] {
        if (raw->socket && raw->socket->closeCode() == QWebSocketProtocol::CloseCodeTooMuchData)
            raw->tooLarge = QStringLiteral("the peer at %1 sent a message longer than %2 MB")
                                .arg(raw->url.toString(QUrl::RemoveUserInfo))
                                .arg(webSocketMessageLimit / (1024 * 1024));
        const QString reason = raw->socket ? raw->socket->errorString() : QString();
        raw->shut(QStringLiteral("WebSocket connection to %1 failed: %2").arg(raw->url.toString(), reason));
    });
    QObject::connect(socket, qOverload<QAbstractSocket::SocketError>(&QWebSocket::error), raw, [raw](QAbstractSocket::SocketError) {
        if (raw->open)
            return;  // after the connection, disconnected() follows and closes the inbox
        const QString reason = raw->socket ? raw->socket->errorString() : QString();
        raw->shut(QStringLiteral("WebSocket connection to %1 failed: %2").arg(raw->url.toString(), reason));
    });
    if (!url.isValid() || url.host().isEmpty()) {
        state->shut();
        throw WebSocketError(WebSocketError::Kind::connectFailed,
                             QStringLiteral("not a usable websocket address: ") + url.toString());
    }
    socket->open(url);
    // The handlers above may already have run inside open(); no waiter was listed then, so a wait
    // begun now would miss their answer.
    if (state->open)
        co_return;
    if (state->closed)
        throw WebSocketError(WebSocketError::Kind::connectFailed,
                             QStringLiteral("WebSocket connection to %1 failed").arg(url.toString()));
    const auto answered = co_await state->wait({});
    if (answered.error)
        throw *answered.error;
}

void WebSocketSession::setFrameFilter(FrameTest filter) { state_->filter = std::move(filter); }

void WebSocketSession::send(const QString& text) {
    // Text sent before the connection is open or after the close is dropped, and the caller gets
    // no error.
    if (state_->socket && state_->open && !state_->closed)
        state_->socket->sendTextMessage(text);
}

QCoro::Task<QString> WebSocketSession::next(FrameTest test) {
    const auto state = state_;
    // Kept frames come first, even on a closed session: what arrived before the end can still be
    // read, except after cutOff(), which empties the inbox. `test` must be set, as wait() takes an
    // empty one for a wait for the connection.
    for (auto it = state->kept.begin(); it != state->kept.end(); ++it) {
        if (test(*it))
            co_return state->takeKept(it);
    }
    if (state->closed)
        throw state->closedError();
    auto answered = co_await state->wait(std::move(test));
    if (answered.error)
        throw *answered.error;
    co_return std::move(*answered.frame);
}

void WebSocketSession::close() {
    const auto state = state_;
    state->shut();
    state->release();
}

bool WebSocketSession::isClosed() const { return state_->closed; }

QUrl WebSocketSession::url() const { return state_->url; }

namespace {

// Takes the session and the exchange by value, so both live in this coroutine's frame for as long
// as it runs.
QCoro::Task<bool> runExchange(std::shared_ptr<WebSocketSession> session, QUrl url,
                              std::function<QCoro::Task<bool>(WebSocketSession&)> exchange) {
    co_await session->connect(url);
    co_return co_await exchange(*session);
}

}  // namespace

QCoro::Task<bool> withWebSocket(QUrl url, std::chrono::milliseconds budget,
                                std::function<QCoro::Task<bool>(WebSocketSession&)> exchange, QString closedText) {
    auto session = std::make_shared<WebSocketSession>(std::move(closedText));
    std::optional<bool> result;
    try {
        result = co_await withTimeLimit(runExchange(session, url, std::move(exchange)), budget);
    } catch (...) {
        session->close();
        throw;
    }
    session->close();
    // Empty means that the budget ran out; an exchange that returned false still has a value here.
    // A budget of 2500 ms is named as 2.5 s.
    if (!result) {
        throw WebSocketError(WebSocketError::Kind::budgetExceeded,
                             QStringLiteral("the exchange with %1 took longer than its budget of %2 s")
                                 .arg(url.toString())
                                 .arg(double(budget.count()) / 1000.0));
    }
    co_return *result;
}

}  // namespace idealoom::platform
