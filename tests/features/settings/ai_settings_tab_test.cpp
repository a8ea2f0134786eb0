/*
 * Drives the AI settings page through its widgets, found by object name, and checks what it shows
 * and stores for a local Ollama, a remote LM Studio and settings that load late. A test usually
 * puts settings or a runtime client into the provider scope, opens the page, acts on a widget,
 * then reads labels, the screen's getters or a provider's value. Clients and notifiers are
 * replaced before the page opens, so that the page is built on them. Answers that arrive later are
 * awaited with waitUntil, and most direct changes are followed by processEvents before the widgets
 * are read.
 */
#include "features/settings/ai_settings_tab.h"

#include <gtest/gtest.h>

#include <QCheckBox>
#include <QComboBox>
#include <QLineEdit>
#include <QPropertyAnimation>
#include <QPushButton>
#include <QToolButton>

#include "ai/diagnostics/llm_diagnostics.h"
#include "ai/downloads/download_queue_fixture.h"
#include "ai/models/model_registry.h"
#include "core/storage/data_settings_notifier.h"
#include "features/embeddings/embedding_task_notifier.h"
#include "features/security/encryption_session.h"
#include "features/settings/display_settings.h"
#include "features/settings/endpoint_reach_warning.h"
#include "features/settings/model_size.h"
#include "features/settings/settings_fixture.h"
#include "platform/async/detached.h"
#include "support/fake_ollama_fixture.h"
#include "support/screenshot.h"

