#include <benchmark/benchmark.h>

#include <qcoro/qcorotask.h>
#include <unistd.h>
#include <QApplication>
#include <QElapsedTimer>
#include <QFile>
#include <QJsonDocument>
#include <QJsonObject>
#include <QMouseEvent>
#include <QStackedWidget>
#include <QTimer>
#include <QVBoxLayout>
#include <algorithm>
#include <atomic>
#include <ctime>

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

// A Markdown reply of about `bytes` characters, as a long answer reads: parts of a heading, six
// paragraphs with emphasis and code and a list; a table of nine rows in every `tableEvery`-th
// part, a code block of twenty lines in every second, a display formula in every tenth.
QString longReply(qsizetype bytes, int tableEvery = 4) {
    QString reply;
    reply.reserve(bytes + 4096);
    for (int part = 0; reply.size() < bytes; ++part) {
        reply += QStringLiteral("## Part %1\n\n").arg(part);
        for (int p = 0; p < 6; ++p)
            reply += QStringLiteral(
                         "The orbit of body %1 is **elliptic**, its period follows `T(a)`, and its "
                         "speed changes along the path as the distance to the star changes; the "
                         "nearer it is, the faster it moves, as Kepler found long ago.\n\n")
                         .arg(part * 6 + p);
        reply += QStringLiteral("- first point about part %1\n- second point\n- third point\n\n").arg(part);
        if (part % tableEvery == 0) {
            reply += QStringLiteral("| body | a (AU) | T (y) |\n|---|---|---|\n");
            for (int row = 0; row < 8; ++row)
                reply += QStringLiteral("| b%1 | %2 | %3 |\n").arg(row).arg(row + 1).arg((row + 1) * 1.5);
            reply += u'\n';
        }
        if (part % 2 == 0) {
            reply += QStringLiteral("```\n");
            for (int line = 0; line < 20; ++line)
                reply += QStringLiteral("period(%1) = 2 * pi * sqrt(a**3 / mu)\n").arg(line);
            reply += QStringLiteral("```\n\n");
        }
        if (part % 10 == 0)
            reply += QStringLiteral("$$T^2 = \\frac{4\\pi^2}{G M} a^3$$\n\n");
    }
    reply.truncate(bytes);
    return reply;
}

QByteArray ndjsonLine(const QString& content, bool done) {
    const QJsonObject message{{"role", "assistant"}, {"content", content}};
    const QJsonObject line{{"model", "bench-model"}, {"message", message}, {"done", done}};
    return QJsonDocument(line).toJson(QJsonDocument::Compact) + "\n";
}

qint64 residentBytes() {
    QFile statm(QStringLiteral("/proc/self/statm"));
    if (!statm.open(QIODevice::ReadOnly))
        return 0;
    const QList<QByteArray> fields = statm.readAll().split(' ');
    return fields.size() > 1 ? fields[1].toLongLong() * sysconf(_SC_PAGESIZE) : 0;
}

double loadAverage() {
    QFile load(QStringLiteral("/proc/loadavg"));
    if (!load.open(QIODevice::ReadOnly))
        return 0;
    return load.readAll().split(' ').value(0).toDouble();
}

qint64 threadNanos() {
    timespec now{};
    clock_gettime(CLOCK_THREAD_CPUTIME_ID, &now);
    return qint64(now.tv_sec) * 1'000'000'000 + now.tv_nsec;
}

// Ollama on 127.0.0.1, on a thread of its own: lists one model, then answers the chat with the
// lines the bench gives, one chunk each, or stalls where it is told to.
class ScriptedOllama {
public:
    explicit ScriptedOllama(std::function<void(QTcpSocket*)> chat)
        : server_([chat = std::move(chat), this](QTcpSocket* socket, const QByteArray& request) {
              QObject::connect(socket, &QTcpSocket::disconnected, socket, [this] { closedAt_ = now(); });
              if (request.startsWith("GET")) {
                  if (stallListing) {
                      return;
                  }
                  const QByteArray body = R"({"object":"list","data":[{"id":"bench-model"}]})";
                  socket->write("HTTP/1.1 200 OK\r\nContent-Type: application/json\r\nContent-Length: " +
                                QByteArray::number(body.size()) + "\r\n\r\n" + body);
                  return;
              }
              chat(socket);
          }) {
        clock_.start();
    }
    QString baseUrl() const { return server_.origin() + QStringLiteral("/v1"); }
    // When the server saw the program close a connection, on the bench's clock (0: not yet).
    qint64 closedAt() const { return closedAt_; }
    qint64 now() const { return clock_.nsecsElapsed(); }

