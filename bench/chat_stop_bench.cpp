/*
 * Measures how quickly a chat turn stops while its reply is still pouring in. A loopback server
 * floods the client from its own thread, while the interface thread runs the chat screen, waits
 * until enough text has reached the thread, and posts a click on the stop button. Both ends of the
 * measurement are read from the server object's clock, so the click, the closed connection and the
 * end of the turn can be subtracted directly. The server has to exist before the window, which
 * needs its address, and the click only makes sense while the turn is still running.
 */
#include <benchmark/benchmark.h>

#include <qcoro/qcorotask.h>
#include <QApplication>
#include <QElapsedTimer>
#include <QFile>
#include <QJsonDocument>
#include <QJsonObject>
#include <QMouseEvent>
#include <QStackedWidget>
#include <QVBoxLayout>
#include <algorithm>
#include <atomic>

#include "ai/requests/ai_service_provider.h"
#include "ai/session/ai_settings_provider.h"
#include "features/ai_chat/chat/chat_provider.h"
#include "features/ai_chat/chat/chat_screen.h"
#include "loopback_server.h"
#include "platform/async/detached.h"
#include "platform/state/state_scope.h"
#include "platform/ui/navigator.h"
#include "platform/ui/overlay_host.h"

namespace idealoom {
namespace {

// Ollama on 127.0.0.1, on a thread of its own: lists one model, then answers the chat with a reply
// of `bytes` in NDJSON lines of 1 KB of Markdown each, written as fast as the program reads them.
// Tells when the program closed the chat's connection, on the bench's clock.
class FastOllama {
public:
    explicit FastOllama(qint64 bytes)
        : server_([this, bytes](QTcpSocket* socket, const QByteArray& request) {
              // GET requests return before the disconnect handler below is attached, so closing a
              // connection that only served the model list leaves closedAt_ alone.
              if (request.startsWith("GET")) {
                  const QByteArray body = R"({"object":"list","data":[{"id":"bench-model"}]})";
                  socket->write("HTTP/1.1 200 OK\r\nContent-Type: application/json\r\nContent-Length: " +
                                QByteArray::number(body.size()) + "\r\n\r\n" + body);
                  return;
              }
              // Connected before answer() runs, because answer() holds this handler until the
              // stream is over and a close during it would otherwise go unrecorded. closedAt_ is
              // atomic since it is written here and polled from the interface thread.
              QObject::connect(socket, &QTcpSocket::disconnected, socket,
                               [this] { closedAt_ = clock_.nsecsElapsed(); });
              answer(socket, bytes);
          }) {
        clock_.start();
    }
    QString baseUrl() const { return server_.origin() + QStringLiteral("/v1"); }
    qint64 now() const { return clock_.nsecsElapsed(); }
    // Stays 0 until a chat connection closes; callers compare it with a time taken from now().
    qint64 closedAt() const { return closedAt_; }

private:
    static QByteArray line(int i) {
        QString text = QStringLiteral("Paragraph %1 about orbits: the **period** follows `T(a)`, ").arg(i);
        // Padding overshoots and the cut brings it back to exactly 1000 characters, so the number
        // of digits in the paragraph number does not change the length. The two newlines then end
        // the Markdown paragraph, giving 1002 characters per line.
        while (text.size() < 1000)
            text += QStringLiteral("and the speed changes along the path as the distance changes; ");
        text.truncate(1000);
        text += QStringLiteral("\n\n");
        const QJsonObject message{{"role", "assistant"}, {"content", text}};
        return QJsonDocument(QJsonObject{{"model", "bench-model"}, {"message", message}, {"done", false}})
                   .toJson(QJsonDocument::Compact) +
               "\n";
    }
    static void answer(QTcpSocket* socket, qint64 bytes) {
        socket->write(
            "HTTP/1.1 200 OK\r\nContent-Type: application/x-ndjson\r\nTransfer-Encoding: chunked\r\n\r\n");
        qint64 sent = 0;
        int i = 0;
        // `sent` counts JSON bytes, envelope and escapes included, so the text that reaches the
        // thread is somewhat smaller than `bytes`. A piece holds whole lines only and may pass 256
        // KB by part of a line; the last piece may likewise carry the total past `bytes`.
        while (sent < bytes && socket->state() == QAbstractSocket::ConnectedState) {
            QByteArray piece;
            while (piece.size() < 256 * 1024) piece += line(i++);
            sent += piece.size();
            // Chunked encoding wants the size in hexadecimal: 262,144 bytes would be announced as
            // 40000.
            socket->write(QByteArray::number(piece.size(), 16) + "\r\n" + piece + "\r\n");
            // Holds back once more than 2 MB are queued, so the reply is not all buffered here
            // ahead of the reader. A wait that fails or times out after a second leaves this loop,
            // and the outer condition then looks at the connection again.
            while (socket->bytesToWrite() > 2 * 1024 * 1024 && socket->waitForBytesWritten(1000)) {
            }
        }
        if (socket->state() == QAbstractSocket::ConnectedState) {
            // The newline is a separate ordinary literal because a raw string would keep the
            // backslash and the n as two characters. The zero-sized chunk written after this line
            // ends the HTTP body.
            const QByteArray last =
                R"({"model":"bench-model","message":{"role":"assistant","content":""},"done":true})"
                "\n";
            socket->write(QByteArray::number(last.size(), 16) + "\r\n" + last + "\r\n0\r\n\r\n");
        }
    }

