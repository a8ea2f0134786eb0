/*
 * Drives the settings page through its widgets and checks what a Save leaves behind: the notice
 * shown, the keys in the settings file, the recorded relocations and whether the page is still
 * open. The usual path is to script the surroundings first (server replies, installer, chosen
 * folder, relocation answer), open the page, act on fields found by object name, save, and then
 * compare. The fake relocation does what a test's onRelocate tells it to, so a test that expects
 * the library elsewhere must copy files and record data_dir itself. A Save may close and delete
 * the page, so screen is checked for null wherever a wait could outlive it.
 */
#include "features/settings/settings_screen.h"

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
#include "core/fs/atomic_file_write.h"
#include "core/storage/data_settings_notifier.h"
#include "core/storage/settings_write_queue.h"
#include "features/embeddings/embedding_task_notifier.h"
#include "features/security/encryption_session.h"
#include "features/settings/display_settings.h"
#include "features/settings/endpoint_reach_warning.h"
#include "features/settings/settings_fixture.h"
#include "platform/async/detached.h"
#include "support/fake_ollama_fixture.h"

namespace idealoom {
namespace {

using testing::FakeReply;
using testing::waitUntil;

// --- the screen over a fake Ollama: Save and what it ties together ---

class SettingsScreenTest : public testing::SettingsOverOllamaFixture {};

// A download of the model already running: the badge counts it, and Save goes on without provisioning.
TEST_F(SettingsScreenTest, AnActiveDownloadWearsABadgeAndSaveDoesNotProvision) {
    auto runtime = std::make_shared<testing::ScriptedRuntime>(false);
    useClient(runtime);
    const QString model = curatedModelsFor(QStringLiteral("ollama")).at(1).id;
    holdSettings(testing::ollamaSettings(QStringLiteral("http://127.0.0.1:11434/v1"), model));
    DownloadManager& downloads = downloadManagerProvider.in(scope);
    // The lambda takes what it needs as parameters instead of capturing it. Parameters are kept in
    // the coroutine's frame, while captures would die with the temporary lambda at the end of this
    // statement, before the suspended download resumes. The manager is still a reference, so it
    // has to outlive the download.
    platform::spawnDetached([](DownloadManager& manager, QString id) -> QCoro::Task<void> {
        co_await manager.start(QStringLiteral("http://127.0.0.1:11434/v1"), id, QStringLiteral("ollama"));
    }(downloads, model));
    openAndAsk();
    // A job is looked up by model and provider together, so the provider here must match the one
    // given to start().
    ASSERT_TRUE(downloads.value().job({model, QStringLiteral("ollama")})->isActive());
    auto* badge = find<QLabel>(QStringLiteral("downloads-active-badge"));
    EXPECT_TRUE(badge->isVisible());
    EXPECT_EQ(badge->text(), QStringLiteral("1"));
    // A model that is still being pulled does not count as installed. Save therefore meets a
    // missing model here and has to skip provisioning because of the running download.
    EXPECT_FALSE(screen->installedFlags().at(model));
    saveAndWait();
    EXPECT_EQ(installer->installs, 0);
    EXPECT_EQ(window->findChild<QWidget*>(QStringLiteral("provision-sheet")), nullptr);
    EXPECT_EQ(noticeText(), QStringLiteral("Settings saved"));
    ASSERT_TRUE(runtime->lastPullOf(model));
    // The pull was held open until now so that the download stayed active through the Save; ending
    // it lets the detached coroutine run to its end.
    runtime->lastPullOf(model)->end();
}

// An import's transaction holds the database until its commit: clearing the embeddings would
// freeze the window meanwhile, and a move of the data folder would leave the import's rows behind.
TEST_F(SettingsScreenTest, WhileAnImportIsSavedTheRecomputeAndAFolderMoveWait) {
    importActivity().set(ImportActivity{.stage = ImportActivity::Stage::saving, .fileName = "big.mm"});
    const QString target = QDir(root_.path()).filePath(QStringLiteral("elsewhere"));
    QDir().mkpath(target);
    // The folder button yields this path in place of a user's pick, as the check of data-dir-field
    // further down shows.
    chosenFolder = target;
    // The flag says whether the relocation switched to a database already in the target; false
    // stands for a plain move, hence the "migrated" notice at the end. The answer is ready from
    // the start, so an empty relocations list after the first Save means that the move was not
    // even asked for.
    relocationAnswer = RelocationOutcome{false};
    openAndAsk();
    auto* recompute = find<QPushButton>(QStringLiteral("recompute-embeddings-button"));
    EXPECT_FALSE(recompute->isEnabled());
    EXPECT_EQ(
        recompute->toolTip(),
        QStringLiteral("The import is still being saved; embeddings can be recomputed once it is done"));

    // The button sits on the data tab, so that tab is brought up and its pending events are
    // handled before the click is sent.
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

    // A default ImportActivity means that no import runs. The page is not reopened: the button has
    // to follow the change while shown, and the second Save has to use the folder kept from the
    // first try.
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
    // The field is emptied by a key press, as a user would do it, and is left empty for the text
    // typed further down, which then forms the whole value.
    url->selectAll();
    QTest::keyClick(url, Qt::Key_Delete);
    saveAndWait();
    EXPECT_EQ(find<QLabel>(QStringLiteral("base-url-error"))->text(), QStringLiteral("Required"));
    EXPECT_TRUE(navigator->isStillShown(screen));
    // The key is absent and not merely unchanged: a Save stopped by a field error writes no base
    // URL at all, and the error shows at the field without a notice.
    EXPECT_FALSE(storedSettingsFile().contains("ai_base_url"));
    EXPECT_EQ(noticeText(), QString());

    QTest::keyClicks(url, QStringLiteral("not a url"));
    saveAndWait();
    EXPECT_EQ(find<QLabel>(QStringLiteral("base-url-error"))->text(), QStringLiteral("Enter a valid URL"));

    url->setText(ollama.openAiBaseUrl());
    // Saving from another tab still writes the AI settings, as the stored base URL shows; what the
    // tab changes is which checks come before the write.
    screen->showTab(SettingsScreen::dataTab);
    saveAndWait();
    EXPECT_EQ(noticeText(), QStringLiteral("Settings saved"));
    EXPECT_EQ(storedSettingsFile().value("ai_base_url").toString(), ollama.openAiBaseUrl());
}

// Declining to install the runtime keeps the stored AI settings and saves the rest, and says so.
TEST_F(SettingsScreenTest, RefusingTheInstallKeepsTheStoredAiSettingsAndSavesTheRest) {
    // The server lists no models and the runtime is not installed, so Save has to stop and ask for
    // consent before it can go on.
    ollama.setModels({});
    installer->installed = false;
    openAndAsk();
    find<QCheckBox>(QStringLiteral("map-context-switch"))->click();
    clickSave();
    // The sheet is created some time after the click, so its existence is tested before its
    // visibility on each pass of the wait.
    ASSERT_TRUE(waitUntil([&] {
        return window->findChild<QWidget*>(QStringLiteral("provision-consent")) &&
               window->findChild<QWidget*>(QStringLiteral("provision-consent"))->isVisible();
    }));
    EXPECT_TRUE(screen->isSaving());
    EXPECT_EQ(find<QLabel>(QStringLiteral("provision-consent-text"))->text(), *installer->consent);
    bool ended = false;
    // Connected while the Save is waiting for the user's answer, so the signal cannot have been
    // sent yet. The wait below also accepts a null screen, since the page may be gone once the
    // Save is over.
    QObject::connect(screen.data(), &SettingsScreen::saveFinished, [&ended] { ended = true; });
    QTest::mouseClick(find<QPushButton>(QStringLiteral("provision-decline-button")), Qt::LeftButton);
    ASSERT_TRUE(waitUntil([&] { return ended || !screen; }));
    EXPECT_EQ(installer->installs, 0);
    EXPECT_FALSE(navigator->isStillShown(screen)) << "the rest is saved as by any Save";
    EXPECT_EQ(noticeText(), QStringLiteral("Settings saved. The AI settings stay as they were, since ") +
                                curatedModelsFor("ollama").first().displayName +
                                QStringLiteral(" is not set up yet."));
    EXPECT_FALSE(storedSettingsFile().contains("ai_model"));
    // The switch was toggled in the form, yet it is not stored either: the AI settings are held
    // back as a group, not just the model that is not set up.
    EXPECT_FALSE(storedSettingsFile().contains("ai_use_map_context"));
    EXPECT_EQ(window->findChild<QWidget*>(QStringLiteral("provision-sheet")), nullptr);
    // The runtime that was not made ready is not asked whether it answers.
    testing::drainEvents();
    // Events are drained first so that a late connection check would have had its chance to
    // replace the notice; "Saved, but" is how that warning begins.
    EXPECT_FALSE(noticeText().startsWith(QStringLiteral("Saved, but")));
}

// A new user without any runtime moves the data folder: declining the setup of the model keeps
// the AI settings that were stored and still moves the library.
TEST_F(SettingsScreenTest, DecliningTheRuntimeStillMovesTheDataFolder) {
    quint16 port = 0;
    {
        // The server exists just long enough to be given a port. Once the block ends nothing of
        // this test listens there, so the address is well formed but has no runtime behind it.
        testing::FakeHttpServer gone;
        port = gone.port();
    }
    const AiSettings before = testing::ollamaSettings(QStringLiteral("http://127.0.0.1:%1/v1").arg(port));
    holdSettings(before);
    // The same settings are in the provider and in the file, so the end of the test can check that
    // neither took over the model chosen in the form.
    testing::awaitTask(aiSettingsProvider.in(scope).save(before));
    installer->installed = false;
    const QString target = QDir(root_.path()).filePath(QStringLiteral("elsewhere"));
    QDir().mkpath(target);
    relocationAnswer = RelocationOutcome{false};
    // Plays the part of a real move: it copies the files lying directly in the folder, without
    // subfolders, and records the new place. Without the data_dir entry the later lookups would
    // still lead to the old folder.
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
    ASSERT_TRUE(waitUntil([&] {
        return window->findChild<QWidget*>(QStringLiteral("provision-consent")) &&
               window->findChild<QWidget*>(QStringLiteral("provision-consent"))->isVisible();
    }));
    QTest::mouseClick(find<QPushButton>(QStringLiteral("provision-decline-button")), Qt::LeftButton);
    ASSERT_TRUE(waitUntil([&] { return ended || !screen; }));

    ASSERT_EQ(relocations.size(), 1u);
    EXPECT_EQ(relocations[0].target, target);
    EXPECT_EQ(testing::awaitTask(resolveDataDirectory()), target) << "the library is in the new folder";
    EXPECT_TRUE(QFile::exists(QDir(target).filePath(QStringLiteral("settings.enc"))));
    EXPECT_EQ(noticeText(),
              QStringLiteral("Database migrated successfully. The AI settings stay as they were, since ") +
                  rows[1].displayName + QStringLiteral(" is not set up yet."));
    EXPECT_FALSE(navigator->isStillShown(screen));
    EXPECT_EQ(installer->installs, 0);
    // The file in the new folder came over with the move. It still names the first model although
    // the form held rows[1], so the declined choice was not written after the move either.
    EXPECT_EQ(storedSettingsFile().value("ai_model").toString(), before.model)
        << "the stored AI settings stay";
    EXPECT_EQ(aiSettingsProvider.in(scope).value().model, before.model);
}

// The 503 counts as no answer even though the server did reply. The settings are stored and the
// page closes regardless; the warning follows as a notice, and its action has to open a new
// settings page that starts the diagnostics by itself.
TEST_F(SettingsScreenTest, ASaveWhoseServerDoesNotAnswerOffersTheConnectionTest) {
    ollama.on("GET", "/v1/models", FakeReply::json(R"({"error":"down"})", 503));
    openAndAsk();
    find<QCheckBox>(QStringLiteral("map-context-switch"))->click();
    saveAndWait();
    EXPECT_FALSE(navigator->isStillShown(screen)) << "the page closes after Save";
    const QJsonObject stored = storedSettingsFile();
    EXPECT_EQ(stored.value("ai_model").toString(), curatedModelsFor("ollama").first().id);
    // The default passed to toBool is true, so a missing key fails this check just as a stored
    // true would.
    EXPECT_EQ(stored.value("ai_use_map_context").toBool(true), false);
    EXPECT_EQ(stored.value("ai_provider_id").toString(), "ollama");
    ASSERT_TRUE(
        waitUntil([&] { return noticeText() == QStringLiteral("Saved, but the server did not answer."); }));
    QPushButton* action = nullptr;
    // More than one notice may have a button in the host at this moment, so the loop keeps the
    // last visible one and passes over hidden ones.
    for (auto* button : host->findChildren<QPushButton*>(QStringLiteral("notice_action")))
        action = button->isVisible() ? button : action;
    ASSERT_NE(action, nullptr);
    EXPECT_EQ(action->text(), QStringLiteral("Test connection"));
    QTest::mouseClick(action, Qt::LeftButton);
    ASSERT_TRUE(waitUntil([&] { return qobject_cast<SettingsScreen*>(navigator->current()) != nullptr; }));
    auto* again = qobject_cast<SettingsScreen*>(navigator->current());
    EXPECT_TRUE(again->runDiagnosticsOnOpen());
    // Nothing is clicked on the new page: leaving the idle phase shows that opening it was enough
    // to start the run.
    EXPECT_TRUE(waitUntil([&] { return llmDiagnosticsIn(scope).value().phase != LlmDiagnosticPhase::idle; }));
}

// The error must leave the page usable: still open, no longer busy, and with its Save button back
// for another try.
TEST_F(SettingsScreenTest, AFailedSaveIsShownAndEndsTheBusyState) {
    openAndAsk();
    // The data folder cannot be made: a file stands where its parent should be.
    const QString blocker = QDir(root_.path()).filePath(QStringLiteral("blocker"));
    QFile file(blocker);
    ASSERT_TRUE(file.open(QIODevice::WriteOnly));
    file.close();
    // Set after the page has opened, so that it loads from a working folder and just the Save runs
    // into the path that cannot be created.
    setDataDirectoryLookup([blocker] { return blocker + QStringLiteral("/data"); });
    saveAndWait();
    EXPECT_FALSE(screen->isSaving());
    EXPECT_TRUE(find<QPushButton>(QStringLiteral("settings-save-button"))->isVisible());
    EXPECT_TRUE(navigator->isStillShown(screen));
    EXPECT_TRUE(noticeText().startsWith(QStringLiteral("Settings could not be saved: "))) << noticeText().toStdString();
}

// Holds the settings file's turn until the gate opens: a Save's write waits in the queue.
QCoro::Task<void> holdTheSettingsQueue(testing::Gate* gate) {
    // The turn is bound to a name so that it lasts until the coroutine ends. An unnamed result
    // would be destroyed at the end of this statement and let the next write through before the
    // gate opens.
    const auto turn = co_await SettingsWriteQueue::acquire();
    auto waiting = testing::passThrough(gate);
    co_await waiting;
}

// Back while the Save's settings write waits its turn: the page goes at once, the write still
// lands, and the Save ends without touching the page again.
TEST_F(SettingsScreenTest, ClosingThePageWhileItsWriteWaitsKeepsTheWrite) {
    openAndAsk();
    find<QCheckBox>(QStringLiteral("map-context-switch"))->click();
    testing::Gate gate;
    // Started before the click so that this coroutine is ahead of the Save in the queue. It keeps
    // a pointer to the local gate, so the test must not end before the gate has been opened and
    // passed.
    platform::spawnDetached(holdTheSettingsQueue(&gate));
    clickSave();
    // The notifier holds the new value once the Save has asked for its write.
    ASSERT_TRUE(waitUntil([&] { return !aiSettingsProvider.in(scope).value().useMapContext; }));
    ASSERT_TRUE(screen->isSaving());
    QTest::mouseClick(find<QToolButton>(QStringLiteral("settings-back-button")), Qt::LeftButton);
    testing::drainEvents();
    // The pointer turns null when the page object is deleted, which is a stronger check than the
    // page being hidden: the write has to finish without it.
    ASSERT_TRUE(screen.isNull()) << "the page stays while its write waits";
    gate.open();
    // The file is read after the queue is idle, since opening the gate merely lets the waiting
    // write begin.
    ASSERT_TRUE(waitUntil([] { return !SettingsWriteQueue::isBusy(); }));
    QApplication::processEvents();
    EXPECT_EQ(storedSettingsFile().value("ai_use_map_context").toBool(true), false);
    EXPECT_TRUE(navigator->isStillShown(home));
}

// One outcome of a folder change. The switched flag decides both what the fake relocation answers
// and what it does with the files; name becomes the suffix of the test's name.
struct FolderCase {
    const char* name;
    bool switched;
    const char* notice;  // "%1": the target
};

class SettingsFolderChange : public SettingsScreenTest, public ::testing::WithParamInterface<FolderCase> {};

// Both outcomes share one path: choose a folder, save, and find the Save's AI settings in the
// folder used afterwards, whether its settings file was carried along or was there before.
TEST_P(SettingsFolderChange, RunsTheRelocationAndSaysWhatItDid) {
    const QString target = QDir(root_.path()).filePath(QStringLiteral("elsewhere"));
    QDir().mkpath(target);
    if (GetParam().switched) {
        // The target holds a database of its own, with its own AI settings.
        setDataDirectoryLookup([target] { return target; });
        testing::awaitTask(AppSettingsFile::write(QJsonObject{{"ai_model", "their-model"}, {"theme_mode", "light"}}));
        const QString fallback = folder;
        // From here the lookup follows data_dir again. While that entry is empty it gives the
        // starting folder; after the relocation has set it, it gives the target, which is where
        // the settings are then written and read.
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
    // Just the switch notice has a place for the path: with the target /tmp/elsewhere it reads
    // "Switched to existing database at /tmp/elsewhere". The move notice has no %1 and is compared
    // as it is.
    EXPECT_EQ(noticeText(), GetParam().switched ? notice.arg(target) : notice);
    EXPECT_FALSE(navigator->isStillShown(screen));
    // The AI settings of this Save are in the folder in use afterwards.
    const QJsonObject inUse = storedSettingsFile();
    EXPECT_EQ(inUse.value("ai_model").toString(), dropdown->itemData(0, SettingsScreen::modelIdRole).toString());
    if (GetParam().switched) {
        // The target began with "their-model" and "light". The model is replaced while the theme
        // survives, so the Save merges its keys into the file and does not write it anew.
        EXPECT_EQ(inUse.value("theme_mode").toString(), "light") << "the other keys of that folder stay";
    }
}

// The last argument names the instances, such as
// Outcomes/SettingsFolderChange.RunsTheRelocationAndSaysWhatItDid/moved. GoogleTest needs these
// suffixes to be unique and made of letters, digits and underscores.
INSTANTIATE_TEST_SUITE_P(Outcomes, SettingsFolderChange,
                         ::testing::Values(FolderCase{"moved", false, "Database migrated successfully"},
                                           FolderCase{"switched", true, "Switched to existing database at %1"}),
                         [](const auto& caseInfo) { return std::string(caseInfo.param.name); });

// The library's disk is full: no settings file can be written there, yet Save moves the library off
// it, and the AI settings of the Save land in the new folder.
TEST_F(SettingsScreenTest, AFullDiskDoesNotKeepTheLibraryFromMovingOffIt) {
    const QString target = QDir(root_.path()).filePath(QStringLiteral("roomy"));
    QDir().mkpath(target);
    relocationAnswer = RelocationOutcome{false};
    onRelocate = [this](const QString& to) {
        for (const QString& name : QDir(folder).entryList(QDir::Files))
            QFile::copy(QDir(folder).filePath(name), QDir(to).filePath(name));
        QSettings().setValue(QStringLiteral("data_dir"), to);
    };
    chosenFolder = target;
    openAndAsk();
    find<QCheckBox>(QStringLiteral("map-context-switch"))->click();
    screen->showTab(SettingsScreen::dataTab);
    QApplication::processEvents();
    QTest::mouseClick(find<QToolButton>(QStringLiteral("choose-data-dir-button")), Qt::LeftButton);
    const QString full = QDir(folder).absolutePath();
    // Returning false makes the commit fail, here for any file whose directory path begins with
    // the old folder's path. This is a plain text prefix, so the target must not begin with that
    // path or its writes would be refused too. The hook is set after the page has opened, which
    // leaves loading unaffected.
    atomic_file_write_testing::setBeforeCommitHook(
        [full](const QString& path) { return !QFileInfo(path).absolutePath().startsWith(full); });
    saveAndWait();
    // The hook is global and would go on refusing writes in later tests. It is removed before the
    // first ASSERT, which could otherwise leave the test early with the hook in place.
    atomic_file_write_testing::setBeforeCommitHook({});

    ASSERT_EQ(relocations.size(), 1u) << "shown instead: " << noticeText().toStdString();
    EXPECT_EQ(noticeText(), QStringLiteral("Database migrated successfully"));
    EXPECT_FALSE(navigator->isStillShown(screen));
    EXPECT_EQ(testing::awaitTask(resolveDataDirectory()), target);
    EXPECT_EQ(storedSettingsFile().value("ai_use_map_context").toBool(true), false);
}

// A switch that leaves the session locked (the other folder's key is not the one in hand): the AI
// settings of the Save reach that folder once it is unlocked.
TEST_F(SettingsScreenTest, ASwitchIntoALockedFolderGetsTheAiSettingsOnceUnlocked) {
    EncryptionSession& session = encryptionSessionProvider.in(scope);
    // The session first has to get past its own loading, so that the phases seen from here on come
    // from the test's steps.
    ASSERT_TRUE(waitUntil([&] { return session.value().phase != EncryptionPhase::loading; }));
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
        // Dropping the key is what leaves the new folder locked: the relocation succeeds, but its
        // settings file cannot be written yet.
        ActiveMasterKey::clear();
    };
    chosenFolder = target;
    openAndAsk();
    // Read before the Save, because the page may be gone when the value is compared.
    const QString model = screen->model();
    screen->showTab(SettingsScreen::dataTab);
    QApplication::processEvents();
    QTest::mouseClick(find<QToolButton>(QStringLiteral("choose-data-dir-button")), Qt::LeftButton);
    saveAndWait();
    EXPECT_EQ(noticeText(), QStringLiteral("Switched to existing database at ") + target);

    // The key is put back so that the test can read the encrypted file. The session has not been
    // told, so the Save's settings must still be waiting.
    ActiveMasterKey::set(testing::settingsTestKey());
    EXPECT_EQ(storedSettingsFile().value("ai_model").toString(), "their-model") << "nothing written while locked";
    // The session's change to unlocked is the signal that releases the held settings. The write
    // follows asynchronously, hence the wait on the file.
    session.set(EncryptionSessionState::unlocked());
    EXPECT_TRUE(waitUntil([&] { return storedSettingsFile().value("ai_model").toString() == model; }));
}

TEST_F(SettingsScreenTest, ResetToDefaultRelocatesTowardTheDefaultFolder) {
    const QString chosen = QDir(root_.path()).filePath(QStringLiteral("chosen"));
    QDir().mkpath(chosen);
    // Makes the chosen folder the current one before the page opens, so that going back to the
    // default is a real relocation.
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

// The reset brings the field back to where it started, so Save compares equal folders and has to
// act as if the folder had not been touched: no relocation and no data_dir entry.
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
