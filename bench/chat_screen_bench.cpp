#include <benchmark/benchmark.h>

#include <qcoro/qcorotask.h>
#include <QApplication>
#include <QElapsedTimer>
#include <QJsonDocument>
#include <QJsonObject>
#include <QStackedWidget>
#include <QTimer>
#include <QVBoxLayout>
#include <algorithm>
#include <ctime>

#include "ai/requests/ai_service_provider.h"
#include "ai/session/ai_settings_provider.h"
#include "features/ai_chat/chat/chat_provider.h"
#include "features/ai_chat/chat/chat_screen.h"
#include "loopback_server.h"
#include "platform/state/state_scope.h"
#include "platform/ui/navigator.h"
#include "platform/ui/overlay_host.h"

namespace idealoom {
namespace {

// The reply's tokens: a Markdown answer that keeps growing, with a table, code and a formula.
QString tokenAt(int i) {
    static const QStringList opening{"## Orbits\n\n", "| Planet | Year |\n", "|---|---|\n", "| Earth | 1 |\n",
                                     "| Mars | 1.9 |\n\n", "$$T^2 = \\frac{4\\pi^2}{GM} a^3$$\n\n",
                                     "```\nperiod(a)\n```\n\n"};
    if (i < opening.size())
        return opening[i];
    if (i % 60 == 0)
        return QStringLiteral("\n\n");
    return i % 9 == 0 ? QStringLiteral(" **orbit**") : QStringLiteral(" word");
}

QByteArray chatLine(const QString& content, bool done) {
    QJsonObject message{{"role", "assistant"}, {"content", content}};
    QJsonObject line{{"model", "bench-model"}, {"message", message}, {"done", done}};
    return QJsonDocument(line).toJson(QJsonDocument::Compact) + "\n";
}

// Ollama on 127.0.0.1: lists one model and streams `tokens` reply tokens at a steady rate, one
// chunk each, as a runtime does.
class PacedOllama {
public:
    PacedOllama(int tokens, std::chrono::milliseconds gap)
        : server_([tokens, gap](QTcpSocket* socket, const QByteArray& request) {
              if (request.startsWith("GET")) {
                  const QByteArray body = R"({"object":"list","data":[{"id":"bench-model"}]})";
                  socket->write("HTTP/1.1 200 OK\r\nContent-Type: application/json\r\nContent-Length: " +
                                QByteArray::number(body.size()) + "\r\n\r\n" + body);
                  return;
              }
              const auto lineAt = [tokens](int i) {
                  return chatLine(i < tokens ? tokenAt(i) : QString(), i == tokens);
              };
              bench::streamChunkedLines(socket, "application/x-ndjson", tokens + 1, lineAt, gap, false);
          }) {}
    QString baseUrl() const { return server_.origin() + QStringLiteral("/v1"); }

private:
    bench::LoopbackServer server_;
};

qint64 threadCpuNs() {
    timespec now{};
    clock_gettime(CLOCK_THREAD_CPUTIME_ID, &now);
    return qint64(now.tv_sec) * 1'000'000'000 + now.tv_nsec;
}

// Times from each chunk's arrival in the chat state to the next paint of the reply's body, and
// the longest stretch in which the interface thread did not come back to its event loop.
class FrameProbe : public QObject {
public:
    FrameProbe() {
        clock_.start();
        ticker_.setTimerType(Qt::PreciseTimer);
        ticker_.setInterval(1);
        QObject::connect(&ticker_, &QTimer::timeout, this, [this] {
            const qint64 now = clock_.nsecsElapsed();
            const qint64 cpu = threadCpuNs();
            if (lastTick_ > 0)
                longestBusy_ = std::max(longestBusy_, cpu - lastCpu_);
            lastCpu_ = cpu;
            if (lastTick_ > 0) {
                longestGap_ = std::max(longestGap_, now - lastTick_);
                if (now - lastTick_ > 16'000'000)
                    ++longFrames_;
                ++frames_;
            }
            lastTick_ = now;
        });
        ticker_.start();
        qApp->installEventFilter(this);
    }
    ~FrameProbe() override { qApp->removeEventFilter(this); }

