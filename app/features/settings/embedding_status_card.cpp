/*
 * Shows the progress and outcome of an embedding task in one framed card. setState() stores a copy
 * of the state and calls refresh(), which rewrites the icon, the texts and the bar from that copy;
 * paintEvent() takes the outline colour from it too. The card tracks no progress itself, and its
 * close button only passes a cancel request to the task, so it changes when its owner calls
 * setState() again. A palette change also runs refresh(), because the icons are pixmaps with their
 * colour already drawn in.
 */
#include "features/settings/embedding_status_card.h"

#include <QEvent>
#include <QHBoxLayout>
#include <QLabel>
#include <QPainter>
#include <QProgressBar>
#include <QToolButton>
#include <QVBoxLayout>
#include <cmath>

#include "widgets/dialog_chrome_style.h"
#include "features/embeddings/embeddings.h"
#include "features/settings/settings_chrome.h"
#include "platform/theme/color_scheme.h"

namespace idealoom {
namespace {

using Phase = EmbeddingTaskPhase;

namespace glyph {
constexpr char16_t error = 0xE000;
constexpr char16_t checkCircle = 0xE86C;
constexpr char16_t cancel = 0xE5C9;
constexpr char16_t sync = 0xE627;
constexpr char16_t close = 0xE5CD;
}  // namespace glyph

// Error, done and canceled give false, so a node count left over in a finished state brings up no
// bar.
bool isBusy(Phase phase) { return phase == Phase::preparing || phase == Phase::indexing || phase == Phase::ranking; }

}  // namespace

EmbeddingStatusCard::EmbeddingStatusCard(EmbeddingTaskNotifier& task, QWidget* parent) : QFrame(parent), task_(task) {
    setObjectName(QStringLiteral("embedding-status-card"));
    auto* column = new QVBoxLayout(this);
    column->setContentsMargins(12, 10, 8, 10);
    column->setSpacing(6);
    auto* row = new QHBoxLayout;
    row->setSpacing(8);
    icon_ = new QLabel(this);
    text_ = new ElidedLabel(this);
    text_->setObjectName(QStringLiteral("embedding-status-text"));
    eta_ = new QLabel(this);
    eta_->setObjectName(QStringLiteral("embedding-status-eta"));
    eta_->setProperty("textStyle", QStringLiteral("caption"));
    close_ = new QToolButton(this);
    close_->setObjectName(QStringLiteral("embedding-cancel-button"));
    close_->setToolTip(QStringLiteral("Cancel indexing"));
    close_->setAutoRaise(true);
    // The task is held by reference and used on each click, so it must outlive the card.
    connect(close_, &QToolButton::clicked, this, [this] { task_.cancelRunning(); });
    row->addWidget(icon_);
    row->addWidget(text_, 1);
    row->addWidget(eta_);
    row->addWidget(close_);
    column->addLayout(row);
    bar_ = new QProgressBar(this);
    bar_->setObjectName(QStringLiteral("embedding-status-progress"));
    bar_->setTextVisible(false);
    bar_->setFixedHeight(4);
    count_ = new QLabel(this);
    count_->setObjectName(QStringLiteral("embedding-status-count"));
    count_->setProperty("textStyle", QStringLiteral("caption"));
    column->addWidget(bar_);
    column->addWidget(count_);
    refresh();
}

void EmbeddingStatusCard::setState(const EmbeddingTaskState& state) {
    state_ = state;
    refresh();
}

QColor EmbeddingStatusCard::stateColour() const {
    const platform::ColorScheme& scheme = chromeScheme(this);
    switch (state_.phase) {
    case Phase::error: return scheme.error;
    // The surface's lightness tells a light theme from a dark one: above 128 the deep green is
    // used, otherwise the pale one, so the colour stands out on either.
    case Phase::done: return scheme.surface.lightness() > 128 ? QColor(0x2E7D32) : QColor(0x81C784);
    case Phase::canceled: return scheme.onSurfaceVariant;
    default: return scheme.primary;
    }
}

void EmbeddingStatusCard::refresh() {
    char16_t code = glyph::sync;
    if (state_.phase == Phase::error) {
        code = glyph::error;
        text_->setText(state_.errorMessage.value_or(QStringLiteral("Error")));
    } else {
        code = state_.phase == Phase::done ? glyph::checkCircle : state_.phase == Phase::canceled ? glyph::cancel : glyph::sync;
        text_->setText(state_.message.value_or(QString()));
    }
    // The label cuts a long line with an ellipsis, so the tooltip carries the whole text.
    text_->setToolTip(text_->text());
    setGlyph(icon_, code, stateColour(), 20);
    close_->setIcon(glyphIcon(glyph::close, chromeScheme(this).onSurfaceVariant, 16));
    const QString eta = state_.etaLabel();
    eta_->setText(eta);
    eta_->setVisible(!eta.isEmpty());
    close_->setVisible(state_.isRunning);
    // A total of 0 must not get past here: it would divide by zero below, and a range of 0 to 0
    // turns a QProgressBar into an endless busy bar.
    const bool counting = isBusy(state_.phase) && state_.totalNodes > 0;
    bar_->setVisible(counting);
    count_->setVisible(counting);
    if (counting) {
        // The range goes first, since QProgressBar ignores a value outside its current range; for
        // the same reason the value is clamped.
        bar_->setRange(0, state_.totalNodes);
        bar_->setValue(qBound(0, state_.processedNodes, state_.totalNodes));
        // With 37 of 120 nodes this is 30.83, shown as "37/120 nodes · 31%".
        const long percent = std::lround(double(state_.processedNodes) / double(state_.totalNodes) * 100.0);
        count_->setText(QStringLiteral("%1/%2 nodes · %3%").arg(state_.processedNodes).arg(state_.totalNodes).arg(percent));
    }
    update();
}

void EmbeddingStatusCard::paintEvent(QPaintEvent*) {
    QPainter painter(this);
    painter.setRenderHint(QPainter::Antialiasing);
    QColor outline = stateColour();
    outline.setAlphaF(0.6);
    painter.setPen(QPen(outline, 1));
    painter.setBrush(chromeScheme(this).surfaceContainerLow);
    // The half-pixel inset keeps the one-pixel outline, which is centred on the path, wholly
    // inside the widget.
    painter.drawRoundedRect(QRectF(rect()).adjusted(0.5, 0.5, -0.5, -0.5), 12, 12);
}

void EmbeddingStatusCard::changeEvent(QEvent* event) {
    QFrame::changeEvent(event);
    if (event->type() == QEvent::PaletteChange)
        refresh();
}

}  // namespace idealoom
