/*
 * Keeps one floating panel in step with two watched values, the running model activity and the
 * shutdown flag. Every change ends in rebuild(), which reads both values afresh and lets closing
 * win over activity: it updates a banner in place, swaps the panel for another, or leaves none.
 * The elapsed-time label runs on its own timer and needs no rebuild. Each text shown is also
 * announced to assistive technology, which relies on the accessible factory being installed before
 * the first panel.
 */
#include "ai/ui/model_activity_overlay.h"

#include <QAccessible>
#include <QAccessibleWidget>
#include <QDateTime>
#include <QHBoxLayout>
#include <QLabel>
#include <QPainter>
#include <QTimer>
#include <QVBoxLayout>
#include <QVariantAnimation>

#include "ai/session/model_activity.h"
#include "platform/state/provider.h"
#include "platform/ui/busy_indicator.h"
#include "platform/ui/floating_layer.h"
#include "platform/ui/overlay_host.h"
#include "widgets/size_animation.h"

namespace idealoom {
namespace {

constexpr int kBannerMaxWidth = 460;
// Below the screens' 56-pixel app bar, whose title the banner would otherwise cover in the middle.
constexpr int kBannerTop = 56 + 8;
constexpr int kCardMaxWidth = 420;
const QString kBannerName = QStringLiteral("model_activity_banner");
const QString kCardName = QStringLiteral("shutdown_card");

// The banner and the closing card are alert messages to assistive technology: what they say is
// announced when they appear and when it changes, as a live region's content would be.
QAccessibleInterface* activityAccessible(const QString&, QObject* object) {
    // Qt asks the factory about objects of every kind. Returning null leaves an object to other
    // factories and to Qt's own handling, so only widgets bearing one of the two names become
    // alerts.
    auto* widget = qobject_cast<QWidget*>(object);
    if (!widget || (widget->objectName() != kBannerName && widget->objectName() != kCardName))
        return nullptr;
    return new QAccessibleWidget(widget, QAccessible::AlertMessage);
}

// Holds an optional extra receiver of announcements. A null pointer means none, so announce()
// tests it before calling.
const platform::Provider<QAccessible::UpdateHandler> announcementObserver;

// Qt 6.4 has no announcement event: an alert from an alert message is the nearest, and screen
// readers speak it. Qt hands it on only while assistive technology listens.
// Before any panel exists: Qt makes and keeps a widget's accessible interface as soon as the
// widget is shown.
void installActivityAccessible() {
    // The static local runs its initialiser once per process, so a second overlay does not
    // register the factory again.
    static const bool installed = [] {
        QAccessible::installFactory(activityAccessible);
        return true;
    }();
    Q_UNUSED(installed);
}

// The name is set before the event goes out, so a reader that asks for it on the alert gets the
// new text. The event lives on the stack: an observer must not keep the pointer after it returns.
void announce(QWidget* panel, const QString& text) {
    panel->setAccessibleName(text);
    QAccessibleEvent event(panel, QAccessible::Alert);
    if (announcementObserver())
        announcementObserver()(&event);
    QAccessible::updateAccessibility(&event);
}

// Recomputed from the start time at every tick, so a late first show is right at once.
class ElapsedText final : public QLabel {
public:
    // The first refresh fills the label at once instead of leaving it empty until the first tick a
    // second later. The timer is a child of the label and ends with it.
    ElapsedText(QDateTime startedAt, QWidget* parent) : QLabel(parent), startedAt_(std::move(startedAt)) {
        setObjectName(QStringLiteral("activity_elapsed"));
        setProperty("textStyle", QStringLiteral("caption"));
        refresh();
        auto* timer = new QTimer(this);
        connect(timer, &QTimer::timeout, this, &ElapsedText::refresh);
        timer->start(1000);
    }
    void setStartedAt(QDateTime startedAt) {
        startedAt_ = std::move(startedAt);
        refresh();
    }

private:
    void refresh() {
        // This is wall-clock time, so the clock can be set back behind the start. The clamp then
        // shows 0:00 instead of a negative time.
        const qint64 seconds = std::max<qint64>(0, startedAt_.secsTo(QDateTime::currentDateTime()));
        setText(ModelActivityOverlay::elapsedText(seconds));
    }

