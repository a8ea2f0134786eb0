/*
 * Follows a model download from the number texts through the grouping of rows to the sheet in a
 * real window. The first tests call plain functions on hand-made jobs. The fixture tests open the
 * sheet against scripted runtimes held by a rig: a click starts a pull, the test sends items into
 * that pull and moves the rig's clock, and widgets found by object name show the outcome. Events
 * are settled after clicks and sent items, before the widgets are read.
 */
#include "features/ai_chat/downloads/downloads_sheet.h"

#include <gtest/gtest.h>

#include <QApplication>
#include <QLabel>
#include <QProgressBar>
#include <QPushButton>
#include <QTest>
#include <QToolButton>
#include <QVBoxLayout>

#include "features/ai_chat/downloads/download_format.h"
#include "features/ai_chat/downloads/download_queue_fixture.h"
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
    // Units step by 1000, not 1024, so 1500 gives 1.5 KB and 1234567 gives 1.23 MB. TB is the
    // largest unit, so 10^15 stays at 1000 TB. An unknown or negative count has no text at all,
    // while 0 is a real amount.
    const std::pair<std::optional<std::int64_t>, std::optional<QString>> cases[] = {
        {0, "0 B"},          {999, "999 B"},           {1000, "1 KB"},          {1500, "1.5 KB"},
        {1234567, "1.23 MB"}, {4683087332, "4.68 GB"}, {1000000000000000, "1000 TB"}, {-1, std::nullopt},
        {std::nullopt, std::nullopt}};
    for (const auto& [bytes, text] : cases)
        EXPECT_EQ(formatBytes(bytes), text) << bytes.value_or(-99);
}

TEST(DownloadFormat, RateEtaAndProgress) {
    using std::chrono::hours;
    using std::chrono::minutes;
    using std::chrono::seconds;
    EXPECT_EQ(formatRate(0.5), std::nullopt);
    EXPECT_EQ(formatRate(1536.4), "1.54 KB/s");
    EXPECT_EQ(formatRate(std::nullopt), std::nullopt);
    // 59 seconds is still under a minute and 60 is the first whole one. Zero minutes are dropped,
    // so 120 minutes reads as 2 hrs, and from 24 hours on a fixed phrase replaces the exact time.
    // Hours and minutes get their plural separately.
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
    // Without a total the done part stands alone; without a done part there is no text, even if
    // the total is known.
    EXPECT_EQ(formatByteProgress(1500, std::nullopt), "1.5 KB");
    EXPECT_EQ(formatByteProgress(1500, 4683087332), "1.5 KB of 4.68 GB");
    EXPECT_EQ(formatByteProgress(std::nullopt, 10), std::nullopt);
}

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
    job.statusText = "preparing";
    EXPECT_EQ(downloadStatusLabel(job, "Ollama"), "Preparing… preparing");
    const std::pair<DownloadStatus, QString> labels[] = {
        {S::queued, "Queued"},          {S::downloading, "Downloading"}, {S::finalising, "Finalising…"},
        {S::stalled, "Stalled — no recent progress"}, {S::detached, "Still downloading in LM Studio"},
        {S::completed, "Downloaded"},   {S::failed, "Failed"},           {S::canceled, "Canceled"}};
    for (const auto& [status, label] : labels)
        EXPECT_EQ(downloadStatusLabel(jobOf("m", status), "LM Studio"), label);
}

