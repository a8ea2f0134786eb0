/*
 * Draws the waiting and the failed state of an AI request. The waiting row works out its time from
 * the start moment at a clock tick, and that one value drives both the time label and the slow
 * hint; its buttons only call the caller's callbacks. The failure card keeps its texts in an
 * embedded error card, calls back for a retry and opens the connection test itself, through a
 * replaceable opener or else the window's navigator. Both place their buttons anew when their
 * width crosses a shared limit, so the widgets live on while the arrangement changes.
 */
#include "ai/ui/ai_run_status.h"

#include <QEvent>
#include <QHBoxLayout>
#include <QLabel>
#include <QPushButton>
#include <QResizeEvent>
#include <QVBoxLayout>
#include <memory>

#include "ai/ui/ai_error_card.h"
#include "core/logging/logger.h"
#include "platform/async/clock_now.h"
#include "platform/async/clock_timer.h"
#include "platform/state/provider.h"
#include "platform/theme/color_scheme.h"
#include "platform/ui/busy_indicator.h"
#include "platform/ui/modal_overlay.h"
#include "platform/ui/navigator.h"
#include "platform/ui/overlay_host.h"
#include "routes/routes.h"
#include "widgets/dialog_chrome_flow_layout.h"
#include "widgets/dialog_chrome_style.h"