    QDateTime startedAt_;
};

// A raised rounded surface in the palette's colours.
class Surface : public QWidget {
public:
    // The name must be one of the two panel names, since activityAccessible() recognises a panel
    // by it.
    Surface(const QString& name, int maxWidth) {
        setObjectName(name);
        setMaximumWidth(maxWidth);
    }

protected:
    void paintEvent(QPaintEvent*) override {
        QPainter p(this);
        p.setRenderHint(QPainter::Antialiasing);
        p.setPen(QPen(palette().color(QPalette::Mid), 1.0));
        p.setBrush(palette().color(QPalette::AlternateBase));
        // The half-pixel inset keeps the one-pixel outline inside the widget. At a width of 100
        // the line runs from 0.5 to 99.5 and covers whole pixels at both edges.
        p.drawRoundedRect(QRectF(rect()).adjusted(0.5, 0.5, -0.5, -0.5), 14, 14);
    }
};

// A spinner, the title on one line and the elapsed time, as narrow as its content. Another
// activity keeps the banner, which moves to the size of its new content over 200 ms.
class ActivityBanner final : public Surface {
public:
    explicit ActivityBanner(const ModelActivity& activity) : Surface(kBannerName, kBannerMaxWidth) {
        auto* row = new QHBoxLayout(this);
        // The animated size rules while it runs, not the content's minimum.
        row->setSizeConstraint(QLayout::SetNoConstraint);
        row->setContentsMargins(14, 8, 14, 8);
        row->setSpacing(10);
        row->addWidget(new platform::BusyIndicator(this));
        title_ = new QLabel(this);
        title_->setObjectName(QStringLiteral("activity_title"));
        row->addWidget(title_);
        elapsed_ = new ElapsedText(activity.startedAt, this);
        row->addWidget(elapsed_);
        resizing_ = new QVariantAnimation(this);
        resizing_->setObjectName(QStringLiteral("banner-size-animation"));
        resizing_->setDuration(int(sizeAnimationDuration.count()));
        resizing_->setEasingCurve(QEasingCurve::InOutCubic);
        // Each animation step changes what sizeHint() returns, and updateGeometry() makes that
        // known to the surrounding layout. On finish the animation already counts as stopped, so
        // the hint comes from the content again.
        connect(resizing_, &QVariantAnimation::valueChanged, this, [this] { updateGeometry(); });
        connect(resizing_, &QVariantAnimation::finished, this, [this] { updateGeometry(); });
        showActivity(activity);
    }

    // The old size is taken before the texts change. A banner not yet visible yields an invalid
    // size, so its first appearance is not animated.
    void showActivity(const ModelActivity& activity) {
        const QSize before = isVisible() ? size() : QSize();
        // Leaves 340 pixels for the title. The other 120 hold the side margins (28), the two gaps
        // (20), the spinner and the time. A longer title is elided, and the tooltip keeps it
        // whole.
        const int room = kBannerMaxWidth - 120;
        title_->setText(title_->fontMetrics().elidedText(activity.title(), Qt::ElideRight, room));
        title_->setToolTip(activity.title());
        elapsed_->setStartedAt(activity.startedAt);
        const QSize natural = layout()->sizeHint().boundedTo(maximumSize());
        // A change in mid-animation starts over from the size reached so far, so the banner does
        // not jump. When the sizes match nothing is started, and the updateGeometry() below still
        // reports the new content.
        resizing_->stop();
        if (before.isValid() && before != natural) {
            resizing_->setStartValue(before);
            resizing_->setEndValue(natural);
            resizing_->start();
        }
        updateGeometry();
    }