// The estimate comes from expectedBytes and gives way once the job has a total. Rate and time left
// need an attached job as well as a filled throughput window.
TEST(DownloadStats, EstimateUntilATotalAndRateOnlyWhileFollowed) {
    DownloadJob job = jobOf("qwen2.5:7b", S::downloading);
    job.expectedBytes = 4683087332;
    job.completed = 1500;
    DownloadStats stats = downloadStats(job);
    EXPECT_EQ(stats.bytes, "1.5 KB");
    EXPECT_EQ(stats.estimate, "~4.68 GB expected");
    const QDateTime t0(QDate(2025, 1, 1), QTime(12, 0));
    job.total = 2'000'000;
    job.completed = 1'000'000;
    // 1,000,000 bytes over 4 seconds is 250 KB/s, and the other 1,000,000 of the total then need
    // about 4 seconds, hence less than a minute left. The rate still stays away until attached is
    // set below.
    job.throughput = ThroughputWindow().add(0, t0).add(1'000'000, t0.addSecs(4));
    stats = downloadStats(job);
    EXPECT_EQ(stats.estimate, std::nullopt);
    EXPECT_EQ(stats.rate, std::nullopt) << "not attached";
    job.attached = true;
    stats = downloadStats(job);
    EXPECT_EQ(stats.bytes, "1 MB of 2 MB");
    EXPECT_EQ(stats.rate, "250 KB/s");
    EXPECT_EQ(stats.eta, "less than a minute left");
    // Detaching keeps the last known bytes but drops rate and time left, although the throughput
    // window is still filled.
    job.status = S::detached;
    job.attached = false;
    stats = downloadStats(job);
    EXPECT_EQ(stats.bytes, "1 MB of 2 MB");
    EXPECT_EQ(stats.rate, std::nullopt);
    EXPECT_EQ(stats.eta, std::nullopt);
    DownloadJob labelled = jobOf("x", S::downloading, kLmStudio);
    labelled.progressLabel = "42%";
    EXPECT_EQ(downloadStats(labelled).bytes, "42%");
}

// --- rows and sections ---

QStringList sectionIds(const QList<DownloadSection>& sections, const QString& key) {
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
    QList<DownloadJob> jobs{jobOf("mistral:7b", S::downloading), jobOf("custom:model", S::queued),
                            jobOf("qwen2.5:7b", S::failed), jobOf("gemma3n:e4b", S::canceled),
                            jobOf("other", S::downloading, kLmStudio)};
    const std::map<QString, bool> installed{{"qwen2.5:7b", true}, {"mistral:7b", true}};
    const QList<ModelDownloadRow> rows = buildDownloadRows(curated, installed, jobs, kOllama);
    // Only custom:model adds a row. The other Ollama jobs merge into their curated rows, and the
    // LM Studio job is left out because the rows are built for Ollama.
    ASSERT_EQ(rows.size(), curated.size() + 1);
    EXPECT_EQ(rows.first().modelId, "qwen2.5:7b");
    EXPECT_EQ(rows.first().sizeBytes, 4683087332);
    EXPECT_EQ(rows.last().modelId, "custom:model");
    EXPECT_EQ(rows.last().sizeBytes, std::nullopt);
    EXPECT_FALSE(rows.last().installed);

    const QList<DownloadSection> sections = downloadSections(rows);
    EXPECT_EQ(sections.size(), 4);
    EXPECT_EQ(sections[0].title, "Ongoing");
    EXPECT_EQ(sectionIds(sections, "downloads-section-ongoing"), (QStringList{"mistral:7b", "custom:model"}));
    EXPECT_EQ(sectionIds(sections, "downloads-section-failed"), QStringList{"qwen2.5:7b"});
    // Sections are not exclusive: qwen2.5:7b is both failed and completed, mistral:7b both ongoing
    // and completed, because being installed counts apart from the state of the job.
    EXPECT_EQ(sectionIds(sections, "downloads-section-completed"), (QStringList{"qwen2.5:7b", "mistral:7b"}));
    const QStringList available = sectionIds(sections, "downloads-section-available");
    EXPECT_TRUE(available.contains("gemma3n:e4b"));
    EXPECT_FALSE(available.contains("qwen2.5:7b"));
    EXPECT_EQ(available.size(), 6);
}

// --- the sheet on screen ---

class DownloadsSheetTest : public ::testing::Test {
protected:
    void SetUp() override {
        // Without animations a sheet is there or gone at once, and no screenshot catches it
        // halfway.
        platform::OverlayHost::setAnimationsEnabled(false);
        window = std::make_unique<QWidget>();
        window->resize(720, 900);
        host = platform::OverlayHost::install(window.get());
        window->show();
        QApplication::processEvents();
    }
    void TearDown() override {
        // The window takes the overlay host and an open sheet with it, so both pointers must not
        // be used after this. Settling then lets work woken by the teardown finish while the rig
        // still exists.
        window.reset();
        settleEvents();
    }

