/*
 * Shows the AI part of the settings as an unsaved form: provider, address, key, model, embedding
 * model and map context. The constructor copies the settings into member fields and builds the
 * widgets; start then watches for settings that load late and begins the first model fetch.
 * Handlers change the fields and mostly end in refreshAi, which redraws the widgets from them
 * without changing the form's values. The coroutines that ask for models and installed files write
 * into the same fields and refresh again after each answer. Answers about installed models are
 * matched against a provider generation and the address in the form, so late ones are dropped.
 */
#include "features/settings/ai_settings_tab.h"

#include <QApplication>
#include <QCheckBox>
#include <QComboBox>
#include <QHBoxLayout>
#include <QLabel>
#include <QLineEdit>
#include <QPainter>
#include <QProgressBar>
#include <QPropertyAnimation>
#include <QPushButton>
#include <QScrollArea>
#include <QScrollBar>
#include <QStyle>
#include <QStyledItemDelegate>
#include <QToolButton>
#include <QUrl>
#include <QVBoxLayout>
#include <cmath>

#include "ai/diagnostics/llm_diagnostics.h"
#include "ai/downloads/download_job.h"
#include "ai/downloads/model_download_provider.h"
#include "ai/messages/ai_error_text.h"
#include "ai/models/ai_settings.h"
#include "ai/models/known_providers.h"
#include "ai/models/model_registry.h"
#include "ai/requests/ai_service.h"
#include "ai/requests/ai_service_provider.h"
#include "ai/runtime/local_runtime_client.h"
#include "ai/runtime/runtime_clients.h"
#include "ai/session/ai_settings_provider.h"
#include "ai/ui/connection_diagnostics_card.h"
#include "ai/ui/downloads_sheet.h"
#include "core/logging/logger.h"
#include "core/storage/app_database.h"
#include "core/storage/database_holder.h"
#include "core/storage/embedding_store.h"
#include "core/storage/import_activity.h"
#include "features/embeddings/embeddings.h"
#include "features/settings/embedding_status_card.h"
#include "features/settings/endpoint_reach_warning.h"
#include "features/settings/model_size.h"
#include "features/settings/settings_chrome.h"
#include "platform/async/after_frame.h"
#include "platform/async/detached.h"
#include "platform/state/state_scope.h"
#include "platform/theme/color_scheme.h"
#include "platform/ui/busy_indicator.h"
#include "platform/ui/icon_font.h"
#include "platform/ui/notice.h"
#include "platform/ui/overlay_host.h"
#include "widgets/dialog_chrome_style.h"
#include "widgets/passphrase_field.h"
#include "widgets/size_animation.h"

namespace idealoom {
namespace {

// Clears the stored embeddings, logging a failure even when the tab has gone meanwhile: the
// failure's text, or none.
QCoro::Task<std::optional<QString>> clearStoredEmbeddings(platform::StateScope& scope) {
    // Fetching the database stands inside the try too, so a failure there is logged and returned
    // just like one of the clearing itself.
    try {
        // The shared pointer lives in the coroutine's frame, so the database object stays alive
        // until clearAll has finished, even if its holder lets go of it meanwhile.
        const std::shared_ptr<AppDatabase> database = databaseProvider.in(scope).database();
        co_await database->embeddings().clearAll();
    } catch (const std::exception& error) {
        logError(QStringLiteral("[settings] clearing the stored embeddings failed"), &error);
        co_return QString::fromUtf8(error.what());
    }
    co_return std::nullopt;
}

// Serves both as the notice when a recompute is refused and as the tooltip of the disabled button,
// so the two give the same reason.
const QString recomputeHeldDuringImportText =
    QStringLiteral("The import is still being saved; embeddings can be recomputed once it is done");

namespace aiGlyph {
// Code points from Unicode's private use area: they have a shape only in the icon font, so they go
// through glyphIcon or setGlyph and not into ordinary label text.
constexpr char16_t download = 0xE2C4;
constexpr char16_t refresh = 0xE5D5;
constexpr char16_t networkCheck = 0xE640;
constexpr char16_t sync = 0xE627;
constexpr char16_t check = 0xE5CA;
constexpr char16_t cloudDownload = 0xE2C0;
constexpr char16_t link = 0xE157;
}  // namespace aiGlyph

// Stands in when the settings name no embedding model. It must stay equal to one of the values in
// kEmbeddingChoices, because the drop-down finds its row by that value.
const QString kLocalHash = QStringLiteral("local-hash-384");

// The value is what the settings carry and what the drop-down keeps as item data; the label is
// only shown, so it can be reworded without touching stored settings.
struct EmbeddingChoice {
    const char* value;
    const char* label;
};
// The first entry doubles as the fallback: refreshAi selects row 0 when the form holds a value
// that is not in this table.
constexpr EmbeddingChoice kEmbeddingChoices[] = {
    {"local-hash-384", "Local hash 384 (offline, no setup)"},
    {"all-minilm-l6-v2", "all-MiniLM-L6-v2 (TFLite, requires setup)"},
};

// Starts hidden, and a hidden widget takes no room in its layout, so the form closes up until
// showError has something to say.
QLabel* errorLine(const QString& key, QWidget* parent) {
    auto* label = new QLabel(parent);
    label->setObjectName(key);
    label->setProperty("textColor", QStringLiteral("error"));
    label->setWordWrap(true);
    label->hide();
    return label;
}

// Passing none both empties and hides the line, so a repeated validation also removes the
// complaint of the previous one.
void showError(QLabel* label, const std::optional<QString>& text) {
    label->setText(text.value_or(QString()));
    label->setVisible(text.has_value());
}

// The popup rows of the model drop-down: the label, then the size in figures of equal width and
// the installed mark; the closed drop-down shows the label alone.
class ModelItemDelegate : public QStyledItemDelegate {
public:
    using QStyledItemDelegate::QStyledItemDelegate;