    QSize sizeHint() const override {
        if (resizing_->state() != QAbstractAnimation::Stopped)
            return resizing_->currentValue().toSize();
        return layout()->sizeHint();
    }
    // A zero minimum lets the banner be smaller than its content while it grows.
    QSize minimumSizeHint() const override { return {0, 0}; }

private:
    QLabel* title_;
    ElapsedText* elapsed_;
    QVariantAnimation* resizing_;
};

// With no activity the closing has nothing to name, so a general sentence is given. A kind outside
// the three cases yields an empty string.
QString explanationFor(const std::optional<ModelActivity>& activity) {
    if (!activity)
        return QStringLiteral("Finishing up. The window closes as soon as this is done.");
    switch (activity->kind) {
    case ModelActivityKind::loading:
        return QStringLiteral("The runtime is reading the weights. A large model can take a minute.");
    case ModelActivityKind::unloading:
        return QStringLiteral("Freeing the memory it holds. The runtime answers when the weights are really gone.");
    case ModelActivityKind::offloaded:
        return QStringLiteral(
            "This prompt needs a larger context window than the graphics card can hold, so part of the model is "
            "running in system memory. The reply will be slow.");
    }
    return {};
}

QString shutdownTitleFor(const std::optional<ModelActivity>& activity) {
    return activity ? activity->title() : QStringLiteral("Closing…");
}

// The card is made without a parent, and rebuild() hands it to the layer straight away. The time
// line appears only with an activity, because without one there is no start to count from.
QWidget* makeShutdownCard(const std::optional<ModelActivity>& activity) {
    auto* card = new Surface(kCardName, kCardMaxWidth);
    card->setMinimumWidth(320);
    auto* column = new QVBoxLayout(card);
    column->setContentsMargins(24, 20, 24, 20);
    column->setSpacing(8);
    auto* head = new QHBoxLayout;
    head->setSpacing(10);
    head->addWidget(new platform::BusyIndicator(card));
    auto* title = new QLabel(shutdownTitleFor(activity), card);
    title->setObjectName(QStringLiteral("shutdown_title"));
    title->setProperty("textStyle", QStringLiteral("title"));
    title->setWordWrap(true);
    head->addWidget(title, 1);
    column->addLayout(head);
    auto* explanation = new QLabel(explanationFor(activity), card);
    explanation->setObjectName(QStringLiteral("shutdown_explanation"));
    explanation->setProperty("textStyle", QStringLiteral("caption"));
    explanation->setWordWrap(true);
    column->addWidget(explanation);
    if (activity)
        column->addWidget(new ElapsedText(activity->startedAt, card));
    return card;
}

}  // namespace

// The closing rebuild() shows the values as they stand at construction, so an activity already
// running does not have to change before it is seen.
ModelActivityOverlay::ModelActivityOverlay(platform::OverlayHost* host, ModelActivityNotifier& activity,
                                           AppShutdownNotifier& shutdown, QObject* parent)
    : QObject(parent), host_(host), activity_(activity), shutdown_(shutdown) {
    installActivityAccessible();
    activityWatch_ = activity_.watch(this, [this] { rebuild(); });
    shutdownWatch_ = shutdown_.watch(this, [this] { rebuild(); });
    rebuild();
}

// The entry is held by a QPointer, which turns null if the entry is deleted elsewhere first.
// Otherwise the panel is taken down here and does not outlive the overlay.
ModelActivityOverlay::~ModelActivityOverlay() {
    if (entry_)
        entry_->remove();
}

void ModelActivityOverlay::setAnnouncementObserver(void (*observer)(QAccessibleEvent*)) {
    announcementObserver() = observer;
}

// Minutes are not carried into hours. 125 seconds give 125 / 60 = 2 and 125 % 60 = 5, padded to
// "2:05".
QString ModelActivityOverlay::elapsedText(qint64 elapsedSeconds) {
    return QStringLiteral("%1:%2").arg(elapsedSeconds / 60).arg(elapsedSeconds % 60, 2, 10, QLatin1Char('0'));
}

void ModelActivityOverlay::rebuild() {
    const auto& activity = activity_.value();
    const bool closing = shutdown_.value();
    // The input mode tells the panels apart: the banner is inserted as passThrough, the card as
    // barrier. The static_cast below rests on this, so another kind of panel inserted as
    // passThrough would break it.
    if (!closing && activity && entry_ && entry_->input() == platform::FloatingInput::passThrough) {
        auto* banner = static_cast<ActivityBanner*>(entry_->widget());
        banner->showActivity(*activity);
        announce(banner, activity->title());
        return;
    }
    if (entry_)
        entry_->remove();
    // Cleared here so that the pointer stays null when neither closing nor an activity calls for a
    // new panel.
    entry_ = nullptr;
    auto* layer = platform::FloatingLayer::of(host_);
    // Closing is tested first, so a running activity only supplies the card's words. If it changes
    // or ends meanwhile, the card is replaced by a new one and announced again.
    if (closing) {
        QWidget* card = makeShutdownCard(activity);
        entry_ = layer->insert(card, platform::FloatingPlacement::aligned(Qt::AlignCenter),
                               platform::FloatingInput::barrier);
        announce(card, shutdownTitleFor(activity) + QLatin1Char(' ') + explanationFor(activity));
        return;
    }
    if (activity) {
        auto* banner = new ActivityBanner(*activity);
        entry_ = layer->insert(
            banner,
            platform::FloatingPlacement::aligned(Qt::AlignTop | Qt::AlignHCenter, {0, kBannerTop, 0, 0}),
            platform::FloatingInput::passThrough);
        announce(banner, activity->title());
    }
}

}  // namespace idealoom
