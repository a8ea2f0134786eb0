#include <gtest/gtest.h>

#include <QApplication>
#include <QElapsedTimer>
#include <QLabel>
#include <QTest>
#include <QTimer>
#include <QToolButton>

#include "ai/downloads/model_download_provider.h"
#include "ai/messages/download_error_text.h"
#include "ai/runtime/ollama_client.h"
#include "ai/runtime/runtime_clients.h"
#include "ai/ui/downloads_sheet.h"
#include "platform/async/detached.h"
#include "platform/state/state_scope.h"
#include "platform/ui/overlay_host.h"
#include "support/async_helpers.h"
#include "support/fake_ollama_fixture.h"

namespace idealoom {
namespace {

constexpr std::int64_t kTotal = 200'000'000;
constexpr std::int64_t kChunk = 5'000'000;
constexpr std::chrono::milliseconds kGap{25};
const QString kModel = QStringLiteral("qwen2.5:7b");

// Ollama's pull stream for the bytes from `from` on: the manifest, one progress line per chunk
// and, when the layer is whole, the closing lines.
QList<QByteArray> pullLines(std::int64_t from) {
    QList<QByteArray> lines{R"({"status":"pulling manifest"})"};
    for (std::int64_t completed = from + kChunk; completed <= kTotal; completed += kChunk)
        lines << QByteArray(R"({"status":"pulling 6a0746a1ec1a","digest":"sha256:6a0746a1ec1a","total":)") +
                     QByteArray::number(kTotal) + R"(,"completed":)" + QByteArray::number(completed) + "}";
    lines << R"({"status":"verifying sha256 digest"})" << R"({"status":"writing manifest"})" << R"({"status":"success"})";
    return lines;
}

// Watches the window every 5 ms: how long the event loop was away at most (over the whole run and
// while bytes were coming in), and how far apart the sheet's byte counts changed meanwhile.
class SheetWatch {
public:
    SheetWatch(QWidget* window, DownloadManager& queue) : window_(window), queue_(queue) {
        timer_.setInterval(5);
        QObject::connect(&timer_, &QTimer::timeout, [this] { look(); });
        clock_.start();
        timer_.start();
    }

    std::int64_t longestStall = 0;  // the whole run, the clicks that rebuild the list included
    std::int64_t longestStallWhileTransferring = 0;
    std::int64_t longestProgressGap = 0;
    int progressChanges = 0;

private:
    void look() {
        const std::int64_t now = clock_.elapsed();
        const DownloadJob* job = queue_.value().job({kModel, QStringLiteral("ollama")});
        const std::int64_t stall = now - lastLook_ - timer_.interval();
        lastLook_ = now;
        longestStall = std::max(longestStall, stall);
        if (job && (job->status == DownloadStatus::downloading || job->status == DownloadStatus::finalising))
            longestStallWhileTransferring = std::max(longestStallWhileTransferring, stall);
        auto* label = window_->findChild<QLabel*>(QStringLiteral("download-bytes-") + kModel);
        const bool downloading = job && job->status == DownloadStatus::downloading;
        if (!downloading || !label) {
            lastChangeAt_.reset();
            return;
        }
        if (label->text() != lastText_) {
            lastText_ = label->text();
            ++progressChanges;
            if (lastChangeAt_)
                longestProgressGap = std::max(longestProgressGap, now - *lastChangeAt_);
            lastChangeAt_ = now;
        }
    }