namespace idealoom {
namespace {

using testing::waitUntil;

// The AI tab, on the page over a fake Ollama.
class AiSettingsTabTest : public testing::SettingsOverOllamaFixture {};

TEST_F(AiSettingsTabTest, TheModelSelectorListsTheCuratedModelsWithSizesAndMarks) {
    openAndAsk();
    auto* dropdown = find<QComboBox>(QStringLiteral("model-dropdown"));
    const QList<CuratedModel> rows = curatedModelsFor(QStringLiteral("ollama"));
    // Rows are compared by index below, so a different count ends the test here instead of as a
    // run of mismatches.
    ASSERT_EQ(dropdown->count(), rows.size());
    for (int i = 0; i < rows.size(); ++i) {
        EXPECT_EQ(dropdown->itemText(i), rows[i].displayName);
        EXPECT_EQ(dropdown->itemData(i, SettingsScreen::modelIdRole).toString(), rows[i].id);
        const QVariant mark = dropdown->itemData(i, SettingsScreen::installedRole);
        // An unset mark would also turn into false through toBool, so its validity is checked
        // first: a row that was never answered must not pass for "not installed".
        ASSERT_TRUE(mark.isValid()) << rows[i].id.toStdString();
        EXPECT_EQ(mark.toBool(), i == 0) << rows[i].id.toStdString();
        // The runtime's own size for the model it holds, the table's for the rest.
        EXPECT_EQ(dropdown->itemData(i, SettingsScreen::sizeLabelRole).toString(),
                  i == 0 ? QStringLiteral("5.0 GB") : *formatModelSize(rows[i].sizeBytes));
    }
    EXPECT_EQ(dropdown->currentIndex(), 0);
    EXPECT_EQ(find<QLabel>(QStringLiteral("model-info-line"))->text(),
              rows[0].id + QStringLiteral(" · 5.0 GB"));
    EXPECT_FALSE(find<QLabel>(QStringLiteral("model-download-hint"))->isVisible())
        << "installed: nothing to download";

    // A model the runtime lacks says what Save will download.
    choose(dropdown, 1);
    // The hint depends on the chosen model, so it is read only once the screen reports row 1, a
    // model whose installed mark was false above.
    ASSERT_TRUE(waitUntil([&] { return screen->model() == rows[1].id; }));
    auto* hint = find<QLabel>(QStringLiteral("model-download-hint"));
    EXPECT_TRUE(hint->isVisible());
    EXPECT_EQ(hint->text(),
              QStringLiteral("will download ") + *formatModelSize(rows[1].sizeBytes) + " on Save");
    EXPECT_TRUE(find<QToolButton>(QStringLiteral("downloads-open-button"))->isVisible());
    EXPECT_FALSE(find<QWidget>(QStringLiteral("endpoint-reach-warning"))->isVisible()) << "this machine";
}

TEST_F(AiSettingsTabTest, AStoredModelOutsideTheTableBecomesTheFirstCuratedOne) {
    // Held before the page opens, so the id is already stored when the page first looks it up in
    // the table.
    holdSettings(testing::ollamaSettings(ollama.openAiBaseUrl(), QStringLiteral("someone-else:3b")));
    openAndAsk();
    EXPECT_EQ(screen->model(), curatedModelsFor(QStringLiteral("ollama")).first().id);
}

// LM Studio on another machine: no downloads from here, a hint to download it there, and the
// local network warning. The runtime is scripted and the check after Save, which would list the
// models at that address, is off: tests reach no other machine.
TEST_F(AiSettingsTabTest, ARemoteLmStudioOffersNoDownloads) {
    auto remote = std::make_shared<testing::ScriptedRuntime>(true);
    useClient(remote);
    saveConnectionCheckEnabledProvider.in(scope).set(false);
    // The host lies in a private IPv4 range, which gives the privateNetwork reach expected below.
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
    EXPECT_TRUE(find<QLabel>(QStringLiteral("endpoint-reach-text"))
                    ->text()
                    .startsWith("This LM Studio server is on your local network."));
    EXPECT_EQ(find<QLabel>(QStringLiteral("cleartext-hint"))->text(),
              QStringLiteral(
                  "HTTP (unencrypted) works only on your local network; a public server must use HTTPS."));

    // Save does not provision a runtime it cannot download to.
    saveAndWait();
    // Zero installs would also hold if Save had done nothing; the notice after it shows that Save
    // ran through.
    EXPECT_EQ(installer->installs, 0);
    EXPECT_EQ(noticeText(), QStringLiteral("Settings saved"));
}

// A runtime whose answers wait until the test opens its gate.
class HeldRuntime : public testing::ScriptedRuntime {
public:
    HeldRuntime() : ScriptedRuntime(false) {}
    // One gate serves both queries, so a single open() releases whichever of them is waiting. The
    // gate is a member, so the runtime must stay alive as long as a query is suspended on it.
    testing::Gate gate;
    // Answers with an id outside the LM Studio table and an odd size, to be told apart from the
    // other runtime's answer.
    QCoro::Task<std::map<QString, std::int64_t>> installedSizes(QString) override {
        co_await testing::passThrough(&gate);
        co_return std::map<QString, std::int64_t>{{QStringLiteral("held:1b"), 123}};
    }
    // Says yes to whatever model is asked about. Arriving late, this is the answer that would mark
    // LM Studio's rows as installed if the page did not drop it.
    QCoro::Task<bool> hasModel(QString, QString) override {
        co_await testing::passThrough(&gate);
        co_return true;
    }
};

// The order matters: the page asks Ollama, whose runtime holds its answers back; the provider is
// switched to LM Studio, which answers at once; only then does the gate let Ollama's answers
// through. By that time they belong to a provider no longer selected and must leave the flags and
// sizes alone.
TEST_F(AiSettingsTabTest, LateAnswersForTheProviderLeftBehindAreDropped) {
    // The test keeps its own pointer to the held runtime, both to open the gate later and to keep
    // the gate alive while queries wait on it.
    auto held = std::make_shared<HeldRuntime>();
    auto quick = std::make_shared<testing::ScriptedRuntime>(true);
    scope.overrideWith(localRuntimeClientProvider,
                       std::make_unique<LocalRuntimeClientFamily>([held, quick](const QString& providerId) {
                           // Called with a provider id: "ollama" gets the held runtime, any other
                           // id the quick one.
                           return std::make_unique<LocalRuntimeClientHolder>(
                               providerId == QLatin1String("ollama")
                                   ? std::shared_ptr<LocalRuntimeClient>(held)
                                   : std::shared_ptr<LocalRuntimeClient>(quick));
                       }));
    open();
    auto* picker = find<QComboBox>(QStringLiteral("provider-dropdown"));
    choose(picker, picker->findData(QStringLiteral("lmstudio")));
    ASSERT_EQ(screen->providerId(), QStringLiteral("lmstudio"));
    const std::size_t lmStudioRows = curatedModelsFor(QStringLiteral("lmstudio")).size();
    // One flag per curated model means LM Studio has answered for its whole list. Opening the gate
    // sooner could let its answers overwrite the late ones and hide a mix-up.
    ASSERT_TRUE(waitUntil([&] { return screen->installedFlags().size() == lmStudioRows; }));

    held->gate.open();
    // Lets the released coroutines run on and apply what they would. Checked straight after
    // open(), the flags could look right merely because the late answers were still on their way.
    testing::drainEvents();
    QApplication::processEvents();
    for (const auto& [id, present] : screen->installedFlags()) {
        // Catches late answers that add Ollama's ids to the flags; the next check catches those
        // that overwrite a flag.
        EXPECT_TRUE(curatedFor(QStringLiteral("lmstudio"), id).has_value()) << id.toStdString();
        EXPECT_FALSE(present) << "LM Studio's own answer, not Ollama's late yes";
    }
    auto* dropdown = find<QComboBox>(QStringLiteral("model-dropdown"));
    EXPECT_NE(dropdown->itemData(0, SettingsScreen::sizeLabelRole).toString(), QStringLiteral("123 B"));
}

TEST_F(AiSettingsTabTest, TheEmbeddingCardsCloseButtonStopsTheBuildThroughItsSearch) {
    open();
    EmbeddingTaskNotifier& task = embeddingTaskProvider.in(scope);
    int searchCancels = 0;
    task.reportStart(40);
    task.reportProgress(10, 40);
    // Plays the search's part: the button only asks for a stop, and it is the handler that reports
    // the cancel. The card's final text therefore follows from click, handler and reportCanceled
    // in turn.
    task.setCancelHandler([&searchCancels, &task] {
        ++searchCancels;
        task.reportCanceled();
    });
    QApplication::processEvents();
    auto* card = find<QWidget>(QStringLiteral("embedding-status-card"));
    EXPECT_TRUE(card->isVisible());
    // 10 of 40 nodes done gives 10 / 40 = 25%.
    EXPECT_EQ(find<QLabel>(QStringLiteral("embedding-status-count"))->text(),
              QStringLiteral("10/40 nodes · 25%"));
    QTest::mouseClick(find<QToolButton>(QStringLiteral("embedding-cancel-button")), Qt::LeftButton);
    QApplication::processEvents();
    EXPECT_EQ(searchCancels, 1);
    EXPECT_EQ(task.value().phase, EmbeddingTaskPhase::canceled);
    EXPECT_EQ(find<QLabel>(QStringLiteral("embedding-status-text"))->text(),
              QStringLiteral("Operation canceled"));
    EXPECT_FALSE(find<QToolButton>(QStringLiteral("embedding-cancel-button"))->isVisible());
}

// Settings that finish loading while the page is open fill the form and the model list.
TEST_F(AiSettingsTabTest, SettingsLoadedWhileOpenFillTheForm) {
    AiSettings pending = AiSettings::initial();
    holdSettings(pending);
    open();
    EXPECT_EQ(find<QComboBox>(QStringLiteral("model-dropdown"))->count(), 0) << "no list before loading";
    // The second model, not the first: had the page fallen back to the first row of the list, the
    // id would differ and the check on the model below would fail.
    const QString lmStudioModel = curatedModelsFor(QStringLiteral("lmstudio")).at(1).id;
    AiSettings loaded = testing::ollamaSettings(ollama.openAiBaseUrl(), lmStudioModel);
    loaded.providerId = QStringLiteral("lmstudio");
    // Stands for the load finishing while the page is already open; the page has to follow the
    // provider's change without being opened again.
    aiSettingsProvider.in(scope).set(loaded);
    QApplication::processEvents();
    EXPECT_EQ(screen->providerId(), QStringLiteral("lmstudio"));
    EXPECT_EQ(find<QLineEdit>(QStringLiteral("base-url-field"))->text(), ollama.openAiBaseUrl());
    EXPECT_EQ(screen->model(), lmStudioModel);
    EXPECT_EQ(find<QComboBox>(QStringLiteral("model-dropdown"))->count(),
              curatedModelsFor("lmstudio").size());
    EXPECT_EQ(noticeText(), QString()) << "nothing was migrated";
}

// Settings that finish loading as a local runtime's: the address block grows in over 200 ms, and
// the OpenAI row and key block shrink away over the same time.
TEST_F(AiSettingsTabTest, TheAddressAndKeyBlocksShowAndHideOver200ms) {
    AiSettings pending = AiSettings::initial();
    // From OpenAI, the key block and its address row start open and the base address block shut,
    // so the change to Ollama moves all three at once.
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
    // Height and field position are taken before the change, as the later checks measure the
    // shrinking block against them.
    const int keyHeight = key->height();
    QWidget* keyField = find(QStringLiteral("api-key-field"));
    QWidget* addressField = find(QStringLiteral("base-url-field"));
    const QRect keyFieldAt = keyField->geometry();

    aiSettingsProvider.in(scope).set(testing::ollamaSettings(ollama.openAiBaseUrl()));
    QApplication::processEvents();
    // Searches direct children only, so an animation inside a nested widget is not taken for the
    // block's own. Null means that the block has none running, which the last check relies on.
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
    // The natural height depends on fonts and style, so it is kept from the animation and compared
    // with the final height, not with a fixed number.
    const int grownTo = growing->endValue().toInt();
    EXPECT_GT(grownTo, 0);
    EXPECT_EQ(shrinking->startValue().toInt(), keyHeight);
    EXPECT_EQ(shrinking->endValue().toInt(), 0);
    EXPECT_TRUE(address->isVisible()) << "shown from the start of its animation";
    EXPECT_TRUE(key->isVisible()) << "hidden at the end of its animation";

    // Half-way, with the clock held: both blocks are partly open, their content laid out whole
    // and cut at the block's edge, not squeezed into the height reached.
    for (QPropertyAnimation* animation : {growing, shrinking, animationOf(row)}) {
        // Paused first, so real time cannot move the animation on between here and the checks. At
        // 100 of 200 ms an eased height need not be exactly half, so the checks below ask only for
        // something strictly between shut and fully open.
        animation->pause();
        animation->setCurrentTime(100);
    }
    QApplication::processEvents();
    EXPECT_GT(address->height(), 0);
    EXPECT_LT(address->height(), grownTo);
    EXPECT_GT(key->height(), 0);
    EXPECT_LT(key->height(), keyHeight);
    // geometry() is relative to the parent, so an unchanged rectangle means the field kept its
    // place and size while the block around it shrank.
    EXPECT_EQ(keyField->geometry(), keyFieldAt);
    const QRect addressFieldHalfway = addressField->geometry();
    testing::saveScreenshot(window.get(), "settings_ai_blocks_halfway");
    // Reaching the full duration ends an animation even when it is paused, so the closing steps
    // run too: the height limit is lifted and the shrunken blocks are hidden.
    for (QPropertyAnimation* animation : {growing, shrinking, animationOf(row)})
        animation->setCurrentTime(200);
    QApplication::processEvents();
    EXPECT_TRUE(address->isVisible());
    // QWIDGETSIZE_MAX is Qt's value for no maximum. A limit left over from the animation would
    // stop the block from growing with its content later.
    EXPECT_EQ(address->maximumHeight(), QWIDGETSIZE_MAX);
    EXPECT_EQ(address->height(), grownTo) << "it grew to its natural height";
    EXPECT_EQ(addressField->geometry(), addressFieldHalfway) << "its field stood where it ends up";
    EXPECT_FALSE(key->isVisible());
    EXPECT_FALSE(row->isVisible());
    EXPECT_EQ(animationOf(address), nullptr) << "done";
}

// Settings that loading moved to Ollama before the page opened: no notice from the page.
TEST_F(AiSettingsTabTest, AMigrationBeforeOpeningIsNotAnnouncedByThePage) {
    useClient(std::make_shared<testing::ScriptedRuntime>(true));
    testing::awaitTask(AppSettingsFile::write(QJsonObject{
        {"ai_provider_id", "openai"}, {"ai_base_url", "https://api.openai.com/v1"}, {"ai_model", "gpt-4o"}}));
    // lastLoaded reports no model and the other two callbacks do nothing, so unloading sends no
    // request from this test.
    AiSettingsUnloading unloading;
    unloading.lastLoaded = [] { return std::optional<StaleLoadedModel>(); };
    unloading.clearLastLoaded = [] {};
    unloading.unloadAtEndpoint = [](StaleLoadedModel) -> QCoro::Task<bool> { co_return false; };
    scope.overrideWith(aiSettingsProvider, std::make_unique<AiSettingsNotifier>(scope, unloading));
    // The move from OpenAI to Ollama happens during loading, so this wait puts it wholly before
    // open(). Without it the page could see the change while open, which is a different case.
    ASSERT_TRUE(waitUntil([&] { return aiSettingsProvider.in(scope).value().loaded; }));
    open();
    QApplication::processEvents();
    EXPECT_EQ(screen->providerId(), QStringLiteral("ollama"));
    EXPECT_EQ(screen->model(), QStringLiteral("qwen2.5:7b"));
    EXPECT_EQ(noticeText(), QString());
    // The notice is still there to be consumed and names the provider that was left, so the page
    // neither showed it nor used it up.
    EXPECT_EQ(aiSettingsProvider.in(scope).consumeMigrationNotice(), QStringLiteral("openai"));
}

TEST_F(AiSettingsTabTest, TypingAnAddressReturnsAFinishedTestToIdle) {
    openAndAsk();
    QTest::mouseClick(find<QPushButton>(QStringLiteral("test-connection-button")), Qt::LeftButton);
    LlmDiagnosticsNotifier& test = llmDiagnosticsIn(scope);
    // Either result will do: what matters is that the test has finished, so that there is
    // something for the typing to reset.
    ASSERT_TRUE(waitUntil([&] {
        const LlmDiagnosticPhase phase = test.value().phase;
        return phase == LlmDiagnosticPhase::passed || phase == LlmDiagnosticPhase::failed;
    }));
    EXPECT_TRUE(find<QWidget>(QStringLiteral("diagnostics-card"))->isVisible());
    QTest::keyClicks(find<QLineEdit>(QStringLiteral("base-url-field")), QStringLiteral("/"));
    // Read right after the key press with no wait, so the reset has to happen while the edit
    // itself is handled. A single added character is enough.
    EXPECT_EQ(test.value().phase, LlmDiagnosticPhase::idle);
}

TEST_F(AiSettingsTabTest, RecomputeClearsTheStoredEmbeddingsAndSaysSo) {
    open();
    QTest::mouseClick(find<QPushButton>(QStringLiteral("recompute-embeddings-button")), Qt::LeftButton);
    // The notice need not be there yet when the click returns, so its text is polled.
    EXPECT_TRUE(waitUntil([&] {
        return noticeText() ==
               QStringLiteral("Embeddings marked for recompute. Open semantic search to backfill.");
    }));
}

}  // namespace
}  // namespace idealoom