    std::atomic<bool> stallListing = false;

private:
    QElapsedTimer clock_;
    std::atomic<qint64> closedAt_ = 0;
    bench::LoopbackServer server_;
};

// The real chat screen in a shown window, with the scope's services pointed at `baseUrl`.
class ChatWindow {
public:
    // `withFitter`: the program's own request service, which sizes the context window with the
    // Ollama fitter; otherwise one that sends without asking.
    explicit ChatWindow(const QString& baseUrl, bool withFitter = false) {
        auto& scope = platform::StateScope::global();
        scope.reset();
        const AiSettings settings = AiSettings::initial().copyWith(
            {.baseUrl = baseUrl, .model = "bench-model", .loaded = true, .providerId = "ollama"});
        scope.overrideWith(aiSettingsProvider, std::make_unique<AiSettingsNotifier>(scope, settings));
        if (!withFitter) {
            auto service = std::make_unique<AiServiceHolder>(scope);
            service->set(std::make_shared<const AiService>(nullptr, nullptr, nullptr));
            scope.overrideWith(aiServiceProvider, std::move(service));
        }
        window.resize(720, 760);
        auto* layout = new QVBoxLayout(&window);
        layout->setContentsMargins(0, 0, 0, 0);
        auto* stack = new QStackedWidget(&window);
        layout->addWidget(stack);
        navigator = std::make_unique<platform::Navigator>(stack);
        platform::OverlayHost::install(&window);
        window.show();
        notifier = &chatProvider().get(QStringLiteral("global"));
        QCoro::waitFor(notifier->clear(std::nullopt, std::nullopt));
        screen = new ChatScreen(ChatOpening{});
        navigator->push(screen);
        QCoreApplication::processEvents();
    }
    ~ChatWindow() {
        window.close();
        QCoreApplication::processEvents();
    }

