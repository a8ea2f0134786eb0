#include <benchmark/benchmark.h>

#include <QAbstractButton>
#include <QApplication>
#include <QElapsedTimer>
#include <QEventLoop>
#include <QLabel>
#include <QTimer>
#include <QWidget>
#include <algorithm>
#include <atomic>
#include <functional>
#include <memory>
#include <optional>

#include "ai/downloads/model_download_provider.h"
#include "ai/ui/downloads_sheet.h"
#include "loopback_server.h"
#include "platform/async/detached.h"
#include "platform/state/state_scope.h"
#include "platform/ui/overlay_host.h"
#include "thread_clock.h"

namespace idealoom {
namespace {

constexpr std::int64_t kPullTotal = 200'000'000;
constexpr std::int64_t kPullStep = 5'000'000;
constexpr std::chrono::milliseconds kPullGap{25};
const QString kPulledModel = QStringLiteral("qwen2.5:7b");
const QString kPulledProvider = QStringLiteral("ollama");

void writeJsonReply(QTcpSocket* socket, const QByteArray& body, const QByteArray& status = "200 OK") {
    socket->write("HTTP/1.1 " + status + "\r\nContent-Type: application/json\r\nContent-Length: " +
                  QByteArray::number(body.size()) + "\r\n\r\n" + body);
}

// Ollama on 127.0.0.1 as far as the downloads sheet and the queue ask it: /api/tags lists what it
// holds, /api/ps has nothing loaded, and /api/pull streams a 200 MB layer in 5 MB steps, 25 ms
// apart. Like Ollama it keeps the bytes it fetched, so a pull after a cancelled one goes on from
// there, and a pull that ends holds the model.
class PullingOllama {
public:
    PullingOllama()
        : server_([this](QTcpSocket* socket, const QByteArray& request) { answer(socket, request); }) {}

    QString baseUrl() const { return server_.origin() + QStringLiteral("/v1"); }
    // The longest time between two progress lines of one pull as the server wrote them: how much
    // of a gap in the sheet the machine's load on the runtime's side explains.
    double longestLineGapMs() const { return double(longestLineGapNs_.load()) / 1e6; }

private:
    // On the server's thread, which alone touches what the runtime keeps.
    void answer(QTcpSocket* socket, const QByteArray& request) {
        const QByteArray head = request.left(request.indexOf("\r\n"));
        if (head.startsWith("GET /api/tags ")) {
            writeJsonReply(socket, holdsModel_
                                       ? R"({"models":[{"name":"qwen2.5:7b","model":"qwen2.5:7b","size":)" +
                                             QByteArray::number(kPullTotal) + "}]}"
                                       : QByteArray(R"({"models":[]})"));
        } else if (head.startsWith("GET /api/ps ")) {
            writeJsonReply(socket, R"({"models":[]})");
        } else if (head.startsWith("POST /api/pull ")) {
            pull(socket);
        } else {
            writeJsonReply(socket, R"({"error":"not found"})", "404 Not Found");
        }
    }

    void pull(QTcpSocket* socket) {
        const std::int64_t from = kept_;
        const int steps = int((kPullTotal - from) / kPullStep);
        auto lastLine = std::make_shared<QElapsedTimer>();
        const auto status = [](const char* text) { return QByteArray(R"({"status":")") + text + "\"}\n"; };
        const auto lineAt = [this, from, steps, lastLine, status](int i) {
            if (i == 0)
                return status("pulling manifest");
            if (i <= steps) {
                if (lastLine->isValid())
                    longestLineGapNs_ = std::max(longestLineGapNs_.load(), lastLine->nsecsElapsed());
                lastLine->start();
                kept_ = from + std::int64_t(i) * kPullStep;
                return QByteArray(
                           R"({"status":"pulling 6a0746a1ec1a","digest":"sha256:6a0746a1ec1a","total":)") +
                       QByteArray::number(kPullTotal) + R"(,"completed":)" + QByteArray::number(kept_) +
                       "}\n";
            }
            if (i == steps + 1)
                return status("verifying sha256 digest");
            if (i == steps + 2)
                return status("writing manifest");
            holdsModel_ = true;
            return status("success");
        };
        bench::streamChunkedLines(socket, "application/x-ndjson", steps + 4, lineAt, kPullGap);
    }