    // Lets the style draw the row without its text, then fills it from the right: mark, size, and
    // the label in what is left. For a row 300 wide starting at 0, the area runs from 10 to 289;
    // the mark takes 273 to 288 and moves the edge to 265; a size 60 wide starts at 205 and moves
    // it to 193, which leaves 183 for the label.
    void paint(QPainter* painter, const QStyleOptionViewItem& option,
               const QModelIndex& index) const override {
        QStyleOptionViewItem plain = option;
        initStyleOption(&plain, index);
        const QString size = index.data(AiSettingsTab::sizeLabelRole).toString();
        const QVariant installed = index.data(AiSettingsTab::installedRole);
        // initStyleOption has just filled in the label; left there, the style would draw it
        // underneath the one painted below.
        plain.text.clear();
        // A style option may come without a widget; the application's style then draws the row.
        const QWidget* widget = option.widget;
        QStyle* style = widget ? widget->style() : QApplication::style();
        style->drawControl(QStyle::CE_ItemViewItem, &plain, painter, widget);

        const QRect area = option.rect.adjusted(10, 0, -10, 0);
        const platform::ColorScheme& scheme = chromeScheme(widget);
        int right = area.right();
        // An invalid value means that the runtime has not answered yet, or that the provider is
        // not local: no mark is drawn and no room is kept for it. That differs from false, which
        // draws the download cloud.
        if (installed.isValid()) {
            const bool present = installed.toBool();
            const QIcon icon = glyphIcon(present ? aiGlyph::check : aiGlyph::cloudDownload,
                                         present ? scheme.primary : scheme.onSurfaceVariant, 16);
            icon.paint(painter, QRect(right - 16, area.center().y() - 8, 16, 16));
            right -= 24;
        }
        // The view uses one painter for its rows, so the font and pen set here are put back at the
        // end.
        painter->save();
        if (!size.isEmpty()) {
            QFont figures = option.font;
            figures.setPointSizeF(figures.pointSizeF() * 0.9);
            // One width for the size column, so that the sizes line up.
            painter->setFont(figures);
            painter->setPen(scheme.onSurfaceVariant);
            // The pattern sets the least width of the column. A longer size text widens the column
            // in its own row instead of being cut off, and the label there gets less room.
            const int width = qMax(QFontMetrics(figures).horizontalAdvance(size),
                                   QFontMetrics(figures).horizontalAdvance(QStringLiteral("0000 MB")));
            painter->drawText(QRect(right - width, area.top(), width, area.height()),
                              Qt::AlignVCenter | Qt::AlignRight, size);
            right -= width + 12;
        }
        painter->setFont(option.font);
        painter->setPen(option.palette.color(option.state & QStyle::State_Selected ? QPalette::HighlightedText
                                                                                   : QPalette::Text));
        // In a very narrow popup the mark and the size can use up the whole row; the lower bound
        // of 0 keeps the label's width from turning negative.
        const QRect labelArea(area.left(), area.top(), qMax(0, right - area.left()), area.height());
        painter->drawText(labelArea, Qt::AlignVCenter | Qt::AlignLeft,
                          painter->fontMetrics().elidedText(index.data(Qt::DisplayRole).toString(),
                                                            Qt::ElideRight, labelArea.width()));
        painter->restore();
    }