namespace idealoom {
namespace {

// Shared by the row and the card, and inclusive: 420 is already wide, 419 is narrow.
constexpr int wideFrom = 420;
// Inclusive as well: a wait of 9,999 ms shows no hint, one of 10,000 ms does.
constexpr std::chrono::milliseconds slowAfter{10'000};
constexpr char16_t refreshGlyph = 0xE5D5;       // Material Icons "refresh"
constexpr char16_t networkCheckGlyph = 0xE640;  // Material Icons "network_check"

// Empties a line, keeping its widgets (they are placed again) and dropping its gaps.
void clearLine(QBoxLayout* line) {
    // Deleting a widget's item leaves the widget, still a child of its view.
    while (QLayoutItem* item = line->takeAt(0))
        delete item;
}

// The screen stack of the window that holds `context`; a dialog lives in the window's overlay,
// outside the stack.
platform::Navigator* navigatorFor(QWidget* context) {
    // A context inside the stack is answered here; the search through the window below serves one
    // in the overlay.
    if (platform::Navigator* navigator = platform::Navigator::of(context))
        return navigator;
    if (const platform::OverlayHost* host = platform::OverlayHost::of(context)) {
        // findChild searches the window's whole widget tree and gives null when it holds no
        // navigator, so the caller must check the result.
        if (QWidget* window = host->hostWindow())
            return window->findChild<platform::Navigator*>();
    }
    return nullptr;
}

// The settings page with the connection test, over the screen or dialog of `context`. A dialog
// waits hidden while the page is on top and comes back when the screen below it shows again.
void openSettingsOver(QWidget* context) {
    // A null context takes the same exit as a missing navigator: a warning, and nothing opens.
    platform::Navigator* navigator = context ? navigatorFor(context) : nullptr;
    if (!navigator) {
        logWarn(QStringLiteral("[ai] No screen stack to open the settings on"));
        return;
    }
    // Both are looked up before the settings screen opens, because opening it changes what
    // current() returns. They are QPointers since either widget may be deleted while the settings
    // are on top.
    const QPointer<QWidget> below = navigator->current();
    const QPointer<platform::ModalOverlay> dialog = platform::ModalOverlay::enclosing(context);
    // The dialog is still visible at this point, so a failed opening leaves it as it was.
    if (!openSettingsScreen(*navigator, true)) {
        logWarn(QStringLiteral("[ai] No settings screen to run diagnostics on"));
        return;
    }
    if (!dialog)
        return;
    dialog->hide();
    // The slot needs its own connection to disconnect, but connect() returns that only after the
    // lambda is built. The shared holder is captured first and filled afterwards. With the dialog
    // as context object, Qt also drops the connection when the dialog is destroyed.
    auto connection = std::make_shared<QMetaObject::Connection>();
    *connection = QObject::connect(navigator, &platform::Navigator::changed, dialog, [navigator, below, dialog, connection] {
        // A change that leaves another screen on top is ignored, and the connection stays for the
        // next one.
        if (navigator->current() != below)
            return;
        if (dialog)
            dialog->show();
        // One return is enough. Without this, every later return to the same screen would show the
        // dialog again, even if it had been hidden for another reason.
        QObject::disconnect(*connection);
    });
}

const platform::Provider<AiFailureCard::DiagnosticsOpener> diagnosticsOpenerProvider;

// Gives a reference to the provider's value, so setDiagnosticsOpener() can assign through it and
// openDiagnostics() finds the new opener.
AiFailureCard::DiagnosticsOpener& diagnosticsOpener() {
    return diagnosticsOpenerProvider();
}

}  // namespace

// --- AiWaitingRow ---

AiWaitingRow::AiWaitingRow(QDateTime startedAt, std::function<void()> onStop, std::function<void()> onDiagnostics,
                           QString label, std::optional<int> attempt, std::optional<int> maxAttempts, QWidget* parent)
    : QWidget(parent),
      startedAt_(std::move(startedAt)),
      onStop_(std::move(onStop)),
      onDiagnostics_(std::move(onDiagnostics)),
      attempt_(attempt),
      maxAttempts_(maxAttempts) {
    setObjectName(QStringLiteral("ai_waiting_row"));
    auto* column = new QVBoxLayout(this);
    column->setContentsMargins(0, 4, 0, 4);
    column->setSpacing(4);
    firstLine_ = new QHBoxLayout();
    // Zero, because arrange() puts in each gap itself and the gaps differ between the two
    // arrangements.
    firstLine_->setSpacing(0);
    secondLine_ = new QHBoxLayout();
    secondLine_->setSpacing(0);
    column->addLayout(firstLine_);
    column->addLayout(secondLine_);

    spinner_ = new platform::BusyIndicator(this, 14);
    spinner_->setObjectName(QStringLiteral("ai_waiting_spinner"));
    label_ = new QLabel(std::move(label), this);
    label_->setObjectName(QStringLiteral("ai_waiting_label"));
    label_->setWordWrap(true);
    // Ignored keeps the text's own width out of the layout's demands, so a long label wraps
    // instead of forcing the row wider.
    label_->setSizePolicy(QSizePolicy::Ignored, QSizePolicy::Preferred);
    elapsedLabel_ = new QLabel(this);
    elapsedLabel_->setObjectName(QStringLiteral("ai_waiting_elapsed"));
    // DejaVu's figures are all one width, so the time does not jitter as it counts.
    elapsedLabel_->setAlignment(Qt::AlignRight | Qt::AlignVCenter);
    stop_ = new QPushButton(QStringLiteral("Stop"), this);
    stop_->setObjectName(QStringLiteral("ai_waiting_stop"));
    stop_->setProperty("variant", QStringLiteral("text"));
    stop_->setToolTip(QStringLiteral("Stop generating"));
    stop_->setCursor(Qt::PointingHandCursor);
    connect(stop_, &QPushButton::clicked, this, [this] {
        // Calling an empty std::function throws, so a row without a stop callback ignores the
        // click.
        if (onStop_)
            onStop_();
    });

    attemptLabel_ = new QLabel(this);
    attemptLabel_->setObjectName(QStringLiteral("ai_waiting_attempt"));
    attemptLabel_->setWordWrap(true);
    column->addWidget(attemptLabel_);

    slowHint_ = new QWidget(this);
    auto* hintFlow = new FlowLayout(slowHint_, 4);
    hintFlow->setContentsMargins(0, 0, 0, 0);
    auto* hintText = new QLabel(QStringLiteral("Still nothing from the server."), slowHint_);
    hintText->setObjectName(QStringLiteral("ai_waiting_slow_hint"));
    auto* diagnostics = new QPushButton(QStringLiteral("Run diagnostics"), slowHint_);
    diagnostics->setObjectName(QStringLiteral("ai_waiting_diagnostics"));
    diagnostics->setProperty("variant", QStringLiteral("text"));
    diagnostics->setCursor(Qt::PointingHandCursor);
    connect(diagnostics, &QPushButton::clicked, this, [this] {
        if (onDiagnostics_)
            onDiagnostics_();
    });
    hintFlow->addWidget(hintText);
    hintFlow->addWidget(diagnostics);
    column->addWidget(slowHint_);

    ticker_ = new platform::ClockTimer(this);
    ticker_->setInterval(std::chrono::seconds(1));
    connect(ticker_, &platform::ClockTimer::timeout, this, [this] {
        // A tick while the row is not visible can be dropped, since showEvent() refreshes the time
        // anyway.
        if (isVisible())
            refreshElapsed();
    });

    // wide_ is still empty and equals neither true nor false, so this call passes the guard in
    // arrange() and places the widgets for the first time. The first resize event corrects the
    // choice if the row is narrow.
    arrange(true);
    refreshAttempt();
    refreshElapsed();
}

// The ticker is a child that the base class deletes after this body, so the pointer is still valid
// here.
AiWaitingRow::~AiWaitingRow() { ticker_->stop(); }

QString AiWaitingRow::formatElapsed(std::chrono::milliseconds elapsed) {
    // The cast drops the fraction: 65,900 ms become 65 s, which reads 1:05. A negative time is
    // raised to 0 and reads 0:00.
    const long long seconds = std::max<long long>(0, std::chrono::duration_cast<std::chrono::seconds>(elapsed).count());
    return QStringLiteral("%1:%2").arg(seconds / 60).arg(seconds % 60, 2, 10, QLatin1Char('0'));
}

void AiWaitingRow::setStartedAt(QDateTime startedAt) {
    startedAt_ = std::move(startedAt);
    // Done at once instead of at the next tick; a later start can also take the slow hint away
    // again.
    refreshElapsed();
}

void AiWaitingRow::setAttempt(std::optional<int> attempt, std::optional<int> maxAttempts) {
    attempt_ = attempt;
    maxAttempts_ = maxAttempts;
    refreshAttempt();
}

bool AiWaitingRow::isTicking() const { return ticker_->isActive(); }

void AiWaitingRow::refreshElapsed() {
    // A start in the future gives a negative difference, which is held at 0, and msecsTo() returns
    // 0 for an invalid date, so elapsed_ never falls below 0.
    elapsed_ = std::chrono::milliseconds(std::max<qint64>(0, startedAt_.msecsTo(platform::currentDateTime())));
    elapsedLabel_->setText(formatElapsed(elapsed_));
    // The hint follows the time alone: the row knows nothing of the reply's progress.
    slowHint_->setVisible(elapsed_ >= slowAfter);
}

void AiWaitingRow::refreshAttempt() {
    // The first attempt is no retry, so a missing attempt or 1 hides the line. Attempt 2 without a
    // maximum reads "attempt 2 of 2".
    const bool retrying = attempt_ && *attempt_ > 1;
    attemptLabel_->setVisible(retrying);
    if (retrying)
        attemptLabel_->setText(QStringLiteral("Reply was not usable — retrying (attempt %1 of %2)…")
                                   .arg(*attempt_)
                                   .arg(maxAttempts_.value_or(*attempt_)));
}

void AiWaitingRow::showEvent(QShowEvent* event) {
    QWidget::showEvent(event);
    // The ticker stands still while the row is hidden, so the time is brought up to date here and
    // not a second later.
    refreshElapsed();
    ticker_->start();
}

void AiWaitingRow::hideEvent(QHideEvent* event) {
    QWidget::hideEvent(event);
    ticker_->stop();
}

void AiWaitingRow::resizeEvent(QResizeEvent* event) {
    QWidget::resizeEvent(event);
    // Runs at each resize, but arrange() returns at once unless the width has crossed the limit.
    arrange(event->size().width() >= wideFrom);
}

// One line from 420 pixels on; narrower, the time and Stop move to a second line.
void AiWaitingRow::arrange(bool wide) {
    if (wide_ == wide)
        return;
    wide_ = wide;
    // Both lines are emptied first, since each widget is added again below, some of them to the
    // other line.
    clearLine(firstLine_);
    clearLine(secondLine_);
    firstLine_->addWidget(spinner_, 0, Qt::AlignVCenter);
    firstLine_->addSpacing(8);
    // The stretch gives the label the spare width, which in the wide form pushes the time and Stop
    // to the far end.
    firstLine_->addWidget(label_, 1);
    QBoxLayout* rest = wide ? firstLine_ : secondLine_;
    if (wide)
        firstLine_->addSpacing(8);
    rest->addWidget(elapsedLabel_, 0, Qt::AlignVCenter);
    // In the narrow form a stretch replaces the gap, so the time and Stop stand at opposite ends
    // of the second line.
    if (wide)
        rest->addSpacing(4);
    else
        rest->addStretch(1);
    rest->addWidget(stop_, 0, Qt::AlignVCenter);
}

// --- AiFailureCard ---

AiFailureCard::AiFailureCard(QString message, QString details, std::function<void()> onRetry, QWidget* parent)
    : QFrame(parent), onRetry_(std::move(onRetry)) {
    setObjectName(QStringLiteral("ai_failure_card"));
    auto* column = new QVBoxLayout(this);
    column->setContentsMargins(0, 0, 0, 0);
    column->setSpacing(8);
    errorCard_ = new AiErrorCard(std::move(message), std::move(details), QStringLiteral("ai_failure_details_toggle"), this);
    column->addWidget(errorCard_);

    // A plain QBoxLayout, because arrange() switches its direction while the card is on screen.
    actions_ = new QBoxLayout(QBoxLayout::LeftToRight);
    actions_->setSpacing(0);
    column->addLayout(actions_);

    const platform::ColorScheme& s = chromeScheme(this);
    retry_ = new QPushButton(QStringLiteral("Retry"), this);
    retry_->setObjectName(QStringLiteral("ai_failure_retry"));
    retry_->setProperty("variant", QStringLiteral("text"));
    retry_->setIcon(glyphIcon(refreshGlyph, s.primary, 18));
    retry_->setCursor(Qt::PointingHandCursor);
    connect(retry_, &QPushButton::clicked, this, [this] {
        // The member is read at the click, so a callback replaced by setContent() takes effect
        // without connecting again.
        if (onRetry_)
            onRetry_();
    });
    diagnostics_ = new QPushButton(QStringLiteral("Run diagnostics"), this);
    diagnostics_->setObjectName(QStringLiteral("ai_failure_diagnostics"));
    diagnostics_->setProperty("variant", QStringLiteral("tonal"));
    diagnostics_->setIcon(glyphIcon(networkCheckGlyph, s.onSecondaryContainer, 18));
    diagnostics_->setCursor(Qt::PointingHandCursor);
    connect(diagnostics_, &QPushButton::clicked, this, [this] { openDiagnostics(this); });

    retry_->setVisible(bool(onRetry_));
    // Must come after both buttons are made, as arrange() adds them to the still empty line.
    arrange(true);
}

void AiFailureCard::setContent(QString message, QString details, std::function<void()> onRetry) {
    errorCard_->setContent(std::move(message), std::move(details));
    onRetry_ = std::move(onRetry);
    // An empty callback hides Retry, so a card on screen can change from a failure that can be
    // retried to one that cannot.
    retry_->setVisible(bool(onRetry_));
}

// An empty opener brings back the way through openSettingsOver().
void AiFailureCard::setDiagnosticsOpener(DiagnosticsOpener opener) { diagnosticsOpener() = std::move(opener); }

void AiFailureCard::openDiagnostics(QWidget* context) {
    if (diagnosticsOpener()) {
        diagnosticsOpener()(context);
        return;
    }
    openSettingsOver(context);
}

void AiFailureCard::resizeEvent(QResizeEvent* event) {
    QFrame::resizeEvent(event);
    arrange(event->size().width() >= wideFrom);
}

// Side by side at the right end from 420 pixels on; narrower, stacked and each as wide as the card.
void AiFailureCard::arrange(bool wide) {
    if (wide_ == wide)
        return;
    wide_ = wide;
    clearLine(actions_);
    const int gap = wide ? 8 : 4;
    // Set before the gaps go in, since a box layout makes each spacer along its current direction.
    actions_->setDirection(wide ? QBoxLayout::LeftToRight : QBoxLayout::TopToBottom);
    if (wide)
        actions_->addStretch(1);
    for (QPushButton* button : {retry_, diagnostics_}) {
        // Expanding lets a stacked button fill the card's width; in the row the stretch in front
        // takes the spare width instead.
        button->setSizePolicy(wide ? QSizePolicy::Preferred : QSizePolicy::Expanding, QSizePolicy::Fixed);
        actions_->addWidget(button);
        // The layout's own spacing is 0, so this is the gap between the buttons; it follows the
        // last button too.
        actions_->addSpacing(gap);
    }
}

}  // namespace idealoom
