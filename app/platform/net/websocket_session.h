#pragma once

#include <QString>
#include <QUrl>
#include <chrono>
#include <functional>
#include <memory>
#include <qcoro/qcorotask.h>
#include <stdexcept>

namespace idealoom::platform {

// A websocket exchange that could not go on.
class WebSocketError : public std::runtime_error {
public:
    enum class Kind {
        connectFailed,   // no connection (refused, handshake refused, bad URL)
        closed,          // the socket closed (or was closed) while a waiter waited
        budgetExceeded,  // the exchange's budget ran out
        tooLarge,        // the peer sent a message past webSocketMessageLimit, or more unasked frames
                         // than the inbox keeps
    };
    WebSocketError(Kind kind, const QString& text);
    Kind kind() const { return kind_; }

private:
    Kind kind_;
};

// Lower-case name of a kind ("connect failed", "closed", "budget exceeded"), for log lines.
QString webSocketErrorKindName(WebSocketError::Kind kind);

using FrameTest = std::function<bool(const QString& frame)>;

// The most one received message may bring; a longer one closes the socket before it is held whole.
inline constexpr qint64 webSocketMessageLimit = 1024 * 1024;
// The most the frames that nobody waits for yet may hold together; past it the socket closes.
inline constexpr qint64 webSocketKeptLimit = 4 * 1024 * 1024;

// One websocket connection with an inbox: received text frames (binary frames decoded as UTF-8) go to
// the first waiter whose test accepts them, in the order the waiters began to wait, and are kept for
// later when nobody wants them yet. A peer that sends more than the limits above is cut off: every
// waiter fails with WebSocketError(tooLarge). Interface thread only.
class WebSocketSession {
public:
    // `closedText` is the text of the failure that waiters get once the socket has closed.
    explicit WebSocketSession(QString closedText = QStringLiteral("socket closed"));
    ~WebSocketSession();  // closes the socket without waiting
    WebSocketSession(const WebSocketSession&) = delete;
    WebSocketSession& operator=(const WebSocketSession&) = delete;

    // Opens the connection (no extra headers, no sub-protocol, no time limit of its own). Throws
    // WebSocketError(connectFailed).
    QCoro::Task<void> connect(QUrl url);
    // Frames that the filter turns down are dropped before any waiter or the buffer sees them.
    void setFrameFilter(FrameTest filter);
    // Sends one text frame; nothing happens once the socket is closed.
    void send(const QString& text);
    // The first kept or arriving frame that the test accepts. Throws WebSocketError(closed), with the
    // closed text, when the socket is closed and no kept frame matches.
    QCoro::Task<QString> next(FrameTest test);
    // Closes the socket without waiting for the close to complete; every waiter fails as closed.
    void close();
    bool isClosed() const;
    QUrl url() const;

private:
    struct State;
    std::shared_ptr<State> state_;
};

// Runs one complete exchange under one budget: connect to `url`, then the exchange, then close. When
// the budget runs out first, the socket is closed (so every waiter fails), the pending step is
// abandoned and WebSocketError(budgetExceeded) is thrown. Failures of the connect or the exchange
// are passed on after the socket is closed.
QCoro::Task<bool> withWebSocket(QUrl url, std::chrono::milliseconds budget,
                                std::function<QCoro::Task<bool>(WebSocketSession&)> exchange,
                                QString closedText = QStringLiteral("socket closed"));

}  // namespace idealoom::platform
