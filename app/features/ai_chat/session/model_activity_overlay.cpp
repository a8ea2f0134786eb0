/*
 * Shows model activity in a single floating panel: a banner at the top while an activity runs, or
 * a centred card once shutdown has begun. Both notifiers lead to the same rebuild, which drops the
 * old panel and makes a new one from their current values. The elapsed time survives this because
 * it is counted from the activity's own start time, not from the panel's creation. Between
 * rebuilds the time label refreshes itself with a one-second timer.
 */
#include "features/ai_chat/session/model_activity_overlay.h"

#include <QDateTime>
#include <QHBoxLayout>
#include <QLabel>
#include <QPainter>
#include <QTimer>
#include <QVBoxLayout>

#include "features/ai_chat/session/model_activity.h"
#include "platform/ui/busy_indicator.h"
#include "platform/ui/floating_layer.h"
#include "platform/ui/overlay_host.h"

namespace idealoom {
namespace {

constexpr int kBannerMaxWidth = 460;
constexpr int kCardMaxWidth = 420;

// Recomputed from the start time at every tick, so a late first show is right at once.
class ElapsedText final : public QLabel {
public:
    ElapsedText(QDateTime startedAt, QWidget* parent) : QLabel(parent), startedAt_(std::move(startedAt)) {
        setObjectName(QStringLiteral("activity_elapsed"));
        setProperty("textStyle", QStringLiteral("caption"));
        refresh();
        // The label owns the timer, so ticking ends when a rebuild destroys the panel.
        auto* timer = new QTimer(this);
        connect(timer, &QTimer::timeout, this, &ElapsedText::refresh);
        timer->start(1000);
    }

private:
    void refresh() {
        // A wall clock set back after the start would give a negative difference; the text then
        // stays at 0:00.
        const qint64 seconds = std::max<qint64>(0, startedAt_.secsTo(QDateTime::currentDateTime()));
        setText(ModelActivityOverlay::elapsedText(seconds));
    }

    QDateTime startedAt_;
};

// A raised rounded surface in the palette's colours.
class Surface final : public QWidget {
public:
    Surface() = default;

protected:
    void paintEvent(QPaintEvent*) override {
        QPainter p(this);
        p.setRenderHint(QPainter::Antialiasing);
        p.setPen(QPen(palette().color(QPalette::Mid), 1.0));
        p.setBrush(palette().color(QPalette::AlternateBase));
        // The half-pixel inset puts the centre of the 1-pixel outline on pixel centres, which
        // keeps it sharp and inside the widget.
        p.drawRoundedRect(QRectF(rect()).adjusted(0.5, 0.5, -0.5, -0.5), 14, 14);
    }
};

// The panel is made without a parent; it finds its place when rebuild inserts it into the floating
// layer.
QWidget* surface(const QString& name, int maxWidth) {
    auto* widget = new Surface;
    widget->setObjectName(name);
    widget->setMaximumWidth(maxWidth);
    // Screen readers announce changes of these panels as they happen.
    widget->setAccessibleDescription(QStringLiteral("live region"));
    return widget;
}

QWidget* makeBanner(const ModelActivity& activity) {
    QWidget* banner = surface(QStringLiteral("model_activity_banner"), kBannerMaxWidth);
    auto* row = new QHBoxLayout(banner);
    row->setContentsMargins(14, 8, 14, 8);
    row->setSpacing(10);
    row->addWidget(new platform::BusyIndicator(banner));
    auto* title = new QLabel(banner);
    title->setObjectName(QStringLiteral("activity_title"));
    // 120 of the 460 pixels are kept for the margins, the indicator, the spacing and the time,
    // which leaves 340 for the title. A longer title is cut with an ellipsis and stays whole in
    // the tooltip.
    const int room = kBannerMaxWidth - 120;
    title->setText(title->fontMetrics().elidedText(activity.title(), Qt::ElideRight, room));
    title->setToolTip(activity.title());
    row->addWidget(title);
    row->addWidget(new ElapsedText(activity.startedAt, banner));
    return banner;
}

// During shutdown the activity may be absent, because nothing is running or it has already ended;
// the text then speaks of closing only.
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
    // Reached only by a value outside the enumerators; the switch has no default, so compilers can
    // warn when a new kind is not handled.
    return {};
}

QWidget* makeShutdownCard(const std::optional<ModelActivity>& activity) {
    QWidget* card = surface(QStringLiteral("shutdown_card"), kCardMaxWidth);
    card->setMinimumWidth(320);
    auto* column = new QVBoxLayout(card);
    column->setContentsMargins(24, 20, 24, 20);
    column->setSpacing(8);
    auto* head = new QHBoxLayout;
    head->setSpacing(10);
    head->addWidget(new platform::BusyIndicator(card));
    auto* title = new QLabel(activity ? activity->title() : QStringLiteral("Closing…"), card);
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
    // Without an activity there is no start time to count from, so the card carries no time.
    if (activity)
        column->addWidget(new ElapsedText(activity->startedAt, card));
    return card;
}

}  // namespace

// The watches report later changes; the rebuild at the end shows whatever state already holds when
// the overlay is made.
ModelActivityOverlay::ModelActivityOverlay(platform::OverlayHost* host, ModelActivityNotifier& activity,
                                           AppShutdownNotifier& shutdown, QObject* parent)
    : QObject(parent), host_(host), activity_(activity), shutdown_(shutdown) {
    activityWatch_ = activity_.watch(this, [this] { rebuild(); });
    shutdownWatch_ = shutdown_.watch(this, [this] { rebuild(); });
    rebuild();
}

// The panel lives in the host's layer, not under this object, so it has to be taken out here.
ModelActivityOverlay::~ModelActivityOverlay() {
    if (entry_)
        entry_->remove();
}

// Minutes do not roll over into hours and seconds are padded to two digits: 75 gives "1:15" and
// 3605 gives "60:05".
QString ModelActivityOverlay::elapsedText(qint64 elapsedSeconds) {
    return QStringLiteral("%1:%2").arg(elapsedSeconds / 60).arg(elapsedSeconds % 60, 2, 10, QLatin1Char('0'));
}

// The old entry goes first, so at most one panel of this overlay is up. Clearing the pointer
// matters when neither branch inserts a new one: the next rebuild or the destructor would
// otherwise remove the same entry twice.
void ModelActivityOverlay::rebuild() {
    if (entry_)
        entry_->remove();
    entry_ = nullptr;
    auto* layer = platform::FloatingLayer::of(host_);
    const auto& activity = activity_.value();
    // Shutdown wins over a running activity, which then supplies the card's title, explanation and
    // time instead of a banner.
    if (shutdown_.value()) {
        entry_ = layer->insert(makeShutdownCard(activity), platform::FloatingPlacement::aligned(Qt::AlignCenter),
                               platform::FloatingInput::barrier);
        return;
    }
    if (activity) {
        entry_ = layer->insert(makeBanner(*activity),
                               platform::FloatingPlacement::aligned(Qt::AlignTop | Qt::AlignHCenter, {0, 12, 0, 0}),
                               platform::FloatingInput::passThrough);
    }
}

}  // namespace idealoom