    // The frames counted are those from the reply's first token on.
    void arrived() {
        if (!counting_) {
            counting_ = true;
            longestGap_ = 0;
            lastTick_ = 0;
            longFrames_ = 0;
            frames_ = 0;
            longestBusy_ = 0;
        }
        pending_.push_back(clock_.nsecsElapsed());
    }
    std::vector<double> latenciesMs() const { return latencies_; }
    double longestFrameMs() const { return double(longestGap_) / 1e6; }
    // The most processor time the interface thread spent between two turns: the frame's own work,
    // without the time the machine gave to other processes.
    double longestBusyMs() const { return double(longestBusy_) / 1e6; }
    // Turns of the event loop that took longer than 16 ms, and all turns counted.
    qint64 longFrames() const { return longFrames_; }
    qint64 frames() const { return frames_; }
    // The frames after this are not counted: the reply has stopped growing.
    void stop() { ticker_.stop(); }
    qint64 now() const { return clock_.nsecsElapsed(); }

protected:
    bool eventFilter(QObject* watched, QEvent* event) override {
        if (event->type() == QEvent::Paint && !pending_.empty() && watched->parent() &&
            watched->parent()->objectName().startsWith(QLatin1String("message_markdown"))) {
            const qint64 now = clock_.nsecsElapsed();
            for (const qint64 at : pending_)
                latencies_.push_back(double(now - at) / 1e6);
            pending_.clear();
        }
        return false;
    }

private:
    QElapsedTimer clock_;
    QTimer ticker_;
    qint64 lastTick_ = 0;
    qint64 longestGap_ = 0;
    qint64 longFrames_ = 0;
    qint64 frames_ = 0;
    qint64 lastCpu_ = 0;
    qint64 longestBusy_ = 0;
    bool counting_ = false;
    std::vector<qint64> pending_;
    std::vector<double> latencies_;
};

// The real chat screen in a shown window, a general chat over the paced runtime at 50 tokens/s
// (a token every 20 ms). Arguments: the number of reply tokens.
void BM_ChatReplyAt50TokensPerSecond(benchmark::State& state) {
    const int tokens = int(state.range(0));
    PacedOllama runtime(tokens, std::chrono::milliseconds(20));
    auto& scope = platform::StateScope::global();
    scope.reset();
    AiSettings settings = AiSettings::initial().copyWith(
        {.baseUrl = runtime.baseUrl(), .model = "bench-model", .loaded = true, .providerId = "ollama"});
    scope.overrideWith(aiSettingsProvider, std::make_unique<AiSettingsNotifier>(scope, settings));
    auto service = std::make_unique<AiServiceHolder>(scope);
    service->set(std::make_shared<const AiService>(nullptr, nullptr, nullptr));
    scope.overrideWith(aiServiceProvider, std::move(service));

    std::vector<double> latencies;
    std::vector<double> renderCosts;
    double finishCost = 0;
    double longestFrame = 0;
    qint64 longFrames = 0;
    qint64 frames = 0;
    double longestBusy = 0;
    for (auto _ : state) {
        QWidget window;
        window.resize(720, 760);
        auto* layout = new QVBoxLayout(&window);
        layout->setContentsMargins(0, 0, 0, 0);
        auto* stack = new QStackedWidget(&window);
        layout->addWidget(stack);
        platform::Navigator navigator(stack);
        platform::OverlayHost::install(&window);
        window.show();
        ChatNotifier& notifier = chatProvider().get(QStringLiteral("global"));
        QCoro::waitFor(notifier.clear(std::nullopt, std::nullopt));
        FrameProbe probe;
        // Watched before the screen watches, so the time between the two watchers is the screen's
        // own work for each change of the thread.
        qint64 changeStart = 0;
        auto before = notifier.watch(nullptr, [&](const ChatState& value) {
            if (!value.messages.empty() && !value.messages.back().isStreaming())
                probe.stop();
            changeStart = probe.now();
        });
        auto* screen = new ChatScreen(ChatOpening{});
        navigator.push(screen);
        QCoreApplication::processEvents();
        qsizetype seen = 0;
        auto watch = notifier.watch(nullptr, [&](const ChatState& value) {
            if (value.messages.empty())
                return;
            const double cost = double(probe.now() - changeStart) / 1e6;
            const qsizetype length = value.messages.back().content().size();
            if (value.messages.back().isStreaming() && length > seen) {
                probe.arrived();
                renderCosts.push_back(cost);
            } else if (!value.messages.back().isStreaming()) {
                finishCost = std::max(finishCost, cost);
            }
            seen = length;
        });
        // 300 tokens at 50 a second take 6 s, 4,000 take 80 s.
        bench::awaitWithin(notifier.send(QStringLiteral("Tell me about orbits"), {}), 300'000,
                           "the chat turn");
        const std::vector<double> run = probe.latenciesMs();
        latencies.insert(latencies.end(), run.begin(), run.end());
        longestFrame = std::max(longestFrame, probe.longestFrameMs());
        longFrames += probe.longFrames();
        longestBusy = std::max(longestBusy, probe.longestBusyMs());
        frames += probe.frames();
        if (notifier.value().messages.back().content().isEmpty())
            state.SkipWithError("no reply arrived");
    }
    std::sort(latencies.begin(), latencies.end());
    if (!latencies.empty()) {
        state.counters["paint_ms_p50"] = latencies[latencies.size() / 2];
        state.counters["paint_ms_p99"] = latencies[std::min(latencies.size() - 1, latencies.size() * 99 / 100)];
        state.counters["paint_ms_max"] = latencies.back();
    }
    state.counters["longest_frame_ms"] = longestFrame;
    state.counters["frames_over_16ms"] = double(longFrames);
    state.counters["longest_busy_frame_ms"] = longestBusy;
    state.counters["loop_turns"] = double(frames);
    std::sort(renderCosts.begin(), renderCosts.end());
    if (!renderCosts.empty()) {
        state.counters["chunk_render_ms_p50"] = renderCosts[renderCosts.size() / 2];
        state.counters["chunk_render_ms_max"] = renderCosts.back();
    }
    state.counters["finish_render_ms"] = finishCost;
    scope.reset();
}
// 300 tokens for the delay to paint; 4,000 for the frames of a long reply (80 s of streaming).
BENCHMARK(BM_ChatReplyAt50TokensPerSecond)->Arg(300)->Arg(4000)->Iterations(1)->Unit(benchmark::kSecond)->UseRealTime();

}  // namespace
}  // namespace idealoom
