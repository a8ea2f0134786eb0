/*
 * Puts the settings screen in a real window over a temporary data folder and swaps its
 * surroundings for ones a test controls. SetUp redirects process-wide state (the preferences path,
 * the data folder lookup, the master key, the plugin registry and the animation flag), fills a
 * state scope with fakes and then builds the window; TearDown undoes this, widgets before scope. A
 * test scripts the public fields or replaces a provider with holdSettings() or useClient(), then
 * calls open() and works the screen through find() and the click helpers. A derived fixture has to
 * run the base SetUp first, because the scope and window are filled there.
 */
#pragma once

#include <gtest/gtest.h>

#include <QApplication>
#include <QComboBox>
#include <QDir>
#include <QJsonObject>
#include <QLabel>
#include <QSettings>
#include <QStackedWidget>
#include <QTemporaryDir>
#include <QTest>
#include <QVBoxLayout>
#include <functional>
#include <map>
#include <memory>
#include <optional>

#include "ai/models/model_registry.h"
#include "ai/provisioning/local_runtime_installer.h"
#include "ai/provisioning/local_runtime_provisioner.h"
#include "ai/runtime/runtime_clients.h"
#include "ai/session/ai_settings_provider.h"
#include "core/crypto/active_master_key.h"
#include "core/crypto/master_key.h"
#include "core/fs/data_directory.h"
#include "core/storage/app_settings_file.h"
#include "core/storage/encryption_fixture.h"
#include "core/storage/import_activity.h"
#include "features/settings/settings_environment.h"
#include "features/settings/settings_screen.h"
#include "platform/state/state_scope.h"
#include "platform/ui/navigator.h"
#include "platform/ui/notice.h"
#include "platform/ui/overlay_host.h"
#include "support/async_helpers.h"
#include "support/fake_ollama_fixture.h"
#include "support/preferences_folder.h"

namespace idealoom::testing {

// An installer that installs nothing: it says whether the runtime is there, what it would install,
// and plays the install steps the test gives, holding before the last one while `hold` is closed.
class FakeInstaller : public LocalRuntimeInstaller {
public:
    // True from the start, so a test of a missing runtime has to clear it before the run.
    bool installed = true;
    // With no value there is nothing to agree to, and a run installs without asking.
    std::optional<QString> consent =
        QStringLiteral("Ollama will be downloaded from ollama.com and installed for this user.");
    QStringList stages{QStringLiteral("checking"), QStringLiteral("downloading installer")};
    // Stays set after it was thrown, so a retry fails in the same way until the test clears it.
    std::optional<QString> failWith;
    // Not owned: the gate has to outlive any install that may wait on it.
    Gate* hold = nullptr;
    // Counts attempts, not successes: a failed install followed by a failed retry gives 2.
    int installs = 0;
    int starts = 0;

