/*
 * Follows a local runtime's provisioning run and lets the user approve, cancel or retry it. The
 * provisioner owns the state: the sheet watches it, and each notification runs refresh(), which
 * derives the four step rows, the consent box, the error card and the visible buttons from the
 * current phase. Buttons act on the provisioner or close the sheet, and do not set a phase
 * themselves. The sheet keeps only which steps it saw at work and which final phase it is already
 * closing for. An active watch also marks the sheet as open, so close() takes effect once.
 */
#include "features/settings/provision_sheet.h"

#include <QEvent>
#include <QHBoxLayout>
#include <QLabel>
#include <QProgressBar>
#include <QPushButton>
#include <QStackedWidget>
#include <QStyle>
#include <QVBoxLayout>

#include "ai/models/known_providers.h"
#include "ai/models/model_registry.h"
#include "ai/provisioning/local_runtime_provisioner.h"
#include "ai/ui/runtime_error_card.h"
#include "features/settings/settings_chrome.h"
#include "platform/async/after_frame.h"
#include "platform/async/detached.h"
#include "platform/theme/color_scheme.h"
#include "platform/ui/busy_indicator.h"
#include "platform/ui/modal_overlay.h"
#include "widgets/dialog_chrome_style.h"

namespace idealoom {
namespace {

using SheetPhase = ProvisionPhase;

namespace provisionGlyph {
constexpr char16_t download = 0xE2C4;
constexpr char16_t checkCircle = 0xE86C;
constexpr char16_t circle = 0xE836;  // radio_button_unchecked
constexpr char16_t refresh = 0xE5D5;
}  // namespace provisionGlyph

QPushButton* textButton(const QString& key, const QString& text, QWidget* parent) {
    auto* button = new QPushButton(text, parent);
    button->setObjectName(key);
    button->setProperty("variant", QStringLiteral("text"));
    return button;
}

// The strings are taken by value so they live in the coroutine's frame: the sheet that passed them
// may be gone while the run is suspended. The provisioner is only referenced and must outlive the
// run. Nothing is returned, as the sheet learns the outcome through its watch.
QCoro::Task<void> retryRun(LocalRuntimeProvisioner& provisioner, QString baseUrl, QString model) {
    co_await provisioner.provision(std::move(baseUrl), std::move(model));
}

}  // namespace

// All the conditions must hold together. A curated model of a local runtime that can download
// gives true, but the same model gives false once it is installed or while a job for it is active.
bool shouldProvisionLocalRuntime(bool canDownload, bool hasActiveJob, bool isInstalled, bool isCurated,
                                 const QString& providerId) {
    return isLocalRuntimeProvider(providerId) && canDownload && isCurated && !isInstalled && !hasActiveJob;
}

ProvisionStepRow::ProvisionStepRow(const QString& key, QWidget* parent) : QWidget(parent) {
    setObjectName(key);
    auto* row = new QHBoxLayout(this);
    row->setContentsMargins(0, 6, 0, 6);
    row->setSpacing(12);
    icon_ = new QStackedWidget(this);
    icon_->setFixedSize(20, 20);
    glyph_ = new QLabel(icon_);
    glyph_->setAlignment(Qt::AlignCenter);
    // The ring gets its own page with a margin of 2, so that 16 pixels of ring fill the 20-pixel
    // icon box. The glyph is added first as page 0 and the ring second as page 1; setInputs()
    // selects them by these numbers.
    auto* ringBox = new QWidget(icon_);
    auto* ringLayout = new QHBoxLayout(ringBox);
    ringLayout->setContentsMargins(2, 2, 2, 2);
    auto* ring = new platform::BusyIndicator(ringBox, 16);
    ring->setObjectName(key + QStringLiteral("-spinner"));
    ringLayout->addWidget(ring);
    icon_->addWidget(glyph_);
    icon_->addWidget(ringBox);
    auto* column = new QVBoxLayout;
    column->setSpacing(2);
    label_ = new QLabel(this);
    label_->setObjectName(key + QStringLiteral("-label"));
    label_->setWordWrap(true);
    skippedNote_ = new QLabel(QStringLiteral("Skipped (already present)"), this);
    skippedNote_->setObjectName(key + QStringLiteral("-skipped"));
    skippedNote_->setProperty("textStyle", QStringLiteral("caption"));
    detail_ = new QLabel(this);
    detail_->setObjectName(key + QStringLiteral("-detail"));
    detail_->setProperty("textStyle", QStringLiteral("caption"));
    detail_->setWordWrap(true);
    bar_ = new QProgressBar(this);
    bar_->setObjectName(key + QStringLiteral("-progress"));
    // A range of 0 to 0 makes the bar a busy indicator, as a row is given no amount of progress.
    bar_->setRange(0, 0);
    bar_->setTextVisible(false);
    bar_->setFixedHeight(4);
    column->addWidget(label_);
    column->addWidget(skippedNote_);
    column->addWidget(detail_);
    column->addWidget(bar_);
    row->addWidget(icon_, 0, Qt::AlignTop);
    row->addLayout(column, 1);
    // Starts the row as a step not yet begun, so the note, the detail and the bar are hidden
    // before the first real inputs arrive.
    setInputs({}, false, false, false, std::nullopt);
}

QString ProvisionStepRow::label() const { return label_->text(); }

void ProvisionStepRow::setInputs(const QString& label, bool active, bool done, bool skipped,
                                 const std::optional<QString>& detail) {
    active_ = active;
    done_ = done;
    skipped_ = skipped;
    label_->setText(label);
    QFont font = label_->font();
    font.setItalic(skipped);
    label_->setFont(font);
    label_->setProperty("textColor", skipped ? QStringLiteral("muted") : QString());
    // A style sheet does not look at a changed dynamic property by itself; unpolishing and
    // polishing makes it match the "textColor" rules again. Without this the muted colour would
    // not appear or go away with the skipped flag.
    label_->style()->unpolish(label_);
    label_->style()->polish(label_);
    skippedNote_->setVisible(skipped);
    // The detail needs both an active step and a text that is not empty; otherwise the label is
    // cleared and hidden, leaving no blank line in the row.
    const bool showDetail = active && detail && !detail->isEmpty();
    detail_->setText(showDetail ? *detail : QString());
    detail_->setVisible(showDetail);
    bar_->setVisible(active);
    // Active wins over done: the ring covers the glyph page even if the step is also marked done.
    // The glyph is still painted, ready for when the ring goes.
    icon_->setCurrentIndex(active ? 1 : 0);
    paintIcon();
}

void ProvisionStepRow::paintIcon() {
    const platform::ColorScheme& scheme = chromeScheme(this);
    if (done_)
        setGlyph(glyph_, provisionGlyph::checkCircle, skipped_ ? scheme.outline : scheme.primary, 20);
    else
        setGlyph(glyph_, provisionGlyph::circle, scheme.outline, 20);
}

void ProvisionStepRow::changeEvent(QEvent* event) {
    QWidget::changeEvent(event);
    if (event->type() == QEvent::PaletteChange)
        paintIcon();
}

// runtimeName_ is looked up from the member providerId_, since the parameter has been moved from
// by then. This relies on providerId_ being declared before runtimeName_ in the class.
LocalRuntimeProvisionSheet::LocalRuntimeProvisionSheet(QString model, QString baseUrl, QString providerId,
                                                       LocalRuntimeProvisioner& provisioner, QWidget* parent)
    : QWidget(parent),
      model_(std::move(model)),
      baseUrl_(std::move(baseUrl)),
      providerId_(std::move(providerId)),
      runtimeName_(providerById(providerId_).name),
      provisioner_(provisioner) {
    setObjectName(QStringLiteral("provision-sheet"));
    const std::optional<CuratedModel> curated = curatedFor(providerId_, model_);
    // A model outside the curated list has no display name, so its id serves as the title too.
    const QString modelName = curated ? curated->displayName : model_;

    auto* column = new QVBoxLayout(this);
    column->setContentsMargins(0, 8, 0, 0);
    column->setSpacing(4);
    auto* header = new QHBoxLayout;
    header->setSpacing(12);
    headerIcon_ = new QLabel(this);
    auto* titles = new QVBoxLayout;
    titles->setSpacing(0);
    auto* title = new QLabel(QStringLiteral("Setting up ") + modelName, this);
    title->setObjectName(QStringLiteral("provision-title"));
    title->setProperty("textStyle", QStringLiteral("titleSmall"));
    title->setWordWrap(true);
    auto* subtitle = new QLabel(model_, this);
    subtitle->setObjectName(QStringLiteral("provision-model-id"));
    subtitle->setProperty("textStyle", QStringLiteral("caption"));
    titles->addWidget(title);
    titles->addWidget(subtitle);
    header->addWidget(headerIcon_, 0, Qt::AlignTop);
    header->addLayout(titles, 1);
    column->addLayout(header);
    column->addSpacing(8);

    // refresh() addresses these rows by position, 0 to 3, so a change of order or number here must
    // be matched there.
    for (const char* key : {"phase-installed", "phase-running", "phase-model", "phase-ready"}) {
        auto* row = new ProvisionStepRow(QString::fromLatin1(key), this);
        rows_ << row;
        column->addWidget(row);
    }

    consent_ = new QFrame(this);
    consent_->setObjectName(QStringLiteral("provision-consent"));
    consent_->setProperty("tone", QStringLiteral("info"));
    auto* consentColumn = new QVBoxLayout(consent_);
    consentColumn->setContentsMargins(12, 10, 12, 10);
    consentText_ = new QLabel(consent_);
    consentText_->setObjectName(QStringLiteral("provision-consent-text"));
    consentText_->setWordWrap(true);
    consentText_->setTextInteractionFlags(Qt::TextSelectableByMouse);
    auto* consentButtons = new QHBoxLayout;
    consentButtons->addStretch(1);
    auto* decline = textButton(QStringLiteral("provision-decline-button"), QStringLiteral("Cancel"), consent_);
    auto* install = new QPushButton(QStringLiteral("Install"), consent_);
    install->setObjectName(QStringLiteral("provision-install-button"));
    install->setProperty("variant", QStringLiteral("filled"));
    // The run is canceled before the sheet closes. If the canceled phase also leads refresh() to
    // queue a close, that second close finds the watch inactive and does nothing.
    connect(decline, &QPushButton::clicked, this, [this] {
        provisioner_.cancel();
        close();
    });
    // The consent box is not hidden here; it goes when the provisioner reports another phase.
    connect(install, &QPushButton::clicked, this, [this] { provisioner_.approveInstall(); });
    consentButtons->addWidget(decline);
    consentButtons->addWidget(install);
    consentColumn->addWidget(consentText_);
    consentColumn->addLayout(consentButtons);
    column->addSpacing(4);
    column->addWidget(consent_);

    errorCard_ = new RuntimeErrorCard(std::nullopt, baseUrl_, runtimeName_, QStringLiteral("show-details-button"), this);
    column->addWidget(errorCard_);
    failedActions_ = new QWidget(this);
    auto* failedRow = new QHBoxLayout(failedActions_);
    failedRow->setContentsMargins(0, 4, 0, 0);
    failedRow->addStretch(1);
    auto* cancelFailed = textButton(QStringLiteral("provision-cancel-button"), QStringLiteral("Cancel"), failedActions_);
    retry_ = new QPushButton(QStringLiteral("Retry"), failedActions_);
    retry_->setObjectName(QStringLiteral("provision-retry-button"));
    retry_->setProperty("variant", QStringLiteral("filled"));
    retry_->setIconSize(QSize(16, 16));
    // In the failed phase there is no run left to cancel, so this button only closes the sheet.
    connect(cancelFailed, &QPushButton::clicked, this, &LocalRuntimeProvisionSheet::close);
    connect(retry_, &QPushButton::clicked, this, [this] {
        // The retried run is followed by this sheet; the Save that opened it went by the first run.
        platform::spawnDetached(retryRun(provisioner_, baseUrl_, model_));
    });
    failedRow->addWidget(cancelFailed);
    failedRow->addWidget(retry_);
    column->addWidget(failedActions_);

    runningActions_ = new QWidget(this);
    auto* runningRow = new QHBoxLayout(runningActions_);
    runningRow->setContentsMargins(0, 4, 0, 0);
    runningRow->addStretch(1);
    auto* cancelRun = textButton(QStringLiteral("provision-cancel-button"), QStringLiteral("Cancel"), runningActions_);
    connect(cancelRun, &QPushButton::clicked, this, [this] {
        provisioner_.cancel();
        close();
    });
    runningRow->addWidget(cancelRun);
    column->addWidget(runningActions_);

    // The watch and the first refresh() come last because refresh() uses all the widgets built
    // above. The direct call shows the state the provisioner already holds, without waiting for a
    // change.
    watch_ = provisioner_.watch(this, [this] { refresh(); });
    refresh();
}

// The width is fixed because the wrapping labels have no natural one; the height still comes from
// the layout.
QSize LocalRuntimeProvisionSheet::sizeHint() const { return {520, QWidget::sizeHint().height()}; }

// Hides QWidget::close() in order to close the overlay around the sheet. The watch is reset first,
// so later changes of the provisioner no longer reach refresh(), and any further call returns at
// the top.
void LocalRuntimeProvisionSheet::close() {
    if (!watch_.isActive())
        return;
    watch_.reset();
    platform::ModalOverlay::closeEnclosing(this, 0);
}

void LocalRuntimeProvisionSheet::refresh() {
    const ProvisionState& state = provisioner_.value();
    const SheetPhase phase = state.phase;
    // Checking marks the start of a run, so a retry forgets what the earlier run did. If the
    // phases go checking, installing, starting, then row 0 is done but not skipped, because
    // sawInstalling_ stays true. If they go from checking straight to starting with the runtime
    // installed, row 0 is marked as skipped.
    if (phase == SheetPhase::checking) {
        sawInstalling_ = false;
        sawStarting_ = false;
    }
    sawInstalling_ = sawInstalling_ || phase == SheetPhase::installing;
    sawStarting_ = sawStarting_ || phase == SheetPhase::starting;

    setGlyph(headerIcon_, provisionGlyph::download, chromeScheme(this).primary, 28);
    retry_->setIcon(glyphIcon(provisionGlyph::refresh, chromeScheme(this).onPrimary, 16));
    const bool installing = phase == SheetPhase::installing;
    const bool starting = phase == SheetPhase::starting;
    rows_[0]->setInputs(runtimeName_ + QStringLiteral(" installed"), installing, state.installed,
                        state.installed && !installing && !sawInstalling_,
                        installing ? std::optional(state.stage) : std::nullopt);
    rows_[1]->setInputs(QStringLiteral("Service reachable"), starting, state.running,
                        state.running && !starting && !sawStarting_, starting ? std::optional(state.stage) : std::nullopt);
    // This row is never shown as active here, and a model that is present always counts as
    // skipped, so it carries the note that it was already there.
    rows_[2]->setInputs(QStringLiteral("Model ") + model_ + QStringLiteral(" downloaded"), false, state.modelPresent,
                        state.modelPresent, std::nullopt);
    rows_[3]->setInputs(QStringLiteral("Ready"), false, phase == SheetPhase::ready, false, std::nullopt);

    const bool consent = phase == SheetPhase::awaitingConsent;
    consent_->setVisible(consent);
    consentText_->setText(consent ? state.stage : QString());
    const bool failed = phase == SheetPhase::failed;
    errorCard_->setVisible(failed);
    if (failed)
        errorCard_->setInputs(state.error, baseUrl_, runtimeName_);
    failedActions_->setVisible(failed);
    // Consent and failure bring their own Cancel buttons, so this one is left for the phases in
    // which the run is working. In ready and canceled no buttons are shown, as the sheet is about
    // to close.
    runningActions_->setVisible(!failed && !consent && phase != SheetPhase::ready &&
                                phase != SheetPhase::canceled);

    // refresh() may run several times in the same final phase, for instance on a palette change,
    // and closingFor_ lets only the first of them queue a close. The close is not called directly
    // because refresh() also runs inside the constructor, before the caller has the sheet. Any
    // other phase clears the mark, so a later ending is handled anew.
    if ((phase == SheetPhase::ready || phase == SheetPhase::canceled) && closingFor_ != phase) {
        closingFor_ = phase;
        platform::afterFrame(this, [this] { close(); });
    } else if (phase != SheetPhase::ready && phase != SheetPhase::canceled) {
        closingFor_.reset();
    }
}

void LocalRuntimeProvisionSheet::changeEvent(QEvent* event) {
    QWidget::changeEvent(event);
    // Once the watch is reset the sheet is closing, and a refresh would only repaint what is going
    // away.
    if (event->type() == QEvent::PaletteChange && watch_.isActive())
        refresh();
}

}  // namespace idealoom