    // Opens the sheet as the program does and lets it reconcile.
    void open(const QString& provider) {
        const QString url = provider == kLmStudio ? rig.lmStudioUrl : rig.ollamaUrl;
        sheetClosed = std::make_shared<bool>(false);
        // Everything the coroutine needs comes in as parameters, because those are kept in its
        // frame. Captures would live in the lambda object, which is gone after this statement
        // while the coroutine still waits for the sheet to close. The scope is only referenced and
        // belongs to the rig.
        platform::spawnDetached([](platform::OverlayHost* overlay, QString baseUrl, QString providerId, platform::StateScope& scope,
                                   std::shared_ptr<bool> closed) -> QCoro::Task<void> {
            co_await showModelDownloadsSheet(overlay, baseUrl, providerId, scope);
            *closed = true;
        }(host, url, provider, rig.scope, sheetClosed));
        settleEvents();
        sheet = window->findChild<ModelDownloadsSheet*>("downloads-sheet");
        ASSERT_NE(sheet, nullptr);
        // The result stays empty until the sheet has reconciled with the runtime; rows read
        // earlier could lack what the runtime reports.
        ASSERT_TRUE(QTest::qWaitFor([&] { return sheet->reconcileResult().has_value(); }, 3000));
        settleEvents();
    }
    template <typename T = QWidget>
    T* find(const QString& key) const {
        return window->findChild<T*>(key);
    }
    // A missing label yields a text with its key, so the comparison fails with a telling message
    // instead of a null access.
    QString text(const QString& key) const {
        auto* label = find<QLabel>(key);
        return label ? label->text() : QStringLiteral("<missing %1>").arg(key);
    }
    // isVisibleTo takes hidden parents below the window into account but not whether the window
    // itself shows. A missing widget counts as not shown.
    bool shown(const QString& key) const {
        QWidget* widget = find(key);
        return widget && widget->isVisibleTo(window.get());
    }
    // Finds tool buttons only. A button that exists but is hidden must fail the test, since a user
    // could not click it.
    void click(const QString& key) {
        auto* button = find<QToolButton>(key);
        ASSERT_NE(button, nullptr) << key.toStdString();
        ASSERT_TRUE(button->isVisibleTo(window.get())) << key.toStdString();
        QTest::mouseClick(button, Qt::LeftButton);
        settleEvents();
    }

    // Declared first and so destroyed last, because the sheet inside the window works on this
    // rig's queue and scope.
    testing::DownloadQueueRig rig;
    std::unique_ptr<QWidget> window;
    platform::OverlayHost* host = nullptr;
    ModelDownloadsSheet* sheet = nullptr;
    std::shared_ptr<bool> sheetClosed;
};

TEST_F(DownloadsSheetTest, DownloadFollowAndCancelFromTheRows) {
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
    // The two items are 400,000,000 bytes and 4 seconds apart on the rig's clock, which gives 100
    // MB/s. The remaining 3,283,087,332 bytes take about 33 seconds at that rate. The clock has to
    // move between the items, or there is no time span to measure.
    pull->send(bytesItem(1'000'000'000, 4'683'087'332));
    settleEvents();
    rig.advance(std::chrono::seconds(4));
    pull->send(bytesItem(1'400'000'000, 4'683'087'332));
    settleEvents();
    EXPECT_EQ(text("download-status-qwen2.5:7b"), "Downloading");
    EXPECT_EQ(text("download-bytes-qwen2.5:7b"), "1.4 GB of 4.68 GB");
    EXPECT_FALSE(shown("download-estimate-qwen2.5:7b"));
    EXPECT_EQ(text("download-rate-qwen2.5:7b"), "100 MB/s");
    EXPECT_EQ(text("download-eta-qwen2.5:7b"), "less than a minute left");
    // The bar counts in thousandths and cuts off the rest: 1.4 of 4.683 GB is 0.2989, hence 298
    // and not 299.
    EXPECT_EQ(find<QProgressBar>("download-bar-qwen2.5:7b")->value(), 298);

    click("download-action-cancel-qwen2.5:7b");
    EXPECT_EQ(rig.statusOf("qwen2.5:7b"), S::canceled);
    EXPECT_EQ(text("download-status-qwen2.5:7b"), "Canceled");
    EXPECT_TRUE(shown("download-canceled-note-qwen2.5:7b"));
    EXPECT_FALSE(shown("download-bar-qwen2.5:7b"));
    EXPECT_TRUE(shown("download-action-start-qwen2.5:7b"));

    click("downloads-close-button");
    EXPECT_TRUE(QTest::qWaitFor([&] { return *sheetClosed; }, 2000));
}

