#include "features/library/map_list.h"

#include <QApplication>
#include <QEvent>
#include <QHBoxLayout>
#include <QHash>
#include <QScopedValueRollback>
#include <QScrollBar>
#include <QTimer>
#include <QVBoxLayout>
#include <algorithm>
#include <optional>

#include "features/library/map_card.h"

namespace idealoom {
namespace {

constexpr int columnWidth = 760;
constexpr int cardSpacing = 8;

int floorDiv(int value, int by) {
    return value >= 0 ? value / by : -((-value + by - 1) / by);
}

bool holdsFocus(const QWidget* card, const QWidget* focus) {
    return focus && (focus == card || card->isAncestorOf(focus));
}

}  // namespace

// The room of every row: the cards made stand at their rows, the others are empty space.
class CardRows : public QWidget {
public:
    CardRows(MapList* list, QWidget* parent) : QWidget(parent), list_(list) {}

    QSize sizeHint() const override {
        const auto rows = static_cast<int>(list_->maps_.size());
        const int height = rows == 0 ? 0 : rows * list_->pitch() - cardSpacing;
        int width = 0;
        for (const MapCard* card : list_->cards_) {
            if (card) {
                width = card->minimumSizeHint().width();
                break;
            }
        }
        return {width, height};
    }
    QSize minimumSizeHint() const override { return sizeHint(); }

protected:
    void resizeEvent(QResizeEvent*) override { list_->placeCards(); }

