#include "features/settings/settings_screen.h"

#include <gtest/gtest.h>

#include <QCheckBox>
#include <QComboBox>
#include <QLineEdit>
#include <QPropertyAnimation>
#include <QPushButton>
#include <QToolButton>

#include "core/storage/data_settings_notifier.h"
#include "features/ai_chat/diagnostics/llm_diagnostics.h"
#include "features/ai_chat/downloads/download_queue_fixture.h"
#include "features/ai_chat/models/model_registry.h"
#include "platform/async/detached.h"
#include "features/embeddings/embedding_task_notifier.h"
#include "features/security/encryption_session.h"
#include "features/settings/display_settings.h"
#include "features/settings/endpoint_reach_warning.h"
#include "features/settings/model_size.h"
#include "features/settings/settings_fixture.h"
#include "support/fake_ollama_fixture.h"

namespace idealoom {
namespace {

using testing::FakeOllama;
using testing::FakeOllamaModel;
using testing::FakeReply;

// --- sizes ---

struct SizeCase {
    const char* name;
    std::optional<std::int64_t> bytes;
    std::optional<QString> text;
};

class ModelSizeText : public ::testing::TestWithParam<SizeCase> {};

TEST_P(ModelSizeText, Formats) { EXPECT_EQ(formatModelSize(GetParam().bytes), GetParam().text); }

INSTANTIATE_TEST_SUITE_P(
    Bytes, ModelSizeText,
    ::testing::Values(SizeCase{"gigabytes", 4'683'087'332, QStringLiteral("4.7 GB")},
                      SizeCase{"megabytes", 950'000'000, QStringLiteral("950 MB")},
                      SizeCase{"roundedUpToAThousandMegabytes", 999'600'000, QStringLiteral("1000 MB")},
                      SizeCase{"aThousandMillionIsAGigabyte", 1'000'000'000, QStringLiteral("1.0 GB")},
                      SizeCase{"halfAMegabyteRoundsAway", 1'500'000, QStringLiteral("2 MB")},
                      SizeCase{"zero", 0, std::nullopt}, SizeCase{"negative", -5, std::nullopt},
                      SizeCase{"none", std::nullopt, std::nullopt}),
    [](const auto& caseInfo) { return std::string(caseInfo.param.name); });

TEST(ModelSizeLabel, TheRuntimesSizeBeforeTheCuratedOne) {
    const CuratedModel first = curatedModelsFor(QStringLiteral("ollama")).first();
    EXPECT_EQ(modelSizeLabel({}, QStringLiteral("ollama"), first.id), formatModelSize(first.sizeBytes));
    EXPECT_EQ(modelSizeLabel({{first.id, 2'000'000'000}}, QStringLiteral("ollama"), first.id), QStringLiteral("2.0 GB"));
    EXPECT_EQ(modelSizeLabel({{"other:1b", 900'000'000}}, QStringLiteral("ollama"), QStringLiteral("other:1b")),
              QStringLiteral("900 MB"));
    EXPECT_EQ(modelSizeLabel({}, QStringLiteral("ollama"), QStringLiteral("other:1b")), std::nullopt);
}

// --- the screen over a fake Ollama ---

class SettingsScreenTest : public testing::SettingsScreenFixture {
protected:
    void SetUp() override {
        SettingsScreenFixture::SetUp();
        const QString installedModel = curatedModelsFor(QStringLiteral("ollama")).first().id;
        ollama.setModels({FakeOllamaModel{installedModel, 5'000'000'000}});
        holdSettings(testing::ollamaSettings(ollama.openAiBaseUrl(), installedModel));
    }

    // Opens the page and waits until every curated model has been asked about.
    SettingsScreen* openAndAsk() {
        open();
        const std::size_t curated = curatedModelsFor(screen->providerId()).size();
        EXPECT_TRUE(waitFor([&] { return screen->installedFlags().size() == curated; }));
        return screen;
    }

    void choose(QComboBox* box, int index) {
        box->setCurrentIndex(index);
        emit box->activated(index);
        QApplication::processEvents();
    }

    FakeOllama ollama;
};

TEST_F(SettingsScreenTest, TheModelSelectorListsTheCuratedModelsWithSizesAndMarks) {
    openAndAsk();
    auto* dropdown = find<QComboBox>(QStringLiteral("model-dropdown"));
    const QList<CuratedModel> rows = curatedModelsFor(QStringLiteral("ollama"));
    ASSERT_EQ(dropdown->count(), rows.size());
    for (int i = 0; i < rows.size(); ++i) {
        EXPECT_EQ(dropdown->itemText(i), rows[i].displayName);
        EXPECT_EQ(dropdown->itemData(i, SettingsScreen::modelIdRole).toString(), rows[i].id);
        const QVariant mark = dropdown->itemData(i, SettingsScreen::installedRole);
        ASSERT_TRUE(mark.isValid()) << rows[i].id.toStdString();
        EXPECT_EQ(mark.toBool(), i == 0) << rows[i].id.toStdString();
        // The runtime's own size for the model it holds, the table's for the rest.
        EXPECT_EQ(dropdown->itemData(i, SettingsScreen::sizeLabelRole).toString(),
                  i == 0 ? QStringLiteral("5.0 GB") : *formatModelSize(rows[i].sizeBytes));
    }
    EXPECT_EQ(dropdown->currentIndex(), 0);
    EXPECT_EQ(find<QLabel>(QStringLiteral("model-info-line"))->text(), rows[0].id + QStringLiteral(" · 5.0 GB"));
    EXPECT_FALSE(find<QLabel>(QStringLiteral("model-download-hint"))->isVisible()) << "installed: nothing to download";

    // A model the runtime lacks says what Save will download.
    choose(dropdown, 1);
    ASSERT_TRUE(waitFor([&] { return screen->model() == rows[1].id; }));
    auto* hint = find<QLabel>(QStringLiteral("model-download-hint"));
    EXPECT_TRUE(hint->isVisible());
    EXPECT_EQ(hint->text(), QStringLiteral("will download ") + *formatModelSize(rows[1].sizeBytes) + " on Save");
    EXPECT_TRUE(find<QToolButton>(QStringLiteral("downloads-open-button"))->isVisible());
    EXPECT_FALSE(find<QWidget>(QStringLiteral("endpoint-reach-warning"))->isVisible()) << "this machine";
}

TEST_F(SettingsScreenTest, AStoredModelOutsideTheTableBecomesTheFirstCuratedOne) {
    holdSettings(testing::ollamaSettings(ollama.openAiBaseUrl(), QStringLiteral("someone-else:3b")));
    openAndAsk();
    EXPECT_EQ(screen->model(), curatedModelsFor(QStringLiteral("ollama")).first().id);
}

// LM Studio on another machine: no downloads from here, a hint to download it there, and the
// local network warning. The runtime is scripted and the check after Save, which would list the
// models at that address, is off: tests reach no other machine.
TEST_F(SettingsScreenTest, ARemoteLmStudioOffersNoDownloads) {
    auto remote = std::make_shared<testing::ScriptedRuntime>(true);
    useClient(remote);
    saveConnectionCheckEnabledProvider.in(scope).set(false);
    AiSettings settings = testing::ollamaSettings(QStringLiteral("http://192.168.1.20:1234/v1"));
    settings.providerId = QStringLiteral("lmstudio");
    settings.model = curatedModelsFor(QStringLiteral("lmstudio")).first().id;
    holdSettings(settings);
    openAndAsk();
    EXPECT_FALSE(find<QToolButton>(QStringLiteral("downloads-open-button"))->isVisible());
    auto* hint = find<QLabel>(QStringLiteral("remote-download-hint"));
    EXPECT_TRUE(hint->isVisible());
    EXPECT_EQ(hint->text(), QStringLiteral("download it in LM Studio on that machine"));
    auto* warning = find<EndpointReachWarning>(QStringLiteral("endpoint-reach-warning"));
    EXPECT_TRUE(warning->isVisible());
    EXPECT_EQ(warning->reach(), EndpointReach::privateNetwork);
    EXPECT_TRUE(find<QLabel>(QStringLiteral("endpoint-reach-text"))->text().startsWith("This LM Studio server is on your local network."));
    EXPECT_EQ(find<QLabel>(QStringLiteral("cleartext-hint"))->text(),
              QStringLiteral("HTTP (unencrypted) works only on your local network; a public server must use HTTPS."));

    // Save does not provision a runtime it cannot download to.
    saveAndWait();
    EXPECT_EQ(installer->installs, 0);
    EXPECT_EQ(noticeText(), QStringLiteral("Settings saved"));
}

// A download of the model already running: the badge counts it, and Save goes on without provisioning.
TEST_F(SettingsScreenTest, AnActiveDownloadWearsABadgeAndSaveDoesNotProvision) {
    auto runtime = std::make_shared<testing::ScriptedRuntime>(false);
    useClient(runtime);
    const QString model = curatedModelsFor(QStringLiteral("ollama")).at(1).id;
    holdSettings(testing::ollamaSettings(QStringLiteral("http://127.0.0.1:11434/v1"), model));
    DownloadManager& downloads = downloadManagerProvider.in(scope);
    platform::spawnDetached([](DownloadManager& manager, QString id) -> QCoro::Task<void> {
        co_await manager.start(QStringLiteral("http://127.0.0.1:11434/v1"), id, QStringLiteral("ollama"));
    }(downloads, model));
    openAndAsk();
    ASSERT_TRUE(downloads.value().job({model, QStringLiteral("ollama")})->isActive());
    auto* badge = find<QLabel>(QStringLiteral("downloads-active-badge"));
    EXPECT_TRUE(badge->isVisible());
    EXPECT_EQ(badge->text(), QStringLiteral("1"));
    EXPECT_FALSE(screen->installedFlags().at(model));
    saveAndWait();
    EXPECT_EQ(installer->installs, 0);
    EXPECT_EQ(window->findChild<QWidget*>(QStringLiteral("provision-sheet")), nullptr);
    EXPECT_EQ(noticeText(), QStringLiteral("Settings saved"));
    ASSERT_TRUE(runtime->lastPullOf(model));
    runtime->lastPullOf(model)->end();
}

// A runtime whose answers wait until the test opens its gate.
class HeldRuntime : public testing::ScriptedRuntime {
public:
    HeldRuntime() : ScriptedRuntime(false) {}
    testing::Gate gate;
    QCoro::Task<std::map<QString, std::int64_t>> installedSizes(QString) override {
        co_await testing::passThrough(&gate);
        co_return std::map<QString, std::int64_t>{{QStringLiteral("held:1b"), 123}};
    }
    QCoro::Task<bool> hasModel(QString, QString) override {
        co_await testing::passThrough(&gate);
        co_return true;
    }
};

TEST_F(SettingsScreenTest, LateAnswersForTheProviderLeftBehindAreDropped) {
    auto held = std::make_shared<HeldRuntime>();
    auto quick = std::make_shared<testing::ScriptedRuntime>(true);
    scope.overrideWith(localRuntimeClientProvider,
                       std::make_unique<LocalRuntimeClientFamily>([held, quick](const QString& providerId) {
                           return std::make_unique<LocalRuntimeClientHolder>(
                               providerId == QLatin1String("ollama") ? std::shared_ptr<LocalRuntimeClient>(held)
                                                                     : std::shared_ptr<LocalRuntimeClient>(quick));
                       }));
    open();
    auto* picker = find<QComboBox>(QStringLiteral("provider-dropdown"));
    choose(picker, picker->findData(QStringLiteral("lmstudio")));
    ASSERT_EQ(screen->providerId(), QStringLiteral("lmstudio"));
    const std::size_t lmStudioRows = curatedModelsFor(QStringLiteral("lmstudio")).size();
    ASSERT_TRUE(waitFor([&] { return screen->installedFlags().size() == lmStudioRows; }));

    held->gate.open();
    testing::drainEvents();
    QApplication::processEvents();
    for (const auto& [id, present] : screen->installedFlags()) {
        EXPECT_TRUE(curatedFor(QStringLiteral("lmstudio"), id).has_value()) << id.toStdString();
        EXPECT_FALSE(present) << "LM Studio's own answer, not Ollama's late yes";
    }
    auto* dropdown = find<QComboBox>(QStringLiteral("model-dropdown"));
    EXPECT_NE(dropdown->itemData(0, SettingsScreen::sizeLabelRole).toString(), QStringLiteral("123 B"));
}

TEST_F(SettingsScreenTest, TheEmbeddingCardsCloseButtonStopsTheBuildThroughItsSearch) {
    open();
    EmbeddingTaskNotifier& task = embeddingTaskProvider.in(scope);
    int searchCancels = 0;
    task.reportStart(40);
    task.reportProgress(10, 40);
    task.setCancelHandler([&searchCancels, &task] {
        ++searchCancels;
        task.reportCanceled();
    });
    QApplication::processEvents();
    auto* card = find<QWidget>(QStringLiteral("embedding-status-card"));
    EXPECT_TRUE(card->isVisible());
    EXPECT_EQ(find<QLabel>(QStringLiteral("embedding-status-count"))->text(), QStringLiteral("10/40 nodes · 25%"));
    QTest::mouseClick(find<QToolButton>(QStringLiteral("embedding-cancel-button")), Qt::LeftButton);
    QApplication::processEvents();
    EXPECT_EQ(searchCancels, 1);
    EXPECT_EQ(task.value().phase, EmbeddingTaskPhase::canceled);
    EXPECT_EQ(find<QLabel>(QStringLiteral("embedding-status-text"))->text(), QStringLiteral("Operation canceled"));
    EXPECT_FALSE(find<QToolButton>(QStringLiteral("embedding-cancel-button"))->isVisible());
}

TEST_F(SettingsScreenTest, TheDisplayTabAppliesAtOnce) {
    open();
    screen->showTab(SettingsScreen::displayTab);
    QApplication::processEvents();
    QTest::mouseClick(find<QPushButton>(QStringLiteral("theme-dark")), Qt::LeftButton);
    QTest::mouseClick(find<QPushButton>(QStringLiteral("text-size-large")), Qt::LeftButton);
    EXPECT_EQ(themeModeProvider.in(scope).value(), ThemeMode::dark);
    EXPECT_EQ(uiTextScaleProvider.in(scope).value(), 1.15);
    EXPECT_TRUE(find<QPushButton>(QStringLiteral("theme-dark"))->isChecked());
    // A stored factor outside the table selects no segment.
    testing::awaitTask(uiTextScaleProvider.in(scope).save(2.0));
    QApplication::processEvents();
    for (const char* key : {"text-size-small", "text-size-normal", "text-size-large", "text-size-xl"})
        EXPECT_FALSE(find<QPushButton>(QString::fromLatin1(key))->isChecked()) << key;
    ASSERT_TRUE(waitFor([] { return storedSettingsFile().value("theme_mode").toString() == "dark"; }));
}

// Settings that finish loading while the page is open fill the form and the model list.
TEST_F(SettingsScreenTest, SettingsLoadedWhileOpenFillTheForm) {
    AiSettings pending = AiSettings::initial();
    holdSettings(pending);
    open();
    EXPECT_EQ(find<QComboBox>(QStringLiteral("model-dropdown"))->count(), 0) << "no list before loading";
    const QString lmStudioModel = curatedModelsFor(QStringLiteral("lmstudio")).at(1).id;
    AiSettings loaded = testing::ollamaSettings(ollama.openAiBaseUrl(), lmStudioModel);
    loaded.providerId = QStringLiteral("lmstudio");
    aiSettingsProvider.in(scope).set(loaded);
    QApplication::processEvents();
    EXPECT_EQ(screen->providerId(), QStringLiteral("lmstudio"));
    EXPECT_EQ(find<QLineEdit>(QStringLiteral("base-url-field"))->text(), ollama.openAiBaseUrl());
    EXPECT_EQ(screen->model(), lmStudioModel);
    EXPECT_EQ(find<QComboBox>(QStringLiteral("model-dropdown"))->count(), curatedModelsFor("lmstudio").size());
    EXPECT_EQ(noticeText(), QString()) << "nothing was migrated";
}

// Settings that finish loading as a local runtime's: the address block grows in over 200 ms, and
// the OpenAI row and key block shrink away over the same time.
TEST_F(SettingsScreenTest, TheAddressAndKeyBlocksShowAndHideOver200ms) {
    AiSettings pending = AiSettings::initial();
    pending.providerId = QStringLiteral("openai");
    pending.loaded = false;
    holdSettings(pending);
    open();
    QWidget* address = find(QStringLiteral("base-url-block"));
    QWidget* key = find(QStringLiteral("api-key-block"));
    QWidget* row = find(QStringLiteral("provider-url-row"));
    ASSERT_TRUE(address && key && row);
    ASSERT_FALSE(address->isVisible());
    ASSERT_TRUE(key->isVisible());
    ASSERT_TRUE(row->isVisible());
    const int keyHeight = key->height();
    QWidget* keyField = find(QStringLiteral("api-key-field"));
    QWidget* addressField = find(QStringLiteral("base-url-field"));
    const QRect keyFieldAt = keyField->geometry();

    aiSettingsProvider.in(scope).set(testing::ollamaSettings(ollama.openAiBaseUrl()));
    QApplication::processEvents();
    const auto animationOf = [](QWidget* block) {
        return block->findChild<QPropertyAnimation*>(QStringLiteral("size-animation"),
                                                     Qt::FindDirectChildrenOnly);
    };
    QPropertyAnimation* growing = animationOf(address);
    QPropertyAnimation* shrinking = animationOf(key);
    ASSERT_NE(growing, nullptr);
    ASSERT_NE(shrinking, nullptr);
    ASSERT_NE(animationOf(row), nullptr);
    EXPECT_EQ(growing->duration(), 200);
    EXPECT_EQ(shrinking->duration(), 200);
    EXPECT_EQ(growing->startValue().toInt(), 0);
    const int grownTo = growing->endValue().toInt();
    EXPECT_GT(grownTo, 0);
    EXPECT_EQ(shrinking->startValue().toInt(), keyHeight);
    EXPECT_EQ(shrinking->endValue().toInt(), 0);
    EXPECT_TRUE(address->isVisible()) << "shown from the start of its animation";
    EXPECT_TRUE(key->isVisible()) << "hidden at the end of its animation";

    // Half-way, with the clock held: both blocks are partly open, their content laid out whole
    // and cut at the block's edge, not squeezed into the height reached.
    for (QPropertyAnimation* animation : {growing, shrinking, animationOf(row)}) {
        animation->pause();
        animation->setCurrentTime(100);
    }
    QApplication::processEvents();
    EXPECT_GT(address->height(), 0);
    EXPECT_LT(address->height(), grownTo);
    EXPECT_GT(key->height(), 0);
    EXPECT_LT(key->height(), keyHeight);
    EXPECT_EQ(keyField->geometry(), keyFieldAt);
    const QRect addressFieldHalfway = addressField->geometry();
    testing::saveScreenshot(window.get(), "settings_ai_blocks_halfway");
    for (QPropertyAnimation* animation : {growing, shrinking, animationOf(row)})
        animation->setCurrentTime(200);
    QApplication::processEvents();
    EXPECT_TRUE(address->isVisible());
    EXPECT_EQ(address->maximumHeight(), QWIDGETSIZE_MAX);
    EXPECT_EQ(address->height(), grownTo) << "it grew to its natural height";
    EXPECT_EQ(addressField->geometry(), addressFieldHalfway) << "its field stood where it ends up";
    EXPECT_FALSE(key->isVisible());
    EXPECT_FALSE(row->isVisible());
    EXPECT_EQ(animationOf(address), nullptr) << "done";
}

// Settings that loading moved to Ollama before the page opened: no notice from the page.
TEST_F(SettingsScreenTest, AMigrationBeforeOpeningIsNotAnnouncedByThePage) {
    useClient(std::make_shared<testing::ScriptedRuntime>(true));
    testing::awaitTask(AppSettingsFile::write(QJsonObject{{"ai_provider_id", "openai"},
                                                          {"ai_base_url", "https://api.openai.com/v1"},
                                                          {"ai_model", "gpt-4o"}}));
    AiSettingsUnloading unloading;
    unloading.lastLoaded = [] { return std::optional<StaleLoadedModel>(); };
    unloading.clearLastLoaded = [] {};
    unloading.unloadAtEndpoint = [](StaleLoadedModel) -> QCoro::Task<bool> { co_return false; };
    scope.overrideWith(aiSettingsProvider, std::make_unique<AiSettingsNotifier>(scope, unloading));
    ASSERT_TRUE(waitFor([&] { return aiSettingsProvider.in(scope).value().loaded; }));
    open();
    QApplication::processEvents();
    EXPECT_EQ(screen->providerId(), QStringLiteral("ollama"));
    EXPECT_EQ(screen->model(), QStringLiteral("qwen2.5:7b"));
    EXPECT_EQ(noticeText(), QString());
    EXPECT_EQ(aiSettingsProvider.in(scope).consumeMigrationNotice(), QStringLiteral("openai"));
}

TEST_F(SettingsScreenTest, TypingAnAddressReturnsAFinishedTestToIdle) {
    openAndAsk();
    QTest::mouseClick(find<QPushButton>(QStringLiteral("test-connection-button")), Qt::LeftButton);
    LlmDiagnosticsNotifier& test = llmDiagnosticsIn(scope);
    ASSERT_TRUE(waitFor([&] {
        const LlmDiagnosticPhase phase = test.value().phase;
        return phase == LlmDiagnosticPhase::passed || phase == LlmDiagnosticPhase::failed;
    }));
    EXPECT_TRUE(find<QWidget>(QStringLiteral("diagnostics-card"))->isVisible());
    QTest::keyClicks(find<QLineEdit>(QStringLiteral("base-url-field")), QStringLiteral("/"));
    EXPECT_EQ(test.value().phase, LlmDiagnosticPhase::idle);
}

TEST_F(SettingsScreenTest, RecomputeClearsTheStoredEmbeddingsAndSaysSo) {
    open();
    QTest::mouseClick(find<QPushButton>(QStringLiteral("recompute-embeddings-button")), Qt::LeftButton);
    EXPECT_TRUE(waitFor([&] {
        return noticeText() == QStringLiteral("Embeddings marked for recompute. Open semantic search to backfill.");
    }));
}

// An import's transaction holds the database until its commit: clearing the embeddings would
// freeze the window meanwhile, and a move of the data folder would leave the import's rows behind.
TEST_F(SettingsScreenTest, WhileAnImportIsSavedTheRecomputeAndAFolderMoveWait) {
    importActivity().set(ImportActivity{.stage = ImportActivity::Stage::saving, .fileName = "big.mm"});
    const QString target = QDir(root_.path()).filePath(QStringLiteral("elsewhere"));
    QDir().mkpath(target);
    chosenFolder = target;
    relocationAnswer = RelocationOutcome{false};
    openAndAsk();
    auto* recompute = find<QPushButton>(QStringLiteral("recompute-embeddings-button"));
    EXPECT_FALSE(recompute->isEnabled());
    EXPECT_EQ(
        recompute->toolTip(),
        QStringLiteral("The import is still being saved; embeddings can be recomputed once it is done"));

    screen->showTab(SettingsScreen::dataTab);
    QApplication::processEvents();
    QTest::mouseClick(find<QToolButton>(QStringLiteral("choose-data-dir-button")), Qt::LeftButton);
    saveAndWait();
    EXPECT_TRUE(relocations.empty());
    EXPECT_EQ(
        noticeText(),
        QStringLiteral("The import is still being saved; the data folder can be changed once it is done"));
    EXPECT_TRUE(navigator->isStillShown(screen));
    EXPECT_EQ(find<QLineEdit>(QStringLiteral("data-dir-field"))->text(), target) << "the choice is kept";

    importActivity().set(ImportActivity{});
    EXPECT_TRUE(recompute->isEnabled());
    saveAndWait();
    ASSERT_EQ(relocations.size(), 1u);
    EXPECT_EQ(relocations[0].target, target);
    EXPECT_EQ(noticeText(), QStringLiteral("Database migrated successfully"));
}

// A Save that moves nothing does not touch the database: it goes ahead during an import.
TEST_F(SettingsScreenTest, ASaveThatKeepsTheFolderGoesAheadDuringAnImport) {
    importActivity().set(ImportActivity{.stage = ImportActivity::Stage::reading, .fileName = "big.mm"});
    openAndAsk();
    saveAndWait();
    EXPECT_EQ(noticeText(), QStringLiteral("Settings saved"));
    EXPECT_FALSE(navigator->isStillShown(screen));
}

// --- Save, branch by branch ---

TEST_F(SettingsScreenTest, AnInvalidFieldStopsSaveButAnotherTabSkipsTheAiChecks) {
    openAndAsk();
    auto* url = find<QLineEdit>(QStringLiteral("base-url-field"));
    url->selectAll();
    QTest::keyClick(url, Qt::Key_Delete);
    saveAndWait();
    EXPECT_EQ(find<QLabel>(QStringLiteral("base-url-error"))->text(), QStringLiteral("Required"));
    EXPECT_TRUE(navigator->isStillShown(screen));
    EXPECT_FALSE(storedSettingsFile().contains("ai_base_url"));
    EXPECT_EQ(noticeText(), QString());

    QTest::keyClicks(url, QStringLiteral("not a url"));
    saveAndWait();
    EXPECT_EQ(find<QLabel>(QStringLiteral("base-url-error"))->text(), QStringLiteral("Enter a valid URL"));

    url->setText(ollama.openAiBaseUrl());
    screen->showTab(SettingsScreen::dataTab);
    saveAndWait();
    EXPECT_EQ(noticeText(), QStringLiteral("Settings saved"));
    EXPECT_EQ(storedSettingsFile().value("ai_base_url").toString(), ollama.openAiBaseUrl());
}

// Declining to install the runtime keeps the stored AI settings and saves the rest, and says so.
TEST_F(SettingsScreenTest, RefusingTheInstallKeepsTheStoredAiSettingsAndSavesTheRest) {
    ollama.setModels({});
    installer->installed = false;
    openAndAsk();
    find<QCheckBox>(QStringLiteral("map-context-switch"))->click();
    clickSave();
    ASSERT_TRUE(waitFor([&] { return window->findChild<QWidget*>(QStringLiteral("provision-consent")) &&
                                     window->findChild<QWidget*>(QStringLiteral("provision-consent"))->isVisible(); }));
    EXPECT_TRUE(screen->isSaving());
    EXPECT_EQ(find<QLabel>(QStringLiteral("provision-consent-text"))->text(), *installer->consent);
    bool ended = false;
    QObject::connect(screen.data(), &SettingsScreen::saveFinished, [&ended] { ended = true; });
    QTest::mouseClick(find<QPushButton>(QStringLiteral("provision-decline-button")), Qt::LeftButton);
    ASSERT_TRUE(waitFor([&] { return ended || !screen; }));
    EXPECT_EQ(installer->installs, 0);
    EXPECT_FALSE(navigator->isStillShown(screen)) << "the rest is saved as by any Save";
    EXPECT_EQ(noticeText(), QStringLiteral("Settings saved. The AI settings stay as they were, since ") +
                                curatedModelsFor("ollama").first().displayName +
                                QStringLiteral(" is not set up yet."));
    EXPECT_FALSE(storedSettingsFile().contains("ai_model"));
    EXPECT_FALSE(storedSettingsFile().contains("ai_use_map_context"));
    EXPECT_EQ(window->findChild<QWidget*>(QStringLiteral("provision-sheet")), nullptr);
    // The runtime that was not made ready is not asked whether it answers.
    testing::drainEvents();
    EXPECT_FALSE(noticeText().startsWith(QStringLiteral("Saved, but")));
}

// A new user without any runtime moves the data folder: declining the setup of the model keeps
// the AI settings that were stored and still moves the library.
TEST_F(SettingsScreenTest, DecliningTheRuntimeStillMovesTheDataFolder) {
    quint16 port = 0;
    {
        testing::FakeHttpServer gone;
        port = gone.port();
    }
    const AiSettings before = testing::ollamaSettings(QStringLiteral("http://127.0.0.1:%1/v1").arg(port));
    holdSettings(before);
    testing::awaitTask(aiSettingsProvider.in(scope).save(before));
    installer->installed = false;
    const QString target = QDir(root_.path()).filePath(QStringLiteral("elsewhere"));
    QDir().mkpath(target);
    relocationAnswer = RelocationOutcome{false};
    onRelocate = [this](const QString& to) {
        for (const QString& name : QDir(folder).entryList(QDir::Files))
            QFile::copy(QDir(folder).filePath(name), QDir(to).filePath(name));
        QSettings().setValue(QStringLiteral("data_dir"), to);
    };
    chosenFolder = target;
    openAndAsk();
    // Another curated model in the form: that choice is what stays unsaved.
    const QList<CuratedModel> rows = curatedModelsFor(QStringLiteral("ollama"));
    choose(find<QComboBox>(QStringLiteral("model-dropdown")), 1);
    ASSERT_EQ(screen->model(), rows[1].id);
    screen->showTab(SettingsScreen::dataTab);
    QApplication::processEvents();
    QTest::mouseClick(find<QToolButton>(QStringLiteral("choose-data-dir-button")), Qt::LeftButton);
    bool ended = false;
    QObject::connect(screen.data(), &SettingsScreen::saveFinished, [&ended] { ended = true; });
    clickSave();
    ASSERT_TRUE(waitFor([&] {
        return window->findChild<QWidget*>(QStringLiteral("provision-consent")) &&
               window->findChild<QWidget*>(QStringLiteral("provision-consent"))->isVisible();
    }));
    QTest::mouseClick(find<QPushButton>(QStringLiteral("provision-decline-button")), Qt::LeftButton);
    ASSERT_TRUE(waitFor([&] { return ended || !screen; }));

    ASSERT_EQ(relocations.size(), 1u);
    EXPECT_EQ(relocations[0].target, target);
    EXPECT_EQ(testing::awaitTask(resolveDataDirectory()), target) << "the library is in the new folder";
    EXPECT_TRUE(QFile::exists(QDir(target).filePath(QStringLiteral("settings.enc"))));
    EXPECT_EQ(noticeText(),
              QStringLiteral("Database migrated successfully. The AI settings stay as they were, since ") +
                  rows[1].displayName + QStringLiteral(" is not set up yet."));
    EXPECT_FALSE(navigator->isStillShown(screen));
    EXPECT_EQ(installer->installs, 0);
    EXPECT_EQ(storedSettingsFile().value("ai_model").toString(), before.model)
        << "the stored AI settings stay";
    EXPECT_EQ(aiSettingsProvider.in(scope).value().model, before.model);
}

TEST_F(SettingsScreenTest, ASaveWhoseServerDoesNotAnswerOffersTheConnectionTest) {
    ollama.on("GET", "/v1/models", FakeReply::json(R"({"error":"down"})", 503));
    openAndAsk();
    find<QCheckBox>(QStringLiteral("map-context-switch"))->click();
    saveAndWait();
    EXPECT_FALSE(navigator->isStillShown(screen)) << "the page closes after Save";
    const QJsonObject stored = storedSettingsFile();
    EXPECT_EQ(stored.value("ai_model").toString(), curatedModelsFor("ollama").first().id);
    EXPECT_EQ(stored.value("ai_use_map_context").toBool(true), false);
    EXPECT_EQ(stored.value("ai_provider_id").toString(), "ollama");
    ASSERT_TRUE(waitFor([&] { return noticeText() == QStringLiteral("Saved, but the server did not answer."); }));
    QPushButton* action = nullptr;
    for (auto* button : host->findChildren<QPushButton*>(QStringLiteral("notice_action")))
        action = button->isVisible() ? button : action;
    ASSERT_NE(action, nullptr);
    EXPECT_EQ(action->text(), QStringLiteral("Test connection"));
    QTest::mouseClick(action, Qt::LeftButton);
    ASSERT_TRUE(waitFor([&] { return qobject_cast<SettingsScreen*>(navigator->current()) != nullptr; }));
    auto* again = qobject_cast<SettingsScreen*>(navigator->current());
    EXPECT_TRUE(again->runDiagnosticsOnOpen());
    EXPECT_TRUE(waitFor([&] { return llmDiagnosticsIn(scope).value().phase != LlmDiagnosticPhase::idle; }));
}

TEST_F(SettingsScreenTest, AFailedSaveIsShownAndEndsTheBusyState) {
    openAndAsk();
    // The data folder cannot be made: a file stands where its parent should be.
    const QString blocker = QDir(root_.path()).filePath(QStringLiteral("blocker"));
    QFile file(blocker);
    ASSERT_TRUE(file.open(QIODevice::WriteOnly));
    file.close();
    setDataDirectoryLookup([blocker] { return blocker + QStringLiteral("/data"); });
    saveAndWait();
    EXPECT_FALSE(screen->isSaving());
    EXPECT_TRUE(find<QPushButton>(QStringLiteral("settings-save-button"))->isVisible());
    EXPECT_TRUE(navigator->isStillShown(screen));
    EXPECT_TRUE(noticeText().startsWith(QStringLiteral("Settings could not be saved: "))) << noticeText().toStdString();
}

struct FolderCase {
    const char* name;
    bool switched;
    const char* notice;  // "%1": the target
};

class SettingsFolderChange : public SettingsScreenTest, public ::testing::WithParamInterface<FolderCase> {};

TEST_P(SettingsFolderChange, RunsTheRelocationAndSaysWhatItDid) {
    const QString target = QDir(root_.path()).filePath(QStringLiteral("elsewhere"));
    QDir().mkpath(target);
    if (GetParam().switched) {
        // The target holds a database of its own, with its own AI settings.
        setDataDirectoryLookup([target] { return target; });
        testing::awaitTask(AppSettingsFile::write(QJsonObject{{"ai_model", "their-model"}, {"theme_mode", "light"}}));
        const QString fallback = folder;
        setDataDirectoryLookup([fallback] {
            const QString chosen = QSettings().value(QStringLiteral("data_dir")).toString();
            return chosen.isEmpty() ? fallback : chosen;
        });
    }
    relocationAnswer = RelocationOutcome{GetParam().switched};
    const bool switched = GetParam().switched;
    onRelocate = [this, switched](const QString& to) {
        // A move carries the data files along; a switch uses what the target holds.
        if (!switched)
            QFile::copy(QDir(folder).filePath("settings.enc"), QDir(to).filePath("settings.enc"));
        QSettings().setValue(QStringLiteral("data_dir"), to);
    };
    chosenFolder = target;
    openAndAsk();
    auto* dropdown = find<QComboBox>(QStringLiteral("model-dropdown"));
    screen->showTab(SettingsScreen::dataTab);
    QApplication::processEvents();
    QTest::mouseClick(find<QToolButton>(QStringLiteral("choose-data-dir-button")), Qt::LeftButton);
    EXPECT_EQ(find<QLineEdit>(QStringLiteral("data-dir-field"))->text(), target);
    EXPECT_FALSE(find<QLabel>(QStringLiteral("data-dir-default"))->isVisible());
    saveAndWait();

    ASSERT_EQ(relocations.size(), 1u);
    EXPECT_EQ(relocations[0].target, target);
    EXPECT_EQ(relocations[0].current, folder);
    const QString notice = QString::fromUtf8(GetParam().notice);
    EXPECT_EQ(noticeText(), GetParam().switched ? notice.arg(target) : notice);
    EXPECT_FALSE(navigator->isStillShown(screen));
    // The AI settings of this Save are in the folder in use afterwards.
    const QJsonObject inUse = storedSettingsFile();
    EXPECT_EQ(inUse.value("ai_model").toString(), dropdown->itemData(0, SettingsScreen::modelIdRole).toString());
    if (GetParam().switched) {
        EXPECT_EQ(inUse.value("theme_mode").toString(), "light") << "the other keys of that folder stay";
    }
}

INSTANTIATE_TEST_SUITE_P(Outcomes, SettingsFolderChange,
                         ::testing::Values(FolderCase{"moved", false, "Database migrated successfully"},
                                           FolderCase{"switched", true, "Switched to existing database at %1"}),
                         [](const auto& caseInfo) { return std::string(caseInfo.param.name); });

// A switch that leaves the session locked (the other folder's key is not the one in hand): the AI
// settings of the Save reach that folder once it is unlocked.
TEST_F(SettingsScreenTest, ASwitchIntoALockedFolderGetsTheAiSettingsOnceUnlocked) {
    EncryptionSession& session = encryptionSessionProvider.in(scope);
    ASSERT_TRUE(waitFor([&] { return session.value().phase != EncryptionPhase::loading; }));
    const QString target = QDir(root_.path()).filePath(QStringLiteral("theirs"));
    QDir().mkpath(target);
    setDataDirectoryLookup([target] { return target; });
    testing::awaitTask(AppSettingsFile::write(QJsonObject{{"ai_model", "their-model"}}));
    const QString fallback = folder;
    setDataDirectoryLookup([fallback] {
        const QString chosen = QSettings().value(QStringLiteral("data_dir")).toString();
        return chosen.isEmpty() ? fallback : chosen;
    });
    relocationAnswer = RelocationOutcome{true};
    onRelocate = [](const QString& to) {
        QSettings().setValue(QStringLiteral("data_dir"), to);
        ActiveMasterKey::clear();
    };
    chosenFolder = target;
    openAndAsk();
    const QString model = screen->model();
    screen->showTab(SettingsScreen::dataTab);
    QApplication::processEvents();
    QTest::mouseClick(find<QToolButton>(QStringLiteral("choose-data-dir-button")), Qt::LeftButton);
    saveAndWait();
    EXPECT_EQ(noticeText(), QStringLiteral("Switched to existing database at ") + target);

    ActiveMasterKey::set(testing::settingsTestKey());
    EXPECT_EQ(storedSettingsFile().value("ai_model").toString(), "their-model") << "nothing written while locked";
    session.set(EncryptionSessionState::unlocked());
    EXPECT_TRUE(waitFor([&] { return storedSettingsFile().value("ai_model").toString() == model; }));
}

TEST_F(SettingsScreenTest, ResetToDefaultRelocatesTowardTheDefaultFolder) {
    const QString chosen = QDir(root_.path()).filePath(QStringLiteral("chosen"));
    QDir().mkpath(chosen);
    dataSettingsProvider.in(scope).save(chosen);
    openAndAsk();
    screen->showTab(SettingsScreen::dataTab);
    QApplication::processEvents();
    EXPECT_EQ(find<QLineEdit>(QStringLiteral("data-dir-field"))->text(), chosen);
    QTest::mouseClick(find<QPushButton>(QStringLiteral("reset-data-dir-button")), Qt::LeftButton);
    EXPECT_EQ(find<QLineEdit>(QStringLiteral("data-dir-field"))->text(), QString());
    auto* defaultLine = find<QLabel>(QStringLiteral("data-dir-default"));
    EXPECT_TRUE(defaultLine->isVisible());
    EXPECT_EQ(defaultLine->text(), QStringLiteral("Default: ") + folder);

    // Closed without a relocation: the page stays and the choice is kept.
    relocationAnswer.reset();
    saveAndWait();
    ASSERT_EQ(relocations.size(), 1u);
    EXPECT_EQ(relocations[0].target, folder);
    EXPECT_EQ(relocations[0].current, chosen);
    EXPECT_TRUE(navigator->isStillShown(screen));
    EXPECT_EQ(QSettings().value(QStringLiteral("data_dir")).toString(), chosen);

    relocationAnswer = RelocationOutcome{false};
    saveAndWait();
    EXPECT_EQ(noticeText(), QStringLiteral("Database migrated successfully"));
    EXPECT_FALSE(QSettings().contains(QStringLiteral("data_dir"))) << "the default folder is no stored choice";
}

TEST_F(SettingsScreenTest, ChoosingAFolderAndResettingItChangesNothing) {
    chosenFolder = QDir(root_.path()).filePath(QStringLiteral("chosen"));
    openAndAsk();
    screen->showTab(SettingsScreen::dataTab);
    QApplication::processEvents();
    QTest::mouseClick(find<QToolButton>(QStringLiteral("choose-data-dir-button")), Qt::LeftButton);
    QTest::mouseClick(find<QPushButton>(QStringLiteral("reset-data-dir-button")), Qt::LeftButton);
    saveAndWait();
    EXPECT_TRUE(relocations.empty());
    EXPECT_EQ(noticeText(), QStringLiteral("Settings saved"));
    EXPECT_FALSE(QSettings().contains(QStringLiteral("data_dir")));
}

}  // namespace
}  // namespace idealoom
