/*
 * Checks model downloads from their texts up to the sheet on screen. Hand-made DownloadJobs go
 * through the formatting functions and through buildDownloadRows and downloadSections, with no
 * widgets involved. The sheet tests open a sheet over a DownloadQueueRig, click its buttons by
 * object name, send progress through scripted pulls and read back the labels and job states.
 * Changes reach the widgets through the event loop, so events are settled between sending
 * something and reading the result. Time moves only when a test advances it, which makes rates,
 * times left and stalls exact numbers.
 */
#include "ai/ui/downloads_sheet.h"

#include <gtest/gtest.h>

#include <QApplication>
#include <QCursor>
#include <QLabel>
#include <QProgressBar>
#include <QPushButton>
#include <QTest>
#include <QToolButton>
#include <QVBoxLayout>
#include <QWindow>

#include "ai/downloads/download_queue_fixture.h"
#include "ai/messages/download_messages.h"
#include "ai/runtime/lm_studio_downloader.h"
#include "ai/ui/download_format.h"
#include "platform/async/clock_timer.h"
#include "platform/theme/color_scheme.h"
#include "platform/ui/bottom_sheet.h"
#include "platform/ui/overlay_host.h"
#include "support/program_theme.h"
#include "support/screenshot.h"

namespace idealoom {
namespace {

using S = DownloadStatus;
using testing::bytesItem;
using testing::settleEvents;

const QString kOllama = QStringLiteral("ollama");
const QString kLmStudio = QStringLiteral("lmstudio");

// --- texts ---

TEST(DownloadFormat, Bytes) {
    // Units step by 1000, not 1024, and trailing zeros are dropped: 1500 is 1.5 KB, and 4683087332
    // is cut to 4.68 GB. TB is the largest unit, so a thousand of them stay 1000 TB. A negative or
    // missing count has no text at all.
    const std::pair<std::optional<std::int64_t>, std::optional<QString>> cases[] = {
        {0, "0 B"},          {999, "999 B"},           {1000, "1 KB"},          {1500, "1.5 KB"},
        {1234567, "1.23 MB"}, {4683087332, "4.68 GB"}, {1000000000000000, "1000 TB"}, {-1, std::nullopt},
        {std::nullopt, std::nullopt}};
    // A missing count is printed as -99 in a failure message, so that it is not mistaken for the
    // -1 case.
    for (const auto& [bytes, text] : cases)
        EXPECT_EQ(formatBytes(bytes), text) << bytes.value_or(-99);
}

TEST(DownloadFormat, RateEtaAndProgress) {
    using std::chrono::hours;
    using std::chrono::minutes;
    using std::chrono::seconds;
    // Less than one byte per second counts as no rate, so the caller gets nothing instead of "0
    // B/s".
    EXPECT_EQ(formatRate(0.5), std::nullopt);
    EXPECT_EQ(formatRate(1536.4), "1.54 KB/s");
    EXPECT_EQ(formatRate(std::nullopt), std::nullopt);
    // Both sides of each limit are covered: 59 s is less than a minute and 60 s is 1 min; 23 hours
    // 59 minutes is spelled out and 24 hours is just over a day. Zero minutes are left out, so 120
    // minutes read 2 hrs.
    const std::pair<seconds, QString> etas[] = {{seconds(59), "less than a minute left"},
                                                {seconds(60), "1 min left"},
                                                {minutes(61), "1 hr 1 min left"},
                                                {minutes(120), "2 hrs left"},
                                                {hours(23) + minutes(59), "23 hrs 59 mins left"},
                                                {minutes(2), "2 mins left"},
                                                {hours(24), "over a day left"}};
    for (const auto& [eta, text] : etas)
        EXPECT_EQ(formatEta(eta), text) << eta.count();
    EXPECT_EQ(formatEta(seconds(-1)), std::nullopt);
    // Without a total only the fetched part is shown; without a fetched count there is no text,
    // even if the total is known.
    EXPECT_EQ(formatByteProgress(1500, std::nullopt), "1.5 KB");
    EXPECT_EQ(formatByteProgress(1500, 4683087332), "1.5 KB of 4.68 GB");
    EXPECT_EQ(formatByteProgress(std::nullopt, 10), std::nullopt);
}

// Builds a job with just its key, name and status; the other fields keep their defaults, so each
// test sets the ones it is about. The model id doubles as the display name.
DownloadJob jobOf(const QString& model, DownloadStatus status, const QString& provider = kOllama) {
    DownloadJob job;
    job.key = {model, provider};
    job.displayName = model;
    job.status = status;
    return job;
}

TEST(DownloadStatusLabel, ByStatus) {
    DownloadJob job = jobOf("m", S::resolving);
    EXPECT_EQ(downloadStatusLabel(job, "Ollama"), "Preparing…");
    // The runtime's own status text is added after the label, so the row shows both.
    job.statusText = "preparing";
    EXPECT_EQ(downloadStatusLabel(job, "Ollama"), "Preparing… preparing");
    const std::pair<DownloadStatus, QString> labels[] = {
        {S::queued, "Queued"},          {S::downloading, "Downloading"}, {S::finalising, "Finalising…"},
        {S::stalled, "Stalled — no recent progress"}, {S::detached, "Still downloading in LM Studio"},
        {S::completed, "Downloaded"},   {S::failed, "Failed"},           {S::canceled, "Canceled"}};
    for (const auto& [status, label] : labels)
        EXPECT_EQ(downloadStatusLabel(jobOf("m", status), "LM Studio"), label);
}

TEST(DownloadStats, EstimateUntilATotalAndRateOnlyWhileFollowed) {
    DownloadJob job = jobOf("qwen2.5:7b", S::downloading);
    // The expected size is a guess known before the runtime reports a total. It gives the "~"
    // estimate, which disappears once total is set below.
    job.expectedBytes = 4683087332;
    job.completed = 1500;
    DownloadStats stats = downloadStats(job);
    EXPECT_EQ(stats.bytes, "1.5 KB");
    EXPECT_EQ(stats.estimate, "~4.68 GB expected");
    const QDateTime t0(QDate(2025, 1, 1), QTime(12, 0));
    job.total = 2'000'000;
    job.completed = 1'000'000;
    // Two samples, 0 bytes and then 1,000,000 bytes 4 s later, make 250 KB/s. The remaining
    // 1,000,000 bytes need another 4 s, hence less than a minute left.
    job.throughput = ThroughputWindow().add(0, t0).add(1'000'000, t0.addSecs(4));
    stats = downloadStats(job);
    EXPECT_EQ(stats.estimate, std::nullopt);
    EXPECT_EQ(stats.rate, std::nullopt) << "not attached";
    job.attached = true;
    stats = downloadStats(job);
    EXPECT_EQ(stats.bytes, "1 MB of 2 MB");
    EXPECT_EQ(stats.rate, "250 KB/s");
    EXPECT_EQ(stats.eta, "less than a minute left");
    // A detached job keeps its byte counts but loses rate and time left, although the throughput
    // samples are still in it: nobody follows the download any more, so they would be out of date.
    job.status = S::detached;
    job.attached = false;
    stats = downloadStats(job);
    EXPECT_EQ(stats.bytes, "1 MB of 2 MB");
    EXPECT_EQ(stats.rate, std::nullopt);
    EXPECT_EQ(stats.eta, std::nullopt);
    DownloadJob labelled = jobOf("x", S::downloading, kLmStudio);
    // A job without byte counts can still carry a progress text of its own, which then takes the
    // place of the bytes.
    labelled.progressLabel = "42%";
    EXPECT_EQ(downloadStats(labelled).bytes, "42%");
}

// --- rows and sections ---

QStringList sectionIds(const QList<DownloadSection>& sections, const QString& key) {
    // Returns the model ids of one section in row order. A section that does not exist gives an
    // empty list, so comparing with the expected ids also fails when the section is missing.
    for (const DownloadSection& section : sections) {
        if (section.key != key)
            continue;
        QStringList ids;
        for (const ModelDownloadRow& row : section.rows)
            ids << row.modelId;
        return ids;
    }
    return {};
}

TEST(DownloadRows, CuratedRowsThenOtherJobsAndTheirSections) {
    const QList<CuratedModel> curated = curatedModelsFor(kOllama);
    // The jobs cover the cases that matter: curated models in three states, one model outside the
    // curated list, and one job of the other provider, which must not show up among Ollama's rows.
    QList<DownloadJob> jobs{jobOf("mistral:7b", S::downloading), jobOf("custom:model", S::queued),
                            jobOf("qwen2.5:7b", S::failed), jobOf("gemma3n:e4b", S::canceled),
                            jobOf("other", S::downloading, kLmStudio)};
    const std::map<QString, bool> installed{{"qwen2.5:7b", true}, {"mistral:7b", true}};
    const QList<ModelDownloadRow> rows = buildDownloadRows(curated, installed, jobs, kOllama);
    // Curated models come first, with or without a job; custom:model is the one row added for a
    // job. Its size is unknown, since that comes from the curated entry.
    ASSERT_EQ(rows.size(), curated.size() + 1);
    EXPECT_EQ(rows.first().modelId, "qwen2.5:7b");
    EXPECT_EQ(rows.first().sizeBytes, 4683087332);
    EXPECT_EQ(rows.last().modelId, "custom:model");
    EXPECT_EQ(rows.last().sizeBytes, std::nullopt);
    EXPECT_FALSE(rows.last().installed);

    const QList<DownloadSection> sections = downloadSections(rows);
    EXPECT_EQ(sections.size(), 4);
    EXPECT_EQ(sections[0].title, "Ongoing");
    // A model can stand in two sections. mistral:7b is installed and downloading again, so it is
    // both ongoing and completed; qwen2.5:7b is installed and its new download failed, so it is
    // both failed and completed.
    EXPECT_EQ(sectionIds(sections, "downloads-section-ongoing"), (QStringList{"mistral:7b", "custom:model"}));
    EXPECT_EQ(sectionIds(sections, "downloads-section-failed"), QStringList{"qwen2.5:7b"});
    EXPECT_EQ(sectionIds(sections, "downloads-section-completed"), (QStringList{"qwen2.5:7b", "mistral:7b"}));
    const QStringList available = sectionIds(sections, "downloads-section-available");
    // A canceled job puts its model back among the available ones, while an installed model is not
    // offered there, even after a failed download.
    EXPECT_TRUE(available.contains("gemma3n:e4b"));
    EXPECT_FALSE(available.contains("qwen2.5:7b"));
    EXPECT_EQ(available.size(), 6);
}

// --- the sheet on screen ---

class DownloadsSheetTest : public ::testing::Test {
protected:
    void SetUp() override {
        platform::OverlayHost::setAnimationsEnabled(false);
        window = std::make_unique<QWidget>();
        window->resize(720, 900);
        host = platform::OverlayHost::install(window.get());
        // The window is shown before any sheet opens, so windowHandle() has a native window to
        // give to the pointer tests.
        window->show();
        QApplication::processEvents();
    }
    void TearDown() override {
        // The window and its sheet go while the rig still stands, since the sheet was opened on
        // the rig's scope; events left over are then run before the rig goes too.
        window.reset();
        settleEvents();
    }