    // A card not in a layout tells its parent when its size changes (a new text size, a restyle).
    bool event(QEvent* event) override {
        if (event->type() == QEvent::LayoutRequest)
            list_->refit();
        return QWidget::event(event);
    }

private:
    MapList* list_;
};

MapList::MapList(QWidget* parent) : QScrollArea(parent) {
    setObjectName(QStringLiteral("library-map-list"));
    setWidgetResizable(true);
    setFrameShape(QFrame::NoFrame);
    setHorizontalScrollBarPolicy(Qt::ScrollBarAlwaysOff);
    auto* page = new QWidget;
    page->setAutoFillBackground(false);
    auto* centring = new QHBoxLayout(page);
    centring->setContentsMargins(24, 8, 24, 24);
    auto* column = new QWidget(page);
    column->setMaximumWidth(columnWidth);
    centring->addStretch(0);
    centring->addWidget(column, 1);
    centring->addStretch(0);
    auto* outer = new QVBoxLayout(column);
    outer->setContentsMargins(0, 0, 0, 0);
    outer->setSpacing(0);
    rows_ = new CardRows(this, column);
    rows_->setSizePolicy(QSizePolicy::Preferred, QSizePolicy::Fixed);
    outer->addWidget(rows_);
    outer->addStretch(1);
    setWidget(page);
    viewport()->setAutoFillBackground(false);
    // A timer, not a queued call: queued calls go before every timer of the event loop, and the
    // cards around the view would hold the program's timers (and the paints they drive).
    nextCards_ = new QTimer(this);
    nextCards_->setSingleShot(true);
    nextCards_->setInterval(0);
    connect(nextCards_, &QTimer::timeout, this, [this] { fill(true); });
    connect(verticalScrollBar(), &QScrollBar::valueChanged, this, [this] { fill(false); });
}

void MapList::setMaps(const std::vector<DbMap>& maps) {
    // The same rows again (a new screen renders what its holder holds, which may have told it
    // already) would remake nothing, but would cost a pass over the rows.
    if (maps == maps_)
        return;
    // A card whose row did not change stays: a rename or an import rebuilds one card, not the
    // whole library. The list keeps its scroll position, and the card that held the focus (after
    // a rename, the renamed one) gets it back.
    const int scrolled = verticalScrollBar()->value();
    QHash<QString, const DbMap*> rows;
    for (const DbMap& map : maps) rows.insert(map.id, &map);
    QHash<QString, MapCard*> kept;
    QWidget* focus = QApplication::focusWidget();
    std::optional<QString> focusedMap;
    QString focusedPart;
    for (MapCard*& card : cards_) {
        if (!card)
            continue;
        const DbMap* row = rows.value(card->map().id);
        if (row && *row == card->map()) {
            kept.insert(card->map().id, card);
            continue;
        }
        if (holdsFocus(card, focus)) {
            focusedMap = card->map().id;
            focusedPart = focus == card ? QString() : focus->objectName();
            setFocus(Qt::OtherFocusReason);
        }
        // Out of the tree at once, so that nothing finds the old card before it is deleted.
        card->hide();
        card->setParent(nullptr);
        card->deleteLater();
        card = nullptr;
    }
    maps_ = maps;
    cards_.assign(maps_.size(), nullptr);
    for (std::size_t i = 0; i < maps_.size(); ++i) cards_[i] = kept.take(maps_[i].id);
    // A row given twice keeps its card once.
    for (MapCard* card : std::as_const(kept)) {
        card->hide();
        card->setParent(nullptr);
        card->deleteLater();
    }
    refit();
    verticalScrollBar()->setValue(scrolled);
    fill(false);
    chainFocus();
    if (!focusedMap)
        return;
    for (std::size_t i = 0; i < maps_.size(); ++i) {
        if (maps_[i].id != *focusedMap)
            continue;
        MapCard* card = cardAt(static_cast<int>(i));
        QWidget* part = focusedPart.isEmpty() ? nullptr : card->findChild<QWidget*>(focusedPart);
        (part ? part : card)->setFocus(Qt::OtherFocusReason);
        ensureWidgetVisible(card, 0, 0);
    }
}

int MapList::pitch() const {
    return std::max(1, cardHeight_ + cardSpacing);
}

MapList::Span MapList::rowsInView() const {
    const auto rows = static_cast<int>(maps_.size());
    if (rows == 0 || cardHeight_ == 0)
        return {};
    // Before the list is first shown its view is not laid out: the window's height stands in.
    const int height = viewHeight_ > 0 ? viewHeight_ : window()->height();
    const int top = verticalScrollBar()->value() - rows_->mapTo(widget(), QPoint()).y();
    const int first = std::max(0, floorDiv(top, pitch()));
    const int last = std::min(rows - 1, floorDiv(top + std::max(1, height) - 1, pitch()));
    return {first, last};
}

MapList::Span MapList::rowsAround() const {
    const Span view = rowsInView();
    // Under another screen the list keeps the cards of its view alone: a theme switch restyles
    // hidden widgets too, and the cards around the view come back with the list.
    if (view.last < view.first || !isVisible())
        return view;
    const int screen = view.last - view.first + 1;
    return {std::max(0, view.first - screen),
            std::min(static_cast<int>(maps_.size()) - 1, view.last + screen)};
}

void MapList::fill(bool around) {
    if (maps_.empty()) {
        nextCards_->stop();
        return;
    }
    const QScopedValueRollback<bool> filling(filling_, true);
    bool made = false;
    // The first card tells the height of them all.
    if (cardHeight_ == 0) {
        makeCard(0);
        refit();
        made = true;
    }
    const Span view = rowsInView();
    const Span wide = rowsAround();
    const Span wanted = around ? wide : view;
    for (int row = wanted.first; row <= wanted.last; ++row) {
        if (!cards_[static_cast<std::size_t>(row)]) {
            makeCard(row);
            made = true;
        }
    }
    // Cards far from the view go, but for the focused one: every card is restyled at each
    // theme switch, so the list holds as few as the view needs.
    QWidget* focus = QApplication::focusWidget();
    bool missing = false;
    for (int row = 0; row < static_cast<int>(cards_.size()); ++row) {
        MapCard* card = cards_[static_cast<std::size_t>(row)];
        const bool near = row >= wide.first && row <= wide.last;
        if (near && !card)
            missing = true;
        if (card && !near && !holdsFocus(card, focus))
            dropCard(row);
    }
    if (made)
        chainFocus();
    if (missing)
        nextCards_->start();
    else
        nextCards_->stop();
}

MapCard* MapList::cardAt(int row) {
    if (MapCard* card = cards_[static_cast<std::size_t>(row)])
        return card;
    MapCard* card = makeCard(row);
    chainFocus();
    return card;
}

MapCard* MapList::makeCard(int row) {
    auto* card = new MapCard(maps_[static_cast<std::size_t>(row)], rows_);
    connect(card, &MapCard::openRequested, this, &MapList::openRequested);
    connect(card, &MapCard::menuSelected, this, &MapList::menuSelected);
    card->ensurePolished();
    if (cardHeight_ == 0)
        cardHeight_ = card->sizeHint().height();
    card->setGeometry(0, row * pitch(), rows_->width(), cardHeight_);
    card->show();
    cards_[static_cast<std::size_t>(row)] = card;
    return card;
}

void MapList::dropCard(int row) {
    MapCard* card = cards_[static_cast<std::size_t>(row)];
    cards_[static_cast<std::size_t>(row)] = nullptr;
    card->hide();
    card->setParent(nullptr);
    card->deleteLater();
}

void MapList::placeCards() {
    for (std::size_t row = 0; row < cards_.size(); ++row) {
        if (MapCard* card = cards_[row])
            card->setGeometry(0, static_cast<int>(row) * pitch(), rows_->width(), cardHeight_);
    }
}

void MapList::refit() {
    for (const MapCard* card : cards_) {
        if (card) {
            cardHeight_ = card->sizeHint().height();
            break;
        }
    }
    if (rows_->height() == rows_->sizeHint().height()) {
        placeCards();
        return;
    }
    rows_->updateGeometry();
    widget()->layout()->activate();
    // The scroll area fits the page and its range to the rows at once.
    QEvent request(QEvent::LayoutRequest);
    QCoreApplication::sendEvent(this, &request);
    placeCards();
    // Smaller cards (a smaller text size) bring more rows into view.
    if (!filling_)
        fill(false);
}

void MapList::chainFocus() {
    QWidget* before = nullptr;
    for (MapCard* card : cards_) {
        if (!card)
            continue;
        if (before)
            QWidget::setTabOrder(before, card);
        QWidget::setTabOrder(card, card->optionsButton());
        before = card->optionsButton();
    }
}

int MapList::rowOf(const QWidget* widget) const {
    while (widget && widget->parentWidget() != rows_) widget = widget->parentWidget();
    if (!widget)
        return -1;
    const auto found = std::find(cards_.begin(), cards_.end(), widget);
    return found == cards_.end() ? -1 : static_cast<int>(found - cards_.begin());
}

// From a card's last part on to the next row's card, and from a card back to the row before:
// that card may not be made yet.
bool MapList::focusNextPrevChild(bool next) {
    QWidget* focus = QApplication::focusWidget();
    const int row = rowOf(focus);
    if (row >= 0) {
        const bool onCard = focus == cards_[static_cast<std::size_t>(row)];
        const int to = row + (next ? 1 : -1);
        if (onCard != next && to >= 0 && to < static_cast<int>(cards_.size())) {
            MapCard* target = cardAt(to);
            QWidget* part = next ? static_cast<QWidget*>(target) : target->optionsButton();
            part->setFocus(next ? Qt::TabFocusReason : Qt::BacktabFocusReason);
            ensureWidgetVisible(target, 0, 0);
            return true;
        }
    }
    return QScrollArea::focusNextPrevChild(next);
}

void MapList::resizeEvent(QResizeEvent* event) {
    QScrollArea::resizeEvent(event);
    if (isVisible())
        viewHeight_ = viewport()->height();
    fill(false);
}

void MapList::showEvent(QShowEvent* event) {
    QScrollArea::showEvent(event);
    viewHeight_ = viewport()->height();
    fill(false);
}

void MapList::hideEvent(QHideEvent* event) {
    QScrollArea::hideEvent(event);
    fill(false);
}

bool MapList::allCardsMade() const {
    const Span wide = rowsAround();
    for (int row = wide.first; row <= wide.last; ++row) {
        if (!cards_[static_cast<std::size_t>(row)])
            return false;
    }
    return true;
}

QList<MapCard*> MapList::cards() const {
    QList<MapCard*> made;
    for (MapCard* card : cards_) {
        if (card)
            made.append(card);
    }
    return made;
}

}  // namespace idealoom
