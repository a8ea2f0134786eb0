#include "features/settings/settings_screen.h"

#include <QAbstractItemView>
#include <QApplication>
#include <QButtonGroup>
#include <QCheckBox>
#include <QComboBox>
#include <QDir>
#include <QEvent>
#include <QHBoxLayout>
#include <QLabel>
#include <QLineEdit>
#include <QPainter>
#include <QProgressBar>
#include <QPropertyAnimation>
#include <QPushButton>
#include <QScrollArea>
#include <QScrollBar>
#include <QStackedWidget>
#include <QStyle>
#include <QStyledItemDelegate>
#include <QTabBar>
#include <QToolButton>
#include <QUrl>
#include <QVBoxLayout>
#include <cmath>

#include "core/crypto/active_master_key.h"
#include "core/fs/data_directory.h"
#include "core/logging/logger.h"
#include "core/storage/app_database.h"
#include "core/storage/app_settings_file.h"
#include "core/storage/data_settings_notifier.h"
#include "core/storage/database_holder.h"
#include "core/storage/import_activity.h"
#include "core/storage/write_failure.h"
#include "features/ai_chat/ai_chat.h"
#include "features/embeddings/embeddings.h"
#include "features/security/security.h"
#include "features/settings/display_settings.h"
#include "features/settings/embedding_status_card.h"
#include "features/settings/endpoint_reach_warning.h"
#include "features/settings/model_size.h"
#include "features/settings/provision_sheet.h"
#include "features/settings/settings_chrome.h"
#include "features/settings/settings_environment.h"
#include "features/update/update.h"
#include "platform/async/after_frame.h"
#include "platform/async/detached.h"
#include "platform/state/state_scope.h"
#include "platform/theme/color_scheme.h"
#include "platform/ui/bottom_sheet.h"
#include "platform/ui/busy_indicator.h"
#include "platform/ui/icon_font.h"
#include "platform/ui/navigator.h"
#include "platform/ui/notice.h"
#include "platform/ui/overlay_host.h"
#include "widgets/dialog_chrome_style.h"
#include "widgets/passphrase_field.h"
#include "widgets/size_animation.h"

namespace idealoom {
namespace {

const QString recomputeHeldDuringImportText =
    QStringLiteral("The import is still being saved; embeddings can be recomputed once it is done");

namespace screenGlyph {
constexpr char16_t back = 0xE5C4;
constexpr char16_t download = 0xE2C4;
constexpr char16_t refresh = 0xE5D5;
constexpr char16_t networkCheck = 0xE640;
constexpr char16_t sync = 0xE627;
constexpr char16_t check = 0xE5CA;
constexpr char16_t cloudDownload = 0xE2C0;
constexpr char16_t link = 0xE157;
constexpr char16_t folder = 0xE2C7;
constexpr char16_t brightnessAuto = 0xE1AB;
constexpr char16_t lightMode = 0xE518;
constexpr char16_t darkMode = 0xE51C;
}  // namespace screenGlyph

const QString kLocalHash = QStringLiteral("local-hash-384");
constexpr int kContentWidth = 760;

struct EmbeddingChoice {
    const char* value;
    const char* label;
};
constexpr EmbeddingChoice kEmbeddingChoices[] = {
    {"local-hash-384", "Local hash 384 (offline, no setup)"},
    {"all-minilm-l6-v2", "all-MiniLM-L6-v2 (TFLite, requires setup)"},
};

struct ScaleChoice {
    double factor;
    const char* label;
    const char* key;
};
constexpr ScaleChoice kScaleChoices[] = {
    {0.85, "Small", "text-size-small"},
    {1.0, "Normal", "text-size-normal"},
    {1.15, "Large", "text-size-large"},
    {1.3, "XL", "text-size-xl"},
};

QLabel* caption(const QString& text, QWidget* parent, const QString& key = {}) {
    auto* label = new QLabel(text, parent);
    label->setProperty("textStyle", QStringLiteral("caption"));
    label->setWordWrap(true);
    if (!key.isEmpty())
        label->setObjectName(key);
    return label;
}

QLabel* errorLine(const QString& key, QWidget* parent) {
    auto* label = new QLabel(parent);
    label->setObjectName(key);
    label->setProperty("textColor", QStringLiteral("error"));
    label->setWordWrap(true);
    label->hide();
    return label;
}

void showError(QLabel* label, const std::optional<QString>& text) {
    label->setText(text.value_or(QString()));
    label->setVisible(text.has_value());
}

void repolish(QWidget* widget) {
    widget->style()->unpolish(widget);
    widget->style()->polish(widget);
}

// The popup rows of the model drop-down: the label, then the size in figures of equal width and
// the installed mark; the closed drop-down shows the label alone.
class ModelItemDelegate : public QStyledItemDelegate {
public:
    using QStyledItemDelegate::QStyledItemDelegate;

    void paint(QPainter* painter, const QStyleOptionViewItem& option, const QModelIndex& index) const override {
        QStyleOptionViewItem plain = option;
        initStyleOption(&plain, index);
        const QString size = index.data(SettingsScreen::sizeLabelRole).toString();
        const QVariant installed = index.data(SettingsScreen::installedRole);
        plain.text.clear();
        const QWidget* widget = option.widget;
        QStyle* style = widget ? widget->style() : QApplication::style();
        style->drawControl(QStyle::CE_ItemViewItem, &plain, painter, widget);

        const QRect area = option.rect.adjusted(10, 0, -10, 0);
        const platform::ColorScheme& scheme = chromeScheme(widget);
        int right = area.right();
        if (installed.isValid()) {
            const bool present = installed.toBool();
            const QIcon icon = glyphIcon(present ? screenGlyph::check : screenGlyph::cloudDownload,
                                         present ? scheme.primary : scheme.onSurfaceVariant, 16);
            icon.paint(painter, QRect(right - 16, area.center().y() - 8, 16, 16));
            right -= 24;
        }
        painter->save();
        if (!size.isEmpty()) {
            QFont figures = option.font;
            figures.setPointSizeF(figures.pointSizeF() * 0.9);
            // One width for the size column, so that the sizes line up.
            painter->setFont(figures);
            painter->setPen(scheme.onSurfaceVariant);
            const int width = qMax(QFontMetrics(figures).horizontalAdvance(size),
                                   QFontMetrics(figures).horizontalAdvance(QStringLiteral("0000 MB")));
            painter->drawText(QRect(right - width, area.top(), width, area.height()), Qt::AlignVCenter | Qt::AlignRight,
                              size);
            right -= width + 12;
        }
        painter->setFont(option.font);
        painter->setPen(option.palette.color(option.state & QStyle::State_Selected ? QPalette::HighlightedText
                                                                                   : QPalette::Text));
        const QRect labelArea(area.left(), area.top(), qMax(0, right - area.left()), area.height());
        painter->drawText(labelArea, Qt::AlignVCenter | Qt::AlignLeft,
                          painter->fontMetrics().elidedText(index.data(Qt::DisplayRole).toString(), Qt::ElideRight,
                                                            labelArea.width()));
        painter->restore();
    }