    // Opens the sheet as the program does and lets it reconcile.
    void open(const QString& provider) {
        const QString url = provider == kLmStudio ? rig.lmStudioUrl : rig.ollamaUrl;
        // Each opening gets its own flag. The coroutine shares ownership of it, so a sheet opened
        // earlier cannot mark a later one as closed.
        sheetClosed = std::make_shared<bool>(false);
        // The lambda captures nothing and takes everything as parameters. It is a temporary that
        // is gone when this statement ends, while the coroutine lives until the sheet closes;
        // parameters are kept in the coroutine's frame, captures would not be.
        platform::spawnDetached([](platform::OverlayHost* overlay, QString baseUrl, QString providerId, platform::StateScope& scope,
                                   std::shared_ptr<bool> closed) -> QCoro::Task<void> {
            co_await showModelDownloadsSheet(overlay, baseUrl, providerId, scope);
            *closed = true;
        }(host, url, provider, rig.scope, sheetClosed));
        settleEvents();
        sheet = window->findChild<ModelDownloadsSheet*>("downloads-sheet");
        ASSERT_NE(sheet, nullptr);
        // What is installed and what lies on disk is known only after the reconcile, so rows read
        // earlier could still change. An ASSERT that fails here leaves open() but not the test
        // that called it.
        ASSERT_TRUE(QTest::qWaitFor([&] { return sheet->reconcileResult().has_value(); }, 3000));
        settleEvents();
    }
    template <typename T = QWidget>
    T* find(const QString& key) const {
        return window->findChild<T*>(key);
    }
    // A missing label gives a text that names its key, so a comparison fails with a readable
    // message instead of a crash on null.
    QString text(const QString& key) const {
        auto* label = find<QLabel>(key);
        return label ? label->text() : QStringLiteral("<missing %1>").arg(key);
    }
    // A missing widget counts as not shown, so EXPECT_FALSE(shown(...)) holds whether a widget is
    // hidden or was never made.
    bool shown(const QString& key) const {
        QWidget* widget = find(key);
        return widget && widget->isVisibleTo(window.get());
    }
    // The event goes straight to the button, wherever the button is and wherever the pointer is.
    // Tests that depend on the pointer's place therefore send their clicks through the window
    // instead.
    void click(const QString& key) {
        auto* button = find<QToolButton>(key);
        ASSERT_NE(button, nullptr) << key.toStdString();
        ASSERT_TRUE(button->isVisibleTo(window.get())) << key.toStdString();
        QTest::mouseClick(button, Qt::LeftButton);
        settleEvents();
    }