    QElapsedTimer clock_;
    std::atomic<qint64> closedAt_ = 0;
    // Declared last so that it is destroyed first, while the clock and closedAt_ that its handlers
    // use still exist.
    bench::LoopbackServer server_;
};

// The real chat screen in a shown window, the scope's services pointed at `baseUrl`.
class StopWindow {
public:
    explicit StopWindow(const QString& baseUrl) {
        auto& scope = platform::StateScope::global();
        // The reset comes before the overrides, and the overrides before the chat notifier is
        // fetched further down; keep this order when adding another service.
        scope.reset();
        const AiSettings settings = AiSettings::initial().copyWith(
            {.baseUrl = baseUrl, .model = "bench-model", .loaded = true, .providerId = "ollama"});
        scope.overrideWith(aiSettingsProvider, std::make_unique<AiSettingsNotifier>(scope, settings));
        auto service = std::make_unique<AiServiceHolder>(scope);
        service->set(std::make_shared<const AiService>(nullptr, nullptr, nullptr));
        scope.overrideWith(aiServiceProvider, std::move(service));
        window.resize(720, 760);
        auto* layout = new QVBoxLayout(&window);
        layout->setContentsMargins(0, 0, 0, 0);
        auto* stack = new QStackedWidget(&window);
        layout->addWidget(stack);
        navigator = std::make_unique<platform::Navigator>(stack);
        platform::OverlayHost::install(&window);
        window.show();
        notifier = &chatProvider().get(QStringLiteral("global"));
        // Waits for the clear to finish, so replySize() does not start from messages of an earlier
        // run.
        QCoro::waitFor(notifier->clear(std::nullopt, std::nullopt));
        navigator->push(new ChatScreen(ChatOpening{}));
        QCoreApplication::processEvents();
    }
    ~StopWindow() {
        window.close();
        QCoreApplication::processEvents();
        platform::StateScope::global().reset();
    }

    // The notifier and the flag are passed as parameters, not captured: parameters are copied into
    // the coroutine frame, while captures would die with the temporary lambda at the first
    // suspension. `ended` is written through a pointer, so it must outlive the turn.
    void ask(bool& ended) {
        ended = false;
        platform::spawnDetached([](ChatNotifier* chat, bool* done) -> QCoro::Task<void> {
            co_await chat->send(QStringLiteral("Tell me everything about orbits"), {});
            *done = true;
        }(notifier, &ended));
    }
    // Counts UTF-16 units of the last message, whoever wrote it; the generated text is ASCII, so
    // one unit is one byte of text.
    qsizetype replySize() const {
        const auto& messages = notifier->value().messages;
        return messages.empty() ? 0 : messages.back().content().size();
    }
    // A press and release posted to the button, handled when the event loop comes to them.
    void clickStop() {
        // The button is looked up by object name, so it must be in the window under this name when
        // the click is made.
        QWidget* stop = window.findChild<QWidget*>(QStringLiteral("chat-stop-button"));
        const QPointF at = QPointF(stop->rect().center());
        const QPointF global = stop->mapToGlobal(at);
        // The event queue takes ownership of posted events, hence the plain `new`. The release
        // names the left button as its cause but reports no button as still held.
        QCoreApplication::postEvent(stop, new QMouseEvent(QEvent::MouseButtonPress, at, global,
                                                          Qt::LeftButton, Qt::LeftButton, Qt::NoModifier));
        QCoreApplication::postEvent(stop, new QMouseEvent(QEvent::MouseButtonRelease, at, global,
                                                          Qt::LeftButton, Qt::NoButton, Qt::NoModifier));
    }

