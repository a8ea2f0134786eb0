/*
 * Runs the life of a modal overlay from opening to deletion. open() remembers the focused widget,
 * moves focus inside and animates progress_ from 0 to 1. User input, the owner's destruction and
 * close() converge on finish(), which acts once: it gives focus back, completes the result, emits
 * finished() and animates to 0, after which the overlay deletes itself. The result travels through
 * a shared OverlayCompletion, so a coroutine awaiting result() depends on that state and not on
 * the widget.
 */
#include "platform/ui/modal_overlay.h"

#include <QApplication>
#include <QKeyEvent>
#include <QMouseEvent>
#include <QPainter>
#include <QVBoxLayout>
#include <QVariantAnimation>
#include <coroutine>
#include <vector>

#include "platform/ui/focus_trap.h"
#include "platform/ui/overlay_panel.h"

namespace idealoom::platform {

// Shared between an overlay and its awaiters, so that an awaiter outlives a deleted overlay.
class OverlayCompletion {
public:
    // The first call wins; later ones, such as the destructor's after a normal close, change
    // nothing. Resumption is queued on qApp rather than on the overlay, so it still happens if the
    // overlay is deleted first.
    void finish(std::optional<QVariant> value) {
        if (done_)
            return;
        done_ = true;
        value_ = std::move(value);
        auto waiters = std::move(waiters_);
        waiters_.clear();
        for (auto handle : waiters)
            QMetaObject::invokeMethod(qApp, [handle] { handle.resume(); }, Qt::QueuedConnection);
    }