    QCoro::Task<bool> isInstalled() override { co_return installed; }
    // Yields the listed stages, waits at the gate if there is one, and then either throws or
    // reports "done". A test that sets both `hold` and `failWith` can therefore look at the
    // installing state first and at the failure after opening the gate.
    QCoro::AsyncGenerator<InstallProgress> install() override {
        ++installs;
        for (const QString& stage : stages)
            co_yield InstallProgress{stage, false};
        if (hold)
            co_await passThrough(hold);
        if (failWith)
            throw OllamaInstallException(*failWith);
        // Set before the final step is yielded, so that a caller who checks isInstalled() on
        // seeing "done" gets true. A failed install never gets here and leaves the flag as it was.
        installed = true;
        co_yield InstallProgress{QStringLiteral("done"), true};
    }
    // Only counts the call and ignores its argument; whether the service can be reached is up to
    // the runtime client.
    QCoro::Task<void> startService(std::optional<int>) override {
        ++starts;
        co_return;
    }
    std::optional<QString> installConsentText() const override { return consent; }
};

// A fixed key, the same on each call, so that data written with it can be read back later in a
// test.
inline std::shared_ptr<MasterKey> settingsTestKey() {
    std::array<unsigned char, MasterKey::kLength> bytes{};
    // Gives 3, 16, 29 and so on; the cast keeps the low eight bits, so index 20 would give 263 and
    // be stored as 7.
    for (std::size_t i = 0; i < bytes.size(); ++i)
        bytes[i] = static_cast<unsigned char>(3 + i * 13);
    return MasterKey::fromBytes(bytes);
}

// Complete settings for an Ollama at the given address. `loaded` is set by hand because these
// values don't come from the settings file.
inline AiSettings ollamaSettings(const QString& baseUrl, const QString& model = QStringLiteral("qwen2.5:7b")) {
    AiSettings settings;
    settings.baseUrl = baseUrl;
    settings.model = model;
    settings.useMapContext = true;
    settings.loaded = true;
    settings.providerId = QStringLiteral("ollama");
    settings.embeddingModel = QStringLiteral("local-hash-384");
    return settings;
}

// The settings screen in a real window (navigator, overlays) over a real, encrypted data folder,
// with a state scope of its own. The runtime's installer is a fake; runtime clients are the real
// ones unless a test replaces them; the relocation dialog and the folder chooser are the test's.
class SettingsScreenFixture : public ::testing::Test {
protected:
    // The arguments of one call to the relocation dialog, kept in the order of the calls.
    struct Relocation {
        QString target;
        QString current;
    };

    void SetUp() override {
        ASSERT_TRUE(root_.isValid());
        folder = QDir(root_.path()).filePath(QStringLiteral("data"));
        QDir().mkpath(folder);
        // Applies to QSettings objects created afterwards, so it precedes the first one. Qt
        // ignores it for the native format on Windows and macOS, where the removal below is what
        // clears a folder left by an earlier test.
        QSettings::setPath(QSettings::NativeFormat, QSettings::UserScope, root_.path());
        QSettings().remove(QStringLiteral("data_dir"));
        const QString fallback = folder;
        // The preference is read again on each lookup, so storing a "data_dir" moves the data
        // folder at once, while an empty value falls back to the folder made above. The folder is
        // created if it doesn't exist.
        setDataDirectoryLookup([fallback] {
            const QString chosen = QSettings().value(QStringLiteral("data_dir")).toString();
            const QString path = chosen.isEmpty() ? fallback : chosen;
            QDir().mkpath(path);
            return path;
        });
        ActiveMasterKey::set(settingsTestKey());
        // The Security tab asks the credential store whether the key is remembered.
        registry_ = std::make_unique<platform::PluginRegistry>();
        registry_->registerSecureStorage(std::make_unique<MemorySecureStorage>());
        // current() returns a reference to the program's pointer: the old value is saved before
        // the next line overwrites it, and TearDown puts it back.
        previousRegistry_ = platform::PluginRegistry::current();
        platform::PluginRegistry::current() = registry_.get();
        // Overlays then reach their final look without waiting for an animation. The flag is
        // static, so TearDown has to turn it on again.
        platform::OverlayHost::setAnimationsEnabled(false);

        installer = std::make_shared<FakeInstaller>();
        // Every runtime id gets the same installer, so its counters cover the whole screen.
        scope.overrideWith(localRuntimeInstallerProvider, std::make_unique<LocalRuntimeInstallerFamily>([this](const QString&) {
            return std::make_unique<LocalRuntimeInstallerHolder>(installer);
        }));
        // The client is looked up when a provisioner is built, so one set with useClient() before
        // then is used here too. The delay ends at once, as no test should wait in real time.
        scope.overrideWith(localRuntimeProvisionerProvider,
                           std::make_unique<LocalRuntimeProvisionerFamily>([this](const QString& providerId) {
                               return std::make_unique<LocalRuntimeProvisioner>(
                                   localRuntimeClientFor(scope, providerId), installer, PlatformInfo::host(),
                                   providerById(providerId),
                                   [](std::chrono::milliseconds) -> QCoro::Task<void> { co_return; });
                           }));
        SettingsEnvironment environment;
        environment.relocate = [this](QWidget*, QString target,
                                      QString current) -> QCoro::Task<std::optional<RelocationOutcome>> {
            // The call is recorded first, then the hook runs, and the answer is read last, so that
            // onRelocate can still change relocationAnswer.
            relocations.push_back({target, current});
            if (onRelocate)
                onRelocate(target);
            co_return relocationAnswer;
        };
        // Empty unless a test sets it, which is also what Qt's own folder dialog returns when it
        // is cancelled.
        environment.chooseFolder = [this](QWidget*, const QString&) { return chosenFolder; };
        environment.defaultDataFolder = [this] { return folder; };
        scope.overrideWith(settingsEnvironmentProvider, std::make_unique<SettingsEnvironmentHolder>(environment));

        window = std::make_unique<QWidget>();
        window->resize(1280, 720);
        auto* layout = new QVBoxLayout(window.get());
        layout->setContentsMargins(0, 0, 0, 0);
        stack = new QStackedWidget(window.get());
        layout->addWidget(stack);
        navigator = new platform::Navigator(stack);
        // A page below the settings screen, so that the navigator has something to return to when
        // the screen closes.
        home = new QLabel(QStringLiteral("home"));
        home->setObjectName(QStringLiteral("home-screen"));
        navigator->push(home);
        host = platform::OverlayHost::install(window.get());
    }