    // Adds what paint puts beside the label: the size text plus 48 pixels, of which the mark takes
    // 24 and the gap after the size 12. Rows are at least 32 high, so the 16 pixel mark has air
    // around it.
    QSize sizeHint(const QStyleOptionViewItem& option, const QModelIndex& index) const override {
        QSize hint = QStyledItemDelegate::sizeHint(option, index);
        const int extra =
            option.fontMetrics.horizontalAdvance(index.data(AiSettingsTab::sizeLabelRole).toString()) + 48;
        return {hint.width() + extra, qMax(hint.height(), 32)};
    }
};

}  // namespace

// The fields are filled before any widget exists; fillFromSettings therefore also keeps the
// settings in pendingFill_, from which buildProvider sets the address and key. Fetching models is
// left to start.
AiSettingsTab::AiSettingsTab(platform::StateScope& scope, LlmDiagnosticsNotifier& diagnostics,
                             const AiSettings& initial, Screen screen, QWidget* parent)
    : QWidget(parent),
      scope_(scope),
      diagnostics_(diagnostics),
      screen_(std::move(screen)),
      provider_(providerById(QStringLiteral("ollama"))) {
    // Tells start whether these settings were really loaded or are placeholders that the watch
    // still has to replace.
    settingsLoaded_ = initial.loaded;
    fillFromSettings(initial);
    auto* column = new QVBoxLayout(this);
    column->setContentsMargins(0, 0, 0, 0);
    column->setSpacing(8);
    buildProvider(this, column);
    buildModel(this, column);
    buildConnection(this, column);
    buildEmbedding(this, column);
    buildContext(this, column);
    column->addStretch(1);
    downloadsWatch_ = downloadManagerProvider.in(scope_).watch(this, [this] { refreshDownloadsBadge(); });
}

void AiSettingsTab::start() {
    // Copied before the watch is set: should the callback already run during registration and turn
    // the flag on, it fetches the models itself, and the check at the end must not fetch them a
    // second time.
    const bool loaded = settingsLoaded_;
    aiWatch_ = aiSettingsProvider.in(scope_).watch(this, [this](const AiSettings& next) {
        // Only the step from not loaded to loaded gets past the check below. A later change of
        // settings that were already loaded, such as one after a save, returns here, so it cannot
        // overwrite what the user has typed since.
        const bool wasLoaded = std::exchange(settingsLoaded_, next.loaded);
        if (wasLoaded || !next.loaded)
            return;
        // The fields must be filled first, since both refreshAi and fetchModels read the provider,
        // the address and the model from them.
        fillFromSettings(next);
        refreshAi();
        platform::spawnDetached(fetchModels());
        if (const std::optional<QString> from = aiSettingsProvider.in(scope_).consumeMigrationNotice())
            notify(QStringLiteral("AI provider migrated from ") + providerById(*from).name +
                       QStringLiteral(" to Ollama — the previous option is temporarily hidden."),
                   6000);
    });
    // With settings loaded from the outset the callback above returns early, so the first fetch
    // has to come from here.
    if (loaded)
        platform::spawnDetached(fetchModels());
}

void AiSettingsTab::refresh() {
    refreshAi();
    refreshEmbeddingCard();
}

// Takes the caller's word without asking the runtime. The refresh then shows the check mark in the
// list and removes the download hint if this is the chosen model.
void AiSettingsTab::markInstalled(const QString& modelId) {
    installedFlags_[modelId] = true;
    refreshAi();
}

// Both buttons look at saving_ when they are redrawn, so neither a connection test nor a recompute
// can be started by click while a save is running.
void AiSettingsTab::setSaving(bool saving) {
    saving_ = saving;
    refreshTestButton();
    showRecomputeState();
}

// The notice needs an overlay host above this widget; without one the text is dropped silently, so
// a message that must not be lost needs another route as well.
void AiSettingsTab::notify(const QString& text, int milliseconds) {
    if (platform::OverlayHost* host = platform::OverlayHost::of(this))
        platform::showNotice(host, text,
                             platform::NoticeOptions::lasting(std::chrono::milliseconds(milliseconds)));
}

// The icons are drawn in the colours of the moment and do not follow a theme by themselves, so
// they are made anew at the end of each refreshAi.
void AiSettingsTab::paintGlyphs() {
    const platform::ColorScheme& scheme = chromeScheme(this);
    downloadsButton_->setIcon(glyphIcon(aiGlyph::download, scheme.onSurfaceVariant, 20));
    reloadButton_->setIcon(glyphIcon(aiGlyph::refresh, scheme.onSurfaceVariant, 20));
    recomputeButton_->setIcon(glyphIcon(aiGlyph::sync, scheme.primary, 18));
    // Found by the object name given in buildProvider, and the warning icon likewise by the one
    // from buildModel. Renaming either there without changing it here leaves that icon blank.
    if (auto* linkIcon = providerUrlRow_->findChild<QLabel*>(QStringLiteral("provider-url-icon")))
        setGlyph(linkIcon, aiGlyph::link, scheme.onSurfaceVariant, 18);
    if (auto* warning = modelsErrorRow_->findChild<QLabel*>(QStringLiteral("models-error-icon")))
        setGlyph(warning, platform::icons::warning, scheme.error, 18);
    for (int i = 0; i < providerPicker_->count(); ++i)
        providerPicker_->setItemIcon(i, glyphIcon(providerById(providerPicker_->itemData(i).toString()).icon,
                                                  scheme.onSurfaceVariant, 18));
}

// Creates the address field, the fixed address row and the key field for every provider; refreshAi
// decides which of them are shown. Keeping them all alive means that the typed texts survive while
// a block is hidden.
void AiSettingsTab::buildProvider(QWidget* content, QVBoxLayout* column) {
    column->addWidget(new SectionHeader(QStringLiteral("Provider"), content));
    providerPicker_ = new QComboBox(content);
    providerPicker_->setObjectName(QStringLiteral("provider-dropdown"));
    for (const KnownAiProvider& row : selectableProviders()) providerPicker_->addItem(row.name, row.id);
    // This signal comes from a user's choice and not from setCurrentIndex, but it also comes when
    // the same row is picked again; onProviderChanged filters that case out.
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
    // fillFromSettings ran before this field existed, so its text is taken from the settings kept
    // at that time.
    baseUrlField_->setText(fieldUrlFor(pendingFill_));
    urlLabel->setBuddy(baseUrlField_);
    // Sent for typing but not for setText, so filling the field from code keeps the diagnostics.
    // The full refresh is needed because the reach warning and the downloads button depend on the
    // address.
    connect(baseUrlField_, &QLineEdit::textEdited, this, [this] {
        resetDiagnostics();
        refreshAi();
    });
    baseUrlError_ = errorLine(QStringLiteral("base-url-error"), baseUrlBlock_);
    auto* urlHelp = captionLabel(QStringLiteral("OpenAI-compatible endpoint"), baseUrlBlock_);
    // Caps the caption at two lines and 2 pixels: with a line spacing of 16 it gets at most 34.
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
    // A typed key makes an earlier test result outdated, but nothing else on the page depends on
    // it, so no refresh follows.
    connect(apiKeyField_, &QLineEdit::textEdited, this, [this] { resetDiagnostics(); });
    apiKeyError_ = errorLine(QStringLiteral("api-key-error"), apiKeyBlock_);
    keyColumn->addWidget(keyLabel);
    keyColumn->addWidget(apiKeyField_);
    keyColumn->addWidget(apiKeyError_);
    column->addWidget(apiKeyBlock_);
}

// Builds three alternatives for the same place: a loading bar, the drop-down, and a free text
// field with an error row. refreshModelSelector shows exactly one of them at a time.
void AiSettingsTab::buildModel(QWidget* content, QVBoxLayout* column) {
    auto* modelHeading = new QHBoxLayout;
    modelHeading->addWidget(new SectionHeader(QStringLiteral("Model"), content), 1);
    downloadsButton_ =
        iconButton(QStringLiteral("downloads-open-button"), QStringLiteral("Downloads"), content);
    connect(downloadsButton_, &QToolButton::clicked, this, &AiSettingsTab::openDownloads);
    // The badge is a child of the button and sits in no layout; refreshDownloadsBadge places it by
    // hand over the button's corner.
    downloadsBadge_ = new QLabel(downloadsButton_);
    downloadsBadge_->setObjectName(QStringLiteral("downloads-active-badge"));
    downloadsBadge_->setAlignment(Qt::AlignCenter);
    downloadsBadge_->hide();
    reloadButton_ =
        iconButton(QStringLiteral("reload-models-button"), QStringLiteral("Reload model list"), content);
    connect(reloadButton_, &QToolButton::clicked, this, [this] { platform::spawnDetached(fetchModels()); });
    modelHeading->addWidget(downloadsButton_, 0, Qt::AlignBottom);
    modelHeading->addWidget(reloadButton_, 0, Qt::AlignBottom);
    column->addLayout(modelHeading);

    modelsLoading_ = new QWidget(content);
    modelsLoading_->setObjectName(QStringLiteral("models-loading"));
    auto* loadingColumn = new QVBoxLayout(modelsLoading_);
    loadingColumn->setContentsMargins(0, 0, 0, 0);
    auto* loadingBar = new QProgressBar(modelsLoading_);
    // A range of 0 to 0 turns the bar into a moving busy display, as the length of the fetch is
    // not known.
    loadingBar->setRange(0, 0);
    loadingBar->setTextVisible(false);
    loadingColumn->addWidget(loadingBar);
    loadingColumn->addWidget(captionLabel(QStringLiteral("Fetching models…"), modelsLoading_));
    column->addWidget(modelsLoading_);

    modelDropdownBlock_ = new QWidget(content);
    auto* dropdownColumn = new QVBoxLayout(modelDropdownBlock_);
    dropdownColumn->setContentsMargins(0, 0, 0, 0);
    dropdownColumn->setSpacing(4);
    modelDropdown_ = new QComboBox(modelDropdownBlock_);
    modelDropdown_->setObjectName(QStringLiteral("model-dropdown"));
    modelDropdown_->setItemDelegate(new ModelItemDelegate(modelDropdown_));
    // The width follows the minimum of 12 characters and not the longest entry, so a long model id
    // cannot widen the whole page.
    modelDropdown_->setSizeAdjustPolicy(QComboBox::AdjustToMinimumContentsLengthWithIcon);
    modelDropdown_->setMinimumContentsLength(12);
    // The id is read from its own role and not from the row's text, because curated models show a
    // display name there.
    connect(modelDropdown_, &QComboBox::activated, this,
            [this](int index) { onModelChosen(modelDropdown_->itemData(index, modelIdRole).toString()); });
    auto* infoRow = new QHBoxLayout;
    infoRow->setSpacing(0);
    modelInfoLine_ = captionLabel(QString(), modelDropdownBlock_, QStringLiteral("model-info-line"));
    // Without wrapping, the info line keeps its natural width and the hint, which takes the
    // remaining width, follows directly after it as if both were one sentence.
    modelInfoLine_->setWordWrap(false);
    modelHint_ = captionLabel(QString(), modelDropdownBlock_, QStringLiteral("model-download-hint"));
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
    // Here model_ follows each keystroke, so formSettings can read it without knowing whether the
    // model was typed or picked from the list.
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
    // Placed outside the drop-down and field blocks, so the message can be seen whichever of the
    // two is shown.
    modelError_ = errorLine(QStringLiteral("model-error"), content);
    column->addWidget(modelError_);
}

// The button and the card's own callback both go through runDiagnostics, so a test started from
// the card passes the same validation.
void AiSettingsTab::buildConnection(QWidget* content, QVBoxLayout* column) {
    auto* connectionHeading = new QHBoxLayout;
    connectionHeading->addWidget(new SectionHeader(QStringLiteral("Connection"), content), 1);
    testBusy_ = new platform::BusyIndicator(content, 16);
    testBusy_->setObjectName(QStringLiteral("test-connection-busy"));
    testBusy_->hide();
    testButton_ = new QPushButton(QStringLiteral("Test connection"), content);
    testButton_->setObjectName(QStringLiteral("test-connection-button"));
    testButton_->setProperty("variant", QStringLiteral("tonal"));
    connect(testButton_, &QPushButton::clicked, this, &AiSettingsTab::runDiagnostics);
    connectionHeading->addWidget(testBusy_, 0, Qt::AlignBottom);
    connectionHeading->addWidget(testButton_, 0, Qt::AlignBottom);
    column->addLayout(connectionHeading);
    diagnosticsCard_ = new AiConnectionDiagnosticsCard([this] { runDiagnostics(); }, diagnostics_, content);
    column->addWidget(diagnosticsCard_);
}

void AiSettingsTab::buildEmbedding(QWidget* content, QVBoxLayout* column) {
    column->addWidget(new SectionHeader(QStringLiteral("Embedding model"), content));
    EmbeddingTaskNotifier& task = embeddingTaskProvider.in(scope_);
    embeddingCard_ = new EmbeddingStatusCard(task, content);
    column->addWidget(embeddingCard_);
    // The card follows the task even when nothing else on the page changes; refreshEmbeddingCard
    // also decides whether it is shown at all.
    embeddingWatch_ = task.watch(this, [this] { refreshEmbeddingCard(); });
    embeddingDropdown_ = new QComboBox(content);
    embeddingDropdown_->setObjectName(QStringLiteral("embedding-model-dropdown"));
    for (const EmbeddingChoice& choice : kEmbeddingChoices)
        embeddingDropdown_->addItem(QString::fromUtf8(choice.label), QString::fromLatin1(choice.value));
    // Changes only the form. No stored embedding is cleared here; that takes the button below or,
    // as the note says, the next semantic search.
    connect(embeddingDropdown_, &QComboBox::activated, this, [this](int index) {
        embeddingModel_ = embeddingDropdown_->itemData(index).toString();
        refreshAi();
    });
    column->addWidget(embeddingDropdown_);
    column->addWidget(captionLabel(
        QStringLiteral("Changing embedding model triggers full re-indexing on next semantic search."),
        content, QStringLiteral("embedding-model-note")));
    recomputeButton_ = new QPushButton(QStringLiteral("Recompute embeddings now"), content);
    recomputeButton_->setObjectName(QStringLiteral("recompute-embeddings-button"));
    connect(recomputeButton_, &QPushButton::clicked, this,
            [this] { platform::spawnDetached(recomputeEmbeddingsNow()); });
    // An import can begin or end while the page is open, so the button is updated at each change;
    // the direct call after it sets the state for the start.
    importWatch_ = importActivity().watch(this, [this] { showRecomputeState(); });
    showRecomputeState();
    auto* recomputeRow = new QHBoxLayout;
    recomputeRow->addWidget(recomputeButton_);
    recomputeRow->addStretch(1);
    column->addLayout(recomputeRow);
}

void AiSettingsTab::buildContext(QWidget* content, QVBoxLayout* column) {
    column->addWidget(new SectionHeader(QStringLiteral("Context"), content));
    mapContextSwitch_ = new QCheckBox(QStringLiteral("Include map in system prompt"), content);
    mapContextSwitch_->setObjectName(QStringLiteral("map-context-switch"));
    connect(mapContextSwitch_, &QCheckBox::toggled, this, [this](bool on) { useMapContext_ = on; });
    column->addWidget(mapContextSwitch_);
    column->addWidget(captionLabel(QStringLiteral("Sends the current map outline with every request."),
                                   content, QStringLiteral("map-context-note")));
}

// Works before and after the widgets are built, hence the null checks. The endpoints must be
// remembered before the address is set, because fieldUrlFor looks the address up in that map.
void AiSettingsTab::fillFromSettings(const AiSettings& settings) {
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

// Merges into the known addresses and drops none. The current address goes in last and wins over
// the map's entry for the same provider: with A in the map and B as baseUrl, B is kept. A blank
// baseUrl leaves the entry A alone.
void AiSettingsTab::rememberEndpoints(const AiSettings& settings) {
    for (auto it = settings.baseUrlByProvider.cbegin(); it != settings.baseUrlByProvider.cend(); ++it)
        baseUrlByProvider_.insert(it.key(), it.value());
    if (!settings.baseUrl.trimmed().isEmpty())
        baseUrlByProvider_.insert(settings.providerId, settings.baseUrl.trimmed());
}

QString AiSettingsTab::fieldUrlFor(const AiSettings& settings) const {
    return baseUrlForProvider(settings.providerId, false, baseUrlByProvider_);
}

// Only a local runtime has an address that can be edited, and the result may be empty then. For
// other providers the address field is hidden and its text is ignored in favour of the fixed
// default.
QString AiSettingsTab::effectiveBaseUrl() const {
    if (isLocalRuntimeProvider(provider_.id))
        return baseUrlField_ ? baseUrlField_->text().trimmed() : QString();
    return provider_.defaultBaseUrl;
}

// The key field keeps its text while hidden; a provider that needs no key still gets an empty one,
// so the leftover text does not travel with its settings.
QString AiSettingsTab::effectiveApiKey() const {
    return provider_.requiresApiKey && apiKeyField_ ? apiKeyField_->text().trimmed() : QString();
}

// A snapshot of the form by value, which later edits do not reach. baseUrl is the address in force
// now, while the current provider's entry in the map is renewed only by a fill or a provider
// change; whoever reads both should prefer baseUrl, as rememberEndpoints does.
AiSettings AiSettingsTab::formSettings() const {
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

const AiSettings& AiSettingsTab::storedSettings() const {
    return aiSettingsProvider.in(scope_).value();
}

// Runs each check that applies even after one has failed, so the user sees the problems together.
// Blocks hidden for the current provider are skipped, since a message in them could not be seen
// and would stop the test without a reason on screen.
bool AiSettingsTab::validateForm() {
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

// Validation applies only while the form is shown, as its error lines are the only way to tell
// what is wrong. The settings are gathered at the call, so typing during the test does not alter
// what is tested.
void AiSettingsTab::runDiagnostics() {
    if (screen_.showsForm() && !validateForm())
        return;
    platform::spawnDetached(diagnostics_.run(formSettings()));
    // Put off past the next frame, so that the card can take the size of its new state before its
    // position and height are measured.
    platform::afterFrame(this, [this] { scrollToDiagnostics(); });
}

// A test result belongs to the settings it was made with, so an edit drops it. The idle check
// spares a reset at each further keystroke.
void AiSettingsTab::resetDiagnostics() {
    if (diagnostics_.value().phase != LlmDiagnosticPhase::idle)
        diagnostics_.reset();
}

// Brings the card into view with 35 percent of the spare height above it. With the card at 900, a
// viewport of 600 and a card 200 high, the spare height is 400 and the target 900 − 140 = 760; a
// bar that ends at 700 stops there. Without a scroll area above this widget nothing happens.
void AiSettingsTab::scrollToDiagnostics() {
    QScrollArea* aiScroll = nullptr;
    for (QWidget* up = parentWidget(); up && !aiScroll; up = up->parentWidget())
        aiScroll = qobject_cast<QScrollArea*>(up);
    if (!aiScroll || !diagnosticsCard_)
        return;
    QScrollBar* bar = aiScroll->verticalScrollBar();
    // Measured against the scrolled content and not the viewport, so the value does not depend on
    // how far the page is scrolled already.
    const int cardTop = diagnosticsCard_->mapTo(aiScroll->widget(), QPoint(0, 0)).y();
    const int free = aiScroll->viewport()->height() - diagnosticsCard_->height();
    const int target = qBound(bar->minimum(), int(std::lround(cardTop - 0.35 * free)), bar->maximum());
    // Without a start value the animation sets out from the bar's current position. The bar owns
    // it, and it deletes itself when it stops.
    auto* animation = new QPropertyAnimation(bar, "value", bar);
    animation->setDuration(200);
    animation->setEndValue(target);
    animation->start(QAbstractAnimation::DeleteWhenStopped);
}

// Has two routes. A local runtime gets its curated list at once, without a request, and is then
// asked in the background which of those models it has. Any other provider is asked for its list,
// with the loading bar shown meanwhile.
platform::GuardedTask<void> AiSettingsTab::fetchModels() {
    if (isLocalRuntimeProvider(provider_.id)) {
        QStringList ids;
        for (const CuratedModel& row : curatedModelsFor(provider_.id)) ids << row.id;
        availableModels_ = ids;
        loadingModels_ = false;
        modelsError_.reset();
        // The drop-down shows its first row for a model it does not hold; taking that row into
        // model_ keeps the form equal to what is shown. An empty list leaves the model as it is.
        if (!ids.contains(model_) && !ids.isEmpty())
            model_ = ids.first();
        refreshAi();
        const QString url = effectiveBaseUrl();
        // With no address there is no runtime to ask; the list then stays without sizes and marks.
        if (!url.isEmpty())
            platform::spawnDetached(refreshInstalledFlags(url));
        co_return;
    }
    const QString url = effectiveBaseUrl();
    if (url.isEmpty())
        co_return;
    loadingModels_ = true;
    modelsError_.reset();
    refreshAi();
    // Settings made up for this one request: they carry the address and key of the form but no
    // model, and a fixed provider id. The provider really chosen is kept apart below for the error
    // text.
    AiSettings probe;
    probe.baseUrl = url;
    probe.apiKey = effectiveApiKey();
    probe.useMapContext = true;
    probe.loaded = false;
    probe.providerId = QStringLiteral("openai");
    probe.embeddingModel = kLocalHash;
    // Copied before the wait, since the user can pick another provider meanwhile and the error
    // text should speak of the one that was asked. The shared pointer below likewise keeps the
    // service alive until the answer is there.
    const QString providerId = provider_.id;
    const std::shared_ptr<const AiService> service = aiServiceProvider.in(scope_).value();
    const ModelListResult result = co_await service->listModels(probe);
    loadingModels_ = false;
    // Both an error and an empty answer drop the list. refreshModelSelector then shows the text
    // field with the message, so a model can still be entered by hand.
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
}

// Records what a question is about before the first wait. The address is trimmed here because
// stillAsked compares it with the trimmed text of the field.
AiSettingsTab::InstalledQuery AiSettingsTab::installedQueryFor(const QString& baseUrl) const {
    return {provider_.id, baseUrl.trimmed(), providerGeneration_};
}

// The generation catches what the other two cannot: after a switch to another provider and back,
// id and address can be the same again, but the counter has gone up by 2 and the maps were cleared
// in between.
bool AiSettingsTab::stillAsked(const InstalledQuery& query) const {
    // An answer counts only for the runtime and address it was asked at: a provider change or a new
    // URL in the field makes it stale.
    return query.generation == providerGeneration_ && query.providerId == provider_.id &&
           query.baseUrl == effectiveBaseUrl().trimmed();
}

// The address is taken by value because the coroutine runs on after the caller's string may be
// gone. Sizes come first in one answer, then each curated model is asked for in turn, with a
// refresh after each so that marks appear as they become known.
platform::GuardedTask<void> AiSettingsTab::refreshInstalledFlags(QString baseUrl) {
    const InstalledQuery query = installedQueryFor(baseUrl);
    const std::shared_ptr<LocalRuntimeClient> client = localRuntimeClientFor(scope_, query.providerId);
    auto sizing = client->installedSizes(baseUrl);
    std::map<QString, std::int64_t> sizes = co_await sizing;
    // Checked after each wait and before any member is written, because the provider or the
    // address can change during it.
    if (!stillAsked(query))
        co_return;
    installedSizes_ = std::move(sizes);
    refreshAi();
    for (const CuratedModel& row : curatedModelsFor(query.providerId)) {
        auto asking = client->hasModel(baseUrl, row.id);
        const bool present = co_await asking;
        // Leaves the whole loop and not just this round: once the question is stale, the answers
        // for the remaining models would be too.
        if (!stillAsked(query))
            co_return;
        installedFlags_[row.id] = present;
        refreshAi();
    }
}

// The short form for a single model, used when it is chosen; the flags of the other models stay as
// they are.
platform::GuardedTask<void> AiSettingsTab::refreshInstalledFor(QString baseUrl, QString modelId) {
    const InstalledQuery query = installedQueryFor(baseUrl);
    const std::shared_ptr<LocalRuntimeClient> client = localRuntimeClientFor(scope_, query.providerId);
    auto asking = client->hasModel(baseUrl, modelId);
    const bool present = co_await asking;
    if (!stillAsked(query))
        co_return;
    installedFlags_[modelId] = present;
    refreshAi();
}

// Picking the current provider again changes nothing, so the fetched list and the test result are
// kept.
void AiSettingsTab::onProviderChanged(const KnownAiProvider& provider) {
    if (provider.id == provider_.id)
        return;
    resetDiagnostics();
    onProviderChangedInternal(provider);
    // Comes after the change, so the settings handed over already name the new provider.
    platform::spawnDetached(aiSettingsProvider.in(scope_).releaseModelSwitchedAwayFrom(formSettings()));
}

void AiSettingsTab::onProviderChangedInternal(const KnownAiProvider& provider) {
    const QString previous = baseUrlField_->text().trimmed();
    // Must happen before provider_ is replaced, or the address would be filed under the new
    // provider's id. This is what brings it back when the user returns to the old one.
    baseUrlByProvider_.insert(provider_.id, previous);
    provider_ = provider;
    // From here on, answers to questions asked under the previous provider fail stillAsked, so
    // they cannot refill the maps cleared below.
    ++providerGeneration_;
    {
        const QSignalBlocker blocker(baseUrlField_);
        baseUrlField_->setText(baseUrlForProvider(provider.id, false, baseUrlByProvider_, previous));
    }
    // Both maps are keyed by model id alone; entries from the previous runtime would pass for
    // answers of the new one where an id occurs in both.
    installedFlags_.clear();
    installedSizes_.clear();
    availableModels_.reset();
    modelsError_.reset();
    // Shows the new provider's blocks at once, without waiting for the fetch that follows.
    refreshAi();
    platform::spawnDetached(fetchModels());
}

// The new model has to be in model_ before formSettings is called, since the settings handed over
// should name the model switched to.
void AiSettingsTab::onModelChosen(const QString& modelId) {
    if (modelId == model_)
        return;
    resetDiagnostics();
    model_ = modelId;
    platform::spawnDetached(aiSettingsProvider.in(scope_).releaseModelSwitchedAwayFrom(formSettings()));
    // Asks again about this one model, as it may have been added to or removed from the runtime
    // since the list was marked.
    if (isLocalRuntimeProvider(provider_.id))
        platform::spawnDetached(refreshInstalledFor(effectiveBaseUrl(), modelId));
    refreshAi();
}

// Only clears what is stored; the vectors are computed anew when semantic search is opened, as the
// closing notice says. The import is checked here as well as in the button's state, so the rule
// holds however this is reached.
platform::GuardedTask<void> AiSettingsTab::recomputeEmbeddingsNow() {
    // The import's transaction holds the database: the clearing would freeze the window until it ends.
    if (importActivity().value().running()) {
        notify(recomputeHeldDuringImportText);
        co_return;
    }
    auto clearing = clearStoredEmbeddings(scope_);
    const std::optional<QString> failure = co_await clearing;
    if (failure) {
        notify(QStringLiteral("Could not clear the embeddings: ") + *failure);
        co_return;
    }
    // Success is told only while the screen is open, whereas the failure above is reported without
    // that condition.
    if (screen_.isOpen())
        notify(QStringLiteral("Embeddings marked for recompute. Open semantic search to backfill."));
}

// The sheet gets the provider and address as they stand in the form, saved or not.
void AiSettingsTab::openDownloads() {
    platform::spawnDetached(showModelDownloadsSheet(platform::OverlayHost::of(this), effectiveBaseUrl(),
                                                    provider_.id, scope_, screen_.widget));
}

// Two things hold the button back, a save and an import, but only the import explains itself in a
// tooltip. The early return covers calls made before the button is built.
void AiSettingsTab::showRecomputeState() {
    if (!recomputeButton_)
        return;
    const bool held = importActivity().value().running();
    recomputeButton_->setEnabled(!saving_ && !held);
    recomputeButton_->setToolTip(held ? recomputeHeldDuringImportText : QString());
}

// Brings the widgets in line with the fields and can be called as often as needed. It leaves the
// text of the address and key fields alone, because for these two the widget itself holds the
// value and writing to it could disturb typing.
void AiSettingsTab::refreshAi() {
    if (!providerPicker_)
        return;
    const bool local = isLocalRuntimeProvider(provider_.id);
    {
        const QSignalBlocker blocker(providerPicker_);
        // A provider that the picker does not offer gives −1 and shows the first row; provider_
        // itself is left unchanged.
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
        // A check box reports changes made by code too, unlike the signals used for the
        // drop-downs, so it is silenced while the field is copied into it.
        const QSignalBlocker blocker(mapContextSwitch_);
        mapContextSwitch_->setChecked(useMapContext_);
    }
    refreshModelSelector();
    refreshDownloadsBadge();
    refreshTestButton();
    paintGlyphs();
}

void AiSettingsTab::refreshModelSelector() {
    const bool local = isLocalRuntimeProvider(provider_.id);
    // An absent list (not fetched or failed) and an empty one count alike: both lead to the text
    // field. While loading, neither the list nor the field is shown, even if an older list is
    // still held.
    const bool listed = !loadingModels_ && availableModels_ && !availableModels_->isEmpty();
    modelsLoading_->setVisible(loadingModels_);
    modelDropdownBlock_->setVisible(listed);
    modelFieldBlock_->setVisible(!loadingModels_ && !listed);
    if (listed) {
        const QSignalBlocker blocker(modelDropdown_);
        // Answers about installed models arrive one by one: the same list is updated in place, so an
        // open popup stays open.
        bool sameList = modelDropdown_->count() == availableModels_->size();
        // Compares ids in order and stops at the first difference; a differing count settles it
        // without a look at the rows.
        for (int i = 0; sameList && i < modelDropdown_->count(); ++i)
            sameList = modelDropdown_->itemData(i, modelIdRole).toString() == availableModels_->at(i);
        if (!sameList)
            modelDropdown_->clear();
        for (int index = 0; index < availableModels_->size(); ++index) {
            const QString& id = availableModels_->at(index);
            // Only local runtimes have curated rows with a display name; for others, and for an id
            // that is not curated, the id itself is the label.
            const std::optional<CuratedModel> row = local ? curatedFor(provider_.id, id) : std::nullopt;
            if (sameList)
                modelDropdown_->setItemText(index, row ? row->displayName : id);
            else
                modelDropdown_->addItem(row ? row->displayName : id);
            modelDropdown_->setItemData(index, id, modelIdRole);
            // The label may be a display name, so the tooltip lets the user see the exact id.
            modelDropdown_->setItemData(index, id, Qt::ToolTipRole);
            if (local) {
                modelDropdown_->setItemData(
                    index, modelSizeLabel(installedSizes_, provider_.id, id).value_or(QString()),
                    sizeLabelRole);
                // Three outcomes reach the delegate: true, false, or an invalid value for a model
                // not yet asked about, which must not look like a missing one.
                const auto flag = installedFlags_.find(id);
                modelDropdown_->setItemData(
                    index, flag != installedFlags_.end() ? QVariant(flag->second) : QVariant(),
                    installedRole);
            }
        }
        const int chosen = availableModels_->indexOf(model_);
        modelDropdown_->setCurrentIndex(chosen >= 0 ? chosen : 0);
        refreshModelInfo(local);
    } else if (!loadingModels_) {
        // Writing the same text again would move the cursor to the end, so a refresh while the
        // user types leaves the field alone.
        if (modelField_->text() != model_)
            modelField_->setText(model_);
        modelsErrorRow_->setVisible(modelsError_.has_value());
        modelsErrorText_->setText(modelsError_.value_or(QString()));
    }
}

// The line under the drop-down: the chosen model and its size, and what a Save would download.
void AiSettingsTab::refreshModelInfo(bool local) {
    QString info;
    QString hint;
    bool remote = false;
    if (!model_.isEmpty()) {
        info = model_;
        const std::optional<QString> size =
            local ? modelSizeLabel(installedSizes_, provider_.id, model_) : std::nullopt;
        if (size)
            info += QStringLiteral(" · ") + *size;
        // A hint appears only after the runtime has said that the model is missing; as long as no
        // answer is there, nothing is claimed.
        const auto flag = installedFlags_.find(model_);
        if (local && flag != installedFlags_.end() && !flag->second) {
            if (runtimeSupportsLocalDownload(provider_.id, effectiveBaseUrl())) {
                const AiSettings& stored = storedSettings();
                // The model already saved for this provider gets no hint, as the text speaks of
                // what a Save of a new choice brings.
                if (stored.providerId != provider_.id || stored.model != model_) {
                    const std::optional<CuratedModel> row = curatedFor(provider_.id, model_);
                    const std::optional<QString> curatedSize =
                        row ? formatModelSize(row->sizeBytes) : std::optional<QString>();
                    // With a curated size of "2 GB" the line ends in "will download 2 GB on Save";
                    // for a model without a curated row the size is simply left out.
                    hint = curatedSize
                               ? QStringLiteral("will download ") + *curatedSize + QStringLiteral(" on Save")
                               : QStringLiteral("will download on Save");
                }
            } else {
                // This runtime cannot be told to download from here, so the hint sends the user to
                // the machine where it runs.
                hint =
                    QStringLiteral("download it in ") + provider_.name + QStringLiteral(" on that machine");
                remote = true;
            }
        }
    }
    // The separator belongs to the first label, so it disappears together with the hint and the
    // hint's own text stays plain.
    modelInfoLine_->setText(hint.isEmpty() ? info : info + QStringLiteral(" · "));
    modelInfoLine_->setVisible(!info.isEmpty());
    // One label plays both parts; its object name changes with the meaning, so a lookup by name
    // can tell the two hints apart.
    modelHint_->setObjectName(remote ? QStringLiteral("remote-download-hint")
                                     : QStringLiteral("model-download-hint"));
    modelHint_->setText(hint);
    modelHint_->setVisible(!hint.isEmpty());
}

void AiSettingsTab::refreshDownloadsBadge() {
    if (!downloadsBadge_)
        return;
    int active = 0;
    // Counts active jobs of the current provider only; downloads for another one do not show up
    // until it is selected.
    for (const DownloadJob& job : downloadManagerProvider.in(scope_).value().jobsFor(provider_.id))
        active += job.isActive() ? 1 : 0;
    downloadsBadge_->setText(QString::number(active));
    downloadsBadge_->setVisible(active > 0);
    const platform::ColorScheme& scheme = chromeScheme(this);
    downloadsBadge_->setStyleSheet(
        QStringLiteral("background-color: %1; color: %2; border-radius: 7px; font-size: 7pt;")
            .arg(scheme.error.name(), scheme.onError.name()));
    // Follows the button's present width: at 32 the badge starts at 17 and ends 1 pixel before the
    // right edge. The radius of 7 is half of the 14 pixel side, which makes it a circle.
    downloadsBadge_->setGeometry(downloadsButton_->width() - 15, 1, 14, 14);
}

// While a test runs, the busy indicator takes the place of the icon. The button is disabled then
// and also during a save, but only the test changes its text.
void AiSettingsTab::refreshTestButton() {
    if (!testButton_)
        return;
    const bool running = diagnostics_.value().phase == LlmDiagnosticPhase::running;
    testButton_->setText(running ? QStringLiteral("Testing…") : QStringLiteral("Test connection"));
    testButton_->setEnabled(!running && !saving_);
    testBusy_->setVisible(running);
    testButton_->setIcon(
        running ? QIcon() : glyphIcon(aiGlyph::networkCheck, chromeScheme(this).onSecondaryContainer, 18));
}

// The state is set before the card is shown, so it does not appear with old content; an idle task
// hides it.
void AiSettingsTab::refreshEmbeddingCard() {
    if (!embeddingCard_)
        return;
    const EmbeddingTaskState& state = embeddingTaskProvider.in(scope_).value();
    embeddingCard_->setState(state);
    embeddingCard_->setVisible(state.phase != EmbeddingTaskPhase::idle);
}

}  // namespace idealoom