    std::int64_t kept_ = 0;
    bool holdsModel_ = false;
    std::atomic<qint64> longestLineGapNs_ = 0;
    bench::LoopbackServer server_;  // last, so that it stops before what it answers from goes
};

bool transferring(const DownloadJob* job) {
    return job && (job->status == DownloadStatus::downloading || job->status == DownloadStatus::finalising);
}

// Follows the window while the pull runs: every millisecond, how long the event loop was away
// (in wall time and in the thread's own processor time) whenever the job was transferring at
// either end of that span; and at every paint of the job's byte count, how long the text the
// user sees went unchanged while the job was downloading.
class PullProbe : public QObject {
public:
    explicit PullProbe(DownloadManager& queue)
        : queue_(queue), bytesKey_(QStringLiteral("download-bytes-") + kPulledModel) {
        ticker_.setTimerType(Qt::PreciseTimer);
        ticker_.setInterval(1);
        QObject::connect(&ticker_, &QTimer::timeout, this, [this] { tick(); });
        qApp->installEventFilter(this);
        clock_.start();
        lastBusy_ = bench_clock::threadMs();
        ticker_.start();
    }
    ~PullProbe() override { qApp->removeEventFilter(this); }

    double longestStallMs = 0;
    double longestBusyMs = 0;
    double longestProgressGapMs = 0;
    int progressChanges = 0;

protected:
    bool eventFilter(QObject* watched, QEvent* event) override {
        if (event->type() != QEvent::Paint || watched->objectName() != bytesKey_)
            return false;
        const DownloadJob* job = queue_.value().job({kPulledModel, kPulledProvider});
        const QString text = static_cast<QLabel*>(watched)->text();
        if (!job || job->status != DownloadStatus::downloading || text == lastPainted_)
            return false;
        const qint64 now = clock_.nsecsElapsed();
        lastPainted_ = text;
        ++progressChanges;
        if (lastChangeAt_)
            longestProgressGapMs = std::max(longestProgressGapMs, double(now - *lastChangeAt_) / 1e6);
        lastChangeAt_ = now;
        return false;
    }

private:
    void tick() {
        const qint64 now = clock_.nsecsElapsed();
        const double busy = bench_clock::threadMs();
        const DownloadJob* job = queue_.value().job({kPulledModel, kPulledProvider});
        const bool nowTransferring = transferring(job);
        if (nowTransferring || wasTransferring_) {
            longestStallMs = std::max(longestStallMs, double(now - lastTick_) / 1e6);
            longestBusyMs = std::max(longestBusyMs, busy - lastBusy_);
        }
        wasTransferring_ = nowTransferring;
        lastTick_ = now;
        lastBusy_ = busy;
        // A pause of the transfer (the cancel, the confirmation) is no gap in its progress.
        if (!job || job->status != DownloadStatus::downloading)
            lastChangeAt_.reset();
    }

