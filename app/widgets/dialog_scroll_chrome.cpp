/*
 * Shows a thin line at the top or bottom of a scrolling body while more content lies beyond that
 * edge. A ScrollEdgesReporter turns the scroll bar's position into two flags and hands them to the
 * shared notifier; the dividers watch that notifier and fade in or out. Reporter and dividers know
 * only the notifier, not each other, and addScrollingBody() puts them together in one column.
 */
#include "widgets/dialog_scroll_chrome.h"
#include <QFrame>
#include <QScrollArea>

#include <QAbstractScrollArea>
#include <QHash>
#include <QPainter>
#include <QQueue>
#include <QScrollBar>
#include <QVBoxLayout>
#include <QVariantAnimation>
#include <algorithm>

#include "widgets/dialog_chrome_style.h"
#include "platform/async/after_frame.h"
#include "platform/theme/color_scheme.h"
#include "platform/ui/overlay_host.h"

namespace idealoom {

namespace {

QString flag(bool value) { return value ? QStringLiteral("true") : QStringLiteral("false"); }

// The child itself or its shallowest scroll view: deeper, nested ones do not count.
QAbstractScrollArea* nearestScrollView(QWidget* child) {
    // The queue visits widgets level by level, which is what makes the first hit the shallowest.
    QQueue<QWidget*> queue;
    queue.enqueue(child);
    while (!queue.isEmpty()) {
        QWidget* widget = queue.dequeue();
        if (auto* area = qobject_cast<QAbstractScrollArea*>(widget))
            return area;
        for (QWidget* next : widget->findChildren<QWidget*>(Qt::FindDirectChildrenOnly))
            queue.enqueue(next);
    }
    return nullptr;
}

}  // namespace

QString ScrollEdges::toString() const {
    return QStringLiteral("ScrollEdges(atStart: ") + flag(atStart) + QStringLiteral(", atEnd: ") + flag(atEnd) +
           QLatin1Char(')');
}

void ScrollEdgesNotifier::report(ScrollEdges edges) {
    // Equal edges are dropped, so scrolling through the middle of the content sets nothing.
    if (isDisposed() || edges == value())
        return;
    set(edges);
}

ScrollEdgesReporter::ScrollEdgesReporter(ScrollEdgesNotifier* notifier, QWidget* child, QWidget* parent)
    : QWidget(parent), notifier_(notifier) {
    auto* layout = new QVBoxLayout(this);
    layout->setContentsMargins(0, 0, 0, 0);
    layout->addWidget(child);
    scrollView_ = nearestScrollView(child);
    // Without a scroll view nothing is connected or reported, and the notifier keeps the value it
    // had.
    if (!scrollView_)
        return;
    QScrollBar* bar = scrollView_->verticalScrollBar();
    connect(bar, &QScrollBar::valueChanged, this, &ScrollEdgesReporter::report);
    // Content or viewport changing height can move the end while the value stays, so the range is
    // followed too.
    connect(bar, &QScrollBar::rangeChanged, this, &ScrollEdgesReporter::report);
    report();
}

// Puts the notifier back to the default edges, so that dividers which outlive this view do not
// keep its last state. The lambda captures the notifier and not this, because the reporter no
// longer exists when it runs.
ScrollEdgesReporter::~ScrollEdgesReporter() {
    ScrollEdgesNotifier* notifier = notifier_.data();
    platform::afterFrame(notifier, [notifier] { notifier->report(ScrollEdges{}); });
}

void ScrollEdgesReporter::report() {
    if (!notifier_ || !scrollView_)
        return;
    const QScrollBar* bar = scrollView_->verticalScrollBar();
    // With a range of 0 to 300 and value 0, fromStart is 0 and toEnd is 300: at the start, not at
    // the end. Content that fits has an empty range and counts as being at both edges, so neither
    // divider is lit.
    const qreal offset = bar->value();
    const qreal fromStart = std::max<qreal>(offset - bar->minimum(), 0);
    const qreal toEnd = std::max<qreal>(bar->maximum() - offset, 0);
    notifier_->report(ScrollEdges{fromStart <= 0.5, toEnd <= 0.5});
}

ScrollUnderDivider::ScrollUnderDivider(ScrollEdgesNotifier* notifier, bool atBottom, QWidget* parent)
    : QWidget(parent), atBottom_(atBottom), fade_(new QVariantAnimation(this)) {
    setObjectName(atBottom ? QStringLiteral("scroll_divider_bottom") : QStringLiteral("scroll_divider_top"));
    setFixedHeight(1);
    setSizePolicy(QSizePolicy::Expanding, QSizePolicy::Fixed);
    setAttribute(Qt::WA_TransparentForMouseEvents);
    fade_->setDuration(120);
    connect(fade_, &QVariantAnimation::valueChanged, this, [this](const QVariant& value) {
        opacity_ = value.toReal();
        update();
    });
    if (!notifier)
        return;
    watch_ = notifier->watch(this, [this](const ScrollEdges& edges) { follow(edges); });
    // Takes over edges reported before this divider existed; as it is not visible yet, the opacity
    // is set without a fade.
    follow(notifier->value());
}

void ScrollUnderDivider::follow(const ScrollEdges& edges) {
    const bool lit = atBottom_ ? !edges.atEnd : !edges.atStart;
    if (lit == lit_)
        return;
    lit_ = lit;
    fade_->stop();
    const qreal target = lit ? 1.0 : 0.0;
    if (!platform::OverlayHost::animationsEnabled() || !isVisible()) {
        opacity_ = target;
        update();
        return;
    }
    // Starting from the present opacity lets a fade that is reversed at 0.4 go on from 0.4 instead
    // of jumping.
    fade_->setStartValue(opacity_);
    fade_->setEndValue(target);
    fade_->start();
}

void ScrollUnderDivider::paintEvent(QPaintEvent*) {
    if (opacity_ <= 0)
        return;
    QPainter painter(this);
    painter.setOpacity(opacity_);
    // The colour is looked up at each paint, so it follows the palette without being stored.
    painter.fillRect(rect(), chromeScheme(this).outlineVariant);
}

// The scroll area is created without a parent and adopted by the reporter's layout, so the
// returned pointer belongs to the widget tree and the caller must not delete it as its own.
QScrollArea* addScrollingBody(QVBoxLayout* column, ScrollEdgesNotifier* edges, QWidget* content,
                              const QString& objectName, bool bottomDivider, QWidget* parent) {
    auto* scroll = new QScrollArea;
    scroll->setObjectName(objectName);
    scroll->setWidgetResizable(true);
    scroll->setFrameShape(QFrame::NoFrame);
    scroll->setHorizontalScrollBarPolicy(Qt::ScrollBarAlwaysOff);
    scroll->setWidget(content);
    // The content lies on the dialog's surface; setWidget gave it a background of its own.
    content->setAutoFillBackground(false);
    scroll->viewport()->setAutoFillBackground(false);
    column->addWidget(new ScrollUnderDivider(edges, false, parent));
    // The reporter needs the finished scroll area, since it searches for it and reports once in
    // its constructor. Stretch 1 gives the body the column's spare height.
    column->addWidget(new ScrollEdgesReporter(edges, scroll, parent), 1);
    if (bottomDivider)
        column->addWidget(new ScrollUnderDivider(edges, true, parent));
    return scroll;
}

}  // namespace idealoom