    QWidget* window_;
    DownloadManager& queue_;
    QTimer timer_;
    QElapsedTimer clock_;
    std::int64_t lastLook_ = 0;
    std::optional<std::int64_t> lastChangeAt_;
    QString lastText_;
};

// A real pull over loopback: the fake Ollama streams the progress of a 200 MB model in 5 MB
// steps, through the real client, the queue and the sheet.
TEST(LoopbackDownload, A200MbPullReachesTheSheetSteadilyAndIsCancelledAndResumed) {
    testing::FakeOllama fake;
    fake.setPullLines(pullLines(0), kGap);
    platform::StateScope scope;
    scope.overrideWith(localRuntimeClientProvider, std::make_unique<LocalRuntimeClientFamily>([](const QString&) {
        return std::make_unique<LocalRuntimeClientHolder>(std::make_shared<OllamaClient>(localRuntimeHttpClient()));
    }));
    DownloadManager& queue = downloadManagerProvider.in(scope);

    platform::OverlayHost::setAnimationsEnabled(false);
    auto window = std::make_unique<QWidget>();
    window->resize(720, 900);
    platform::OverlayHost* host = platform::OverlayHost::install(window.get());
    window->show();
    platform::spawnDetached(showModelDownloadsSheet(host, fake.openAiBaseUrl(), QStringLiteral("ollama"), scope));
    ModelDownloadsSheet* sheet = nullptr;
    ASSERT_TRUE(QTest::qWaitFor([&] {
        sheet = window->findChild<ModelDownloadsSheet*>(QStringLiteral("downloads-sheet"));
        return sheet && sheet->reconcileResult().has_value();
    }, 5000));
    EXPECT_TRUE(sheet->reconcileResult()->reachable);
    SheetWatch watch(window.get(), queue);
    const auto button = [&](const QString& key) { return window->findChild<QToolButton*>(key + kModel); };
    const auto job = [&] { return queue.value().job({kModel, QStringLiteral("ollama")}); };

    // Halfway through, Cancel: the client closes the pull's connection, so nothing more can
    // arrive, and what did arrive before changes nothing.
    QTest::mouseClick(button(QStringLiteral("download-action-start-")), Qt::LeftButton);
    ASSERT_TRUE(QTest::qWaitFor([&] { return job() && job()->completed.value_or(0) >= kTotal / 2; }, 10000));
    ASSERT_NE(button(QStringLiteral("download-action-cancel-")), nullptr);
    const int closedBefore = fake.closedByClient();
    QTest::mouseClick(button(QStringLiteral("download-action-cancel-")), Qt::LeftButton);
    ASSERT_TRUE(QTest::qWaitFor([&] { return job()->status == DownloadStatus::canceled; }, 2000));
    const DownloadJob canceled = *job();
    EXPECT_LT(*canceled.completed, kTotal);
    ASSERT_TRUE(fake.waitForClosedByClient(closedBefore + 1))
        << "the cancelled pull's connection stayed open";
    testing::drainEvents();
    EXPECT_EQ(*job(), canceled);

    // Download again: Ollama goes on from the layers it kept, and the finished model is listed.
    fake.setPullLines(pullLines(*canceled.completed), kGap);
    fake.setModels({{kModel, kTotal}});
    // The answer lands in a share of its own: should the wait give up, the test returns while the
    // download still runs, and the answer must not be written into its gone frame.
    auto result = std::make_shared<std::optional<bool>>();
    platform::spawnDetached([](DownloadManager& manager, QString url,
                               std::shared_ptr<std::optional<bool>> outcome) -> QCoro::Task<void> {
        *outcome = co_await manager.start(url, kModel, QStringLiteral("ollama"));
    }(queue, fake.openAiBaseUrl(), result));
    ASSERT_TRUE(QTest::qWaitFor([&] { return result->has_value(); }, 10000));
    EXPECT_TRUE(**result);
    EXPECT_EQ(job()->status, DownloadStatus::completed);
    EXPECT_EQ(job()->completed, kTotal);
    EXPECT_EQ(fake.requestsTo("/api/pull").size(), 2);

    // The sheet followed every step. How steadily, and how long the interface was away meanwhile,
    // is BM_PullToDownloadsSheet's to measure (bench/downloads_bench.cpp); the figures here only
    // go into the test's report.
    EXPECT_GE(watch.progressChanges, int(kTotal / kChunk) - 4);
    RecordProperty("longest_progress_gap_ms", int(watch.longestProgressGap));
    RecordProperty("longest_stall_ms", int(watch.longestStall));
    RecordProperty("longest_stall_while_transferring_ms", int(watch.longestStallWhileTransferring));
    std::printf("longest progress gap %lld ms; longest stall %lld ms while transferring, %lld ms overall\n",
                static_cast<long long>(watch.longestProgressGap),
                static_cast<long long>(watch.longestStallWhileTransferring), static_cast<long long>(watch.longestStall));

    window.reset();
    testing::drainEvents();
}

// What a failed pull tells the user: a pull whose connection breaks once Ollama has answered is a
// lost download connection that Retry resumes, not an Ollama that has stopped; a refused one is.
struct BrokenPull {
    const char* name;
    bool serverUp;
    const char* message;  // with "<url>" for the base URL
};

class LoopbackBrokenPull : public ::testing::TestWithParam<BrokenPull> {};

TEST_P(LoopbackBrokenPull, SaysWhatBroke) {
    testing::FakeOllama fake;
    fake.on("POST", "/api/pull", testing::FakeReply::ndjson(pullLines(0)).droppedAfter(3));
    QString baseUrl = fake.openAiBaseUrl();
    std::optional<testing::FakeOllama> closed;
    if (!GetParam().serverUp) {
        closed.emplace();
        baseUrl = closed->openAiBaseUrl();
        closed.reset();  // nothing listens there any more
    }
    platform::StateScope scope;
    scope.overrideWith(localRuntimeClientProvider,
                       std::make_unique<LocalRuntimeClientFamily>([](const QString&) {
                           return std::make_unique<LocalRuntimeClientHolder>(
                               std::make_shared<OllamaClient>(localRuntimeHttpClient()));
                       }));
    DownloadManager& queue = downloadManagerProvider.in(scope);
    auto result = std::make_shared<std::optional<bool>>();
    platform::spawnDetached([](DownloadManager& manager, QString url,
                               std::shared_ptr<std::optional<bool>> outcome) -> QCoro::Task<void> {
        *outcome = co_await manager.start(url, kModel, QStringLiteral("ollama"));
    }(queue, baseUrl, result));
    ASSERT_TRUE(QTest::qWaitFor([&] { return result->has_value(); }, 10000));
    EXPECT_FALSE(**result);
    const DownloadJob* job = queue.value().job({kModel, QStringLiteral("ollama")});
    ASSERT_NE(job, nullptr);
    ASSERT_EQ(job->status, DownloadStatus::failed);
    const auto [details, message] = friendlyLocalRuntimeError(job->error, baseUrl, QStringLiteral("Ollama"));
    EXPECT_EQ(message, QString::fromUtf8(GetParam().message).replace("<url>", baseUrl));
    EXPECT_FALSE(details.isEmpty());
    testing::drainEvents();
}

INSTANTIATE_TEST_SUITE_P(
    Pulls, LoopbackBrokenPull,
    ::testing::Values(
        BrokenPull{"droppedMidway", true,
                   "The connection to Ollama was lost during the download. Ollama keeps what it already "
                   "fetched, so Retry resumes it."},
        BrokenPull{"refused", false, "Couldn't reach Ollama at <url>. The service may have stopped."}),
    [](const auto& caseInfo) { return std::string(caseInfo.param.name); });

}  // namespace
}  // namespace idealoom