TEST_F(DownloadsSheetTest, AFailedJobShowsTheRuntimeErrorCardAndRetries) {
    open(kOllama);
    click("download-action-start-gemma3n:e4b");
    // The failure arrives as an item of the pull. Its raw text becomes a sentence for the user on
    // the card, with a button for the details.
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
    EXPECT_EQ(rig.ollama->pullsOf("gemma3n:e4b"), 2);
}

TEST_F(DownloadsSheetTest, LmStudioDetachesAndReattaches) {
    open(kLmStudio);
    click("download-action-start-qwen/qwen2.5-7b");
    // The same button key serves both runtimes, but here it detaches: the download goes on inside
    // LM Studio, so the row keeps its bar and offers to reattach.
    EXPECT_EQ(find<QToolButton>("download-action-cancel-qwen/qwen2.5-7b")->toolTip(), "Detach");
    click("download-action-cancel-qwen/qwen2.5-7b");
    EXPECT_EQ(text("download-status-qwen/qwen2.5-7b"), "Still downloading in LM Studio");
    EXPECT_TRUE(shown("download-detached-note-qwen/qwen2.5-7b"));
    EXPECT_TRUE(shown("download-bar-qwen/qwen2.5-7b"));
    click("download-action-reattach-qwen/qwen2.5-7b");
    EXPECT_EQ(rig.statusOf("qwen/qwen2.5-7b", kLmStudio), S::resolving);
    EXPECT_EQ(rig.lmStudio->pullsOf("qwen/qwen2.5-7b"), 2);
}

TEST_F(DownloadsSheetTest, AnUnreachableRuntimeShowsTheBannerAndNothingInstalled) {
    // Has to be set before open(), since the sheet asks the runtime while reconciling.
    rig.ollama->reachable = false;
    open(kOllama);
    EXPECT_TRUE(shown("downloads-unreachable-banner"));
    EXPECT_EQ(text("downloads-unreachable-banner"),
              "Ollama is not responding at " + rig.ollamaUrl +
                  ", so what it already has is unknown. Start it from Settings, then reopen this.");
    EXPECT_FALSE(shown("downloads-section-completed"));
    EXPECT_TRUE(shown("downloads-section-available"));
}

TEST_F(DownloadsSheetTest, AProviderWithNothingToShowSaysSo) {
    // Built directly as a child of the window, which deletes it, so neither the overlay nor the
    // wait in open() is involved. This provider has no rows to show.
    sheet = new ModelDownloadsSheet("custom", "http://localhost:9999", rig.queue(), window.get());
    settleEvents();
    EXPECT_EQ(text("downloads-empty"), "No models to show for Custom.");
}

// Every state a row can be in, in both themes: queued, running with rate and time left, stalled,
// detached, failed, done.
class DownloadsSheetLook : public DownloadsSheetTest, public ::testing::WithParamInterface<bool> {};