    // Widgets go before the scope they read from, and the scope before the key and the registry
    // its providers may still need. Events are drained after each of the two resets, so that
    // deferred deletions and waiting coroutines finish while the next layer is still there.
    void TearDown() override {
        importActivity().set(ImportActivity{});
        window.reset();
        drainEvents();
        scope.reset();
        drainEvents();
        ActiveMasterKey::clear();
        platform::PluginRegistry::current() = previousRegistry_;
        // Drops the lookup, which would otherwise keep pointing later tests at a folder that is
        // deleted with this fixture.
        setDataDirectoryLookup({});
        QSettings().remove(QStringLiteral("data_dir"));
        QSettings::setPath(QSettings::NativeFormat, QSettings::UserScope, ::testing::processPreferencesFolder());
        platform::OverlayHost::setAnimationsEnabled(true);
    }

    // The AI settings the program holds, already loaded; unloading asks no runtime.
    void holdSettings(const AiSettings& settings) {
        // These three hooks stand in for the real unloading: no model is on record as loaded,
        // forgetting it does nothing, and a request to unload answers false without using the
        // network.
        AiSettingsUnloading unloading;
        unloading.lastLoaded = [] { return std::optional<StaleLoadedModel>(); };
        unloading.clearLastLoaded = [] {};
        unloading.unloadAtEndpoint = [](StaleLoadedModel) -> QCoro::Task<bool> { co_return false; };
        scope.overrideWith(aiSettingsProvider, std::make_unique<AiSettingsNotifier>(scope, settings, unloading));
    }

    // Every runtime id answers with this client.
    void useClient(std::shared_ptr<LocalRuntimeClient> client) {
        // The lambda holds a share of the client, so all ids see one instance and whatever a test
        // scripts on it later.
        scope.overrideWith(localRuntimeClientProvider, std::make_unique<LocalRuntimeClientFamily>([client](const QString&) {
            return std::make_unique<LocalRuntimeClientHolder>(client);
        }));
    }

    // The window is first shown here, so visibility checks and clicks need this call before them.
    SettingsScreen* open(bool runDiagnosticsOnOpen = false) {
        screen = new SettingsScreen(runDiagnosticsOnOpen, scope);
        navigator->push(screen);
        window->show();
        QApplication::processEvents();
        return screen;
    }