    QWidget window;
    std::unique_ptr<platform::Navigator> navigator;
    ChatNotifier* notifier = nullptr;
};

// The first field of the file is the one-minute load average; 0 stands for a file that could not
// be opened.
double loadAverageOfNow() {
    QFile load(QStringLiteral("/proc/loadavg"));
    if (!load.open(QIODevice::ReadOnly))
        return 0;
    return load.readAll().split(' ').value(0).toDouble();
}

// Stop clicked while a reply of `mb` MB arrives as fast as the program reads it, once `clickAtMb` MB
// of it are in the thread: the time from the click (posted as the user's is) until the runtime saw the
// connection closed, and until the thread showed the turn ended.
void BM_ChatStopDuringFastStream(benchmark::State& state) {
    // Both arguments are in units of 1,048,576, so {50, 5} sends 52,428,800 bytes and clicks once
    // the message is longer than 5,242,880 characters.
    const qint64 bytes = state.range(0) * 1024 * 1024;
    const qint64 clickAt = state.range(1) * 1024 * 1024;
    FastOllama runtime(bytes);
    const double loadBefore = loadAverageOfNow();
    for (auto _ : state) {
        StopWindow chat(runtime.baseUrl());
        bool ended = false;
        chat.ask(ended);
        // `ended` is in the condition so that a turn finishing early breaks the wait at once
        // instead of using up the 120 s, and it is tested again because a click after the end
        // would measure nothing.
        if (!bench::runLoopUntil([&] { return chat.replySize() > clickAt || ended; }, 120'000) || ended) {
            state.SkipWithError(
                "the reply never reached the size of the click in the thread while it streamed");
            return;
        }
        const qsizetype shownAtClick = chat.replySize();
        // Read before the click is posted, so the time the events spend in the queue counts
        // towards both results.
        const qint64 clickedAt = runtime.now();
        qint64 turnEndedAt = 0;
        chat.clickStop();
        // Either event may come first, so the end of the turn is noted at the first check that
        // sees it and the loop goes on until both are known. Only a close later than the click
        // counts.
        const bool closed = bench::runLoopUntil(
            [&] {
                if (!turnEndedAt && !chat.notifier->value().isGenerating)
                    turnEndedAt = runtime.now();
                return runtime.closedAt() > clickedAt && turnEndedAt;
            },
            20'000);
        if (!closed) {
            state.SkipWithError(runtime.closedAt() > 0
                                    ? "the connection was closed before Stop: the reply had been read ahead"
                                    : "the connection was still open 20 s after Stop");
            return;
        }
        state.counters["stop_to_closed_ms"] = double(runtime.closedAt() - clickedAt) / 1e6;
        state.counters["stop_to_turn_end_ms"] = double(turnEndedAt - clickedAt) / 1e6;
        // Divides by 1,000,000, not 1,048,576, so a click at 1 MB shows up as at least 1.05.
        state.counters["reply_mb_at_click"] = double(shownAtClick) / 1e6;
        // The coroutine still holds a pointer to `ended`, so the loop keeps turning to let it
        // finish before the variable goes out of scope.
        bench::runLoopUntil([&] { return ended; }, 20'000);
    }
    state.counters["load_avg"] = (loadBefore + loadAverageOfNow()) / 2;
}
// Counters are assigned, not accumulated, so with more than one iteration only the last would be
// reported. The first two argument pairs differ only in reply size, the last two only in the click
// point.
BENCHMARK(BM_ChatStopDuringFastStream)
    ->ArgNames({"mb", "clickAtMb"})
    ->Args({5, 1})
    ->Args({50, 1})
    ->Args({50, 5})
    ->Iterations(1)
    ->Unit(benchmark::kMillisecond)
    ->UseRealTime();

}  // namespace
}  // namespace idealoom
