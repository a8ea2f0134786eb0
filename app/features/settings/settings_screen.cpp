/*
 * Builds the settings page and runs its Save as a chain of coroutines. Tab pages are made on first
 * show by ensureTab(), while the AI form and the data folder field exist from the constructor on,
 * so that Save can read them from whichever tab is in front. Save releases the old model,
 * provisions a local runtime, then either relocates the data folder or stores in place. The page
 * can close during a wait, so the steps ask isOpen() again afterwards, and work that must outlast
 * the page sits in static or free coroutines that hold no pointer to it.
 */
#include "features/settings/settings_screen.h"

#include <QDir>
#include <QEvent>
#include <QHBoxLayout>
#include <QLabel>
#include <QLineEdit>
#include <QPushButton>
#include <QScrollArea>
#include <QStackedWidget>
#include <QTabBar>
#include <QToolButton>
#include <QVBoxLayout>

#include "ai/diagnostics/llm_diagnostics.h"
#include "ai/downloads/download_job.h"
#include "ai/downloads/model_download_provider.h"
#include "ai/models/ai_settings.h"
#include "ai/models/known_providers.h"
#include "ai/models/model_registry.h"
#include "ai/provisioning/local_runtime_provisioner.h"
#include "ai/requests/ai_service.h"
#include "ai/requests/ai_service_provider.h"
#include "ai/session/ai_settings_provider.h"
#include "ai/ui/downloads_sheet.h"
#include "core/crypto/active_master_key.h"
#include "core/fs/data_directory.h"
#include "core/logging/logger.h"
#include "core/storage/app_settings_file.h"
#include "core/storage/data_settings_notifier.h"
#include "core/storage/import_activity.h"
#include "features/security/security.h"
#include "features/settings/ai_settings_tab.h"
#include "features/settings/data_settings_tab.h"
#include "features/settings/display_settings_tab.h"
#include "features/settings/provision_sheet.h"
#include "features/settings/settings_chrome.h"
#include "features/settings/settings_environment.h"
#include "features/update/update.h"
#include "platform/async/after_frame.h"
#include "platform/async/detached.h"
#include "platform/async/guarded_task.h"
#include "platform/state/state_scope.h"
#include "platform/theme/color_scheme.h"
#include "platform/ui/bottom_sheet.h"
#include "platform/ui/busy_indicator.h"
#include "platform/ui/navigator.h"
#include "platform/ui/notice.h"
#include "platform/ui/overlay_host.h"
#include "widgets/dialog_chrome_style.h"

namespace idealoom {
namespace {

namespace screenGlyph {
constexpr char16_t back = 0xE5C4;
}  // namespace screenGlyph

constexpr int kContentWidth = 760;

// Awaits a provisioning run whose outcome nobody needs any more. The task is taken by value, so
// the detached coroutine owns it until it ends.
QCoro::Task<void> drainProvision(QCoro::Task<ProvisionOutcome> run) { co_await std::move(run); }

// The strings are taken by value because the caller detaches this coroutine and may be gone before
// the download has started or ended.
QCoro::Task<void> startDownload(DownloadManager& manager, QString baseUrl, QString modelId, QString providerId) {
    co_await manager.start(std::move(baseUrl), std::move(modelId), std::move(providerId));
}

// Brings a path to one spelling for comparison: " /data/lib/ " and "/data/lib" both give
// "/data/lib", so a trailing slash does not count as a folder change. Upper and lower case stay
// distinct.
QString cleanPath(const QString& path) { return QDir::cleanPath(QDir::fromNativeSeparators(path.trimmed())); }

// Writes the AI settings once the session is unlocked again, for a switch that left it locked: the
// folder now in use must hold what this Save stored. Lives beside the session, once. The holder
// is looked up at the unlock: the locked session's holder is gone by then.
class SwitchedFolderWriter : public QObject {
public:
    // Being a child of the session, the writer goes away with it if no unlock ever comes.
    SwitchedFolderWriter(EncryptionSession& session, platform::StateScope& scope, AiSettings stored)
        : QObject(&session), scope_(scope), stored_(std::move(stored)) {
        watch_ = session.watch(this, [this](const EncryptionSessionState& state) {
            if (state.phase != EncryptionPhase::unlocked)
                return;
            // The watch ends before the write starts, so a later lock and unlock cannot store the
            // settings a second time.
            watch_.reset();
            // write() is static and gets its own copy of the settings, so it can go on after
            // deleteLater() has removed this object.
            platform::spawnDetached(
                write(QPointer<AiSettingsNotifier>(&aiSettingsProvider.in(scope_)), stored_));
            deleteLater();
        });
    }

private:
    static QCoro::Task<void> write(QPointer<AiSettingsNotifier> settings, AiSettings stored) {
        if (!settings)
            co_return;
        log(QStringLiteral("[settings] storing the saved AI settings in the data folder now in use"));
        co_await settings->save(std::move(stored));
    }

