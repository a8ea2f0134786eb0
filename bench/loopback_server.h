#pragma once

#include <benchmark/benchmark.h>
#include <qcoro/qcorotask.h>
#include <QElapsedTimer>
#include <QEventLoop>
#include <QHostAddress>
#include <QObject>
#include <QTcpServer>
#include <QTcpSocket>
#include <QThread>
#include <QTimer>
#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <exception>
#include <functional>
#include <memory>
#include <optional>
#include <type_traits>
#include <utility>
#include <vector>

#include "thread_clock.h"

namespace idealoom::bench {

// An HTTP server on 127.0.0.1 on a thread of its own, which keeps its work out of the measured
// thread's time. Every complete request (head, and a body as long as its Content-Length) is
// handed to `respond` on the server's thread, with the socket to answer on.
class LoopbackServer {
public:
    using Respond = std::function<void(QTcpSocket* socket, const QByteArray& request)>;

    explicit LoopbackServer(Respond respond) : respond_(std::move(respond)) {
        thread_.start();
        server_.moveToThread(&thread_);
        QMetaObject::invokeMethod(
            &server_,
            [this] {
                server_.listen(QHostAddress::LocalHost, 0);
                port_ = server_.serverPort();
                QObject::connect(&server_, &QTcpServer::newConnection, &server_, [this] { accept(); });
            },
            Qt::BlockingQueuedConnection);
    }
    ~LoopbackServer() {
        QMetaObject::invokeMethod(
            &server_, [this] { server_.close(); }, Qt::BlockingQueuedConnection);
        thread_.quit();
        thread_.wait();
    }
    LoopbackServer(const LoopbackServer&) = delete;
    LoopbackServer& operator=(const LoopbackServer&) = delete;

    // "http://127.0.0.1:<port>"
    QString origin() const { return QStringLiteral("http://127.0.0.1:%1").arg(port_); }

private:
    void accept() {
        while (QTcpSocket* socket = server_.nextPendingConnection()) {
            auto received = std::make_shared<QByteArray>();
            QObject::connect(socket, &QTcpSocket::disconnected, socket, &QObject::deleteLater);
            QObject::connect(socket, &QTcpSocket::readyRead, socket, [this, socket, received] {
                *received += socket->readAll();
                const qsizetype headEnd = received->indexOf("\r\n\r\n");
                if (headEnd < 0)
                    return;
                const qsizetype at = received->toLower().indexOf("content-length:");
                const int length =
                    at < 0
                        ? 0
                        : received->mid(at + 15, received->indexOf("\r\n", at) - at - 15).trimmed().toInt();
                if (received->size() < headEnd + 4 + length)
                    return;
                const QByteArray request = std::exchange(*received, QByteArray());
                respond_(socket, request);
            });
        }
    }

    Respond respond_;
    QThread thread_;
    QTcpServer server_;
    quint16 port_ = 0;
};

// Answers with a chunked body of `count` lines, `lineAt(i)` each, every line written on a later
// turn of the server's loop (`gap` apart) so that each reaches the client as a chunk of its own,
// as a model's tokens do. Ends the body, and closes the connection when `close` says so.
inline void streamChunkedLines(QTcpSocket* socket, const QByteArray& contentType, int count,
                               std::function<QByteArray(int)> lineAt, std::chrono::milliseconds gap = {},
                               bool close = true) {
    socket->write("HTTP/1.1 200 OK\r\nContent-Type: " + contentType +
                  "\r\nTransfer-Encoding: chunked\r\n\r\n");
    auto next = std::make_shared<std::function<void(int)>>();
    *next = [socket, count, lineAt = std::move(lineAt), gap, close, weak = std::weak_ptr(next)](int i) {
        if (i == count) {
            socket->write("0\r\n\r\n");
            if (close)
                socket->disconnectFromHost();
            return;
        }
        const QByteArray line = lineAt(i);
        socket->write(QByteArray::number(line.size(), 16) + "\r\n" + line + "\r\n");
        socket->flush();
        if (auto self = weak.lock())
            QTimer::singleShot(gap, Qt::PreciseTimer, socket, [self, i] { (*self)(i + 1); });
    };
    (*next)(0);
}

// Runs the event loop until `done` holds, asking every millisecond; false after `limitMs`.
inline bool runLoopUntil(const std::function<bool()>& done, int limitMs) {
    QEventLoop loop;
    QTimer look;
    look.setInterval(1);
    QObject::connect(&look, &QTimer::timeout, &loop, [&] {
        if (done())
            loop.quit();
    });
    QTimer::singleShot(limitMs, &loop, &QEventLoop::quit);
    look.start();
    if (!done())
        loop.exec();
    return done();
}

// Ends the process, naming what did not finish within `limitMs`: for a wait whose unfinished work
// may still touch the benchmark's objects, which therefore cannot be let go. The run fails.
[[noreturn]] inline void abandonRun(const char* what, int limitMs) {
    std::fprintf(stderr, "%s did not finish within %d ms\n", what, limitMs);
    std::fflush(stderr);
    std::abort();
}

namespace detail {
template <typename T>
struct Awaited {
    QEventLoop* loop = nullptr;
    bool done = false;
    std::optional<T> value;
    std::exception_ptr failure;
};
template <>
struct Awaited<void> {
    QEventLoop* loop = nullptr;
    bool done = false;
    std::exception_ptr failure;
};

template <typename T>
QCoro::Task<void> awaitInto(QCoro::Task<T> task, std::shared_ptr<Awaited<T>> into) {
    try {
        if constexpr (std::is_void_v<T>) {
            co_await std::move(task);
        } else {
            T value = co_await std::move(task);
            into->value.emplace(std::move(value));
        }
    } catch (...) {
        into->failure = std::current_exception();
    }
    into->done = true;
    if (into->loop)
        into->loop->quit();
}
}  // namespace detail

// QCoro::waitFor within a bound: runs the event loop until `task` has finished (no polling, so
// it adds nothing to what is measured) and gives its value or rethrows its failure. A task still
// running after `limitMs` may yet touch the benchmark's objects, so it cannot be let go: the
// process ends there, naming `what`, and so the run fails.
template <typename T>
T awaitWithin(QCoro::Task<T> task, int limitMs, const char* what) {
    auto into = std::make_shared<detail::Awaited<T>>();
    QEventLoop loop;
    into->loop = &loop;
    QCoro::Task<void> running = detail::awaitInto(std::move(task), into);
    if (!into->done) {
        QTimer::singleShot(limitMs, &loop, &QEventLoop::quit);
        loop.exec();
    }
    into->loop = nullptr;
    if (!into->done)
        abandonRun(what, limitMs);
    if (into->failure)
        std::rethrow_exception(into->failure);
    if constexpr (!std::is_void_v<T>)
        return std::move(*into->value);
}

// Runs the event loop for a while.
inline void runLoopFor(int ms) {
    QEventLoop loop;
    QTimer::singleShot(ms, &loop, &QEventLoop::quit);
    loop.exec();
}

// Follows the event loop every millisecond from start(): the longest time the loop did not answer
// at all, and the most processor time the thread spent in one such span, which tells the work of
// one turn from what the system's scheduling added on a busy machine.
class TurnWatch {
public:
    // `onTick` sees every span between two ticks, in milliseconds.
    explicit TurnWatch(std::function<void(double stallMs)> onTick = {}) : onTick_(std::move(onTick)) {
        ticker_.setTimerType(Qt::PreciseTimer);
        ticker_.setInterval(1);
        QObject::connect(&ticker_, &QTimer::timeout, &ticker_, [this] {
            const double stall = closeSpan();
            if (onTick_)
                onTick_(stall);
        });
    }