    template <typename T = QWidget>
    T* find(const QString& key, QWidget* in = nullptr) const {
        // Searches the whole window, overlays included, unless a narrower root is given. If
        // several widgets share the key, the first match is returned.
        QWidget* root = in ? in : window.get();
        T* found = root->findChild<T*>(key);
        // A non-fatal check, because ASSERT can't be used in a function that returns a value; the
        // caller still receives the null.
        EXPECT_NE(found, nullptr) << key.toStdString();
        return found;
    }

    // The notice on the window now, or empty.
    QString noticeText() const {
        for (platform::Notice* notice : host->findChildren<platform::Notice*>()) {
            if (notice->isVisible())
                return notice->text();
        }
        return {};
    }

    void clickSave() { QTest::mouseClick(find<QWidget>(QStringLiteral("settings-save-button")), Qt::LeftButton); }

    // Clicks Save and waits until that Save has ended.
    void saveAndWait() {
        bool ended = false;
        QObject::connect(screen.data(), &SettingsScreen::saveFinished, [&ended] { ended = true; });
        clickSave();
        // A Save may also close the page. The pointer then turns null, which counts as the end
        // too.
        ASSERT_TRUE(waitUntil([&] { return ended || !screen; })) << "Save never ended";
    }

    // Reads the file itself rather than the state scope, so it shows what was really stored.
    static QJsonObject storedSettingsFile() { return awaitTask(AppSettingsFile::read()); }

    // Declared first and so destroyed last: the folder is deleted after the members that may have
    // files in it.
    QTemporaryDir root_;
    std::unique_ptr<platform::PluginRegistry> registry_;
    platform::PluginRegistry* previousRegistry_ = nullptr;
    QString folder;
    platform::StateScope scope;
    std::shared_ptr<FakeInstaller> installer;
    std::vector<Relocation> relocations;
    std::optional<RelocationOutcome> relocationAnswer;
    std::function<void(const QString& target)> onRelocate;
    QString chosenFolder;
    // Owns the widget tree below it, so raw pointers into it such as `stack` are no longer valid
    // once it is reset.
    std::unique_ptr<QWidget> window;
    QStackedWidget* stack = nullptr;
    platform::Navigator* navigator = nullptr;
    platform::OverlayHost* host = nullptr;
    QWidget* home = nullptr;
    QPointer<SettingsScreen> screen;
};

// The page over a fake Ollama that lists the first curated model as installed, with the stored
// settings naming it.
class SettingsOverOllamaFixture : public SettingsScreenFixture {
protected:
    void SetUp() override {
        SettingsScreenFixture::SetUp();
        // Taken from the registry rather than written out, so the fixture still holds when the
        // curated list changes; the list must not be empty.
        const QString installedModel = curatedModelsFor(QStringLiteral("ollama")).first().id;
        ollama.setModels({FakeOllamaModel{installedModel, 5'000'000'000}});
        holdSettings(ollamaSettings(ollama.openAiBaseUrl(), installedModel));
    }

    // Opens the page and waits until every curated model has been asked about.
    SettingsScreen* openAndAsk() {
        // Opens first, because the provider id that decides the number of curated models is read
        // from the screen.
        open();
        const std::size_t curated = curatedModelsFor(screen->providerId()).size();
        // A flag is counted whether the answer was yes or no, so equal sizes mean that no question
        // is still open.
        EXPECT_TRUE(waitUntil([&] { return screen->installedFlags().size() == curated; }));
        return screen;
    }

    void choose(QComboBox* box, int index) {
        // setCurrentIndex() doesn't emit activated(), which Qt keeps for a choice made by the
        // user, so the signal is sent by hand.
        box->setCurrentIndex(index);
        emit box->activated(index);
        QApplication::processEvents();
    }

    // A member of the derived class, so it is destroyed after TearDown and still there while the
    // window and the scope are taken down.
    FakeOllama ollama;
};

}  // namespace idealoom::testing