    platform::StateScope& scope_;
    AiSettings stored_;
    platform::Subscription watch_;
};

}  // namespace

SettingsScreen::SettingsScreen(bool runDiagnosticsOnOpen, QWidget* parent)
    : SettingsScreen(runDiagnosticsOnOpen, platform::StateScope::global(), parent) {}

SettingsScreen::SettingsScreen(bool runDiagnosticsOnOpen, platform::StateScope& scope, QWidget* parent)
    : QWidget(parent),
      runDiagnosticsOnOpen_(runDiagnosticsOnOpen),
      scope_(scope),
      diagnostics_(llmDiagnosticsIn(scope)) {
    setObjectName(QStringLiteral("settings-screen"));
    // Watched first, so the test keeps living while the page does.
    diagnosticsWatch_ = diagnostics_.watch(this, [this] {
        if (aiTab_)
            aiTab_->refreshTestButton();
    });

    // Opening: the AI settings once, without watching them.
    aiTab_ = new AiSettingsTab(scope_, diagnostics_, aiSettingsProvider.in(scope_).value(),
                               {this, [this] { return aiFormShown(); }, [this] { return isOpen(); }});
    // Needs aiTab_ to be set, since it builds the AI page around that widget and paints its
    // glyphs.
    buildFrame();

    DataSettingsNotifier& dataSettings = dataSettingsProvider.in(scope_);
    dataDirField_->setText(dataSettings.value());
    // Read once, before refreshData() puts it into the "Default: " label; the Data tab is later
    // given the same string.
    defaultDataDir_ = settingsEnvironmentProvider.in(scope_).value().defaultDataFolder();
    refreshData();
    // previous lives in the callback and moves along with each value. Only a step from empty to a
    // folder fills the field: with "" then "/a" the field becomes "/a", while a later "/b" leaves
    // it alone.
    dataWatch_ = dataSettings.watch(this, [this, previous = dataSettings.value()](const QString& next) mutable {
        // The preference is read asynchronously: a choice that arrives after opening fills an empty field.
        if (previous.isEmpty() && !next.isEmpty() && dataDirField_->text().isEmpty()) {
            dataDirField_->setText(next);
            refreshData();
        }
        previous = next;
    });

    aiTab_->start();
}

SettingsScreen::~SettingsScreen() = default;

// The AI tab is handed this check before buildFrame() has created the tab bar, hence the null
// test.
bool SettingsScreen::aiFormShown() const { return tabs_ && tabs_->currentIndex() == aiTab; }

// --- Save ---

void SettingsScreen::setSaving(bool saving) {
    // The flag stops a second Save, and the button and the busy indicator swap places in the title
    // bar. The AI tab is told as well.
    saving_ = saving;
    saveButton_->setVisible(!saving);
    saveBusy_->setVisible(saving);
    aiTab_->setSaving(saving);
}

// Without a navigator the page counts as open. That covers the time before the first show, when
// none has been looked up yet, and a page that is used outside a navigator.
bool SettingsScreen::isOpen() const { return !navigator_ || navigator_->isStillShown(this); }

void SettingsScreen::closeScreen() {
    // Pops only while this page is still shown, so that a late call does not take another page off
    // the navigator.
    if (navigator_ && navigator_->isStillShown(this))
        navigator_->pop();
}

void SettingsScreen::notify(const QString& text, int milliseconds) {
    // Without an overlay host there is nowhere to show the text, and the notice is dropped.
    if (platform::OverlayHost* host = platform::OverlayHost::of(this))
        platform::showNotice(host, text, platform::NoticeOptions::lasting(std::chrono::milliseconds(milliseconds)));
}

// Compares the field with the stored preference. Stored "/a" and field "/a/" give empty, so the
// folder stays; stored "/a" and field "/b" give "/b"; stored "/a" and an empty field give the
// default folder, unless that is "/a" itself; both empty give empty.
QString SettingsScreen::dataFolderTarget() const {
    const QString setting = dataSettingsProvider.in(scope_).value();
    const QString field = dataDirField_->text().trimmed();
    // An empty field after "Reset to default" is a folder change too: toward the default folder,
    // through the relocation dialog, so the next start never silently opens another database.
    QString target = field;
    if (field.isEmpty() && !setting.isEmpty())
        target = settingsEnvironmentProvider.in(scope_).value().defaultDataFolder();
    return !target.isEmpty() && cleanPath(target) != cleanPath(setting) ? target : QString();
}

platform::GuardedTask<void> SettingsScreen::save() {
    // A second call during a running Save ends without saveFinished; the running one emits it when
    // it is done.
    if (saving_)
        co_return;
    // The form is validated only while the AI tab is in front. A Save started from another tab
    // goes on without this check.
    if (aiFormShown() && !aiTab_->validateForm()) {
        emit saveFinished();
        co_return;
    }
    // The move copies the database elsewhere while the import is still saving into this one.
    if (importActivity().value().running() && !dataFolderTarget().isEmpty()) {
        notify(QStringLiteral(
            "The import is still being saved; the data folder can be changed once it is done"));
        emit saveFinished();
        co_return;
    }
    // saveSteps() ends the busy state itself once the in-place writes are done. When it stops
    // early because the page has closed, the state is left as it is.
    setSaving(true);
    try {
        co_await saveSteps();
    } catch (const std::exception& error) {
        // A settings file or preference that cannot be written must not leave the page busy for good.
        logError(QStringLiteral("[settings] saving the settings failed"), &error);
        setSaving(false);
        notify(QStringLiteral("Settings could not be saved: ") + QString::fromUtf8(error.what()), 6000);
    }
    emit saveFinished();
}

platform::GuardedTask<void> SettingsScreen::saveSteps() {
    AiSettingsNotifier& ai = aiSettingsProvider.in(scope_);
    const QString baseUrl = aiTab_->effectiveBaseUrl();
    // Runs before anything is stored, while the notifier still holds the old settings to set
    // against those of the form.
    auto releasing = ai.releaseModelSwitchedAwayFrom(aiTab_->formSettings());
    co_await releasing;
    if (!isOpen())
        co_return;

    auto provisioning = provisionBeforeSave(baseUrl);
    const std::optional<QString> notReady = co_await provisioning;
    if (!isOpen())
        co_return;

    // A reason in notReady means that the form's AI settings must not be stored: the in-place
    // write below is skipped, and the relocation is given none.
    const AiSettings stored = notReady ? ai.value() : aiTab_->formSettings();
    DataSettingsNotifier& dataSettings = dataSettingsProvider.in(scope_);
    // Setting, field and target are read after the waits above, so they reflect what holds now and
    // not what held when Save was pressed.
    const QString setting = dataSettings.value();
    const QString field = dataDirField_->text().trimmed();
    // A copy, so that the relocate function stays valid through the waits that follow.
    const SettingsEnvironment environment = settingsEnvironmentProvider.in(scope_).value();
    const QString target = dataFolderTarget();
    // A move goes first and the AI settings follow into the folder then in use: a library on a full
    // disk can still be moved off it, which is when a user needs that most.
    if (!notReady && target.isEmpty()) {
        auto storing = ai.save(stored);
        co_await storing;
    }
    if (!isOpen())
        co_return;
    // The busy state ends before the relocation dialog opens. A relocation that fails or is
    // cancelled therefore leaves a page that can be used again.
    setSaving(false);

    if (!target.isEmpty()) {
        QString current = setting;
        // An empty preference names no path, so the folder really in use is resolved for the
        // dialog to start from.
        if (current.isEmpty()) {
            auto resolving = resolveDataDirectory();
            current = co_await resolving;
            if (!isOpen())
                co_return;
        }
        // The relocation is wrapped in a static coroutine that works on the scope alone, so its
        // follow-up writes do not touch the page.
        auto relocating =
            storeAfterRelocation(scope_, environment.relocate(this, target, current), field.isEmpty(),
                                 notReady ? std::nullopt : std::optional<AiSettings>(stored));
        const std::optional<RelocationOutcome> outcome = co_await relocating;
        // Nothing was relocated: the page stays open with the choice still in its field, and no
        // notice is shown from here.
        if (!outcome)
            co_return;
        const QString done = outcome->switched ? QStringLiteral("Switched to existing database at ") + target
                                               : QStringLiteral("Database migrated successfully");
        if (notReady)
            notify(done + QStringLiteral(". ") + *notReady, 6000);
        else
            notify(done);
        closeScreen();
        co_return;
    }

    // All that the connection check needs is fetched before closeScreen(), because the page may
    // not outlive its removal. The QPointers turn null if the host or the navigator goes away.
    const QPointer<platform::OverlayHost> notices = platform::OverlayHost::of(this);
    const QPointer<platform::Navigator> navigator = navigator_;
    const bool check = saveConnectionCheckEnabledProvider.in(scope_).value();
    const std::shared_ptr<const AiService> service = aiServiceProvider.in(scope_).value();
    // With no target, this write cannot lead to another folder. It can change the spelling, "/a"
    // to "/a/", or empty a preference that named the default folder.
    dataSettings.save(field);
    if (notReady)
        notify(QStringLiteral("Settings saved. ") + *notReady, 6000);
    else
        notify(QStringLiteral("Settings saved"));
    closeScreen();
    // A runtime that was not made ready needs no check to say that it does not answer.
    if (check && !notReady)
        platform::spawnDetached(checkConnectionAfterSave(notices, navigator, stored, service, &scope_));
}

QCoro::Task<std::optional<RelocationOutcome>> SettingsScreen::storeAfterRelocation(
    platform::StateScope& scope, QCoro::Task<std::optional<RelocationOutcome>> relocating, bool toDefault,
    std::optional<AiSettings> stored) {
    const std::optional<RelocationOutcome> outcome = co_await relocating;
    if (!outcome) {
        // The library stays where it was, and so the AI settings of this Save are stored there.
        if (stored) {
            auto storing = aiSettingsProvider.in(scope).save(*stored);
            co_await storing;
        }
        co_return std::nullopt;
    }
    // Going back to the default is stored as an empty preference, not as the default folder's
    // path, so the Data tab's field stays empty and its default line is shown.
    if (toDefault)
        dataSettingsProvider.in(scope).save(QString());
    // After a switch the session may be locked or the settings file unreadable, which the carrying
    // step handles. After a move the settings are saved directly.
    if (outcome->switched && stored) {
        auto carrying = carryAiSettingsIntoSwitchedFolder(scope, *stored);
        co_await carrying;
    } else if (stored) {
        auto storing = aiSettingsProvider.in(scope).save(*stored);
        co_await storing;
    }
    co_return outcome;
}

// None lets the Save go on: no provisioning was needed, the runtime is ready, or the page has
// closed, which saveSteps() checks for itself. A text stops the AI settings from being stored and
// is shown in the notice.
platform::GuardedTask<std::optional<QString>> SettingsScreen::provisionBeforeSave(QString baseUrl) {
    const QString providerId = aiTab_->providerId();
    const QString model = aiTab_->model();
    const DownloadJob* job = downloadManagerProvider.in(scope_).value().job({model, providerId});
    const std::map<QString, bool>& flags = aiTab_->installedFlags();
    // A model without an entry in the flags counts as not installed.
    const auto installed = flags.find(model);
    if (!shouldProvisionLocalRuntime(runtimeSupportsLocalDownload(providerId, baseUrl),
                                     job && job->isActive(), installed != flags.end() && installed->second,
                                     curatedFor(providerId, model).has_value(), providerId))
        co_return std::nullopt;
    auto provisioning = showProvisionSheet(baseUrl, model);
    const bool ready = co_await provisioning;
    if (!isOpen() || ready)
        co_return std::nullopt;
    // A model outside the curated list has no display name, so the message falls back on its id.
    const std::optional<CuratedModel> row = curatedFor(providerId, model);
    log(QStringLiteral("[settings] %1/%2 is not ready: keeping the stored AI settings")
            .arg(providerId, model));
    co_return QStringLiteral("The AI settings stay as they were, since ") + (row ? row->displayName : model) +
        QStringLiteral(" is not set up yet.");
}

// Writes at once if the master key is unlocked and the settings file can be read. Otherwise the
// write is left to a SwitchedFolderWriter, which waits for the session to unlock.
QCoro::Task<void> SettingsScreen::carryAiSettingsIntoSwitchedFolder(platform::StateScope& scope, AiSettings stored) {
    // The folder now in use gets the AI settings of the Save; the one it left keeps its own.
    AiSettingsNotifier& ai = aiSettingsProvider.in(scope);
    auto readable = AppSettingsFile::isReadable();
    const bool canWrite = ActiveMasterKey::isUnlocked() && co_await readable;
    if (canWrite) {
        co_await ai.save(std::move(stored));
        co_return;
    }
    // Not leaked: the session owns the writer, and the writer deletes itself after the first
    // unlock.
    new SwitchedFolderWriter(encryptionSessionProvider.in(scope), scope, std::move(stored));
}

// Runs after the page has closed, so it is static and holds its arguments itself. It lists the
// models as a probe and speaks up only when that gives an error; a server that answers produces no
// notice.
QCoro::Task<void> SettingsScreen::checkConnectionAfterSave(QPointer<platform::OverlayHost> notices,
                                                           QPointer<platform::Navigator> navigator, AiSettings settings,
                                                           std::shared_ptr<const AiService> service,
                                                           platform::StateScope* scope) {
    if (!settings.isConfigured() || !service)
        co_return;
    const ModelListResult result = co_await service->listModels(settings);
    if (!result.error || !navigator || !notices)
        co_return;
    platform::NoticeOptions options = platform::NoticeOptions::untilDismissed().withAction(
        QStringLiteral("Test connection"), [navigator, scope] {
            // The button may be pressed much later, so the navigator is tested again. The new page
            // opens with diagnostics switched on.
            if (navigator)
                navigator->push(new SettingsScreen(true, *scope));
        });
    options.closable = true;
    platform::showNotice(notices, QStringLiteral("Saved, but the server did not answer."), std::move(options));
}

// Returns true when the Save may store the AI settings. The provisioning run starts first, the
// sheet then shows it, and the run's own outcome decides, not the sheet's result.
platform::GuardedTask<bool> SettingsScreen::showProvisionSheet(QString baseUrl, QString model) {
    const QString providerId = aiTab_->providerId();
    LocalRuntimeProvisioner& provisioner = localRuntimeProvisionerProvider.in(scope_).get(providerId);
    QCoro::Task<ProvisionOutcome> run = provisioner.provision(baseUrl, model);
    // With the page gone there is no sheet to show, but the run that has already started is still
    // awaited to its end.
    if (!isOpen()) {
        platform::spawnDetached(drainProvision(std::move(run)));
        co_return false;
    }
    platform::SheetOptions options;
    // The sheet cannot be dismissed by the user, so it stays up for as long as it takes to close
    // itself.
    options.dismissible = false;
    options.owner = this;
    options.objectName = QStringLiteral("provision_bottom_sheet");
    auto* sheet = new LocalRuntimeProvisionSheet(model, baseUrl, providerId, provisioner);
    auto showing = platform::showBottomSheet<int>(platform::OverlayHost::of(this), sheet, std::move(options));
    co_await showing;
    const ProvisionOutcome outcome = co_await std::move(run);
    if (!isOpen())
        co_return outcome == ProvisionOutcome::ready;

    switch (outcome) {
    case ProvisionOutcome::ready:
        aiTab_->markInstalled(model);
        co_return true;
    case ProvisionOutcome::needsDownload: {
        DownloadManager& downloads = downloadManagerProvider.in(scope_);
        // The download is detached, so closing the sheet below does not end it.
        platform::spawnDetached(startDownload(downloads, baseUrl, model, providerId));
        auto sheetShown = showModelDownloadsSheet(platform::OverlayHost::of(this), baseUrl, providerId, scope_, this);
        co_await sheetShown;
        if (!isOpen())
            co_return false;
        // The job is looked up only now, since its state can change while the sheet is open.
        const DownloadJob* job = downloads.value().job({model, providerId});
        if (job && job->status == DownloadStatus::completed)
            aiTab_->markInstalled(model);
        // A download still under way is good enough: if the sheet is closed halfway, the job is
        // neither failed nor canceled and the Save goes on. Only a completed one marks the model
        // as installed. No job at all counts as not ready.
        co_return job && job->status != DownloadStatus::failed && job->status != DownloadStatus::canceled;
    }
    case ProvisionOutcome::failed:
    case ProvisionOutcome::canceled: co_return false;
    }
    co_return false;
}

// --- the frame ---

void SettingsScreen::showEvent(QShowEvent* event) {
    QWidget::showEvent(event);
    // Looked up at show time, when the page has been placed in its parents; in the constructor it
    // may not be there yet.
    if (!navigator_)
        navigator_ = platform::Navigator::of(this);
    // exchange() returns the old value and clears the flag, so diagnostics start on the first show
    // only and not when the page is shown again.
    if (!std::exchange(firstShow_, false))
        return;
    if (runDiagnosticsOnOpen_) {
        platform::afterFrame(this, [this] {
            if (isOpen())
                aiTab_->runDiagnostics();
        });
    }
}

void SettingsScreen::changeEvent(QEvent* event) {
    QWidget::changeEvent(event);
    // A palette change can arrive during construction. tabs_ is created after aiTab_ and back_,
    // the two that paintGlyphs() uses without a null test, so it tells whether painting is
    // possible.
    if (event->type() == QEvent::PaletteChange && tabs_)
        paintGlyphs();
}

void SettingsScreen::buildFrame() {
    auto* column = new QVBoxLayout(this);
    column->setContentsMargins(0, 0, 0, 0);
    column->setSpacing(0);

    auto* bar = new QWidget(this);
    bar->setObjectName(QStringLiteral("settings-app-bar"));
    bar->setFixedHeight(56);
    auto* barRow = new QHBoxLayout(bar);
    barRow->setContentsMargins(8, 0, 16, 0);
    barRow->setSpacing(4);
    back_ = iconButton(QStringLiteral("settings-back-button"), QStringLiteral("Back"), bar);
    connect(back_, &QToolButton::clicked, this, [this] { closeScreen(); });
    auto* title = new QLabel(QStringLiteral("Settings"), bar);
    title->setObjectName(QStringLiteral("settings-title"));
    title->setProperty("textStyle", QStringLiteral("title"));
    saveButton_ = new QPushButton(QStringLiteral("Save"), bar);
    saveButton_->setObjectName(QStringLiteral("settings-save-button"));
    saveButton_->setProperty("variant", QStringLiteral("filled"));
    // The click handler cannot await, so the Save runs detached and reports its end through
    // saveFinished.
    connect(saveButton_, &QPushButton::clicked, this, [this] { platform::spawnDetached(save()); });
    saveBusy_ = new platform::BusyIndicator(bar, 20);
    saveBusy_->setObjectName(QStringLiteral("settings-save-busy"));
    saveBusy_->hide();
    barRow->addWidget(back_);
    barRow->addSpacing(4);
    barRow->addWidget(title, 1);
    barRow->addWidget(saveBusy_);
    barRow->addWidget(saveButton_);
    column->addWidget(bar);

    tabs_ = new QTabBar(this);
    tabs_->setObjectName(QStringLiteral("settings-tabs"));
    tabs_->setExpanding(false);
    tabs_->setUsesScrollButtons(true);
    tabs_->setElideMode(Qt::ElideNone);
    tabs_->setDrawBase(false);
    // The order must match the Tab enum, because a tab's index is used as its enum value and as
    // its page number.
    for (const char* name : {"AI", "Data", "Security", "Display", "About"})
        tabs_->addTab(QString::fromLatin1(name));
    auto* tabRow = new QHBoxLayout;
    tabRow->setContentsMargins(8, 0, 8, 0);
    tabRow->addWidget(tabs_, 1);
    column->addLayout(tabRow);
    auto* rule = new QFrame(this);
    rule->setFrameShape(QFrame::HLine);
    rule->setObjectName(QStringLiteral("settings-tabs-rule"));
    column->addWidget(rule);

    // The data folder field outlives its tab's page: Save reads it whichever tab is shown.
    dataDirField_ = new QLineEdit(this);
    dataDirField_->setObjectName(QStringLiteral("data-dir-field"));
    dataDirField_->setReadOnly(true);
    dataDirField_->hide();
    // Starts as a hidden child of the page, like the field, until the Data tab takes both over.
    // refreshData() reads the parent to tell the two states apart.
    dataDirDefault_ = captionLabel(QString(), this, QStringLiteral("data-dir-default"));
    dataDirDefault_->hide();

    pages_ = new QStackedWidget(this);
    pages_->setObjectName(QStringLiteral("settings-pages"));
    // One empty slot per tab, so that page numbers are right from the start whichever tab is
    // opened first. A null entry in builtPages_ marks a page not yet built, and the count must
    // match the tab names above.
    for (int i = 0; i < 5; ++i) {
        auto* slot = new QWidget(pages_);
        auto* slotLayout = new QVBoxLayout(slot);
        slotLayout->setContentsMargins(0, 0, 0, 0);
        pages_->addWidget(slot);
        builtPages_ << nullptr;
    }
    column->addWidget(pages_, 1);
    // The page is built before its slot is shown, so the user does not see an empty slot.
    connect(tabs_, &QTabBar::currentChanged, this, [this](int index) {
        ensureTab(index);
        pages_->setCurrentIndex(index);
    });
    // Adding the first tab made it current before the connection above existed, so the first page
    // has to be built and selected here.
    ensureTab(aiTab);
    pages_->setCurrentIndex(aiTab);
    paintGlyphs();
}

void SettingsScreen::showTab(Tab tab) { tabs_->setCurrentIndex(tab); }

QWidget* SettingsScreen::tabPage(Tab tab) const { return builtPages_.value(tab); }

// Does nothing for an index out of range, such as the -1 of a tab bar without a current tab, or
// for a page that already exists. Each page is thus built once and kept.
void SettingsScreen::ensureTab(int index) {
    if (index < 0 || index >= builtPages_.size() || builtPages_[index])
        return;
    QWidget* page = nullptr;
    switch (index) {
        case aiTab:
            page = scrolling(aiTab_, QStringLiteral("ai-tab"));
            aiTab_->refresh();
            break;
        case dataTab:
            dataTab_ = new DataSettingsTab(scope_, dataDirField_, dataDirDefault_, defaultDataDir_, this,
                                           [this] { refreshData(); });
            // Repeated once the Data tab has been given the label, since the label's visibility
            // depends on its parent.
            refreshData();
            page = scrolling(dataTab_, QStringLiteral("data-tab"));
            break;
        case securityTab: {
            auto* tab = new SecurityTab;
            tab->setMaximumWidth(kContentWidth);
            page = scrolling(tab, QStringLiteral("security-tab"));
            break;
        }
        case displayTab:
            displayTab_ = new DisplaySettingsTab(scope_);
            page = scrolling(displayTab_, QStringLiteral("display-tab"));
            break;
        // The About page goes in without the scrolling wrapper that the other tabs get.
        default: {
            page = new AboutTab(&scope_);
            break;
        }
    }
    builtPages_[index] = page;
    pages_->widget(index)->layout()->addWidget(page);
    // A page built after the first paint has no glyphs yet, so all of them are painted again.
    paintGlyphs();
}

QWidget* SettingsScreen::scrolling(QWidget* content, const QString& key) {
    auto* scroll = new QScrollArea;
    scroll->setObjectName(key);
    scroll->setWidgetResizable(true);
    scroll->setFrameShape(QFrame::NoFrame);
    scroll->setHorizontalScrollBarPolicy(Qt::ScrollBarAlwaysOff);
    // The form keeps a readable width on a wide window and stays centred.
    auto* holder = new QWidget;
    auto* row = new QHBoxLayout(holder);
    row->setContentsMargins(16, 8, 16, 24);
    content->setMaximumWidth(kContentWidth);
    // The content takes all the stretch up to its maximum, and the two spacers share the rest. In
    // a holder 1000 wide, the margins leave 968, the content gets 760 and each side 104.
    row->addStretch(0);
    row->addWidget(content, 1);
    row->addStretch(0);
    scroll->setWidget(holder);
    return scroll;
}

void SettingsScreen::refreshData() {
    dataDirDefault_->setText(QStringLiteral("Default: ") + defaultDataDir_);
    // Caps the label at three lines and two pixels to spare: a line spacing of 16 gives 50.
    dataDirDefault_->setMaximumHeight(dataDirDefault_->fontMetrics().lineSpacing() * 3 + 2);
    // While the label is still a direct child of the page it has no place in a layout, so it must
    // stay hidden. On the Data tab it shows only when no folder is chosen.
    const bool onPage = dataDirDefault_->parentWidget() != this;
    dataDirDefault_->setVisible(onPage && dataDirField_->text().isEmpty());
}

// Icons are drawn in the scheme's colours and do not follow a palette change by themselves. The
// Data and Display tabs are null until first opened and are skipped until then.
void SettingsScreen::paintGlyphs() {
    const platform::ColorScheme& scheme = chromeScheme(this);
    back_->setIcon(glyphIcon(screenGlyph::back, scheme.onSurface, 22));
    aiTab_->paintGlyphs();
    if (dataTab_)
        dataTab_->paintGlyphs();
    if (displayTab_)
        displayTab_->paintGlyphs();
}

}  // namespace idealoom
