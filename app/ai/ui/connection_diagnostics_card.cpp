/*
 * Shows the progress and result of the connection test whose state a notifier holds. The card
 * keeps no copy of that state: its subscription calls refresh(), which reads the notifier's value
 * and sets the headline, stage rows, error card and buttons from it. Clicks go the other way:
 * Cancel to the notifier, Retry to the caller's callback, Copy report to the clipboard. The
 * widgets are built once, before the subscription, because refresh() writes to them. The accent
 * color chosen there is kept for paintEvent(), which draws the edge bar with it.
 */
#include "ai/ui/connection_diagnostics_card.h"

#include <QBoxLayout>
#include <QClipboard>
#include <QEvent>
#include <QGuiApplication>
#include <QLabel>
#include <QPainter>
#include <QPainterPath>
#include <QPushButton>
#include <QResizeEvent>

#include "ai/ui/ai_error_card.h"
#include "platform/state/state_scope.h"
#include "platform/theme/color_scheme.h"
#include "platform/ui/notice.h"
#include "platform/ui/overlay_host.h"
#include "widgets/dialog_chrome_style.h"

namespace idealoom {
namespace {

constexpr char16_t kNetworkCheck = 0xe640;
constexpr char16_t kCheckCircle = 0xe86c;
constexpr char16_t kError = 0xe000;
constexpr char16_t kCancel = 0xe5c9;
constexpr char16_t kRefresh = 0xe5d5;
constexpr char16_t kCopy = 0xe14d;
// Width of the accent bar at the left edge. The left margin adds it, 16 + 4 = 20, so the content
// keeps 16 pixels from the bar.
constexpr int kEdgeBar = 4;

// The order of the rows on screen. build() makes one row per entry and refresh() pairs row i with
// entry i, so both must go through this same array.
constexpr LlmDiagnosticStage kStages[] = {LlmDiagnosticStage::endpoint, LlmDiagnosticStage::auth, LlmDiagnosticStage::model,
                                          LlmDiagnosticStage::completion};

PhaseRowStatus rowStatusFor(LlmDiagnosticStatus status) {
    switch (status) {
    case LlmDiagnosticStatus::pending: return PhaseRowStatus::pending;
    case LlmDiagnosticStatus::running: return PhaseRowStatus::active;
    case LlmDiagnosticStatus::passed: return PhaseRowStatus::done;
    case LlmDiagnosticStatus::failed: return PhaseRowStatus::failed;
    case LlmDiagnosticStatus::notChecked: return PhaseRowStatus::skipped;
    }
    // Reached only by a value that has no case above. With no default label, the compiler can warn
    // when a new status lacks its case.
    return PhaseRowStatus::pending;
}

QPushButton* textButton(const QString& key, const QString& text, QWidget* parent) {
    auto* button = new QPushButton(text, parent);
    button->setObjectName(key);
    button->setProperty("variant", QStringLiteral("text"));
    button->setCursor(Qt::PointingHandCursor);
    return button;
}

}  // namespace

// --- actions ---

DiagnosticsActions::DiagnosticsActions(std::function<void()> onRetry, std::function<void()> onCancel,
                                       std::function<void()> onCopy, QWidget* parent)
    : QWidget(parent) {
    setObjectName(QStringLiteral("diagnostics-actions"));
    layout_ = new QBoxLayout(QBoxLayout::LeftToRight, this);
    layout_->setContentsMargins(0, 0, 0, 0);
    cancel_ = textButton(QStringLiteral("diagnostics-cancel-button"), QStringLiteral("Cancel"), this);
    retry_ = textButton(QStringLiteral("diagnostics-retry-button"), QStringLiteral("Retry"), this);
    copy_ = textButton(QStringLiteral("diagnostics-copy-button"), QStringLiteral("Copy report"), this);
    retry_->setIconSize(QSize(16, 16));
    copy_->setIconSize(QSize(16, 16));
    // onCancel and onCopy are called without a check and must hold a callable, since an empty
    // std::function throws. Only onRetry may be empty.
    connect(cancel_, &QPushButton::clicked, this, [onCancel] { onCancel(); });
    connect(retry_, &QPushButton::clicked, this, [onRetry] {
        if (onRetry)
            onRetry();
    });
    connect(copy_, &QPushButton::clicked, this, [onCopy] { onCopy(); });
    // These three calls touch the buttons, so they come after all of them are made.
    arrange(true);
    setRunning(false);
    paintGlyphs();
}

// A box layout leaves hidden widgets out, so changing the set of buttons needs no new arrangement.
void DiagnosticsActions::setRunning(bool running) {
    running_ = running;
    cancel_->setVisible(running);
    retry_->setVisible(!running);
    copy_->setVisible(!running);
}

void DiagnosticsActions::arrange(bool row) {
    row_ = row;
    // Deleting a layout item does not delete its widget, so the buttons survive. The old stretch
    // goes too; otherwise one more would pile up at each change.
    while (layout_->count() > 0)
        delete layout_->takeAt(0);
    layout_->setDirection(row ? QBoxLayout::LeftToRight : QBoxLayout::TopToBottom);
    layout_->setSpacing(row ? 8 : 4);
    // A stretch in front takes the spare width and pushes the buttons to the end of the row.
    if (row)
        layout_->addStretch(1);
    for (QPushButton* button : {cancel_, retry_, copy_})
        layout_->addWidget(button);
    if (!row)
        layout_->addStretch(1);  // a taller area leaves the buttons packed at its top
}

void DiagnosticsActions::resizeEvent(QResizeEvent* event) {
    QWidget::resizeEvent(event);
    const bool row = event->size().width() >= rowWidth;
    // arrange() has no check of its own for an unchanged form, so it is called only when the width
    // crosses the limit.
    if (row != row_)
        arrange(row);
}

// The color is fixed when an icon is made, so the icons have to be made again after a palette
// change.
void DiagnosticsActions::paintGlyphs() {
    const QColor color = chromeScheme(this).primary;
    retry_->setIcon(glyphIcon(kRefresh, color, 16));
    copy_->setIcon(glyphIcon(kCopy, color, 16));
}

void DiagnosticsActions::changeEvent(QEvent* event) {
    QWidget::changeEvent(event);
    if (event->type() == QEvent::PaletteChange)
        paintGlyphs();
}

// --- the card ---

AiConnectionDiagnosticsCard::AiConnectionDiagnosticsCard(std::function<void()> onRetry, QWidget* parent)
    : AiConnectionDiagnosticsCard(std::move(onRetry), llmDiagnosticsIn(platform::StateScope::global()), parent) {}

// The notifier is held by reference and not owned, so it must outlive the card.
AiConnectionDiagnosticsCard::AiConnectionDiagnosticsCard(std::function<void()> onRetry, LlmDiagnosticsNotifier& notifier,
                                                         QWidget* parent)
    : QFrame(parent), onRetry_(std::move(onRetry)), notifier_(notifier) {
    setObjectName(QStringLiteral("diagnostics-card"));
    build();
    watch_ = notifier_.watch(this, [this] { refresh(); });
    // Draws the state the notifier already holds, so a test begun before the card was made is
    // shown as well, and an idle one hides the card.
    refresh();
}

void AiConnectionDiagnosticsCard::build() {
    auto* column = new QVBoxLayout(this);
    column->setContentsMargins(16 + kEdgeBar, 12, 16, 12);
    column->setSpacing(6);

    auto* headline = new QHBoxLayout;
    headline->setSpacing(8);
    headlineIcon_ = new QLabel(this);
    headlineIcon_->setObjectName(QStringLiteral("diagnostics-headline-icon"));
    headline->addWidget(headlineIcon_);
    headline_ = new QLabel(this);
    headline_->setObjectName(QStringLiteral("diagnostics-headline"));
    headline_->setProperty("textStyle", QStringLiteral("titleSmall"));
    headline->addWidget(headline_, 1);
    elapsed_ = new QLabel(this);
    elapsed_->setObjectName(QStringLiteral("diagnostics-elapsed"));
    elapsed_->setProperty("textStyle", QStringLiteral("caption"));
    headline->addWidget(elapsed_);
    column->addLayout(headline);

    for (const LlmDiagnosticStage stage : kStages) {
        auto* row = new PhaseRow(diagnosticStageLabel(stage), PhaseRowStatus::pending, std::nullopt, this);
        row->setObjectName(QStringLiteral("diagnostic-stage-") + diagnosticStageName(stage));
        rows_.append(row);
        column->addWidget(row);
    }

    // The text is fixed; refresh() decides only whether it shows.
    sampleReply_ = new QLabel(QStringLiteral("The server answered with the selected model."), this);
    sampleReply_->setObjectName(QStringLiteral("diagnostics-sample-reply"));
    sampleReply_->setProperty("textStyle", QStringLiteral("caption"));
    column->addWidget(sampleReply_);

    errorCard_ = new AiErrorCard(QString(), QString(), QStringLiteral("diagnostics-show-details-button"), this);
    column->addWidget(errorCard_);

    actions_ = new DiagnosticsActions(
        [this] {
            // The lambda handed to the buttons is never empty itself, so a missing retry callback
            // has to be caught here.
            if (onRetry_)
                onRetry_();
        },
        [this] { notifier_.cancel(); }, [this] { copyReport(); }, this);
    column->addWidget(actions_);
}

// Sets the whole card from the current state and relies on nothing drawn before, so it also serves
// when only the colors have changed.
void AiConnectionDiagnosticsCard::refresh() {
    const LlmDiagnosticsState& state = notifier_.value();
    // A hidden widget takes no room in its parent's layout. The old texts stay behind, but the
    // next state that is not idle overwrites them before show().
    if (state.phase == LlmDiagnosticPhase::idle) {
        hide();
        return;
    }
    const platform::ColorScheme& scheme = chromeScheme(this);
    char16_t glyph = kNetworkCheck;
    QString text;
    switch (state.phase) {
    // Idle has already returned above and is named here only to complete the switch.
    case LlmDiagnosticPhase::idle:
    case LlmDiagnosticPhase::running:
        text = QStringLiteral("Testing connection…");
        accent_ = scheme.primary;
        break;
    case LlmDiagnosticPhase::passed:
        text = QStringLiteral("Connection OK");
        glyph = kCheckCircle;
        accent_ = scheme.primary;
        break;
    case LlmDiagnosticPhase::failed:
        text = QStringLiteral("Connection failed");
        glyph = kError;
        accent_ = scheme.error;
        break;
    case LlmDiagnosticPhase::canceled:
        text = QStringLiteral("Test canceled");
        glyph = kCancel;
        accent_ = scheme.onSurfaceVariant;
        break;
    }
    // Comes after the switch, because the icon, the headline and later the edge bar share the
    // accent chosen there.
    headlineIcon_->setPixmap(glyphIcon(glyph, accent_, 18).pixmap(18, 18));
    headline_->setText(text);
    headline_->setStyleSheet(QStringLiteral("color: %1;").arg(accent_.name()));
    elapsed_->setText(secondsLabel(state.elapsed));

    for (int i = 0; i < rows_.size(); ++i) {
        // Looked up by stage, not by position in the state. A stage with status notChecked, for
        // example, ends up as a skipped row.
        const LlmDiagnosticStageResult result = state.stageFor(kStages[i]);
        rows_[i]->setInputs(diagnosticStageLabel(result.stage), rowStatusFor(result.status), result.substatus);
    }
    sampleReply_->setVisible(state.phase == LlmDiagnosticPhase::passed);
    // Both conditions count: a failure without a friendly message shows only the headline and the
    // rows, and the dereference below needs the value to be there.
    const bool showError = state.phase == LlmDiagnosticPhase::failed && state.friendlyError.has_value();
    // Filled only when it will be shown; a hidden error card keeps its last texts. A missing raw
    // error becomes empty details.
    if (showError)
        errorCard_->setContent(*state.friendlyError, state.rawError.value_or(QString()));
    errorCard_->setVisible(showError);
    // Passed, failed and canceled all count as not running, so each of them offers Retry and Copy
    // report.
    actions_->setRunning(state.phase == LlmDiagnosticPhase::running);
    // Undoes the hide() of an earlier idle state.
    show();
    // The accent may change while the card's size does not, so the repaint that renews the edge
    // bar is asked for here.
    update();
}

void AiConnectionDiagnosticsCard::copyReport() {
    QGuiApplication::clipboard()->setText(notifier_.value().toReportText());
    // The clipboard is filled even when the card is hidden; only the notice needs a visible card
    // and an overlay host to show it on.
    if (!isVisible())
        return;
    if (platform::OverlayHost* host = platform::OverlayHost::of(this))
        platform::showNotice(host, QStringLiteral("Copied"), platform::NoticeOptions::lasting(platform::defaultNoticeDuration));
}

void AiConnectionDiagnosticsCard::paintEvent(QPaintEvent*) {
    QPainter painter(this);
    painter.setRenderHint(QPainter::Antialiasing);
    const platform::ColorScheme& scheme = chromeScheme(this);
    QPainterPath box;
    box.addRoundedRect(QRectF(rect()), 12, 12);
    painter.fillPath(box, scheme.surfaceContainerHighest);
    // Clips the bar to the rounded box. Without it, the bar's square corners would stick out past
    // the 12 pixel rounding.
    painter.setClipPath(box);
    painter.fillRect(QRect(0, 0, kEdgeBar, height()), accent_);
}

void AiConnectionDiagnosticsCard::changeEvent(QEvent* event) {
    QFrame::changeEvent(event);
    // The icon's pixmap, the headline's style sheet and accent_ hold colors of the old scheme,
    // which a plain repaint would not renew.
    if (event->type() == QEvent::PaletteChange)
        refresh();
}

}  // namespace idealoom
