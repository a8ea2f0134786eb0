/*
 * Shows a short message at the bottom of the host's notice pane. showNotice() removes earlier
 * notices, creates the new one, slides it in and starts its timer. The timer, the buttons and the
 * hiding or destruction of an associated screen lead to dismiss(), which slides the notice out;
 * removeNow() then hides and deletes it. progress_ links the animation to place(): 0 is below the
 * pane's edge, 1 is at rest.
 */
#include "platform/ui/notice.h"

#include <QEvent>
#include <QHBoxLayout>
#include <QLabel>
#include <QPainter>
#include <QPainterPath>
#include <QPushButton>
#include <QToolButton>
#include <QVariantAnimation>
#include <algorithm>
#include <cmath>

#include "platform/async/clock_timer.h"
#include "platform/async/detached.h"
#include "platform/ui/overlay_host.h"

namespace idealoom::platform {
namespace {

constexpr int bottomGap = 16;
constexpr int sideGap = 16;
constexpr int narrowest = 344;
constexpr int widestNotice = 600;
constexpr int animationMs = 150;

// The inverse surface: the window's text colour as background and its background as text.
QPalette inversePalette(const QPalette& base) {
    QPalette p = base;
    const QColor surface = base.color(QPalette::WindowText);
    const QColor onSurface = base.color(QPalette::Window);
    p.setColor(QPalette::Window, surface);
    p.setColor(QPalette::WindowText, onSurface);
    p.setColor(QPalette::Button, surface);
    p.setColor(QPalette::ButtonText, onSurface);
    const QColor accent = base.color(QPalette::Highlight);
    // The accent must stand out from the inverted surface: it is lightened on a dark surface
    // (lightness 40, say) and darkened on a light one (230).
    p.setColor(QPalette::Link, surface.lightness() < 128 ? accent.lighter(160) : accent.darker(140));
    return p;
}

}  // namespace

Notice::Notice(OverlayHost& host, const QString& text, NoticeOptions options)
    : QWidget(host.pane(OverlayHost::Layer::notices)),
      label_(new QLabel(text, this)),
      timer_(new ClockTimer(this)),
      duration_(options.duration) {
    hide();
    setObjectName(QStringLiteral("notice"));
    setPalette(inversePalette(host.palette()));
    setAttribute(Qt::WA_NoSystemBackground);
    auto* row = new QHBoxLayout(this);
    row->setContentsMargins(16, 6, 8, 6);
    row->setSpacing(8);
    label_->setObjectName(QStringLiteral("notice_text"));
    label_->setTextFormat(Qt::PlainText);
    label_->setWordWrap(true);
    label_->setMinimumHeight(36);
    row->addWidget(label_, 1);
    if (options.action) {
        auto* button = new QPushButton(options.action->label, this);
        button->setObjectName(QStringLiteral("notice_action"));
        button->setProperty("variant", QStringLiteral("text"));
        button->setFlat(true);
        button->setForegroundRole(QPalette::Link);
        QPalette actionPalette = button->palette();
        actionPalette.setColor(QPalette::ButtonText, palette().color(QPalette::Link));
        button->setPalette(actionPalette);
        // The callback is copied into the handler because the options do not outlive the
        // constructor.
        connect(button, &QPushButton::clicked, this, [this, callback = options.action->onPressed] {
            if (closing_)
                return;
            // Dismissed first, so the callback finds this notice already closing and may show
            // another one. A second click during the slide-out stops at the check above.
            dismiss();
            if (!callback)
                return;
            // An exception must not escape into Qt's event handling, so it is reported here.
            try {
                callback();
            } catch (...) {
                reportUncaughtError(std::current_exception());
            }
        });
        row->addWidget(button);
    }
    // A notice with neither a timeout nor an action would otherwise give the user no way to remove
    // it, so it gets the button even when not asked to be closable.
    if (options.closable || (!options.duration && !options.action)) {
        auto* close = new QToolButton(this);
        close->setObjectName(QStringLiteral("notice_close"));
        close->setText(QStringLiteral("\u00D7"));
        close->setToolTip(QStringLiteral("Dismiss"));
        close->setAccessibleName(QStringLiteral("Dismiss"));
        close->setAutoRaise(true);
        connect(close, &QToolButton::clicked, this, &Notice::dismiss);
        row->addWidget(close);
    }
    timer_->setSingleShot(true);
    connect(timer_, &ClockTimer::timeout, this, &Notice::dismiss);
    connect(&host, &OverlayHost::areaChanged, this, &Notice::place);
    if (QWidget* screen = options.screen) {
        screen->installEventFilter(this);
        connect(screen, &QObject::destroyed, this, &Notice::dismiss);
    }
}

bool Notice::eventFilter(QObject* watched, QEvent* event) {
    // A minimised window hides its screens too, spontaneously; that is no leaving.
    if (event->type() == QEvent::Hide && !event->spontaneous() && watched->isWidgetType())
        dismiss();
    return QWidget::eventFilter(watched, event);
}

QString Notice::text() const { return label_->text(); }

void Notice::dismiss() {
    if (closing_)
        return;
    // Guards against a second dismissal, so dismissed() is emitted once however many triggers
    // arrive during the slide-out.
    closing_ = true;
    timer_->stop();
    // Keeps lookups by element key on the live notice while this one leaves.
    setObjectName(QStringLiteral("notice_closing"));
    setAttribute(Qt::WA_TransparentForMouseEvents);
    emit dismissed();
    animateTo(0);
}

void Notice::removeNow() {
    // Reached in two ways: from showNotice(), which may cut a live notice short and then still
    // owes the dismissed() signal, and from the end of the slide-out, where dismiss() has already
    // sent it.
    if (!closing_) {
        closing_ = true;
        timer_->stop();
        setObjectName(QStringLiteral("notice_closing"));
        emit dismissed();
    }
    hide();
    deleteLater();
}

void Notice::place() {
    QWidget* area = parentWidget();
    const int room = std::max(area->width() - 2 * sideGap, 0);
    const int widest = std::min(widestNotice, room);
    // The lower bound is capped too, as std::clamp needs ordered bounds. In a 1000 px pane a 250
    // px hint widens to 344; in a 300 px pane only 268 is left, and both bounds become 268.
    const int width = std::clamp(sizeHint().width(), std::min(narrowest, widest), widest);
    const int height = hasHeightForWidth() ? heightForWidth(width) : sizeHint().height();
    const int rest = area->height() - bottomGap - height;
    // For a 48 px notice in a 700 px pane the resting top is 636. Progress 0 adds 64 and puts it
    // at 700, just out of sight; progress 0.5 adds 32.
    const int below = static_cast<int>(std::lround((1 - progress_) * (height + bottomGap)));
    setGeometry((area->width() - width) / 2, rest + below, width, height);
}

void Notice::animateTo(qreal target) {
    const auto settle = [this, target] {
        progress_ = target;
        place();
        // The target is passed as exactly 0 or 1, so the comparison is reliable.
        if (target == 0)
            removeNow();
    };
    if (!OverlayHost::animationsEnabled()) {
        settle();
        return;
    }
    if (!animation_) {
        animation_ = new QVariantAnimation(this);
        animation_->setDuration(animationMs);
        animation_->setEasingCurve(QEasingCurve::OutCubic);
        connect(animation_, &QVariantAnimation::valueChanged, this, [this](const QVariant& v) {
            progress_ = v.toReal();
            place();
        });
    }
    animation_->stop();
    // Drops the previous run's settle; otherwise the slide-in's would fire at the end of the
    // slide-out and put the notice back at rest.
    disconnect(settleConnection_);
    settleConnection_ = connect(animation_, &QVariantAnimation::finished, this, settle);
    animation_->setStartValue(progress_);
    animation_->setEndValue(target);
    animation_->start();
}

bool Notice::event(QEvent* event) {
    if (event->type() == QEvent::LayoutRequest && isVisible()) {
        // The base class handles the request first, so that place() measures an up-to-date layout.
        const bool handled = QWidget::event(event);
        place();
        return handled;
    }
    return QWidget::event(event);
}

void Notice::paintEvent(QPaintEvent*) {
    QPainter p(this);
    p.setRenderHint(QPainter::Antialiasing);
    QPainterPath path;
    // The system background is off, so the corners outside this path keep showing the page
    // beneath.
    path.addRoundedRect(QRectF(rect()), 4, 4);
    p.fillPath(path, palette().brush(QPalette::Window));
}

Notice* showNotice(OverlayHost* host, const QString& text, NoticeOptions options) {
    OverlayHost& target = OverlayHost::require(host);
    // Checked before the loop below, so a bad duration throws while the current notice stays up.
    if (options.duration && options.duration->count() <= 0)
        throw OverlayError("A notice needs a positive duration, or none to stay until dismissed");
    // Notices still sliding out are removed as well, so two never overlap.
    for (auto* current : target.pane(OverlayHost::Layer::notices)->findChildren<Notice*>(QString(), Qt::FindDirectChildrenOnly))
        current->removeNow();
    auto* notice = new Notice(target, text, options);
    // Placed at progress 0, below the edge, before being shown, so it does not flash elsewhere
    // first.
    notice->place();
    notice->show();
    notice->animateTo(1);
    // The time starts now, so the slide-in counts towards it. Without a duration the timer never
    // runs.
    if (options.duration)
        notice->timer_->start(*options.duration);
    // The notice deletes itself after dismissal, so a caller that keeps the pointer should hold it
    // in a QPointer.
    return notice;
}

}  // namespace idealoom::platform