TEST_P(DownloadsSheetLook, EveryStateInLightAndDark) {
    const bool dark = GetParam();
    testing::ProgramTheme theme;
    theme.setMode(dark);
    // The window was made in SetUp, before the theme was set, so it is given the new palette here.
    window->setPalette(QApplication::palette());
    rig.ollama->sizes = {{"mistral:7b", 4372824384}};
    open(kOllama);
    // Installed only once its download has finished.
    rig.ollama->hasModelAnswers["gemma4:e4b"] = testing::ScriptedRuntime::Answer::yes;
    // Two downloads run at a time, so the last two of these clicks leave their models waiting.
    // When gemma4:e4b finishes, gemma3n:e4b starts, and when that fails, qwen2.5:32b starts.
    // qwen3.8:27b then finds both slots taken.
    click("download-action-start-qwen2.5:7b");
    click("download-action-start-gemma4:e4b");
    click("download-action-start-gemma3n:e4b");
    click("download-action-start-qwen2.5:32b");
    rig.ollama->lastPullOf("qwen2.5:7b")->send(bytesItem(1'000'000'000, 4'683'087'332));
    settleEvents();
    rig.advance(std::chrono::seconds(5));
    rig.ollama->lastPullOf("qwen2.5:7b")->send(bytesItem(1'060'000'000, 4'683'087'332));
    rig.ollama->lastPullOf("gemma4:e4b")->send(testing::doneItem());
    // This settle gives gemma3n:e4b its slot; before that it has no pull that the next line could
    // fail.
    settleEvents();
    rig.ollama->lastPullOf("gemma3n:e4b")->fail("Connection errored: connection refused");
    settleEvents();
    EXPECT_EQ(text("download-status-qwen2.5:32b"), "Preparing… preparing");  // took the freed slot
    click("download-action-start-qwen3.8:27b");
    EXPECT_EQ(text("download-status-qwen3.8:27b"), "Queued");
    // 60,000,000 bytes in 5 seconds make 12 MB/s, and the 3,623,087,332 bytes left need about 302
    // seconds, cut to 5 minutes.
    EXPECT_EQ(text("download-rate-qwen2.5:7b"), "12 MB/s");
    EXPECT_EQ(text("download-eta-qwen2.5:7b"), "5 mins left");
    EXPECT_TRUE(shown("download-done-gemma4:e4b"));
    QTest::mouseClick(find<QPushButton>("download-error-details-gemma3n:e4b"), Qt::LeftButton);
    settleEvents();
    auto* panel = find("downloads_bottom_sheet");
    ASSERT_NE(panel, nullptr);
    EXPECT_LE(panel->height(), int(window->height() * 0.75) + 1);
    const QString suffix = dark ? "_dark" : "_light";
    testing::saveScreenshot(window.get(), "downloads_sheet_ollama" + suffix);

    const QImage image = panel->grab().toImage();
    const auto scheme = platform::ColorScheme::fromSeed(QColor::fromRgba(platform::idealoomSeedColor),
                                                        dark ? platform::Brightness::dark : platform::Brightness::light);
    auto* card = find<QWidget>("runtime_error_card");
    ASSERT_NE(card, nullptr);
    // A point near the card's right edge, away from its text. The grabbed image is measured in
    // physical pixels, so the point is scaled by the device pixel ratio before the colour is read.
    const QPoint inCard = card->mapTo(panel, QPoint(card->width() - 6, 10));
    EXPECT_EQ(image.pixelColor(inCard * image.devicePixelRatio()).name(), scheme.errorContainer.name());
    // The first sheet has to be gone before open() runs again, because both sheets use the same
    // object names and the lookup could find the old one.
    find<platform::ModalOverlay>("sheet_scrim")->dismiss();
    settleEvents();

    // LM Studio: one stalled and one detached, found on disk.
    rig.lmStudio->snapshots = {{"google/gemma-4-e4b", 2'100'000'000, rig.now.addSecs(-600), "/a.part"},
                               {"qwen/qwen2.5-7b", 3'000'000'000, rig.now, "/b.part"}};
    open(kLmStudio);
    EXPECT_EQ(text("download-status-google/gemma-4-e4b"), "Stalled — no recent progress");
    EXPECT_EQ(text("download-status-qwen/qwen2.5-7b"), "Still downloading in LM Studio");
    EXPECT_EQ(text("download-bytes-qwen/qwen2.5-7b"), "3 GB");
    EXPECT_TRUE(shown("download-action-reattach-google/gemma-4-e4b"));
    testing::saveScreenshot(window.get(), "downloads_sheet_lmstudio" + suffix);
}

INSTANTIATE_TEST_SUITE_P(Themes, DownloadsSheetLook, ::testing::Values(false, true),
                         [](const auto& caseInfo) { return std::string(caseInfo.param ? "dark" : "light"); });

}  // namespace
}  // namespace idealoom