    DownloadManager& queue_;
    const QString bytesKey_;
    QTimer ticker_;
    QElapsedTimer clock_;
    qint64 lastTick_ = 0;
    double lastBusy_ = 0;
    bool wasTransferring_ = false;
    std::optional<qint64> lastChangeAt_;
    QString lastPainted_;
};

using bench::runLoopFor;
using bench::runLoopUntil;

// The visible button of that key: a tile that a rebuild of the list replaced lingers until its
// deferred delete.
QAbstractButton* shownButton(QWidget* window, const QString& key) {
    for (QAbstractButton* button : window->findChildren<QAbstractButton*>(key + kPulledModel)) {
        if (button->isVisible())
            return button;
    }
    return nullptr;
}

// A user's pull of a 200 MB model through the real Ollama client, queue and downloads sheet in a
// shown window, over loopback: Download, Cancel halfway, Download again until the model is
// listed. The clicks are posted as the window system delivers them. The figures are the worst
// moments while bytes come in: the longest stall of the event loop (wall and the thread's own
// processor time) and the longest gap between two byte counts the sheet paints (the runtime
// sends one every 25 ms). The iteration time is from the first click to the completed job.
void BM_PullToDownloadsSheet(benchmark::State& state) {
    platform::OverlayHost::setAnimationsEnabled(false);
    for (auto _ : state) {
        PullingOllama runtime;
        platform::StateScope scope;
        DownloadManager& queue = downloadManagerProvider.in(scope);
        auto window = std::make_unique<QWidget>();
        window->resize(720, 900);
        platform::OverlayHost* host = platform::OverlayHost::install(window.get());
        window->show();
        platform::spawnDetached(showModelDownloadsSheet(host, runtime.baseUrl(), kPulledProvider, scope));
        const bool opened = runLoopUntil(
            [&] {
                auto* sheet = window->findChild<ModelDownloadsSheet*>(QStringLiteral("downloads-sheet"));
                return sheet && sheet->reconcileResult() && sheet->reconcileResult()->reachable;
            },
            10'000);
        if (!opened) {
            state.SkipWithError("the downloads sheet did not reach the runtime");
            return;
        }
        const auto job = [&] { return queue.value().job({kPulledModel, kPulledProvider}); };
        const auto click = [&](const QString& key) {
            QAbstractButton* button = shownButton(window.get(), key);
            if (button)
                QMetaObject::invokeMethod(button, &QAbstractButton::click, Qt::QueuedConnection);
            return button != nullptr;
        };

        PullProbe probe(queue);
        QElapsedTimer pulling;
        pulling.start();
        const auto pull = [&] {
            if (!click(QStringLiteral("download-action-start-")))
                return false;
            if (!runLoopUntil([&] { return job() && job()->completed.value_or(0) >= kPullTotal / 2; },
                              30'000))
                return false;
            if (!runLoopUntil(
                    [&] { return shownButton(window.get(), QStringLiteral("download-action-cancel-")); },
                    1000))
                return false;
            click(QStringLiteral("download-action-cancel-"));
            if (!runLoopUntil([&] { return job()->status == DownloadStatus::canceled; }, 5000))
                return false;
            // A user's glance at the cancelled row; the list takes its new shape meanwhile.
            runLoopFor(100);
            if (!click(QStringLiteral("download-action-start-")))
                return false;
            const auto ended = [&] {
                return job() && (job()->status == DownloadStatus::completed ||
                                 job()->status == DownloadStatus::failed);
            };
            return runLoopUntil(ended, 30'000) && job()->status == DownloadStatus::completed;
        };
        const bool pulled = pull();
        state.SetIterationTime(double(pulling.nsecsElapsed()) / 1e9);
        if (!pulled || probe.progressChanges == 0) {
            state.SkipWithError("the pull did not complete through the sheet");
            return;
        }
        state.counters["longest_stall_ms"] = probe.longestStallMs;
        state.counters["longest_busy_ms"] = probe.longestBusyMs;
        state.counters["longest_progress_gap_ms"] = probe.longestProgressGapMs;
        state.counters["progress_changes"] = probe.progressChanges;
        state.counters["runtime_line_gap_ms"] = runtime.longestLineGapMs();

        window.reset();
        QCoreApplication::sendPostedEvents(nullptr, QEvent::DeferredDelete);
        QCoreApplication::processEvents();
    }
}
BENCHMARK(BM_PullToDownloadsSheet)
    ->Iterations(1)
    ->UseManualTime()
    ->Unit(benchmark::kMillisecond)
    ->ComputeStatistics("min",
                        [](const std::vector<double>& v) { return *std::min_element(v.begin(), v.end()); })
    ->ComputeStatistics("max",
                        [](const std::vector<double>& v) { return *std::max_element(v.begin(), v.end()); });

}  // namespace
}  // namespace idealoom
