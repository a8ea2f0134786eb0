/*
 * Shows the whole detail text of a node in a floating card when the pointer rests on a node whose
 * preview is cut short. The hover region wraps the node's widget, starts a delay on entry and,
 * when it runs out, places and inserts the card; leaving, pressing or hiding ends both. Placement
 * first finds the box the card may fill, then the card shrinks to its content within that box.
 * Preview measuring and placement are free functions that depend on no widget state.
 */
#include "features/editor/detail_hover_card.h"

#include <QEvent>
#include <QGraphicsDropShadowEffect>
#include <QPainter>
#include <QVBoxLayout>
#include <algorithm>

#include "widgets/dialog_chrome_style.h"
#include "widgets/rich_content_view.h"
#include "document/layout/node_text_block.h"
#include "document/layout/strip_html_to_text.h"
#include "platform/theme/color_scheme.h"
#include "platform/ui/floating_layer.h"
#include "platform/ui/overlay_host.h"

namespace idealoom {

namespace {

constexpr int previewLines = 2;
constexpr qreal cardWidth = 320;
constexpr qreal cardHeight = 280;
constexpr qreal gap = 8;
constexpr qreal cardLineHeight = 1.35;

}  // namespace

// Lays the text out in italics at the width left between both margins and reports whether two
// lines are too few. With a maximum width of 200 and a margin of 12 that width is 176; it never
// falls below 1.
bool detailPreviewIsTruncated(const QString& text, qreal detailFontSize, qreal horizontalMargin, qreal maxWidth) {
    if (text.isEmpty())
        return false;
    const qreal available = std::max(maxWidth - 2 * horizontalMargin, 1.0);
    QFont font = fontWithPixelSize(QFont(), detailFontSize);
    font.setItalic(true);
    return NodeTextBlock::layOut(text, font, available, previewLines).truncated;
}

// Prefers the space below the node and goes above only if the full height does not fit below and
// there is more room above. At scale 1 in a 1000 by 800 layer, a node from y 500 to 600 leaves 184
// below and 484 above, so the card goes above: height 280, top 500 - 8 - 280 = 212.
DetailHoverCardPlacement placeDetailHoverCard(const QRectF& node, QSizeF layer, qreal scale) {
    const qreal W = layer.width();
    const qreal H = layer.height();
    const qreal width = std::min(cardWidth * scale, W - 16);
    // The outer max wins, so the card keeps 8 pixels from the left edge even when the layer is
    // narrow.
    const qreal left = std::max(8.0, std::min(node.left(), W - width - 8));
    const qreal preferred = cardHeight * scale;
    const qreal topBelow = node.bottom() + gap;
    const qreal roomBelow = H - topBelow - 8;
    const qreal roomAbove = node.top() - 16;
    const bool below = preferred <= roomBelow || roomBelow >= roomAbove;
    // Can be zero or negative when the node fills the layer's height; showCard then gives up.
    const qreal height = std::min(preferred, below ? roomBelow : roomAbove);
    const qreal top = below ? topBelow : node.top() - gap - height;
    return {QRectF(left, top, width, height), below};
}

NodeDetailHoverCard::NodeDetailHoverCard(QString text, QString html, qreal fontSize, qreal maxWidth, qreal maxHeight,
                                         qreal scale, QWidget* parent)
    : QWidget(parent), maxWidth_(maxWidth), maxHeight_(std::max<qreal>(maxHeight, 0)), scale_(scale) {
    setObjectName(QStringLiteral("detail_hover_card"));
    // The card takes no mouse events, so they go to whatever lies beneath it.
    setAttribute(Qt::WA_TransparentForMouseEvents);
    const auto& s = chromeScheme(parent);
    RichContentView::Options options;
    // 1.35 times the line's natural height, as every line height of the program's text views.
    options.style =
        RichTextStyle{fontWithPixelSize(QFont(), fontSize), s.onSurface, QColor(), cardLineHeight};
    view_ = new RichContentView(html.isEmpty() ? text : html, options, this);
    view_->setObjectName(QStringLiteral("detail_hover_card_content"));
    setContentsMargins(int(12 * scale), int(10 * scale), int(12 * scale), int(10 * scale));
    auto* shadow = new QGraphicsDropShadowEffect(this);
    shadow->setBlurRadius(12);
    shadow->setOffset(0, 4);
    shadow->setColor(QColor(0, 0, 0, 51));
    setGraphicsEffect(shadow);
}

QString NodeDetailHoverCard::shownText() const { return static_cast<RichContentView*>(view_)->text(); }

// Width is settled first because the height of wrapped text depends on it. At scale 1 with a limit
// of 320, content that wants 500 gets a 320 card and wraps at 296, after 12 pixels of margin on
// each side.
QSize NodeDetailHoverCard::sizeHint() const {
    const QMargins m = contentsMargins();
    const int width = int(std::min<qreal>(maxWidth_, view_->sizeHint().width() + m.left() + m.right()));
    const int inner = std::max(1, width - m.left() - m.right());
    const int height = int(std::min<qreal>(maxHeight_, view_->heightForWidth(inner) + m.top() + m.bottom()));
    return {std::max(width, 0), std::max(height, 0)};
}

// A detail taller than the card is cut at its bottom edge: the view keeps its full height.
void NodeDetailHoverCard::resizeEvent(QResizeEvent* event) {
    QWidget::resizeEvent(event);
    const QMargins m = contentsMargins();
    const int inner = std::max(1, width() - m.left() - m.right());
    view_->setGeometry(m.left(), m.top(), inner, view_->heightForWidth(inner));
}

void NodeDetailHoverCard::paintEvent(QPaintEvent*) {
    QPainter p(this);
    p.setRenderHint(QPainter::Antialiasing);
    const auto& s = chromeScheme(this);
    p.setPen(QPen(s.outlineVariant, 1));
    p.setBrush(s.surfaceContainerHighest);
    const qreal radius = 8 * scale_;
    p.drawRoundedRect(QRectF(rect()).adjusted(0.5, 0.5, -0.5, -0.5), radius, radius);
}

DetailHoverRegion::DetailHoverRegion(Fields fields, QWidget* child, QWidget* parent)
    : QWidget(parent), fields_(std::move(fields)), child_(child) {
    setObjectName(QStringLiteral("detail_hover_region"));
    // Without a detail the text stays empty, which never counts as truncated, so no card appears.
    if (fields_.detailHtml && !fields_.detailHtml->isEmpty())
        detailText_ = stripHtmlToText(*fields_.detailHtml);
    auto* layout = new QVBoxLayout(this);
    layout->setContentsMargins(0, 0, 0, 0);
    layout->addWidget(child_);
    // Mouse presses on the child are delivered to the child first, so the region watches them
    // through a filter.
    child_->installEventFilter(this);
    setAttribute(Qt::WA_Hover);
    timer_.setSingleShot(true);
    timer_.setInterval(fields_.delay);
    connect(&timer_, &platform::ClockTimer::timeout, this, &DetailHoverRegion::showCard);
}

DetailHoverRegion::~DetailHoverRegion() { end(); }

bool DetailHoverRegion::shouldShowCard() const {
    return detailPreviewIsTruncated(detailText_, fields_.detailFontSize, fields_.horizontalMargin, fields_.maxWidth);
}

bool DetailHoverRegion::showsCard() const { return entry_ != nullptr; }

NodeDetailHoverCard* DetailHoverRegion::card() const {
    return entry_ ? static_cast<NodeDetailHoverCard*>(entry_->widget()) : nullptr;
}

// Entering starts the delay only if a card would have something to add. Events are passed on to
// QWidget in every case.
bool DetailHoverRegion::event(QEvent* event) {
    switch (event->type()) {
    case QEvent::Enter:
        if (!showsCard() && shouldShowCard()) {
            timer_.stop();
            timer_.start();
        }
        break;
    case QEvent::Leave:
    case QEvent::MouseButtonPress:
    case QEvent::Hide:
        end();
        break;
    default:
        break;
    }
    return QWidget::event(event);
}

// Ends the hover but does not swallow the press, so the child still handles it.
bool DetailHoverRegion::eventFilter(QObject* watched, QEvent* event) {
    if (watched == child_ && (event->type() == QEvent::MouseButtonPress || event->type() == QEvent::MouseButtonDblClick))
        end();
    return QWidget::eventFilter(watched, event);
}

// Stops a pending card as well as a shown one. Repeated calls do no harm, because the pointer is
// cleared after removal.
void DetailHoverRegion::end() {
    timer_.stop();
    if (entry_)
        entry_->remove();
    entry_ = nullptr;
}

// Runs after the delay, when the region or its child may have been hidden or emptied, so the
// conditions are checked again.
void DetailHoverRegion::showCard() {
    if (!isVisible() || showsCard() || !child_->isVisible() || child_->size().isEmpty())
        return;
    auto* host = platform::OverlayHost::of(this);
    if (!host)
        return;
    platform::FloatingLayer* layer = platform::FloatingLayer::of(host);
    const QRect area = layer->rect();
    if (area.isEmpty())
        return;
    // The placement works in the layer's coordinates, so the child's rectangle is translated
    // first.
    const QRectF node = layer->mapRectFrom(child_, child_->rect());
    const DetailHoverCardPlacement place = placeDetailHoverCard(node, area.size(), scale_);
    if (place.box.height() <= 0)
        return;
    auto* card = new NodeDetailHoverCard(detailText_, fields_.detailHtml.value_or(QString()),
                                         fields_.fontSize * scale_, place.box.width(), place.box.height(), scale_,
                                         host);
    const QSize size = card->sizeHint();
    card->resize(size);
    // A card shorter than its box must still sit next to the node. Above the node it is aligned to
    // the box's bottom: in a box from 212 to 492, a card 120 high starts at 372.
    const qreal top = place.below ? place.box.top() : place.box.bottom() - size.height();
    entry_ = layer->insert(card, platform::FloatingPlacement::at(QPoint(int(place.box.left()), int(top))));
}

}  // namespace idealoom