    // Holds a share of the state while suspended. An await after completion does not suspend at
    // all, and the value is copied out, so several awaiters can each receive it.
    struct Awaiter {
        std::shared_ptr<OverlayCompletion> state;
        bool await_ready() const noexcept { return state->done_; }
        void await_suspend(std::coroutine_handle<> handle) { state->waiters_.push_back(handle); }
        std::optional<QVariant> await_resume() const { return state->value_; }
    };

private:
    bool done_ = false;
    std::optional<QVariant> value_;
    std::vector<std::coroutine_handle<>> waiters_;
};

namespace {

constexpr int openMs = 180;
constexpr int closeMs = 140;
constexpr qreal scrimOpacity = 0.32;

// A named awaiter: g++ 12 releases a temporary built inside a co_await expression twice.
QCoro::Task<std::optional<QVariant>> awaitCompletion(std::shared_ptr<OverlayCompletion> state) {
    OverlayCompletion::Awaiter awaiter{std::move(state)};
    std::optional<QVariant> outcome = co_await awaiter;
    co_return outcome;
}

}  // namespace

ModalOverlay::ModalOverlay(OverlayHost& host, QWidget* content, QWidget* owner)
    : QWidget(host.pane(OverlayHost::Layer::modals)),
      host_(&host),
      panel_(new OverlayPanel(this)),
      content_(content),
      completion_(std::make_shared<OverlayCompletion>()) {
    if (!content)
        throw OverlayError("A modal overlay needs a content widget");
    hide();
    setFocusPolicy(Qt::ClickFocus);
    setAttribute(Qt::WA_NoSystemBackground);
    auto* layout = new QVBoxLayout(panel_);
    layout->setContentsMargins(0, 0, 0, 0);
    layout->setSpacing(0);
    // The placement decides the panel's size; the window always wins over the content's minimum.
    layout->setSizeConstraint(QLayout::SetNoConstraint);
    layout->addWidget(content);
    content->show();
    panel_->installEventFilter(this);
    connect(&host, &OverlayHost::areaChanged, this, [this] {
        setGeometry(parentWidget()->rect());
        relayout();
    });
    if (owner)
        connect(owner, &QObject::destroyed, this, &ModalOverlay::dismiss);
    // A press on the scrim takes the focus; a dialog that stays open gives it back.
    connect(qApp, &QApplication::focusChanged, this, [this](QWidget* old, QWidget* now) {
        // Only a move from inside the overlay onto the scrim itself is recorded, for
        // mouseReleaseEvent() to undo.
        if (now == this && old && isAncestorOf(old))
            focusBeforeScrim_ = old;
    });
}

// Covers an overlay destroyed while still open, for instance with its window: its awaiters get an
// empty result instead of waiting forever.
ModalOverlay::~ModalOverlay() { completion_->finish(std::nullopt); }

QCoro::Task<std::optional<QVariant>> ModalOverlay::result() const { return awaitCompletion(completion_); }

void ModalOverlay::close(const QVariant& result) { finish(result); }
void ModalOverlay::dismiss() { finish(std::nullopt); }

ModalOverlay* ModalOverlay::enclosing(const QWidget* inside) {
    // The search starts at the parent, so passing an overlay finds the one around it, not itself.
    for (QWidget* w = inside ? inside->parentWidget() : nullptr; w; w = w->parentWidget()) {
        if (auto* overlay = qobject_cast<ModalOverlay*>(w))
            return overlay;
    }
    return nullptr;
}

bool ModalOverlay::closeEnclosing(const QWidget* inside, const QVariant& result) {
    auto* overlay = enclosing(inside);
    if (!overlay)
        return false;
    overlay->close(result);
    return true;
}

void ModalOverlay::open(QWidget* initialFocus) {
    // The application has no focus widget while its windows are inactive; the window's own
    // remembered one stands in then.
    previousFocus_ = QApplication::focusWidget() ? QApplication::focusWidget() : window()->focusWidget();
    setGeometry(parentWidget()->rect());
    // Placed before show() so that the first frame already has the panel in position.
    placePanel(0);
    show();
    raise();
    focusInto(this, initialFocus);
    animateTo(1, openMs);
}

void ModalOverlay::finish(std::optional<QVariant> result) {
    if (finished_)
        return;
    // Set before focus moves and signals go out, so a handler that closes the overlay again
    // returns at the check above.
    finished_ = true;
    // Input falls through at once, while the exit animation still plays.
    setAttribute(Qt::WA_TransparentForMouseEvents);
    QWidget* focused = window()->focusWidget();
    // Focus is handed back only if it is still inside. When something else has taken it meanwhile,
    // it stays there.
    const bool hadFocus = focused && (focused == this || isAncestorOf(focused));
    if (hadFocus && previousFocus_ && previousFocus_->isVisible())
        previousFocus_->setFocus(Qt::PopupFocusReason);
    else if (hadFocus)
        focused->clearFocus();
    const bool hasResult = result.has_value();
    completion_->finish(std::move(result));
    emit finished(hasResult);
    animateTo(0, closeMs);
}

void ModalOverlay::animateTo(qreal target, int durationMs) {
    if (animation_)
        animation_->stop();
    const auto settle = [this, target] {
        progress_ = target;
        relayout();
        update();
        if (target == 0) {
            hide();
            deleteLater();
        }
    };
    if (!OverlayHost::animationsEnabled()) {
        settle();
        return;
    }
    if (!animation_) {
        animation_ = new QVariantAnimation(this);
        animation_->setEasingCurve(QEasingCurve::OutCubic);
        connect(animation_, &QVariantAnimation::valueChanged, this, [this](const QVariant& v) {
            progress_ = v.toReal();
            relayout();
            update();
        });
    }
    // Without this the opening's settle would also run when the closing animation ends and set
    // progress_ back to 1. Starting from the current progress_ avoids a jump: an overlay closed at
    // 0.6 fades from 0.6 to 0.
    disconnect(settleConnection_);
    settleConnection_ = connect(animation_, &QVariantAnimation::finished, this, settle);
    animation_->setDuration(durationMs);
    animation_->setStartValue(progress_);
    animation_->setEndValue(target);
    animation_->start();
}

bool ModalOverlay::event(QEvent* event) {
    switch (event->type()) {
    case QEvent::ShortcutOverride:
        // Escape belongs to the overlay even when the page below has an Escape shortcut.
        if (static_cast<QKeyEvent*>(event)->key() == Qt::Key_Escape) {
            // Accepting the override makes Qt deliver Escape as an ordinary key press, which
            // reaches keyPressEvent(), instead of firing a shortcut.
            event->accept();
            return true;
        }
        break;
    case QEvent::Wheel:
        event->accept();
        return true;
    default:
        break;
    }
    return QWidget::event(event);
}

bool ModalOverlay::eventFilter(QObject* watched, QEvent* event) {
    // Layout requests can come in bursts; the flag folds them into one placement on a later event
    // loop turn, after the panel has handled them itself. It is cleared before relayout() so that
    // a request made from then on can queue again.
    if (watched == panel_ && event->type() == QEvent::LayoutRequest && !relayoutQueued_) {
        relayoutQueued_ = true;
        QTimer::singleShot(0, this, [this] {
            relayoutQueued_ = false;
            relayout();
        });
    }
    return QWidget::eventFilter(watched, event);
}

void ModalOverlay::paintEvent(QPaintEvent*) {
    QPainter p(this);
    QColor scrim = palette().color(QPalette::Shadow);
    scrim.setAlphaF(scrimOpacity * progress_);
    p.fillRect(rect(), scrim);
    if (panel_->isHidden())
        return;
    // A soft edge under the panel so that it reads as raised above the dimmed page.
    p.setRenderHint(QPainter::Antialiasing);
    p.setPen(Qt::NoPen);
    const QRectF box = panel_->geometry();
    // Eight faint shapes, each 1 px larger and all shifted 3 px down, overlap into a shadow that
    // is darkest at the panel. It reaches 8 px sideways, 5 above and 11 below.
    for (int i = 1; i <= 8; ++i) {
        QColor edge = palette().color(QPalette::Shadow);
        edge.setAlphaF(0.025 * progress_);
        p.setBrush(edge);
        p.drawRoundedRect(box.adjusted(-i, -i + 3, i, i + 3), panel_->cornerRadius() + i,
                          panel_->cornerRadius() + i);
    }
}

void ModalOverlay::mousePressEvent(QMouseEvent* event) {
    pressedOnScrim_ = !panel_->geometry().contains(event->position().toPoint());
    event->accept();
}

void ModalOverlay::mouseReleaseEvent(QMouseEvent* event) {
    const bool onScrim = !panel_->geometry().contains(event->position().toPoint());
    // Both press and release must land on the scrim, so a drag that starts on the panel and ends
    // outside does not dismiss.
    if (pressedOnScrim_ && onScrim && dismissible_) {
        if (keepOnOutsideClick_ && keepOnOutsideClick_())
            focusInto(this, focusBeforeScrim_);  // typing goes on where it was
        else
            dismiss();
    }
    pressedOnScrim_ = false;
    event->accept();
}

void ModalOverlay::keyPressEvent(QKeyEvent* event) {
    if (event->key() == Qt::Key_Escape && event->modifiers() == Qt::NoModifier && dismissible_)
        dismiss();
    // Keys never travel on to the page under a modal overlay.
    event->accept();
}

void ModalOverlay::closeEvent(QCloseEvent* event) {
    // Ignoring the event stops Qt from hiding the widget at once, so the exit animation can play
    // and settle can delete it. dismissible_ is not consulted on this path.
    event->ignore();
    dismiss();
}

bool ModalOverlay::focusNextPrevChild(bool next) {
    // Qt passes Tab from a focused child up through its parents; returning true ends the search
    // here.
    cycleFocusWithin(this, next);
    return true;
}

}  // namespace idealoom::platform