    void start() {
        lastBusy_ = bench_clock::threadMs();
        lastTick_ = 0;
        clock_.start();
        ticker_.start();
    }

    // Counts the span from the last tick to now; its length in milliseconds.
    double closeSpan() {
        const qint64 now = clock_.nsecsElapsed();
        const double stall = double(now - lastTick_) / 1e6;
        longestStallMs = std::max(longestStallMs, stall);
        lastTick_ = now;
        const double busy = bench_clock::threadMs();
        const double span = busy - lastBusy_;
        if (span > longestBusyMs) {
            secondBusyMs = longestBusyMs;
            longestBusyMs = span;
        } else {
            secondBusyMs = std::max(secondBusyMs, span);
        }
        lastBusy_ = busy;
        return stall;
    }

    qint64 elapsedNs() const { return clock_.nsecsElapsed(); }
    double elapsedMs() const { return double(clock_.nsecsElapsed()) / 1e6; }

    double longestStallMs = 0;
    double longestBusyMs = 0;
    // The busiest span but one: a change that lands over two turns shows both.
    double secondBusyMs = 0;

private:
    std::function<void(double)> onTick_;
    QElapsedTimer clock_;
    QTimer ticker_;
    qint64 lastTick_ = 0;
    double lastBusy_ = 0;
};

// Runs the event loop from an input until a quarter second after the loop has answered the
// first frame that shows the input's outcome, and follows its turns (TurnWatch) meanwhile.
class AnswerLoop : public TurnWatch {
public:
    using TurnWatch::TurnWatch;

    bool frameSeen() const { return frameSeen_; }
    // Called at a paint that shows the outcome: only the first call counts.
    void frameShown() {
        if (frameSeen_)
            return;
        frameSeen_ = true;
        // Queued behind the paint: runs when the loop answers after the frame.
        QMetaObject::invokeMethod(
            &loop_,
            [this] {
                toFrameMs = elapsedMs();
                QTimer::singleShot(250, &loop_, &QEventLoop::quit);
            },
            Qt::QueuedConnection);
    }

    // Starts the clock, gives the input and runs the loop, for `limitMs` at the most.
    void run(const std::function<void()>& input, int limitMs) {
        QTimer::singleShot(limitMs, &loop_, &QEventLoop::quit);
        start();
        input();
        loop_.exec();
    }

    // Ends the run now, as its limit would: for an outcome that can no longer come.
    void giveUp() { loop_.quit(); }

    // Counts the span from the last tick to now as well.
    void closeLastSpan() { closeSpan(); }

    double toFrameMs = -1;

private:
    QEventLoop loop_;
    bool frameSeen_ = false;
};

// What the user waited for after one input, as an AnswerLoop measured it: from the input to the
// loop's answer after the first frame that shows its outcome, the longest time the loop did not
// answer in that span and the quarter second after it, and the most processor time of one turn.
struct Answer {
    double toFrameMs = -1;
    double longestStallMs = 0;
    double longestBusyMs = 0;
};

// The mean time to the frame, and the longest stall and busiest turn of all the inputs.
inline void reportAnswers(benchmark::State& state, const std::vector<Answer>& answers) {
    if (answers.empty())
        return;
    double frame = 0;
    double stall = 0;
    double busy = 0;
    for (const Answer& a : answers) {
        frame += a.toFrameMs;
        stall = std::max(stall, a.longestStallMs);
        busy = std::max(busy, a.longestBusyMs);
    }
    state.counters["to_frame_ms"] = frame / double(answers.size());
    state.counters["longest_stall_ms"] = stall;
    state.counters["longest_busy_ms"] = busy;
}

}  // namespace idealoom::bench