    QSize sizeHint(const QStyleOptionViewItem& option, const QModelIndex& index) const override {
        QSize hint = QStyledItemDelegate::sizeHint(option, index);
        const int extra = option.fontMetrics.horizontalAdvance(index.data(SettingsScreen::sizeLabelRole).toString()) + 48;
        return {hint.width() + extra, qMax(hint.height(), 32)};
    }
};

QToolButton* iconButton(const QString& key, const QString& tooltip, QWidget* parent) {
    auto* button = new QToolButton(parent);
    button->setObjectName(key);
    button->setToolTip(tooltip);
    button->setAutoRaise(true);
    button->setIconSize(QSize(20, 20));
    return button;
}

QCoro::Task<void> drainProvision(QCoro::Task<ProvisionOutcome> run) { co_await std::move(run); }

QCoro::Task<void> startDownload(DownloadManager& manager, QString baseUrl, QString modelId, QString providerId) {
    co_await manager.start(std::move(baseUrl), std::move(modelId), std::move(providerId));
}

// A display setting applies at once; when it cannot be stored, the user learns that it will not
// last.
QCoro::Task<void> saveTelling(platform::StateScope& scope, QCoro::Task<void> saving, QString what) {
    std::exception_ptr failure;
    try {
        co_await std::move(saving);
        co_return;
    } catch (...) {
        failure = std::current_exception();
    }
    reportWriteFailure(scope, QStringLiteral("[settings] storing a display setting failed"), what, failure);
}

QString cleanPath(const QString& path) { return QDir::cleanPath(QDir::fromNativeSeparators(path.trimmed())); }

// Writes the AI settings once the session is unlocked again, for a switch that left it locked: the
// folder now in use must hold what this Save stored. Lives beside the session, once. The holder
// is looked up at the unlock: the locked session's holder is gone by then.
class SwitchedFolderWriter : public QObject {
public:
    SwitchedFolderWriter(EncryptionSession& session, platform::StateScope& scope, AiSettings stored)
        : QObject(&session), scope_(scope), stored_(std::move(stored)) {
        watch_ = session.watch(this, [this](const EncryptionSessionState& state) {
            if (state.phase != EncryptionPhase::unlocked)
                return;
            watch_.reset();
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
      diagnostics_(llmDiagnosticsIn(scope)),
      provider_(providerById(QStringLiteral("ollama"))) {
    setObjectName(QStringLiteral("settings-screen"));
    // Watched first, so the test keeps living while the page does.
    diagnosticsWatch_ = diagnostics_.watch(this, [this] { refreshTestButton(); });

    // Opening: the AI settings once, without watching them.
    AiSettingsNotifier& ai = aiSettingsProvider.in(scope_);
    const AiSettings initial = ai.value();
    settingsLoaded_ = initial.loaded;
    fillFromSettings(initial);
    buildFrame();

    DataSettingsNotifier& dataSettings = dataSettingsProvider.in(scope_);
    dataDirField_->setText(dataSettings.value());
    defaultDataDir_ = settingsEnvironmentProvider.in(scope_).value().defaultDataFolder();
    refreshData();
    dataWatch_ = dataSettings.watch(this, [this, previous = dataSettings.value()](const QString& next) mutable {
        // The preference is read asynchronously: a choice that arrives after opening fills an empty field.
        if (previous.isEmpty() && !next.isEmpty() && dataDirField_->text().isEmpty()) {
            dataDirField_->setText(next);
            refreshData();
        }
        previous = next;
    });

    aiWatch_ = ai.watch(this, [this](const AiSettings& next) {
        const bool wasLoaded = std::exchange(settingsLoaded_, next.loaded);
        if (wasLoaded || !next.loaded)
            return;
        fillFromSettings(next);
        refreshAi();
        platform::spawnDetached(fetchModels());
        if (const std::optional<QString> from = aiSettingsProvider.in(scope_).consumeMigrationNotice())
            notify(QStringLiteral("AI provider migrated from ") + providerById(*from).name +
                       QStringLiteral(" to Ollama — the previous option is temporarily hidden."),
                   6000);
    });
    if (initial.loaded)
        platform::spawnDetached(fetchModels());
}

SettingsScreen::~SettingsScreen() = default;

// --- the form ---

void SettingsScreen::fillFromSettings(const AiSettings& settings) {
    provider_ = providerById(settings.providerId);
    rememberEndpoints(settings);
    if (baseUrlField_)
        baseUrlField_->setText(fieldUrlFor(settings));
    if (apiKeyField_)
        apiKeyField_->setText(settings.apiKey);
    model_ = settings.model;
    embeddingModel_ = settings.embeddingModel.isEmpty() ? kLocalHash : settings.embeddingModel;
    useMapContext_ = settings.useMapContext;
    customRequiresApiKey_ = settings.customRequiresApiKey;
    pendingFill_ = settings;
}

void SettingsScreen::rememberEndpoints(const AiSettings& settings) {
    for (auto it = settings.baseUrlByProvider.cbegin(); it != settings.baseUrlByProvider.cend(); ++it)
        baseUrlByProvider_.insert(it.key(), it.value());
    if (!settings.baseUrl.trimmed().isEmpty())
        baseUrlByProvider_.insert(settings.providerId, settings.baseUrl.trimmed());
}

QString SettingsScreen::fieldUrlFor(const AiSettings& settings) const {
    return baseUrlForProvider(settings.providerId, false, baseUrlByProvider_);
}

QString SettingsScreen::effectiveBaseUrl() const {
    if (isLocalRuntimeProvider(provider_.id))
        return baseUrlField_ ? baseUrlField_->text().trimmed() : QString();
    return provider_.defaultBaseUrl;
}

QString SettingsScreen::effectiveApiKey() const {
    return provider_.requiresApiKey && apiKeyField_ ? apiKeyField_->text().trimmed() : QString();
}

AiSettings SettingsScreen::formSettings() const {
    AiSettings settings;
    settings.baseUrl = effectiveBaseUrl();
    settings.apiKey = effectiveApiKey();
    settings.model = model_;
    settings.useMapContext = useMapContext_;
    settings.loaded = true;
    settings.providerId = provider_.id;
    settings.customRequiresApiKey = customRequiresApiKey_;
    settings.embeddingModel = embeddingModel_;
    settings.baseUrlByProvider = baseUrlByProvider_;
    return settings;
}

const AiSettings& SettingsScreen::storedSettings() const { return aiSettingsProvider.in(scope_).value(); }

bool SettingsScreen::aiFormShown() const { return tabs_ && tabs_->currentIndex() == aiTab; }

bool SettingsScreen::validateAiForm() {
    bool valid = true;
    if (isLocalRuntimeProvider(provider_.id)) {
        const QString url = baseUrlField_->text().trimmed();
        std::optional<QString> problem;
        if (url.isEmpty())
            problem = QStringLiteral("Required");
        else if (const QUrl parsed(url, QUrl::StrictMode); !parsed.isValid() || parsed.scheme().isEmpty())
            problem = QStringLiteral("Enter a valid URL");
        showError(baseUrlError_, problem);
        valid = valid && !problem;
    }
    if (provider_.requiresApiKey) {
        std::optional<QString> problem;
        if (apiKeyField_->text().trimmed().isEmpty())
            problem = QStringLiteral("API key is required for ") + provider_.name;
        showError(apiKeyError_, problem);
        valid = valid && !problem;
    }
    std::optional<QString> modelProblem;
    if (model_.trimmed().isEmpty())
        modelProblem = QStringLiteral("Required");
    showError(modelError_, modelProblem);
    return valid && !modelProblem;
}

// --- the connection test ---

void SettingsScreen::runDiagnostics() {
    if (aiFormShown() && !validateAiForm())
        return;
    platform::spawnDetached(diagnostics_.run(formSettings()));
    platform::afterFrame(this, [this] { scrollToDiagnostics(); });
}

void SettingsScreen::resetDiagnostics() {
    if (diagnostics_.value().phase != LlmDiagnosticPhase::idle)
        diagnostics_.reset();
}

void SettingsScreen::scrollToDiagnostics() {
    if (!aiScroll_ || !diagnosticsCard_)
        return;
    QScrollBar* bar = aiScroll_->verticalScrollBar();
    const int cardTop = diagnosticsCard_->mapTo(aiScroll_->widget(), QPoint(0, 0)).y();
    const int free = aiScroll_->viewport()->height() - diagnosticsCard_->height();
    const int target = qBound(bar->minimum(), int(std::lround(cardTop - 0.35 * free)), bar->maximum());
    auto* animation = new QPropertyAnimation(bar, "value", bar);
    animation->setDuration(200);
    animation->setEndValue(target);
    animation->start(QAbstractAnimation::DeleteWhenStopped);
}

// --- models ---

QCoro::Task<void> SettingsScreen::fetchModels() {
    QPointer<SettingsScreen> self(this);
    if (isLocalRuntimeProvider(provider_.id)) {
        QStringList ids;
        for (const CuratedModel& row : curatedModelsFor(provider_.id))
            ids << row.id;
        availableModels_ = ids;
        loadingModels_ = false;
        modelsError_.reset();
        if (!ids.contains(model_) && !ids.isEmpty())
            model_ = ids.first();
        refreshAi();
        const QString url = effectiveBaseUrl();
        if (!url.isEmpty())
            platform::spawnDetached(refreshInstalledFlags(url));
        emit modelsFetched();
        co_return;
    }
    const QString url = effectiveBaseUrl();
    if (url.isEmpty())
        co_return;
    loadingModels_ = true;
    modelsError_.reset();
    refreshAi();
    AiSettings probe;
    probe.baseUrl = url;
    probe.apiKey = effectiveApiKey();
    probe.useMapContext = true;
    probe.loaded = false;
    probe.providerId = QStringLiteral("openai");
    probe.embeddingModel = kLocalHash;
    const QString providerId = provider_.id;
    const std::shared_ptr<const AiService> service = aiServiceProvider.in(scope_).value();
    const ModelListResult result = co_await service->listModels(probe);
    if (!self)
        co_return;
    loadingModels_ = false;
    if (result.error) {
        modelsError_ = friendlyAiError(result.error, url, providerId).message;
        availableModels_.reset();
    } else if (result.models.isEmpty()) {
        modelsError_ = url + QStringLiteral(" answered, but lists no models.");
        availableModels_.reset();
    } else {
        availableModels_ = result.models;
        modelsError_.reset();
        if (!result.models.contains(model_))
            model_ = result.models.first();
    }
    refreshAi();
    emit modelsFetched();
}

SettingsScreen::InstalledQuery SettingsScreen::installedQueryFor(const QString& baseUrl) const {
    return {provider_.id, baseUrl.trimmed(), providerGeneration_};
}

bool SettingsScreen::stillAsked(const InstalledQuery& query) const {
    // An answer counts only for the runtime and address it was asked at: a provider change or a new
    // URL in the field makes it stale.
    return query.generation == providerGeneration_ && query.providerId == provider_.id &&
           query.baseUrl == effectiveBaseUrl().trimmed();
}

QCoro::Task<void> SettingsScreen::refreshInstalledFlags(QString baseUrl) {
    QPointer<SettingsScreen> self(this);
    const InstalledQuery query = installedQueryFor(baseUrl);
    const std::shared_ptr<LocalRuntimeClient> client = localRuntimeClientFor(scope_, query.providerId);
    auto sizing = client->installedSizes(baseUrl);
    std::map<QString, std::int64_t> sizes = co_await sizing;
    if (!self || !self->stillAsked(query))
        co_return;
    installedSizes_ = std::move(sizes);
    refreshAi();
    for (const CuratedModel& row : curatedModelsFor(query.providerId)) {
        auto asking = client->hasModel(baseUrl, row.id);
        const bool present = co_await asking;
        if (!self || !self->stillAsked(query))
            co_return;
        installedFlags_[row.id] = present;
        refreshAi();
        emit installedFlagsChanged();
    }
}

QCoro::Task<void> SettingsScreen::refreshInstalledFor(QString baseUrl, QString modelId) {
    QPointer<SettingsScreen> self(this);
    const InstalledQuery query = installedQueryFor(baseUrl);
    const std::shared_ptr<LocalRuntimeClient> client = localRuntimeClientFor(scope_, query.providerId);
    auto asking = client->hasModel(baseUrl, modelId);
    const bool present = co_await asking;
    if (!self || !self->stillAsked(query))
        co_return;
    installedFlags_[modelId] = present;
    refreshAi();
    emit installedFlagsChanged();
}

void SettingsScreen::onProviderChanged(const KnownAiProvider& provider) {
    if (provider.id == provider_.id)
        return;
    resetDiagnostics();
    onProviderChangedInternal(provider);
    platform::spawnDetached(aiSettingsProvider.in(scope_).releaseModelSwitchedAwayFrom(formSettings()));
}

void SettingsScreen::onProviderChangedInternal(const KnownAiProvider& provider) {
    const QString previous = baseUrlField_->text().trimmed();
    baseUrlByProvider_.insert(provider_.id, previous);
    provider_ = provider;
    ++providerGeneration_;
    {
        const QSignalBlocker blocker(baseUrlField_);
        baseUrlField_->setText(baseUrlForProvider(provider.id, false, baseUrlByProvider_, previous));
    }
    installedFlags_.clear();
    installedSizes_.clear();
    availableModels_.reset();
    modelsError_.reset();
    refreshAi();
    platform::spawnDetached(fetchModels());
}

void SettingsScreen::onModelChosen(const QString& modelId) {
    if (modelId == model_)
        return;
    resetDiagnostics();
    model_ = modelId;
    platform::spawnDetached(aiSettingsProvider.in(scope_).releaseModelSwitchedAwayFrom(formSettings()));
    if (isLocalRuntimeProvider(provider_.id))
        platform::spawnDetached(refreshInstalledFor(effectiveBaseUrl(), modelId));
    refreshAi();
}

QCoro::Task<void> SettingsScreen::recomputeEmbeddingsNow() {
    QPointer<SettingsScreen> self(this);
    // The import's transaction holds the database: the clearing would freeze the window until it ends.
    if (importActivity().value().running()) {
        notify(recomputeHeldDuringImportText);
        co_return;
    }
    try {
        const std::shared_ptr<AppDatabase> database = databaseProvider.in(scope_).database();
        co_await database->embeddings().clearAll();
    } catch (const std::exception& error) {
        logError(QStringLiteral("[settings] clearing the stored embeddings failed"), &error);
        if (self)
            notify(QStringLiteral("Could not clear the embeddings: ") + QString::fromUtf8(error.what()));
        co_return;
    }
    if (self && self->isOpen())
        notify(QStringLiteral("Embeddings marked for recompute. Open semantic search to backfill."));
}

void SettingsScreen::openDownloads() {
    platform::spawnDetached(
        showModelDownloadsSheet(platform::OverlayHost::of(this), effectiveBaseUrl(), provider_.id, scope_, this));
}

// --- Save ---

void SettingsScreen::setSaving(bool saving) {
    saving_ = saving;
    saveButton_->setVisible(!saving);
    saveBusy_->setVisible(saving);
    refreshTestButton();
    showRecomputeState();
}

void SettingsScreen::showRecomputeState() {
    if (!recomputeButton_)
        return;
    const bool held = importActivity().value().running();
    recomputeButton_->setEnabled(!saving_ && !held);
    recomputeButton_->setToolTip(held ? recomputeHeldDuringImportText : QString());
}

bool SettingsScreen::isOpen() const { return !navigator_ || navigator_->isStillShown(this); }

void SettingsScreen::closeScreen() {
    if (navigator_ && navigator_->isStillShown(this))
        navigator_->pop();
}

void SettingsScreen::notify(const QString& text, int milliseconds) {
    if (platform::OverlayHost* host = platform::OverlayHost::of(this))
        platform::showNotice(host, text, platform::NoticeOptions::lasting(std::chrono::milliseconds(milliseconds)));
}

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

QCoro::Task<void> SettingsScreen::save() {
    if (saving_)
        co_return;
    QPointer<SettingsScreen> self(this);
    if (aiFormShown() && !validateAiForm()) {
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
    setSaving(true);
    try {
        co_await saveSteps();
    } catch (const std::exception& error) {
        // A settings file or preference that cannot be written must not leave the page busy for good.
        logError(QStringLiteral("[settings] saving the settings failed"), &error);
        if (self) {
            setSaving(false);
            notify(QStringLiteral("Settings could not be saved: ") + QString::fromUtf8(error.what()), 6000);
        }
    }
    if (self)
        emit self->saveFinished();
}

QCoro::Task<void> SettingsScreen::saveSteps() {
    QPointer<SettingsScreen> self(this);
    AiSettingsNotifier& ai = aiSettingsProvider.in(scope_);
    const QString baseUrl = effectiveBaseUrl();
    auto releasing = ai.releaseModelSwitchedAwayFrom(formSettings());
    co_await releasing;
    if (!self || !self->isOpen())
        co_return;

    const QString providerId = provider_.id;
    const DownloadJob* job = downloadManagerProvider.in(scope_).value().job({model_, providerId});
    const auto installed = installedFlags_.find(model_);
    // Making the runtime ready belongs to the AI settings alone: when it is declined or fails, the
    // stored AI settings stay and everything else is saved all the same.
    std::optional<QString> notReady;
    if (shouldProvisionLocalRuntime(runtimeSupportsLocalDownload(providerId, baseUrl), job && job->isActive(),
                                    installed != installedFlags_.end() && installed->second,
                                    curatedFor(providerId, model_).has_value(), providerId)) {
        const QString model = model_;
        auto provisioning = showProvisionSheet(baseUrl, model);
        const bool ready = co_await provisioning;
        if (!self || !self->isOpen())
            co_return;
        if (!ready) {
            const std::optional<CuratedModel> row = curatedFor(providerId, model);
            notReady = QStringLiteral("The AI settings stay as they were, since ") +
                       (row ? row->displayName : model) + QStringLiteral(" is not set up yet.");
            log(QStringLiteral("[settings] %1/%2 is not ready: keeping the stored AI settings")
                    .arg(providerId, model));
        }
    }

    const AiSettings stored = notReady ? storedSettings() : formSettings();
    if (!notReady) {
        auto storing = ai.save(stored);
        co_await storing;
    }

    DataSettingsNotifier& dataSettings = dataSettingsProvider.in(scope_);
    const QString setting = dataSettings.value();
    const QString field = dataDirField_->text().trimmed();
    const SettingsEnvironment environment = settingsEnvironmentProvider.in(scope_).value();
    const QString target = dataFolderTarget();
    if (!self || !self->isOpen())
        co_return;
    setSaving(false);

    if (!target.isEmpty()) {
        QString current = setting;
        if (current.isEmpty()) {
            auto resolving = resolveDataDirectory();
            current = co_await resolving;
            if (!self || !self->isOpen())
                co_return;
        }
        platform::StateScope& scope = scope_;
        auto relocating = environment.relocate(this, target, current);
        const std::optional<RelocationOutcome> outcome = co_await relocating;
        if (!outcome)
            co_return;
        // What follows a relocation holds even when the session's new start has taken the page away.
        if (field.isEmpty())
            dataSettings.save(QString());
        if (outcome->switched && !notReady) {
            auto carrying = carryAiSettingsIntoSwitchedFolder(scope, stored);
            co_await carrying;
        }
        if (!self)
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

    const QPointer<platform::OverlayHost> notices = platform::OverlayHost::of(this);
    const QPointer<platform::Navigator> navigator = navigator_;
    const bool check = saveConnectionCheckEnabledProvider.in(scope_).value();
    const std::shared_ptr<const AiService> service = aiServiceProvider.in(scope_).value();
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

QCoro::Task<void> SettingsScreen::carryAiSettingsIntoSwitchedFolder(platform::StateScope& scope, AiSettings stored) {
    // The Save wrote the AI settings into the folder it left; the folder now in use gets them too.
    AiSettingsNotifier& ai = aiSettingsProvider.in(scope);
    auto readable = AppSettingsFile::isReadable();
    const bool canWrite = ActiveMasterKey::isUnlocked() && co_await readable;
    if (canWrite) {
        co_await ai.save(std::move(stored));
        co_return;
    }
    new SwitchedFolderWriter(encryptionSessionProvider.in(scope), scope, std::move(stored));
}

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
            if (navigator)
                navigator->push(new SettingsScreen(true, *scope));
        });
    options.closable = true;
    platform::showNotice(notices, QStringLiteral("Saved, but the server did not answer."), std::move(options));
}

QCoro::Task<bool> SettingsScreen::showProvisionSheet(QString baseUrl, QString model) {
    QPointer<SettingsScreen> self(this);
    const QString providerId = provider_.id;
    LocalRuntimeProvisioner& provisioner = localRuntimeProvisionerProvider.in(scope_).get(providerId);
    QCoro::Task<ProvisionOutcome> run = provisioner.provision(baseUrl, model);
    if (!isOpen()) {
        platform::spawnDetached(drainProvision(std::move(run)));
        co_return false;
    }
    platform::SheetOptions options;
    options.dismissible = false;
    options.owner = this;
    options.objectName = QStringLiteral("provision_bottom_sheet");
    auto* sheet = new LocalRuntimeProvisionSheet(model, baseUrl, providerId, provisioner);
    auto showing = platform::showBottomSheet<int>(platform::OverlayHost::of(this), sheet, std::move(options));
    co_await showing;
    const ProvisionOutcome outcome = co_await std::move(run);
    if (!self || !self->isOpen())
        co_return outcome == ProvisionOutcome::ready;

    switch (outcome) {
    case ProvisionOutcome::ready:
        installedFlags_[model] = true;
        refreshAi();
        co_return true;
    case ProvisionOutcome::needsDownload: {
        DownloadManager& downloads = downloadManagerProvider.in(scope_);
        platform::spawnDetached(startDownload(downloads, baseUrl, model, providerId));
        auto sheetShown = showModelDownloadsSheet(platform::OverlayHost::of(this), baseUrl, providerId, scope_, this);
        co_await sheetShown;
        if (!self || !self->isOpen())
            co_return false;
        const DownloadJob* job = downloads.value().job({model, providerId});
        if (job && job->status == DownloadStatus::completed) {
            installedFlags_[model] = true;
            refreshAi();
        }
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
    if (!navigator_)
        navigator_ = platform::Navigator::of(this);
    if (!std::exchange(firstShow_, false))
        return;
    if (runDiagnosticsOnOpen_) {
        platform::afterFrame(this, [this] {
            if (isOpen())
                runDiagnostics();
        });
    }
}

void SettingsScreen::changeEvent(QEvent* event) {
    QWidget::changeEvent(event);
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
    dataDirDefault_ = caption(QString(), this, QStringLiteral("data-dir-default"));
    dataDirDefault_->hide();

    pages_ = new QStackedWidget(this);
    pages_->setObjectName(QStringLiteral("settings-pages"));
    for (int i = 0; i < 5; ++i) {
        auto* slot = new QWidget(pages_);
        auto* slotLayout = new QVBoxLayout(slot);
        slotLayout->setContentsMargins(0, 0, 0, 0);
        pages_->addWidget(slot);
        builtPages_ << nullptr;
    }
    column->addWidget(pages_, 1);
    connect(tabs_, &QTabBar::currentChanged, this, [this](int index) {
        ensureTab(index);
        pages_->setCurrentIndex(index);
    });
    ensureTab(aiTab);
    pages_->setCurrentIndex(aiTab);
    paintGlyphs();
}

void SettingsScreen::showTab(Tab tab) { tabs_->setCurrentIndex(tab); }

QWidget* SettingsScreen::tabPage(Tab tab) const { return builtPages_.value(tab); }

void SettingsScreen::ensureTab(int index) {
    if (index < 0 || index >= builtPages_.size() || builtPages_[index])
        return;
    QWidget* page = nullptr;
    switch (index) {
    case aiTab: page = buildAiTab(); break;
    case dataTab: page = buildDataTab(); break;
    case securityTab: {
        auto* tab = new SecurityTab;
        tab->setMaximumWidth(kContentWidth);
        page = scrolling(tab, QStringLiteral("security-tab"));
        break;
    }
    case displayTab: page = buildDisplayTab(); break;
    default: {
        page = new AboutTab(&scope_);
        break;
    }
    }
    builtPages_[index] = page;
    pages_->widget(index)->layout()->addWidget(page);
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
    row->addStretch(0);
    row->addWidget(content, 1);
    row->addStretch(0);
    scroll->setWidget(holder);
    return scroll;
}

QWidget* SettingsScreen::buildAiTab() {
    auto* content = new QWidget;
    auto* column = new QVBoxLayout(content);
    column->setContentsMargins(0, 0, 0, 0);
    column->setSpacing(8);

    column->addWidget(new SectionHeader(QStringLiteral("Provider"), content));
    providerPicker_ = new QComboBox(content);
    providerPicker_->setObjectName(QStringLiteral("provider-dropdown"));
    for (const KnownAiProvider& row : selectableProviders())
        providerPicker_->addItem(row.name, row.id);
    connect(providerPicker_, &QComboBox::activated, this, [this](int index) {
        onProviderChanged(providerById(providerPicker_->itemData(index).toString()));
    });
    column->addWidget(providerPicker_);

    baseUrlBlock_ = new QWidget(content);
    baseUrlBlock_->setObjectName(QStringLiteral("base-url-block"));
    auto* urlColumn = new QVBoxLayout(baseUrlBlock_);
    urlColumn->setContentsMargins(0, 4, 0, 0);
    urlColumn->setSpacing(4);
    auto* urlLabel = new QLabel(QStringLiteral("Base URL"), baseUrlBlock_);
    urlLabel->setProperty("textStyle", QStringLiteral("label"));
    baseUrlField_ = new QLineEdit(baseUrlBlock_);
    baseUrlField_->setObjectName(QStringLiteral("base-url-field"));
    baseUrlField_->setText(fieldUrlFor(pendingFill_));
    urlLabel->setBuddy(baseUrlField_);
    connect(baseUrlField_, &QLineEdit::textEdited, this, [this] {
        resetDiagnostics();
        refreshAi();
    });
    baseUrlError_ = errorLine(QStringLiteral("base-url-error"), baseUrlBlock_);
    auto* urlHelp = caption(QStringLiteral("OpenAI-compatible endpoint"), baseUrlBlock_);
    urlHelp->setMaximumHeight(urlHelp->fontMetrics().lineSpacing() * 2 + 2);
    reachWarning_ = new EndpointReachWarning(baseUrlBlock_);
    urlColumn->addWidget(urlLabel);
    urlColumn->addWidget(baseUrlField_);
    urlColumn->addWidget(baseUrlError_);
    urlColumn->addWidget(urlHelp);
    urlColumn->addWidget(reachWarning_);
    column->addWidget(baseUrlBlock_);

    providerUrlRow_ = new QWidget(content);
    providerUrlRow_->setObjectName(QStringLiteral("provider-url-row"));
    auto* providerUrlLayout = new QHBoxLayout(providerUrlRow_);
    providerUrlLayout->setContentsMargins(0, 4, 0, 4);
    auto* linkIcon = new QLabel(providerUrlRow_);
    linkIcon->setObjectName(QStringLiteral("provider-url-icon"));
    providerUrlText_ = new ElidedLabel(providerUrlRow_);
    providerUrlText_->setObjectName(QStringLiteral("provider-url-text"));
    providerUrlLayout->addWidget(linkIcon);
    providerUrlLayout->addWidget(providerUrlText_, 1);
    column->addWidget(providerUrlRow_);

    apiKeyBlock_ = new QWidget(content);
    apiKeyBlock_->setObjectName(QStringLiteral("api-key-block"));
    auto* keyColumn = new QVBoxLayout(apiKeyBlock_);
    keyColumn->setContentsMargins(0, 4, 0, 0);
    keyColumn->setSpacing(4);
    auto* keyLabel = new QLabel(QStringLiteral("API key"), apiKeyBlock_);
    keyLabel->setProperty("textStyle", QStringLiteral("label"));
    apiKeyField_ = new PassphraseField(apiKeyBlock_, QStringLiteral("API key"));
    apiKeyField_->setObjectName(QStringLiteral("api-key-field"));
    apiKeyField_->eye()->setObjectName(QStringLiteral("api-key-visibility"));
    apiKeyField_->setPlaceholderText(QStringLiteral("sk-…"));
    apiKeyField_->setText(pendingFill_.apiKey);
    connect(apiKeyField_, &QLineEdit::textEdited, this, [this] { resetDiagnostics(); });
    apiKeyError_ = errorLine(QStringLiteral("api-key-error"), apiKeyBlock_);
    keyColumn->addWidget(keyLabel);
    keyColumn->addWidget(apiKeyField_);
    keyColumn->addWidget(apiKeyError_);
    column->addWidget(apiKeyBlock_);

    auto* modelHeading = new QHBoxLayout;
    modelHeading->addWidget(new SectionHeader(QStringLiteral("Model"), content), 1);
    downloadsButton_ = iconButton(QStringLiteral("downloads-open-button"), QStringLiteral("Downloads"), content);
    connect(downloadsButton_, &QToolButton::clicked, this, &SettingsScreen::openDownloads);
    downloadsBadge_ = new QLabel(downloadsButton_);
    downloadsBadge_->setObjectName(QStringLiteral("downloads-active-badge"));
    downloadsBadge_->setAlignment(Qt::AlignCenter);
    downloadsBadge_->hide();
    reloadButton_ = iconButton(QStringLiteral("reload-models-button"), QStringLiteral("Reload model list"), content);
    connect(reloadButton_, &QToolButton::clicked, this, [this] { platform::spawnDetached(fetchModels()); });
    modelHeading->addWidget(downloadsButton_, 0, Qt::AlignBottom);
    modelHeading->addWidget(reloadButton_, 0, Qt::AlignBottom);
    column->addLayout(modelHeading);

    modelsLoading_ = new QWidget(content);
    modelsLoading_->setObjectName(QStringLiteral("models-loading"));
    auto* loadingColumn = new QVBoxLayout(modelsLoading_);
    loadingColumn->setContentsMargins(0, 0, 0, 0);
    auto* loadingBar = new QProgressBar(modelsLoading_);
    loadingBar->setRange(0, 0);
    loadingBar->setTextVisible(false);
    loadingColumn->addWidget(loadingBar);
    loadingColumn->addWidget(caption(QStringLiteral("Fetching models…"), modelsLoading_));
    column->addWidget(modelsLoading_);

    modelDropdownBlock_ = new QWidget(content);
    auto* dropdownColumn = new QVBoxLayout(modelDropdownBlock_);
    dropdownColumn->setContentsMargins(0, 0, 0, 0);
    dropdownColumn->setSpacing(4);
    modelDropdown_ = new QComboBox(modelDropdownBlock_);
    modelDropdown_->setObjectName(QStringLiteral("model-dropdown"));
    modelDropdown_->setItemDelegate(new ModelItemDelegate(modelDropdown_));
    modelDropdown_->setSizeAdjustPolicy(QComboBox::AdjustToMinimumContentsLengthWithIcon);
    modelDropdown_->setMinimumContentsLength(12);
    connect(modelDropdown_, &QComboBox::activated, this,
            [this](int index) { onModelChosen(modelDropdown_->itemData(index, modelIdRole).toString()); });
    auto* infoRow = new QHBoxLayout;
    infoRow->setSpacing(0);
    modelInfoLine_ = caption(QString(), modelDropdownBlock_, QStringLiteral("model-info-line"));
    modelInfoLine_->setWordWrap(false);
    modelHint_ = caption(QString(), modelDropdownBlock_, QStringLiteral("model-download-hint"));
    infoRow->addWidget(modelInfoLine_);
    infoRow->addWidget(modelHint_, 1);
    dropdownColumn->addWidget(modelDropdown_);
    dropdownColumn->addLayout(infoRow);
    column->addWidget(modelDropdownBlock_);

    modelFieldBlock_ = new QWidget(content);
    auto* fieldColumn = new QVBoxLayout(modelFieldBlock_);
    fieldColumn->setContentsMargins(0, 0, 0, 0);
    fieldColumn->setSpacing(4);
    auto* modelLabel = new QLabel(QStringLiteral("Model"), modelFieldBlock_);
    modelLabel->setProperty("textStyle", QStringLiteral("label"));
    modelField_ = new QLineEdit(modelFieldBlock_);
    modelField_->setObjectName(QStringLiteral("model-field"));
    modelField_->setPlaceholderText(QStringLiteral("gpt-4o"));
    connect(modelField_, &QLineEdit::textEdited, this, [this](const QString& text) {
        resetDiagnostics();
        model_ = text;
    });
    modelsErrorRow_ = new QWidget(modelFieldBlock_);
    modelsErrorRow_->setObjectName(QStringLiteral("models-error"));
    auto* errorRow = new QHBoxLayout(modelsErrorRow_);
    errorRow->setContentsMargins(0, 0, 0, 0);
    auto* warning = new QLabel(modelsErrorRow_);
    warning->setObjectName(QStringLiteral("models-error-icon"));
    modelsErrorText_ = new QLabel(modelsErrorRow_);
    modelsErrorText_->setObjectName(QStringLiteral("models-error-text"));
    modelsErrorText_->setProperty("textColor", QStringLiteral("error"));
    modelsErrorText_->setWordWrap(true);
    errorRow->addWidget(warning, 0, Qt::AlignTop);
    errorRow->addWidget(modelsErrorText_, 1);
    fieldColumn->addWidget(modelLabel);
    fieldColumn->addWidget(modelField_);
    fieldColumn->addWidget(modelsErrorRow_);
    column->addWidget(modelFieldBlock_);
    modelError_ = errorLine(QStringLiteral("model-error"), content);
    column->addWidget(modelError_);

    auto* connectionHeading = new QHBoxLayout;
    connectionHeading->addWidget(new SectionHeader(QStringLiteral("Connection"), content), 1);
    testBusy_ = new platform::BusyIndicator(content, 16);
    testBusy_->setObjectName(QStringLiteral("test-connection-busy"));
    testBusy_->hide();
    testButton_ = new QPushButton(QStringLiteral("Test connection"), content);
    testButton_->setObjectName(QStringLiteral("test-connection-button"));
    testButton_->setProperty("variant", QStringLiteral("tonal"));
    connect(testButton_, &QPushButton::clicked, this, &SettingsScreen::runDiagnostics);
    connectionHeading->addWidget(testBusy_, 0, Qt::AlignBottom);
    connectionHeading->addWidget(testButton_, 0, Qt::AlignBottom);
    column->addLayout(connectionHeading);
    diagnosticsCard_ = new AiConnectionDiagnosticsCard([this] { runDiagnostics(); }, diagnostics_, content);
    column->addWidget(diagnosticsCard_);

    column->addWidget(new SectionHeader(QStringLiteral("Embedding model"), content));
    EmbeddingTaskNotifier& task = embeddingTaskProvider.in(scope_);
    embeddingCard_ = new EmbeddingStatusCard(task, content);
    column->addWidget(embeddingCard_);
    embeddingWatch_ = task.watch(this, [this] { refreshEmbeddingCard(); });
    embeddingDropdown_ = new QComboBox(content);
    embeddingDropdown_->setObjectName(QStringLiteral("embedding-model-dropdown"));
    for (const EmbeddingChoice& choice : kEmbeddingChoices)
        embeddingDropdown_->addItem(QString::fromUtf8(choice.label), QString::fromLatin1(choice.value));
    connect(embeddingDropdown_, &QComboBox::activated, this, [this](int index) {
        embeddingModel_ = embeddingDropdown_->itemData(index).toString();
        refreshAi();
    });
    column->addWidget(embeddingDropdown_);
    column->addWidget(
        caption(QStringLiteral("Changing embedding model triggers full re-indexing on next semantic search."), content,
                QStringLiteral("embedding-model-note")));
    recomputeButton_ = new QPushButton(QStringLiteral("Recompute embeddings now"), content);
    recomputeButton_->setObjectName(QStringLiteral("recompute-embeddings-button"));
    connect(recomputeButton_, &QPushButton::clicked, this, [this] { platform::spawnDetached(recomputeEmbeddingsNow()); });
    importWatch_ = importActivity().watch(this, [this] { showRecomputeState(); });
    showRecomputeState();
    auto* recomputeRow = new QHBoxLayout;
    recomputeRow->addWidget(recomputeButton_);
    recomputeRow->addStretch(1);
    column->addLayout(recomputeRow);

    column->addWidget(new SectionHeader(QStringLiteral("Context"), content));
    mapContextSwitch_ = new QCheckBox(QStringLiteral("Include map in system prompt"), content);
    mapContextSwitch_->setObjectName(QStringLiteral("map-context-switch"));
    connect(mapContextSwitch_, &QCheckBox::toggled, this, [this](bool on) { useMapContext_ = on; });
    column->addWidget(mapContextSwitch_);
    column->addWidget(caption(QStringLiteral("Sends the current map outline with every request."), content,
                              QStringLiteral("map-context-note")));
    column->addStretch(1);

    downloadsWatch_ = downloadManagerProvider.in(scope_).watch(this, [this] { refreshDownloadsBadge(); });
    auto* page = scrolling(content, QStringLiteral("ai-tab"));
    aiScroll_ = static_cast<QScrollArea*>(page);
    refreshAi();
    refreshEmbeddingCard();
    return page;
}

QWidget* SettingsScreen::buildDataTab() {
    auto* content = new QWidget;
    auto* column = new QVBoxLayout(content);
    column->setContentsMargins(0, 0, 0, 0);
    column->setSpacing(8);
    column->addWidget(new SectionHeader(QStringLiteral("Database location"), content));
    auto* label = new QLabel(QStringLiteral("Data directory"), content);
    label->setProperty("textStyle", QStringLiteral("label"));
    column->addWidget(label);
    auto* row = new QHBoxLayout;
    row->addWidget(dataDirField_, 1);
    dataDirField_->setParent(content);
    dataDirField_->show();
    chooseDataDir_ = iconButton(QStringLiteral("choose-data-dir-button"), QStringLiteral("Choose directory"), content);
    connect(chooseDataDir_, &QToolButton::clicked, this, [this] {
        const SettingsEnvironment environment = settingsEnvironmentProvider.in(scope_).value();
        const QString start = dataDirField_->text().isEmpty() ? defaultDataDir_ : dataDirField_->text();
        const QString chosen = environment.chooseFolder(this, start);
        if (chosen.isEmpty())
            return;
        dataDirField_->setText(chosen);
        refreshData();
    });
    row->addWidget(chooseDataDir_);
    column->addLayout(row);
    dataDirDefault_->setParent(content);
    dataDirDefault_->show();
    column->addWidget(dataDirDefault_);
    auto* reset = new QPushButton(QStringLiteral("Reset to default"), content);
    reset->setObjectName(QStringLiteral("reset-data-dir-button"));
    reset->setProperty("variant", QStringLiteral("text"));
    connect(reset, &QPushButton::clicked, this, [this] {
        dataDirField_->clear();
        refreshData();
    });
    auto* resetRow = new QHBoxLayout;
    resetRow->addWidget(reset);
    resetRow->addStretch(1);
    column->addLayout(resetRow);
    column->addWidget(new InfoCard(QStringLiteral("data-dir-restart-note"),
                                   QStringLiteral("Change takes effect after restarting the app"), content));
    column->addStretch(1);
    refreshData();
    return scrolling(content, QStringLiteral("data-tab"));
}

QWidget* SettingsScreen::buildDisplayTab() {
    auto* content = new QWidget;
    auto* column = new QVBoxLayout(content);
    column->setContentsMargins(0, 0, 0, 0);
    column->setSpacing(8);
    ThemeModeNotifier& theme = themeModeProvider.in(scope_);
    UiSettingsNotifier& scale = uiTextScaleProvider.in(scope_);

    const auto segments = [content](const QString& key, QButtonGroup* group) {
        auto* box = new QWidget(content);
        box->setObjectName(key);
        auto* row = new QHBoxLayout(box);
        row->setContentsMargins(0, 0, 0, 0);
        row->setSpacing(0);
        group->setExclusive(true);
        return std::pair{box, row};
    };

    column->addWidget(new SectionHeader(QStringLiteral("Theme"), content));
    themeGroup_ = new QButtonGroup(content);
    auto [themeBox, themeRow] = segments(QStringLiteral("theme-segments"), themeGroup_);
    const std::pair<ThemeMode, const char*> modes[] = {
        {ThemeMode::system, "System"}, {ThemeMode::light, "Light"}, {ThemeMode::dark, "Dark"}};
    for (const auto& [mode, name] : modes) {
        auto* button = new QPushButton(QString::fromLatin1(name), themeBox);
        button->setObjectName(QStringLiteral("theme-") + QString::fromLatin1(name).toLower());
        button->setCheckable(true);
        button->setSizePolicy(QSizePolicy::Expanding, QSizePolicy::Fixed);
        themeGroup_->addButton(button, int(mode));
        themeRow->addWidget(button);
    }
    connect(themeGroup_, &QButtonGroup::idClicked, this, [this](int id) {
        platform::spawnDetached(saveTelling(scope_, themeModeProvider.in(scope_).save(ThemeMode(id)),
                                            QStringLiteral("Could not save the theme")));
    });
    column->addWidget(themeBox);

    column->addWidget(new SectionHeader(QStringLiteral("Text size"), content));
    scaleGroup_ = new QButtonGroup(content);
    auto [scaleBox, scaleRow] = segments(QStringLiteral("text-size-segments"), scaleGroup_);
    int id = 0;
    for (const ScaleChoice& choice : kScaleChoices) {
        auto* button = new QPushButton(QString::fromLatin1(choice.label), scaleBox);
        button->setObjectName(QString::fromLatin1(choice.key));
        button->setCheckable(true);
        button->setSizePolicy(QSizePolicy::Expanding, QSizePolicy::Fixed);
        scaleGroup_->addButton(button, id++);
        scaleRow->addWidget(button);
    }
    connect(scaleGroup_, &QButtonGroup::idClicked, this, [this](int index) {
        platform::spawnDetached(saveTelling(scope_,
                                            uiTextScaleProvider.in(scope_).save(kScaleChoices[index].factor),
                                            QStringLiteral("Could not save the text size")));
    });
    column->addWidget(scaleBox);
    column->addWidget(new InfoCard(QStringLiteral("text-size-note"),
                                   QStringLiteral("Affects all text in the app except the map canvas"), content));
    column->addStretch(1);

    themeWatch_ = theme.watch(this, [this] { refreshDisplay(); });
    scaleWatch_ = scale.watch(this, [this] { refreshDisplay(); });
    refreshDisplay();
    return scrolling(content, QStringLiteral("display-tab"));
}

// --- refreshing from the state ---

void SettingsScreen::refreshAi() {
    if (!providerPicker_)
        return;
    const bool local = isLocalRuntimeProvider(provider_.id);
    {
        const QSignalBlocker blocker(providerPicker_);
        const int index = providerPicker_->findData(provider_.id);
        providerPicker_->setCurrentIndex(index >= 0 ? index : 0);
    }
    baseUrlField_->setPlaceholderText(provider_.defaultBaseUrl);
    reachWarning_->setInputs(classifyEndpointReach(effectiveBaseUrl()), provider_.name);
    providerUrlText_->setText(provider_.defaultBaseUrl);
    // After their content, so that a block grows to the height of what it now holds.
    setShownAnimated(baseUrlBlock_, local);
    setShownAnimated(providerUrlRow_, !local);
    setShownAnimated(apiKeyBlock_, provider_.requiresApiKey);
    downloadsButton_->setVisible(local && runtimeSupportsLocalDownload(provider_.id, effectiveBaseUrl()));
    reloadButton_->setEnabled(!loadingModels_);
    {
        const QSignalBlocker blocker(embeddingDropdown_);
        const int index = embeddingDropdown_->findData(embeddingModel_);
        embeddingDropdown_->setCurrentIndex(index >= 0 ? index : 0);
    }
    {
        const QSignalBlocker blocker(mapContextSwitch_);
        mapContextSwitch_->setChecked(useMapContext_);
    }
    refreshModelSelector();
    refreshDownloadsBadge();
    refreshTestButton();
    paintGlyphs();
}

void SettingsScreen::refreshModelSelector() {
    const bool local = isLocalRuntimeProvider(provider_.id);
    const bool listed = !loadingModels_ && availableModels_ && !availableModels_->isEmpty();
    modelsLoading_->setVisible(loadingModels_);
    modelDropdownBlock_->setVisible(listed);
    modelFieldBlock_->setVisible(!loadingModels_ && !listed);
    if (listed) {
        const QSignalBlocker blocker(modelDropdown_);
        // Answers about installed models arrive one by one: the same list is updated in place, so an
        // open popup stays open.
        bool sameList = modelDropdown_->count() == availableModels_->size();
        for (int i = 0; sameList && i < modelDropdown_->count(); ++i)
            sameList = modelDropdown_->itemData(i, modelIdRole).toString() == availableModels_->at(i);
        if (!sameList)
            modelDropdown_->clear();
        for (int index = 0; index < availableModels_->size(); ++index) {
            const QString& id = availableModels_->at(index);
            const std::optional<CuratedModel> row = local ? curatedFor(provider_.id, id) : std::nullopt;
            if (sameList)
                modelDropdown_->setItemText(index, row ? row->displayName : id);
            else
                modelDropdown_->addItem(row ? row->displayName : id);
            modelDropdown_->setItemData(index, id, modelIdRole);
            modelDropdown_->setItemData(index, id, Qt::ToolTipRole);
            if (local) {
                modelDropdown_->setItemData(index, modelSizeLabel(installedSizes_, provider_.id, id).value_or(QString()),
                                            sizeLabelRole);
                const auto flag = installedFlags_.find(id);
                modelDropdown_->setItemData(index, flag != installedFlags_.end() ? QVariant(flag->second) : QVariant(),
                                            installedRole);
            }
        }
        const int chosen = availableModels_->indexOf(model_);
        modelDropdown_->setCurrentIndex(chosen >= 0 ? chosen : 0);

        QString info;
        QString hint;
        bool remote = false;
        if (!model_.isEmpty()) {
            info = model_;
            const std::optional<QString> size = local ? modelSizeLabel(installedSizes_, provider_.id, model_) : std::nullopt;
            if (size)
                info += QStringLiteral(" · ") + *size;
            const auto flag = installedFlags_.find(model_);
            if (local && flag != installedFlags_.end() && !flag->second) {
                if (runtimeSupportsLocalDownload(provider_.id, effectiveBaseUrl())) {
                    const AiSettings& stored = storedSettings();
                    if (stored.providerId != provider_.id || stored.model != model_) {
                        const std::optional<CuratedModel> row = curatedFor(provider_.id, model_);
                        const std::optional<QString> curatedSize =
                            row ? formatModelSize(row->sizeBytes) : std::optional<QString>();
                        hint = curatedSize ? QStringLiteral("will download ") + *curatedSize + QStringLiteral(" on Save")
                                           : QStringLiteral("will download on Save");
                    }
                } else {
                    hint = QStringLiteral("download it in ") + provider_.name + QStringLiteral(" on that machine");
                    remote = true;
                }
            }
        }
        modelInfoLine_->setText(hint.isEmpty() ? info : info + QStringLiteral(" · "));
        modelInfoLine_->setVisible(!info.isEmpty());
        modelHint_->setObjectName(remote ? QStringLiteral("remote-download-hint") : QStringLiteral("model-download-hint"));
        modelHint_->setText(hint);
        modelHint_->setVisible(!hint.isEmpty());
    } else if (!loadingModels_) {
        if (modelField_->text() != model_)
            modelField_->setText(model_);
        modelsErrorRow_->setVisible(modelsError_.has_value());
        modelsErrorText_->setText(modelsError_.value_or(QString()));
    }
}

void SettingsScreen::refreshDownloadsBadge() {
    if (!downloadsBadge_)
        return;
    int active = 0;
    for (const DownloadJob& job : downloadManagerProvider.in(scope_).value().jobsFor(provider_.id))
        active += job.isActive() ? 1 : 0;
    downloadsBadge_->setText(QString::number(active));
    downloadsBadge_->setVisible(active > 0);
    const platform::ColorScheme& scheme = chromeScheme(this);
    downloadsBadge_->setStyleSheet(QStringLiteral("background-color: %1; color: %2; border-radius: 7px; font-size: 7pt;")
                                       .arg(scheme.error.name(), scheme.onError.name()));
    downloadsBadge_->setGeometry(downloadsButton_->width() - 15, 1, 14, 14);
}

void SettingsScreen::refreshTestButton() {
    if (!testButton_)
        return;
    const bool running = diagnostics_.value().phase == LlmDiagnosticPhase::running;
    testButton_->setText(running ? QStringLiteral("Testing…") : QStringLiteral("Test connection"));
    testButton_->setEnabled(!running && !saving_);
    testBusy_->setVisible(running);
    testButton_->setIcon(
        running ? QIcon()
                : glyphIcon(screenGlyph::networkCheck, chromeScheme(this).onSecondaryContainer, 18));
}

void SettingsScreen::refreshEmbeddingCard() {
    if (!embeddingCard_)
        return;
    const EmbeddingTaskState& state = embeddingTaskProvider.in(scope_).value();
    embeddingCard_->setState(state);
    embeddingCard_->setVisible(state.phase != EmbeddingTaskPhase::idle);
}

void SettingsScreen::refreshData() {
    dataDirDefault_->setText(QStringLiteral("Default: ") + defaultDataDir_);
    dataDirDefault_->setMaximumHeight(dataDirDefault_->fontMetrics().lineSpacing() * 3 + 2);
    const bool onPage = dataDirDefault_->parentWidget() != this;
    dataDirDefault_->setVisible(onPage && dataDirField_->text().isEmpty());
}

void SettingsScreen::refreshDisplay() {
    if (!themeGroup_)
        return;
    const ThemeMode mode = themeModeProvider.in(scope_).value();
    const double factor = uiTextScaleProvider.in(scope_).value();
    for (QAbstractButton* button : themeGroup_->buttons()) {
        const bool on = themeGroup_->id(button) == int(mode);
        button->setChecked(on);
        button->setProperty("variant", on ? QStringLiteral("tonal") : QString());
        repolish(button);
    }
    // A stored factor outside the table selects nothing.
    scaleGroup_->setExclusive(false);
    for (QAbstractButton* button : scaleGroup_->buttons()) {
        const bool on = std::abs(kScaleChoices[scaleGroup_->id(button)].factor - factor) < 1e-9;
        button->setChecked(on);
        button->setProperty("variant", on ? QStringLiteral("tonal") : QString());
        repolish(button);
    }
    scaleGroup_->setExclusive(true);
    paintGlyphs();
}

void SettingsScreen::paintGlyphs() {
    const platform::ColorScheme& scheme = chromeScheme(this);
    back_->setIcon(glyphIcon(screenGlyph::back, scheme.onSurface, 22));
    if (downloadsButton_) {
        downloadsButton_->setIcon(glyphIcon(screenGlyph::download, scheme.onSurfaceVariant, 20));
        reloadButton_->setIcon(glyphIcon(screenGlyph::refresh, scheme.onSurfaceVariant, 20));
        recomputeButton_->setIcon(glyphIcon(screenGlyph::sync, scheme.primary, 18));
        if (auto* linkIcon = providerUrlRow_->findChild<QLabel*>(QStringLiteral("provider-url-icon")))
            setGlyph(linkIcon, screenGlyph::link, scheme.onSurfaceVariant, 18);
        if (auto* warning = modelsErrorRow_->findChild<QLabel*>(QStringLiteral("models-error-icon")))
            setGlyph(warning, platform::icons::warning, scheme.error, 18);
    }
    if (providerPicker_) {
        for (int i = 0; i < providerPicker_->count(); ++i)
            providerPicker_->setItemIcon(
                i, glyphIcon(providerById(providerPicker_->itemData(i).toString()).icon, scheme.onSurfaceVariant, 18));
    }
    if (chooseDataDir_)
        chooseDataDir_->setIcon(glyphIcon(screenGlyph::folder, scheme.onSurfaceVariant, 20));
    if (themeGroup_) {
        const char16_t icons[] = {screenGlyph::brightnessAuto, screenGlyph::lightMode, screenGlyph::darkMode};
        for (QAbstractButton* button : themeGroup_->buttons())
            button->setIcon(glyphIcon(icons[themeGroup_->id(button)], button->isChecked() ? scheme.onSecondaryContainer
                                                                                           : scheme.onSurfaceVariant,
                                      18));
    }
}

}  // namespace idealoom