    // Declared first and so destroyed last: the window and the sheet can rely on it for as long as
    // they live.
    testing::DownloadQueueRig rig;
    std::unique_ptr<QWidget> window;
    platform::OverlayHost* host = nullptr;
    ModelDownloadsSheet* sheet = nullptr;
    std::shared_ptr<bool> sheetClosed;
};

TEST_F(DownloadsSheetTest, DownloadFollowAndCancelFromTheRows) {
    // These are the models Ollama already has, so mistral:7b starts out as downloaded. It must be
    // set before open(), which reconciles with it.
    rig.ollama->sizes = {{"mistral:7b", 4372824384}};
    open(kOllama);
    EXPECT_EQ(text("downloads-title"), "Ollama downloads");
    EXPECT_FALSE(shown("downloads-unreachable-banner"));
    EXPECT_TRUE(shown("downloads-section-completed"));
    EXPECT_EQ(text("download-status-mistral:7b"), "Downloaded");
    EXPECT_EQ(text("download-size-qwen2.5:7b"), "4.68 GB");
    EXPECT_FALSE(shown("downloads-section-ongoing"));

    click("download-action-start-qwen2.5:7b");
    EXPECT_TRUE(shown("downloads-section-ongoing"));
    EXPECT_EQ(text("download-status-qwen2.5:7b"), "Preparing… preparing");
    EXPECT_EQ(text("download-estimate-qwen2.5:7b"), "~4.68 GB expected");
    EXPECT_TRUE(shown("download-action-cancel-qwen2.5:7b"));
    EXPECT_FALSE(shown("download-action-start-qwen2.5:7b"));
    EXPECT_EQ(find<QToolButton>("download-action-cancel-qwen2.5:7b")->toolTip(), "Cancel");

    const auto pull = rig.ollama->lastPullOf("qwen2.5:7b");
    pull->send(bytesItem(1'000'000'000, 4'683'087'332));
    settleEvents();
    // The clock has to move between the two items to give a rate: 400,000,000 bytes in 4 s are 100
    // MB/s. The remaining 3.28 GB then take about 33 s, less than a minute.
    rig.advance(std::chrono::seconds(4));
    pull->send(bytesItem(1'400'000'000, 4'683'087'332));
    settleEvents();
    EXPECT_EQ(text("download-status-qwen2.5:7b"), "Downloading");
    EXPECT_EQ(text("download-bytes-qwen2.5:7b"), "1.4 GB of 4.68 GB");
    EXPECT_FALSE(shown("download-estimate-qwen2.5:7b"));
    EXPECT_EQ(text("download-rate-qwen2.5:7b"), "100 MB/s");
    EXPECT_EQ(text("download-eta-qwen2.5:7b"), "less than a minute left");
    // The bar counts in thousandths and rounds down: 1.4 GB of 4.683 GB is 0.2989, which gives
    // 298.
    EXPECT_EQ(find<QProgressBar>("download-bar-qwen2.5:7b")->value(), 298);

    click("download-action-cancel-qwen2.5:7b");
    EXPECT_EQ(rig.statusOf("qwen2.5:7b"), S::canceled);
    EXPECT_EQ(text("download-status-qwen2.5:7b"), "Canceled");
    EXPECT_TRUE(shown("download-canceled-note-qwen2.5:7b"));
    EXPECT_FALSE(shown("download-bar-qwen2.5:7b"));
    EXPECT_TRUE(shown("download-action-start-qwen2.5:7b"));

    click("downloads-close-button");
    // The flag is set after showModelDownloadsSheet returns to the waiting coroutine, so this
    // checks that closing ends the call and does not merely hide the sheet.
    EXPECT_TRUE(QTest::qWaitFor([&] { return *sheetClosed; }, 2000));
}

TEST_F(DownloadsSheetTest, AFailedJobShowsTheRuntimeErrorCardAndRetries) {
    open(kOllama);
    click("download-action-start-gemma3n:e4b");
    // The runtime's raw error goes in here, and the card must show a sentence made for the user in
    // its place.
    rig.ollama->lastPullOf("gemma3n:e4b")->send(PullProgress::failed("pull model manifest: file does not exist"));
    settleEvents();
    EXPECT_TRUE(shown("downloads-section-failed"));
    EXPECT_EQ(text("download-status-gemma3n:e4b"), "Failed");
    auto* card = find<QWidget>("runtime_error_card");
    ASSERT_NE(card, nullptr);
    ASSERT_NE(card, nullptr);
    EXPECT_EQ(text("runtime_error_message"), "Ollama doesn't have that model tag. The registry may not host it yet.");
    EXPECT_TRUE(shown("download-error-details-gemma3n:e4b"));
    click("download-action-retry-gemma3n:e4b");
    EXPECT_EQ(rig.statusOf("gemma3n:e4b"), S::resolving);
    EXPECT_FALSE(shown("downloads-section-failed"));
    // Retry starts a second pull for the same model; the count tells it apart from a row that
    // merely changed its label.
    EXPECT_EQ(rig.ollama->pullsOf("gemma3n:e4b"), 2);
}

TEST_F(DownloadsSheetTest, LmStudioDetachesAndReattaches) {
    open(kLmStudio);
    click("download-action-start-qwen/qwen2.5-7b");
    // For LM Studio the same button, with the same key, is called Detach instead of Cancel.
    EXPECT_EQ(find<QToolButton>("download-action-cancel-qwen/qwen2.5-7b")->toolTip(), "Detach");
    click("download-action-cancel-qwen/qwen2.5-7b");
    // Detach ended the program's own lms get: the row says so instead of claiming it goes on.
    EXPECT_EQ(text("download-status-qwen/qwen2.5-7b"), "Stalled — no recent progress");
    EXPECT_EQ(text("download-stalled-note-qwen/qwen2.5-7b"), DownloadMessages::stoppedByApp());
    EXPECT_FALSE(shown("download-detached-note-qwen/qwen2.5-7b"));
    EXPECT_TRUE(shown("download-bar-qwen/qwen2.5-7b"));
    click("download-action-reattach-qwen/qwen2.5-7b");
    EXPECT_EQ(rig.statusOf("qwen/qwen2.5-7b", kLmStudio), S::resolving);
    // Reattach asks the runtime for the model again, so it counts as a second pull.
    EXPECT_EQ(rig.lmStudio->pullsOf("qwen/qwen2.5-7b"), 2);
}

TEST_F(DownloadsSheetTest, AnUnreachableRuntimeShowsTheBannerAndNothingInstalled) {
    // Set before open(), because the sheet finds out whether the runtime answers while it
    // reconciles.
    rig.ollama->reachable = false;
    open(kOllama);
    EXPECT_TRUE(shown("downloads-unreachable-banner"));
    EXPECT_EQ(text("downloads-unreachable-banner"),
              "Ollama is not responding at " + rig.ollamaUrl +
                  ", so what it already has is unknown. Start it from Settings, then reopen this.");
    EXPECT_FALSE(shown("downloads-section-completed"));
    // The models on offer come from the curated list and need no running server, so they stay
    // visible.
    EXPECT_TRUE(shown("downloads-section-available"));
}

TEST_F(DownloadsSheetTest, AProviderWithNothingToShowSaysSo) {
    // Built directly, without showModelDownloadsSheet and the bottom sheet around it: just the
    // content for a provider with neither curated models nor jobs. The window owns it.
    sheet = new ModelDownloadsSheet("custom", "http://localhost:9999", rig.queue(), window.get());
    settleEvents();
    EXPECT_EQ(text("downloads-empty"), "No models to show for Custom.");
}

// --- what a row says of itself ---

enum class RowStory {
    lmStudioWatchdogStall,
    lmStudioDetached,
    adoptedWhileRunning,
    adoptedOldFile,
    lmStudioRemovedFromQueue,
    ollamaRemovedFromQueue,
    ollamaCancelledWhileRunning,
};

// One story and what its row must say at the end. name becomes part of the test's name, so it has
// to be unique and made of letters and digits. noteKey is a prefix that is completed with the
// model id.
struct ExplainedRowCase {
    const char* name;
    RowStory story;
    QString provider;
    QString model;
    QString label;
    QString noteKey;  // the one note shown
    QString note;
};

class RowExplanation : public DownloadsSheetTest, public ::testing::WithParamInterface<ExplainedRowCase> {
protected:
    // Two followed downloads of the provider, so that a third one waits in the queue.
    void fillTheSlots(const QString& provider) {
        // Neither list holds the model under test, so its own start comes third and has to wait
        // for a free slot.
        const QStringList models = provider == kLmStudio
                                       ? QStringList{"google/gemma-3n-e4b", "google/gemma-4-e4b"}
                                       : QStringList{"mistral:7b", "gemma3n:e4b"};
        for (const QString& model : models) click("download-action-start-" + model);
    }
};

// Each row shows, under its label, the explanation its job keeps of how it got where it is.
TEST_P(RowExplanation, ShowsTheJobsOwnWordsUnderTheLabel) {
    const ExplainedRowCase& c = GetParam();
    const QString id = c.model;
    if (c.story == RowStory::adoptedWhileRunning)
        rig.lmStudio->snapshots = {{id, 3'000'000'000, rig.now.addSecs(-5), "/m/x.gguf.part"}};
    if (c.story == RowStory::adoptedOldFile)
        rig.lmStudio->snapshots = {{id, 2'100'000'000, rig.now.addSecs(-600), "/m/x.gguf.part"}};
    // The files on disk are in place by now, since adoption happens during the reconcile in
    // open(). A file written 5 s ago counts as a download still going on, one of 600 s ago as
    // stalled.
    open(c.provider);
    switch (c.story) {
        case RowStory::lmStudioWatchdogStall: {
            click("download-action-start-" + id);
            PullProgress stalled = PullProgress::failed(lmsStalledMessage(id, std::chrono::seconds(300)));
            // This flag makes the difference between the two endings: the same failed item without
            // it would put the row into Failed, not Stalled.
            stalled.stalled = true;
            rig.lmStudio->lastPullOf(id)->send(stalled);
            break;
        }
        case RowStory::lmStudioDetached:
            click("download-action-start-" + id);
            // Some progress comes first, so the detach hits a download that is really under way
            // and not one still being prepared.
            rig.lmStudio->lastPullOf(id)->send(bytesItem(40, 100));
            settleEvents();
            click("download-action-cancel-" + id);
            break;
        case RowStory::lmStudioRemovedFromQueue:
        case RowStory::ollamaRemovedFromQueue:
            fillTheSlots(c.provider);
            click("download-action-start-" + id);
            // The story depends on this: had the model started at once, the cancel would stop a
            // running download and leave a different note.
            ASSERT_EQ(text("download-status-" + id), "Queued");
            click("download-action-cancel-" + id);
            break;
        case RowStory::ollamaCancelledWhileRunning:
            click("download-action-start-" + id);
            rig.ollama->lastPullOf(id)->send(bytesItem(100, 1000));
            settleEvents();
            click("download-action-cancel-" + id);
            break;
        // Nothing to click: the reconcile in open() has already made the job from the file on
        // disk.
        case RowStory::adoptedWhileRunning:
        case RowStory::adoptedOldFile:
            break;
    }
    settleEvents();
    EXPECT_EQ(text("download-status-" + id), c.label);
    // Goes through the three kinds of note, so that a row showing a second, contradicting note
    // fails too.
    for (const QString& key :
         {QStringLiteral("download-stalled-note-"), QStringLiteral("download-detached-note-"),
          QStringLiteral("download-canceled-note-")}) {
        EXPECT_EQ(shown(key + id), key == c.noteKey) << key.toStdString();
    }
    EXPECT_EQ(text(c.noteKey + id), c.note);
}

const QString kOllamaCancelled =
    "Canceled. Ollama keeps the layers it already fetched, so downloading again resumes rather than starting "
    "over.";

// Some stories end under the same label and differ only in the note. The watchdog stall, the
// detach and the old file all read Stalled, and the three cancelled ones all read Canceled, so the
// note is what tells the user what happened.
INSTANTIATE_TEST_SUITE_P(
    Stories, RowExplanation,
    ::testing::Values(
        ExplainedRowCase{"LmStudioWatchdogStall", RowStory::lmStudioWatchdogStall, kLmStudio,
                         "qwen/qwen2.5-7b", "Stalled — no recent progress", "download-stalled-note-",
                         lmsStalledMessage("qwen/qwen2.5-7b", std::chrono::seconds(300))},
        ExplainedRowCase{"LmStudioDetached", RowStory::lmStudioDetached, kLmStudio, "qwen/qwen2.5-7b",
                         "Stalled — no recent progress", "download-stalled-note-",
                         DownloadMessages::stoppedByApp()},
        ExplainedRowCase{"AdoptedWhileRunning", RowStory::adoptedWhileRunning, kLmStudio, "qwen/qwen2.5-7b",
                         "Still downloading in LM Studio", "download-detached-note-",
                         DownloadMessages::adoptedNote("LM Studio")},
        ExplainedRowCase{"AdoptedOldFile", RowStory::adoptedOldFile, kLmStudio, "qwen/qwen2.5-7b",
                         "Stalled — no recent progress", "download-stalled-note-",
                         DownloadMessages::staleOnDisk("LM Studio", 2'100'000'000)},
        ExplainedRowCase{"LmStudioRemovedFromQueue", RowStory::lmStudioRemovedFromQueue, kLmStudio,
                         "qwen/qwen2.5-7b", "Canceled", "download-canceled-note-",
                         "Removed from the queue. Nothing had started."},
        ExplainedRowCase{"OllamaRemovedFromQueue", RowStory::ollamaRemovedFromQueue, kOllama, "qwen2.5:7b",
                         "Canceled", "download-canceled-note-",
                         "Removed from the queue. Nothing had started."},
        ExplainedRowCase{"OllamaCancelledWhileRunning", RowStory::ollamaCancelledWhileRunning, kOllama,
                         "qwen2.5:7b", "Canceled", "download-canceled-note-", kOllamaCancelled}),
    [](const auto& caseInfo) { return std::string(caseInfo.param.name); });

// --- a followed download that goes quiet ---

TEST_F(DownloadsSheetTest, AQuietOllamaDownloadCountsItsSecondsThenStallsWithRetry) {
    platform::ManualClock clock;
    // Moves the rig's time and the manual clock together, one second at a time, so that whatever
    // counts seconds meets each of them instead of one big jump. The events are settled once at
    // the end.
    const auto pass = [&](int seconds) {
        for (int i = 0; i < seconds; ++i) {
            rig.advance(std::chrono::seconds(1));
            clock.advance(std::chrono::seconds(1));
        }
        settleEvents();
    };
    open(kOllama);
    click("download-action-start-qwen2.5:7b");
    const auto pull = rig.ollama->lastPullOf("qwen2.5:7b");
    pull->send(bytesItem(1'000'000'000, 4'683'087'332));
    // 4 s between 1.0 and 1.4 GB give the 100 MB/s that the rate label has to keep during the
    // first quiet seconds.
    pass(4);
    pull->send(bytesItem(1'400'000'000, 4'683'087'332));
    settleEvents();
    EXPECT_EQ(text("download-rate-qwen2.5:7b"), "100 MB/s");
    pass(9);
    EXPECT_EQ(text("download-rate-qwen2.5:7b"), "100 MB/s");
    EXPECT_TRUE(shown("download-eta-qwen2.5:7b"));
    // The tenth quiet second is the limit: after 9 s the old rate and time left still stand, after
    // 10 s the count of quiet seconds replaces them.
    pass(1);
    EXPECT_EQ(text("download-rate-qwen2.5:7b"), "no progress for 10 s");
    EXPECT_FALSE(shown("download-eta-qwen2.5:7b"));
    pass(5);
    EXPECT_EQ(text("download-rate-qwen2.5:7b"), "no progress for 15 s");
    EXPECT_EQ(text("download-status-qwen2.5:7b"), "Downloading");

    // 9 + 1 + 5 + 285 make 300 s without progress, the 5 minutes after which the job stalls and
    // its pull is cancelled.
    pass(285);
    EXPECT_EQ(rig.statusOf("qwen2.5:7b"), S::stalled);
    EXPECT_TRUE(pull->cancelled);
    EXPECT_EQ(text("download-status-qwen2.5:7b"), "Stalled — no recent progress");
    EXPECT_EQ(text("download-stalled-note-qwen2.5:7b"), DownloadMessages::noProgress("Ollama", "5 minutes"));
    EXPECT_FALSE(shown("download-rate-qwen2.5:7b"));
    // A stalled Ollama job has ended for good, so there is nothing to reattach to or cancel. Retry
    // is the way on, and it starts a second pull.
    EXPECT_FALSE(shown("download-action-reattach-qwen2.5:7b"));
    EXPECT_FALSE(shown("download-action-cancel-qwen2.5:7b"));
    click("download-action-retry-qwen2.5:7b");
    EXPECT_EQ(rig.statusOf("qwen2.5:7b"), S::resolving);
    EXPECT_EQ(rig.ollama->pullsOf("qwen2.5:7b"), 2);
}

// --- rows stay under the pointer ---

TEST_F(DownloadsSheetTest, RowsStayUnderThePointerUntilItLeaves) {
    open(kOllama);
    auto* start = find<QToolButton>("download-action-start-gemma3n:e4b");
    ASSERT_NE(start, nullptr);
    // Kept in window coordinates and never updated: the point of the test is what lies at this
    // fixed spot after each click.
    const QPoint spot = start->mapTo(window.get(), start->rect().center());
    // childAt gives the innermost widget, such as a button or label, so the search climbs through
    // the parents to the row. An empty string means that no row is at that point.
    const auto rowAt = [&](QPoint point) {
        for (QWidget* widget = window->childAt(point); widget; widget = widget->parentWidget()) {
            if (widget->objectName().startsWith("download-row-"))
                return widget->objectName();
        }
        return QString();
    };
    // Through the window, as a pointer would: the click goes to whatever is at the spot then. The
    // system's pointer goes along, since Qt asks it where the pointer is when a widget hides.
    QWindow* screen = window->windowHandle();
    const auto pointTo = [&](QPoint point) {
        QCursor::setPos(window->mapToGlobal(point));
        QTest::mouseMove(screen, point);
        settleEvents();
    };
    pointTo(spot);
    QTest::mouseClick(screen, Qt::LeftButton, {}, spot);
    settleEvents();
    ASSERT_EQ(rig.statusOf("gemma3n:e4b"), S::resolving);
    EXPECT_EQ(rowAt(spot), "download-row-gemma3n:e4b");
    // The job is running, yet its section is not there: moving the row now would put another model
    // under the pointer.
    EXPECT_FALSE(shown("downloads-section-ongoing"));
    // The second click lands on the same model: its Cancel now.
    QTest::mouseClick(screen, Qt::LeftButton, {}, spot);
    settleEvents();
    EXPECT_EQ(rig.statusOf("gemma3n:e4b"), S::canceled);
    // Still one job, so the second click did not start a download of a neighbouring model.
    EXPECT_EQ(rig.queue().value().jobs.size(), 1);

    QTest::mouseClick(screen, Qt::LeftButton, {}, spot);
    settleEvents();
    ASSERT_EQ(rig.statusOf("gemma3n:e4b"), S::resolving);
    EXPECT_FALSE(shown("downloads-section-ongoing"));
    // Once the pointer has left the sheet, the row moves to its section.
    pointTo(QPoint(window->width() / 2, 4));
    // Checked first, because the rows stay where they are as long as the pointer counts as being
    // over the sheet.
    ASSERT_FALSE(sheet->underMouse());
    EXPECT_TRUE(shown("downloads-section-ongoing"));
    auto* ongoing = find("downloads-section-ongoing");
    auto* row = find("download-row-gemma3n:e4b");
    ASSERT_NE(ongoing, nullptr);
    ASSERT_NE(row, nullptr);
    // The ongoing section is shown and the row lies below its top edge, and the old spot no longer
    // belongs to that row: it has really moved.
    EXPECT_LT(ongoing->mapTo(window.get(), QPoint()).y(), row->mapTo(window.get(), QPoint()).y());
    EXPECT_NE(rowAt(spot), "download-row-gemma3n:e4b");
}

// Download on three models in a row, each at the place its button had when the sheet opened: the
// rows keep their height as their jobs start, so each click lands on its own model.
TEST_F(DownloadsSheetTest, ThreeDownloadsStartFromTheRowsFirstPlaces) {
    open(kOllama);
    const QStringList models{"qwen2.5:7b", "qwen2.5:32b", "mistral:7b"};
    // All three places are measured before the first click. A row that grew or moved after one
    // start would make a later click miss its model.
    QList<QPoint> spots;
    for (const QString& model : models) {
        auto* start = find<QToolButton>("download-action-start-" + model);
        ASSERT_NE(start, nullptr) << model.toStdString();
        spots << start->mapTo(window.get(), start->rect().center());
    }
    const int rowHeight = find("download-row-" + models[0])->height();
    QWindow* screen = window->windowHandle();
    for (qsizetype i = 0; i < models.size(); ++i) {
        QCursor::setPos(window->mapToGlobal(spots[i]));
        QTest::mouseMove(screen, spots[i]);
        settleEvents();
        QTest::mouseClick(screen, Qt::LeftButton, {}, spots[i]);
        settleEvents();
        // Stops at the first click that went wrong; the later ones would start from a changed list
        // and say nothing useful.
        ASSERT_TRUE(rig.queue().value().job({models[i], kOllama})) << "click " << i + 1 << " hit nothing";
    }
    EXPECT_EQ(rig.statusOf(models[0]), S::resolving);
    EXPECT_EQ(rig.statusOf(models[1]), S::resolving);
    // Two downloads run at a time, so the third one is accepted but waits in the queue.
    EXPECT_EQ(rig.statusOf(models[2]), S::queued);
    for (const QString& model : models)
        EXPECT_EQ(find("download-row-" + model)->height(), rowHeight) << model.toStdString();
    testing::saveScreenshot(window.get(), "downloads_sheet_rows_under_the_pointer");
    // The pointer leaves: the rows take their sections, and no later window finds it over its sheet.
    const QPoint away(window->width() / 2, 4);
    QCursor::setPos(window->mapToGlobal(away));
    QTest::mouseMove(screen, away);
    settleEvents();
    EXPECT_TRUE(shown("downloads-section-ongoing"));
}

// A row is as tall in every state without a note as it is without a job: its status, progress and
// stats lines keep their room.
TEST_F(DownloadsSheetTest, ARowKeepsItsHeightThroughItsStates) {
    open(kOllama);
    const QString model = "gemma4:e4b";
    // The height without a job is the measure for every state that follows.
    const int available = find("download-row-" + model)->height();
    click("download-action-start-" + model);  // the pointer is not over the list: rows move to their sections
    // Settles events first, so the height read is the one after the latest change. The row is
    // looked up anew each time, as it may have moved to another section.
    const auto heightNow = [&] {
        settleEvents();
        return find("download-row-" + model)->height();
    };
    EXPECT_EQ(rig.statusOf(model), S::resolving);
    EXPECT_EQ(heightNow(), available) << "resolving";
    const auto pull = rig.ollama->lastPullOf(model);
    pull->send(bytesItem(1'000'000, 9'608'350'718));
    settleEvents();
    // Time passes between two items, so the row has a rate to show. That line is the one most
    // likely to change the height, and its presence is checked below.
    rig.advance(std::chrono::seconds(2));
    pull->send(bytesItem(2'000'000, 9'608'350'718));
    EXPECT_EQ(rig.statusOf(model), S::downloading);
    EXPECT_EQ(heightNow(), available) << "downloading";
    EXPECT_TRUE(shown("download-rate-" + model));
    // Everything is fetched but the runtime has not said that it is done, which is the finalising
    // state.
    pull->send(bytesItem(9'608'350'718, 9'608'350'718));
    EXPECT_EQ(rig.statusOf(model), S::finalising);
    EXPECT_EQ(heightNow(), available) << "finalising";
    // Set before the done item is sent, so the runtime already answers yes for the model when its
    // download ends and the job can reach completed.
    rig.ollama->hasModelAnswers[model] = testing::ScriptedRuntime::Answer::yes;
    pull->send(testing::doneItem());
    settleEvents();
    EXPECT_EQ(rig.statusOf(model), S::completed);
    EXPECT_EQ(heightNow(), available) << "completed";
}

TEST_F(DownloadsSheetTest, AFailedJobKeepsItsFailureWhenTheSheetOpensAgain) {
    open(kLmStudio);
    click("download-action-start-qwen/qwen2.5-7b");
    // Progress first and the failure after it, so the job fails halfway, as a download that leaves
    // a partial file does.
    rig.lmStudio->lastPullOf("qwen/qwen2.5-7b")->send(bytesItem(40, 100));
    settleEvents();
    rig.lmStudio->lastPullOf("qwen/qwen2.5-7b")
        ->send(PullProgress::failed("lms get qwen/qwen2.5-7b failed (exit 1)."));
    settleEvents();
    click("downloads-close-button");
    ASSERT_TRUE(QTest::qWaitFor([&] { return *sheetClosed; }, 2000));
    settleEvents();

    // LM Studio left the partial file behind.
    rig.lmStudio->snapshots = {{"qwen/qwen2.5-7b", 2'000'000'000, rig.now.addSecs(-600), "/m/x.gguf.part"}};
    // Without a job, a file 600 s old would be adopted as a stalled download. Here the queue still
    // holds the failed job, and the reconcile must not replace its failure, error text and Retry
    // with that.
    open(kLmStudio);
    EXPECT_EQ(rig.statusOf("qwen/qwen2.5-7b", kLmStudio), S::failed);
    EXPECT_EQ(text("download-status-qwen/qwen2.5-7b"), "Failed");
    EXPECT_TRUE(shown("downloads-section-failed"));
    EXPECT_EQ(text("runtime_error_message"), "lms get qwen/qwen2.5-7b failed (exit 1).");
    EXPECT_TRUE(shown("download-action-retry-qwen/qwen2.5-7b"));
    EXPECT_FALSE(shown("download-action-reattach-qwen/qwen2.5-7b"));
}

// Every state a row can be in, in both themes: queued, running with rate and time left, stalled,
// detached, failed, done.
class DownloadsSheetLook : public DownloadsSheetTest, public ::testing::WithParamInterface<bool> {};

TEST_P(DownloadsSheetLook, EveryStateInLightAndDark) {
    const bool dark = GetParam();
    testing::ProgramTheme theme;
    theme.setMode(dark);
    window->setPalette(QApplication::palette());
    rig.ollama->sizes = {{"mistral:7b", 4372824384}};
    open(kOllama);
    // Installed only once its download has finished.
    rig.ollama->hasModelAnswers["gemma4:e4b"] = testing::ScriptedRuntime::Answer::yes;
    // Two slots, four starts: the first two run and the others queue. When gemma4:e4b finishes,
    // gemma3n:e4b takes its slot, and when that fails, qwen2.5:32b follows.
    click("download-action-start-qwen2.5:7b");
    click("download-action-start-gemma4:e4b");
    click("download-action-start-gemma3n:e4b");
    click("download-action-start-qwen2.5:32b");
    rig.ollama->lastPullOf("qwen2.5:7b")->send(bytesItem(1'000'000'000, 4'683'087'332));
    settleEvents();
    // 60,000,000 bytes in 5 s are 12 MB/s. The 3.62 GB left need about 302 s, which reads as 5
    // mins left.
    rig.advance(std::chrono::seconds(5));
    rig.ollama->lastPullOf("qwen2.5:7b")->send(bytesItem(1'060'000'000, 4'683'087'332));
    rig.ollama->lastPullOf("gemma4:e4b")->send(testing::doneItem());
    settleEvents();
    // This pull exists only since the events were settled above, when the finished download made
    // room for it.
    rig.ollama->lastPullOf("gemma3n:e4b")->fail("Connection errored: connection refused");
    settleEvents();
    EXPECT_EQ(text("download-status-qwen2.5:32b"), "Preparing… preparing");  // took the freed slot
    click("download-action-start-qwen3.8:27b");
    EXPECT_EQ(text("download-status-qwen3.8:27b"), "Queued");
    EXPECT_EQ(text("download-rate-qwen2.5:7b"), "12 MB/s");
    EXPECT_EQ(text("download-eta-qwen2.5:7b"), "5 mins left");
    EXPECT_TRUE(shown("download-done-gemma4:e4b"));
    // The details button is a QPushButton, while click() looks for a QToolButton, so it is pressed
    // directly.
    QTest::mouseClick(find<QPushButton>("download-error-details-gemma3n:e4b"), Qt::LeftButton);
    settleEvents();
    auto* panel = find("downloads_bottom_sheet");
    ASSERT_NE(panel, nullptr);
    // The sheet takes at most three quarters of the window: 675 of 900 pixels, with one more
    // allowed for rounding.
    EXPECT_LE(panel->height(), int(window->height() * 0.75) + 1);
    const QString suffix = dark ? "_dark" : "_light";
    testing::saveScreenshot(window.get(), "downloads_sheet_ollama" + suffix);

    const QImage image = panel->grab().toImage();
    const auto scheme = platform::ColorScheme::fromSeed(QColor::fromRgba(platform::idealoomSeedColor),
                                                        dark ? platform::Brightness::dark : platform::Brightness::light);
    auto* card = find<QWidget>("runtime_error_card");
    ASSERT_NE(card, nullptr);
    // A point near the card's top right corner, in the panel's coordinates because the image shows
    // the panel. It is then scaled to device pixels, as the image has those.
    const QPoint inCard = card->mapTo(panel, QPoint(card->width() - 6, 10));
    EXPECT_EQ(image.pixelColor(inCard * image.devicePixelRatio()).name(), scheme.errorContainer.name());
    // Closing through the scrim makes room for the LM Studio sheet; open() looks its sheet up by
    // name and must not find the old one.
    find<platform::ModalOverlay>("sheet_scrim")->dismiss();
    settleEvents();

    // LM Studio: one stalled and one detached, found on disk.
    rig.lmStudio->snapshots = {{"google/gemma-4-e4b", 2'100'000'000, rig.now.addSecs(-600), "/a.part"},
                               {"qwen/qwen2.5-7b", 3'000'000'000, rig.now, "/b.part"}};
    open(kLmStudio);
    EXPECT_EQ(text("download-status-google/gemma-4-e4b"), "Stalled — no recent progress");
    EXPECT_EQ(text("download-status-qwen/qwen2.5-7b"), "Still downloading in LM Studio");
    // A file found on disk tells how much has arrived but not how much is to come, so there is no
    // "of".
    EXPECT_EQ(text("download-bytes-qwen/qwen2.5-7b"), "3 GB");
    EXPECT_TRUE(shown("download-action-reattach-google/gemma-4-e4b"));
    testing::saveScreenshot(window.get(), "downloads_sheet_lmstudio" + suffix);
}

// The rows that explain themselves: a quiet download, a stalled one with Retry, jobs taken off the
// queue or cancelled; LM Studio's stopped, stalled and adopted ones.
TEST_P(DownloadsSheetLook, ExplainedRowsInLightAndDark) {
    const bool dark = GetParam();
    testing::ProgramTheme theme;
    theme.setMode(dark);
    window->setPalette(QApplication::palette());
    platform::ManualClock clock;
    const auto pass = [&](int seconds) {
        for (int i = 0; i < seconds; ++i) {
            rig.advance(std::chrono::seconds(1));
            clock.advance(std::chrono::seconds(1));
        }
        settleEvents();
    };
    const QString suffix = dark ? "_dark" : "_light";
    open(kOllama);
    click("download-action-start-mistral:7b");
    click("download-action-start-qwen2.5:7b");
    click("download-action-start-gemma3n:e4b");
    // Both slots are taken, so this one is cancelled while it waits and shows the note for a job
    // that never started.
    click("download-action-cancel-gemma3n:e4b");
    // Neither running download hears anything for 290 s. qwen2.5:7b then gets new bytes, which
    // start its quiet time over; mistral:7b gets none and passes 300 s during the next 16, so one
    // stalls and the other just counts 12 s.
    pass(290);
    rig.ollama->lastPullOf("qwen2.5:7b")->send(bytesItem(2'000'000'000, 4'683'087'332));
    pass(4);
    rig.ollama->lastPullOf("qwen2.5:7b")->send(bytesItem(2'400'000'000, 4'683'087'332));
    pass(12);
    ASSERT_EQ(rig.statusOf("mistral:7b"), S::stalled);
    EXPECT_EQ(text("download-rate-qwen2.5:7b"), "no progress for 12 s");
    // The stall freed a slot, so this download starts at once and the cancel below stops a running
    // one.
    click("download-action-start-gemma4:e4b");
    rig.ollama->lastPullOf("gemma4:e4b")->send(bytesItem(300'000'000, 6'000'000'000));
    settleEvents();
    click("download-action-cancel-gemma4:e4b");
    // Moves the pointer to the top of the window, off the rows, so the picture shows them in their
    // sections.
    QTest::mouseMove(window.get(), QPoint(window->width() / 2, 4));
    settleEvents();
    testing::saveScreenshot(window.get(), "downloads_sheet_ollama_explained" + suffix);
    find<platform::ModalOverlay>("sheet_scrim")->dismiss();
    settleEvents();

    // One file is fresh and one is 900 s old, so the same opening gives a detached row and a
    // stalled one, the second for a model that is not started from the sheet.
    rig.lmStudio->snapshots = {{"google/gemma-4-e4b", 3'000'000'000, rig.now.addSecs(-5), "/a.part"},
                               {"someone/other-model", 2'100'000'000, rig.now.addSecs(-900), "/b.part"}};
    open(kLmStudio);
    click("download-action-start-qwen/qwen2.5-7b");
    click("download-action-start-google/gemma-3n-e4b");
    rig.lmStudio->lastPullOf("qwen/qwen2.5-7b")->send(bytesItem(1'200'000'000, 4'800'000'000));
    settleEvents();
    // Detaching after a first item gives the row stopped by the program, next to the one stalled
    // by the watchdog below: the same label with different notes.
    click("download-action-cancel-qwen/qwen2.5-7b");
    PullProgress stalled =
        PullProgress::failed(lmsStalledMessage("google/gemma-3n-e4b", std::chrono::seconds(300)));
    stalled.stalled = true;
    rig.lmStudio->lastPullOf("google/gemma-3n-e4b")->send(stalled);
    QTest::mouseMove(window.get(), QPoint(window->width() / 2, 4));
    settleEvents();
    EXPECT_EQ(text("download-stalled-note-qwen/qwen2.5-7b"), DownloadMessages::stoppedByApp());
    EXPECT_TRUE(shown("download-stalled-note-google/gemma-3n-e4b"));
    EXPECT_TRUE(shown("download-detached-note-google/gemma-4-e4b"));
    EXPECT_TRUE(shown("download-stalled-note-someone/other-model"));
    testing::saveScreenshot(window.get(), "downloads_sheet_lmstudio_explained" + suffix);
}

INSTANTIATE_TEST_SUITE_P(Themes, DownloadsSheetLook, ::testing::Values(false, true),
                         [](const auto& caseInfo) { return std::string(caseInfo.param ? "dark" : "light"); });

}  // namespace
}  // namespace idealoom