    // Starts a question; `ended` turns true when the turn is over.
    void ask(bool& ended) {
        ended = false;
        platform::spawnDetached([](ChatNotifier* chat, bool* done) -> QCoro::Task<void> {
            co_await chat->send(QStringLiteral("Tell me everything about orbits"), {});
            *done = true;
        }(notifier, &ended));
    }
    // A turn that outlasted its bound is stopped; one that does not end then cannot be let go,
    // since it still writes `ended`.
    void stopUnended(const bool& ended) {
        notifier->cancelGeneration();
        if (!bench::runLoopUntil([&ended] { return ended; }, 10'000))
            bench::abandonRun("the stopped chat turn", 10'000);
    }
    // Clicks Stop as the user does: a press and release posted to the button, handled when the
    // event loop comes to them.
    void clickStop() {
        QWidget* stop = window.findChild<QWidget*>(QStringLiteral("chat-stop-button"));
        const QPointF at = QPointF(stop->rect().center());
        const QPointF global = stop->mapToGlobal(at);
        QCoreApplication::postEvent(stop, new QMouseEvent(QEvent::MouseButtonPress, at, global,
                                                          Qt::LeftButton, Qt::LeftButton, Qt::NoModifier));
        QCoreApplication::postEvent(stop, new QMouseEvent(QEvent::MouseButtonRelease, at, global,
                                                          Qt::LeftButton, Qt::NoButton, Qt::NoModifier));
    }

    QWidget window;
    std::unique_ptr<platform::Navigator> navigator;
    ChatNotifier* notifier = nullptr;
    ChatScreen* screen = nullptr;
};

// The turns of the interface thread's event loop, seen by a 1 ms timer: the longest stretch in
// which the loop did not come back (a frame the user waits through), the processor time of the
// busiest one, and the resident memory at each turn.
class LoopWatch : public QObject {
public:
    LoopWatch() {
        clock_.start();
        ticker_.setTimerType(Qt::PreciseTimer);
        ticker_.setInterval(1);
        connect(&ticker_, &QTimer::timeout, this, [this] {
            const qint64 now = clock_.nsecsElapsed();
            const qint64 cpu = threadNanos();
            if (last_ > 0) {
                const qint64 gap = now - last_;
                gaps_.push_back(double(gap) / 1e6);
                longestBusy_ = std::max(longestBusy_, cpu - lastCpu_);
            }
            last_ = now;
            lastCpu_ = cpu;
            if (++turns_ % 8 == 0)
                peak_ = std::max(peak_, residentBytes());
        });
        base_ = residentBytes();
        peak_ = base_;
        ticker_.start();
    }
    void stop() {
        ticker_.stop();
        peak_ = std::max(peak_, residentBytes());
    }
    double longestFrameMs() const {
        return gaps_.empty() ? 0 : *std::max_element(gaps_.begin(), gaps_.end());
    }
    double frameMsAt(double share) const {
        if (gaps_.empty())
            return 0;
        std::vector<double> sorted = gaps_;
        std::sort(sorted.begin(), sorted.end());
        return sorted[std::min(sorted.size() - 1, size_t(double(sorted.size()) * share))];
    }
    qint64 framesOver(double ms) const {
        return std::count_if(gaps_.begin(), gaps_.end(), [ms](double g) { return g > ms; });
    }
    double longestBusyMs() const { return double(longestBusy_) / 1e6; }
    double peakAboveBaseMb() const { return double(peak_ - base_) / 1e6; }
    qint64 base() const { return base_; }

private:
    QElapsedTimer clock_;
    QTimer ticker_;
    qint64 last_ = 0;
    qint64 lastCpu_ = 0;
    qint64 longestBusy_ = 0;
    qint64 turns_ = 0;
    qint64 base_ = 0;
    qint64 peak_ = 0;
    std::vector<double> gaps_;
};

// A 5 MB Markdown reply, streamed as fast as the runtime sends it in 1 KB chunks, through the real
// chat screen in a shown window, until the turn has ended and the screen shows all of it: the
// frames the window takes meanwhile (the longest, the median and 99th percentile, those over
// 50 ms), the busiest frame's processor time, the peak memory above what the open screen held
// before the question, and how long it all took. Arguments: the reply's size in KB, how often a
// part holds a table.
void BM_ChatLongReplyIn1KbChunks(benchmark::State& state) {
    const qsizetype size = state.range(0) * 1024;
    const QString reply = longReply(size, int(state.range(1)));
    const int chunks = int((size + 1023) / 1024);
    ScriptedOllama runtime([&reply, chunks](QTcpSocket* socket) {
        bench::streamChunkedLines(
            socket, "application/x-ndjson", chunks + 1,
            [&reply, chunks](int i) {
                return ndjsonLine(i < chunks ? reply.mid(i * 1024, 1024) : QString(), i == chunks);
            },
            {}, false);
    });
    const double loadBefore = loadAverage();
    for (auto _ : state) {
        ChatWindow chat(runtime.baseUrl());
        QElapsedTimer took;
        bool ended = false;
        LoopWatch watch;
        took.start();
        chat.ask(ended);
        // Until the turn has ended and the screen shows all of the reply; five minutes at most,
        // a reply that takes longer is reported as not finished.
        // A screen that builds each change at once (it has no "caughtUp") shows it all already.
        const auto shownWhole = [&chat] {
            const QList<QWidget*> bodies =
                chat.window.findChildren<QWidget*>(QStringLiteral("message_streaming_body"));
            if (bodies.isEmpty())
                return false;
            const QVariant caughtUp = bodies.back()->property("caughtUp");
            return !caughtUp.isValid() || caughtUp.toBool();
        };
        while (!(ended && shownWhole()) && took.elapsed() < 300'000)
            QCoreApplication::processEvents(QEventLoop::WaitForMoreEvents, 5);
        watch.stop();
        if (!(ended && shownWhole())) {
            if (!ended)
                chat.stopUnended(ended);
            state.SkipWithError("the reply was not shown whole within 300 s");
            break;
        }
        const ChatState& result = chat.notifier->value();
        const qsizetype shown = result.messages.empty() ? 0 : result.messages.back().content().size();
        state.counters["finished"] = ended && shown == size && shownWhole() ? 1 : 0;
        state.counters["shown_kb"] = double(shown) / 1024;
        state.counters["reply_s"] = double(took.elapsed()) / 1000;
        state.counters["longest_frame_ms"] = watch.longestFrameMs();
        state.counters["frame_p99_ms"] = watch.frameMsAt(0.99);
        state.counters["frame_p50_ms"] = watch.frameMsAt(0.5);
        state.counters["frames_over_50ms"] = double(watch.framesOver(50));
        state.counters["busiest_frame_cpu_ms"] = watch.longestBusyMs();
        state.counters["memory_above_base_mb"] = watch.peakAboveBaseMb();
        state.counters["base_mb"] = double(watch.base()) / 1e6;
    }
    state.counters["load_avg"] = (loadBefore + loadAverage()) / 2;
    platform::StateScope::global().reset();
}
// 5 MB with a table in every fourth part (some 2,300 tables of 27 cells), and in every part;
// first 256 KB, the smallest run.
BENCHMARK(BM_ChatLongReplyIn1KbChunks)
    ->ArgNames({"kb", "tableEvery"})
    ->Args({256, 4})
    ->Args({5 * 1024, 4})
    ->Args({5 * 1024, 1})
    ->Iterations(1)
    ->Unit(benchmark::kSecond)
    ->UseRealTime();

// Where a turn is when the user clicks Stop.
enum class StopMoment { listing, awaitingReply, streaming, unendedLine };

// From the click on Stop (posted while the turn is in the given state) until the turn has ended
// in the thread, and until the runtime saw its connection closed. In the streaming state a 5 MB
// reply is arriving as fast as the runtime sends it, so the click waits its turn behind the chunks.
void BM_ChatStopLatency(benchmark::State& state) {
    const auto moment = StopMoment(state.range(0));
    const QString reply = longReply(5 * 1024 * 1024);
    ScriptedOllama runtime([&reply, moment](QTcpSocket* socket) {
        if (moment == StopMoment::awaitingReply)
            return;
        if (moment == StopMoment::unendedLine) {
            socket->write(
                "HTTP/1.1 200 OK\r\nContent-Type: application/x-ndjson\r\nTransfer-Encoding: "
                "chunked\r\n\r\n");
            const QByteArray start = R"({"message":{"content":")" + QByteArray(500'000, 'x');
            socket->write(QByteArray::number(start.size(), 16) + "\r\n" + start + "\r\n");
            return;
        }
        const int chunks = int(reply.size() / 1024);
        bench::streamChunkedLines(
            socket, "application/x-ndjson", chunks,
            [&reply](int i) { return ndjsonLine(reply.mid(i * 1024, 1024), false); }, {}, false);
    });
    runtime.stallListing = moment == StopMoment::listing;
    std::vector<double> ended;
    std::vector<double> closed;
    for (auto _ : state) {
        ChatWindow chat(runtime.baseUrl());
        bool turnEnded = false;
        chat.ask(turnEnded);
        QElapsedTimer wait;
        wait.start();
        // Into the state: a second for the request to go out, or 200 KB of the reply shown.
        while (wait.elapsed() < 1000) {
            QCoreApplication::processEvents(QEventLoop::AllEvents, 5);
            if (moment == StopMoment::streaming && !chat.notifier->value().messages.empty() &&
                chat.notifier->value().messages.back().content().size() > 200 * 1024)
                break;
        }
        const qint64 clickedAt = runtime.now();
        chat.clickStop();
        while (chat.notifier->value().isGenerating && wait.elapsed() < 20'000)
            QCoreApplication::processEvents(QEventLoop::AllEvents, 1);
        const bool stopped = !chat.notifier->value().isGenerating;
        ended.push_back(double(runtime.now() - clickedAt) / 1e6);
        while (runtime.closedAt() < clickedAt && wait.elapsed() < 20'000)
            QCoreApplication::processEvents(QEventLoop::AllEvents, 1);
        const bool closedInTime = runtime.closedAt() >= clickedAt;
        closed.push_back(double(runtime.closedAt() - clickedAt) / 1e6);
        while (!turnEnded && wait.elapsed() < 20'000)
            QCoreApplication::processEvents(QEventLoop::AllEvents, 1);
        if (!turnEnded)
            chat.stopUnended(turnEnded);
        if (!stopped || !closedInTime || !turnEnded) {
            state.SkipWithError(!stopped        ? "the turn went on after Stop"
                                : !closedInTime ? "the runtime's connection stayed open after Stop"
                                                : "the turn did not end after Stop");
            break;
        }
    }
    state.counters["stop_to_turn_end_ms"] = *std::max_element(ended.begin(), ended.end());
    state.counters["stop_to_connection_closed_ms"] = *std::max_element(closed.begin(), closed.end());
    state.counters["load_avg"] = loadAverage();
    platform::StateScope::global().reset();
}
BENCHMARK(BM_ChatStopLatency)
    ->ArgName("state")
    ->Arg(int(StopMoment::listing))
    ->Arg(int(StopMoment::awaitingReply))
    ->Arg(int(StopMoment::streaming))
    ->Arg(int(StopMoment::unendedLine))
    ->Iterations(3)
    ->Unit(benchmark::kMillisecond)
    ->UseRealTime();

// One NDJSON line of 100 MB that the runtime sends as fast as it can: the memory above the base
// while it arrives and after the turn has ended, and how long until the reply ended.
void BM_ChatHugeStreamLine(benchmark::State& state) {
    const qint64 size = state.range(0) * 1024 * 1024;
    ScriptedOllama runtime([size](QTcpSocket* socket) {
        socket->write(
            "HTTP/1.1 200 OK\r\nContent-Type: application/x-ndjson\r\nTransfer-Encoding: chunked\r\n\r\n");
        const QByteArray start = R"({"message":{"content":")";
        socket->write(QByteArray::number(start.size(), 16) + "\r\n" + start + "\r\n");
        const QByteArray piece(1024 * 1024, 'x');
        for (qint64 sent = 0; sent < size && socket->state() == QAbstractSocket::ConnectedState;
             sent += piece.size()) {
            socket->write(QByteArray::number(piece.size(), 16) + "\r\n" + piece + "\r\n");
            while (socket->bytesToWrite() > 4 * 1024 * 1024 && socket->waitForBytesWritten(1000)) {
            }
        }
        socket->write("4\r\n\"}}\n\r\n0\r\n\r\n");
    });
    const double loadBefore = loadAverage();
    for (auto _ : state) {
        ChatWindow chat(runtime.baseUrl());
        bool ended = false;
        LoopWatch watch;
        QElapsedTimer took;
        took.start();
        chat.ask(ended);
        while (!ended && took.elapsed() < 300'000)
            QCoreApplication::processEvents(QEventLoop::WaitForMoreEvents, 5);
        watch.stop();
        if (!ended) {
            chat.stopUnended(ended);
            state.SkipWithError("the reply did not end within 300 s");
            break;
        }
        state.counters["finished"] = ended ? 1 : 0;
        state.counters["reply_s"] = double(took.elapsed()) / 1000;
        state.counters["memory_above_base_mb"] = watch.peakAboveBaseMb();
        state.counters["memory_after_mb"] = double(residentBytes() - watch.base()) / 1e6;
        const ChatState& result = chat.notifier->value();
        state.counters["kept_kb"] =
            result.messages.empty() || result.messages.back().role() != MessageRole::assistant
                ? 0
                : double(result.messages.back().content().size()) / 1024;
        state.SetLabel(result.error.value_or(QString()).left(120).toStdString());
        state.counters["longest_frame_ms"] = watch.longestFrameMs();
    }
    state.counters["load_avg"] = (loadBefore + loadAverage()) / 2;
    platform::StateScope::global().reset();
}
BENCHMARK(BM_ChatHugeStreamLine)->Arg(100)->Iterations(1)->Unit(benchmark::kSecond)->UseRealTime();

void writeJson(QTcpSocket* socket, const QByteArray& body, const QByteArray& status = "200 OK") {
    socket->write("HTTP/1.1 " + status + "\r\nContent-Type: application/json\r\nContent-Length: " +
                  QByteArray::number(body.size()) + "\r\n\r\n" + body);
}

// A chat whose first reply is `mb` megabytes (a long reply is kept in the thread, so every later
// question carries it), then three more questions, through the real chat screen and the program's
// request service with its Ollama fitter; the runtime says the model takes 32,768 tokens. What the
// user waits for over the three later turns (the longest frame), what they send to the runtime, and
// the resident memory after them against before them. Smallest size first.
void BM_ChatTurnsAfterAHugeReply(benchmark::State& state) {
    const qsizetype size = state.range(0) * 1024 * 1024;
    const QString reply = longReply(size);
    constexpr qsizetype piece = 64 * 1024;
    const int pieces = int((size + piece - 1) / piece);
    std::atomic<int> chats = 0;
    std::atomic<qint64> laterBytes = 0;
    bench::LoopbackServer runtime([&](QTcpSocket* socket, const QByteArray& request) {
        const QByteArray line = request.left(request.indexOf("\r\n"));
        if (line.startsWith("GET /v1/models"))
            return writeJson(socket, R"({"object":"list","data":[{"id":"bench-model"}]})");
        if (line.startsWith("GET /api/ps"))
            return writeJson(socket, R"({"models":[]})");
        if (line.startsWith("POST /api/show"))
            return writeJson(
                socket, R"({"model_info":{"general.architecture":"qwen2","qwen2.context_length":32768}})");
        if (!line.startsWith("POST /api/chat"))
            return writeJson(socket, R"({"error":"not found"})", "404 Not Found");
        if (chats++ > 0) {
            laterBytes += request.size();
            return bench::streamChunkedLines(socket, "application/x-ndjson", 2, [](int i) {
                return ndjsonLine(i == 0 ? QStringLiteral("A short answer.") : QString(), i == 1);
            });
        }
        bench::streamChunkedLines(socket, "application/x-ndjson", pieces + 1, [&reply, pieces](int i) {
            return ndjsonLine(i < pieces ? reply.mid(qsizetype(i) * piece, piece) : QString(), i == pieces);
        });
    });
    const double loadBefore = loadAverage();
    for (auto _ : state) {
        chats = 0;
        laterBytes = 0;
        ChatWindow chat(runtime.origin() + QStringLiteral("/v1"), true);
        bool ended = false;
        chat.ask(ended);
        if (!bench::runLoopUntil([&] { return ended; }, 300'000)) {
            state.SkipWithError("the long reply did not end within 300 s");
            break;
        }
        bench::runLoopFor(300);
        const qint64 before = residentBytes();
        LoopWatch watch;
        int refused = 0;
        bool allEnded = true;
        for (int turn = 0; turn < 3 && allEnded; ++turn) {
            chat.ask(ended);
            allEnded = bench::runLoopUntil([&] { return ended; }, 120'000);
            refused +=
                chat.notifier->value().error.value_or(QString()).contains(QStringLiteral("too long")) ? 1 : 0;
        }
        watch.stop();
        if (!allEnded) {
            state.SkipWithError("a later turn did not end within 120 s");
            break;
        }
        bench::runLoopFor(300);
        state.counters["longest_frame_ms"] = watch.longestFrameMs();
        state.counters["rss_after_minus_before_mb"] = double(residentBytes() - before) / 1e6;
        state.counters["peak_above_before_mb"] = watch.peakAboveBaseMb();
        state.counters["later_request_kb"] = double(laterBytes) / 1024;
        state.counters["turns_refused"] = refused;
        state.counters["thread_kb"] =
            chat.notifier->value().messages.empty()
                ? 0
                : double(chat.notifier->value().messages[1].content().size()) / 1024;
    }
    state.counters["load_avg"] = (loadBefore + loadAverage()) / 2;
    platform::StateScope::global().reset();
}
BENCHMARK(BM_ChatTurnsAfterAHugeReply)
    ->ArgName("reply_mb")
    ->Arg(1)
    ->Arg(8)
    ->Iterations(1)
    ->Unit(benchmark::kMillisecond)
    ->UseRealTime();

}  // namespace
}  // namespace idealoom
