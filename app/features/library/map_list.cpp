#include "features/library/map_list.h"

#include <QApplication>
#include <QEvent>
#include <QHBoxLayout>
#include <QHash>
#include <QScrollBar>
#include <QTimer>
#include <QVBoxLayout>
#include <algorithm>
#include <optional>

#include "features/library/map_card.h"

namespace idealoom {
namespace {

constexpr int columnWidth = 760;
// Cards made in one turn: three screens of them in a window of the usual height.
constexpr int cardsAtOnce = 24;

}  // namespace

MapList::MapList(QWidget* parent) : QScrollArea(parent) {
    setObjectName(QStringLiteral("library-map-list"));
    setWidgetResizable(true);
    setFrameShape(QFrame::NoFrame);
    setHorizontalScrollBarPolicy(Qt::ScrollBarAlwaysOff);
    auto* page = new QWidget;
    page->setAutoFillBackground(false);
    auto* centring = new QHBoxLayout(page);
    centring->setContentsMargins(24, 8, 24, 24);
    column_ = new QWidget(page);
    column_->setMaximumWidth(columnWidth);
    centring->addStretch(0);
    centring->addWidget(column_, 1);
    centring->addStretch(0);
    auto* outer = new QVBoxLayout(column_);
    outer->setContentsMargins(0, 0, 0, 0);
    outer->setSpacing(0);
    auto* holder = new QWidget(column_);
    cards_ = new QVBoxLayout(holder);
    cards_->setContentsMargins(0, 0, 0, 0);
    cards_->setSpacing(8);
    outer->addWidget(holder);
    outer->addStretch(1);
    setWidget(page);
    viewport()->setAutoFillBackground(false);
    // A timer, not a queued call: queued calls go before every timer of the event loop, and a
    // long list would hold the program's timers (and the paints they drive) until its last card.
    nextCards_ = new QTimer(this);
    nextCards_->setSingleShot(true);
    nextCards_->setInterval(0);
    connect(nextCards_, &QTimer::timeout, this, &MapList::addPendingCards);
}

void MapList::setMaps(const std::vector<DbMap>& maps) {
    // The same rows again (a new screen renders what its holder holds, which may have told it
    // already) would make the next cards in the same turn: at 50 maps 25 ms more before the
    // library's first frame.
    if (holds(maps))
        return;
    pending_.clear();
    // A card whose row did not change stays: a rename or an import rebuilds one card, not the
    // whole library. The others stand where the old ones stood: the list keeps its scroll
    // position, and the card that held the focus (after a rename, the renamed one) gets it back.
    const int scrolled = verticalScrollBar()->value();
    QHash<QString, MapCard*> kept;
    const QList<MapCard*> old = cards();
    for (MapCard* card : old) kept.insert(card->map().id, card);
    QHash<QString, const DbMap*> rows;
    for (const DbMap& map : maps) rows.insert(map.id, &map);
    QWidget* focus = QApplication::focusWidget();
    std::optional<QString> focusedMap;
    QString focusedPart;
    for (MapCard* card : old) {
        const DbMap* row = rows.value(card->map().id);
        if (row && *row == card->map())
            continue;
        kept.remove(card->map().id);
        cards_->removeWidget(card);
        if (focus && (focus == card || card->isAncestorOf(focus))) {
            focusedMap = card->map().id;
            focusedPart = focus == card ? QString() : focus->objectName();
            setFocus(Qt::OtherFocusReason);
        }
        // Out of the tree at once, so that nothing finds the old card before it is deleted.
        card->hide();
        card->setParent(nullptr);
        card->deleteLater();
    }
    // Each new card is polished through the program's style sheet, a few milliseconds apiece: a
    // long list shows its first screens at once and builds the rest on the next turns.
    // Cards that stay keep their place in the layout where they can: moving them all would leave
    // the list's range short of the cards until the next turn.
    // The first turn makes the new cards that the window can show, the rest come on the next
    // turns: a card costs about a millisecond, and the library's first frame waits for them.
    int made = 0;
    int budget = cardsAtOnce;
    for (std::size_t i = 0; i < maps.size(); ++i) {
        const int index = static_cast<int>(i);
        if (MapCard* card = kept.take(maps[i].id)) {
            const QLayoutItem* there = cards_->itemAt(index);
            if (!there || there->widget() != card) {
                cards_->removeWidget(card);
                cards_->insertWidget(index, card);
            }
            continue;
        }
        if (made == budget) {
            pending_.assign(maps.begin() + static_cast<std::ptrdiff_t>(i), maps.end());
            break;
        }
        MapCard* card = addCard(maps[i], index);
        if (made++ == 0)
            budget = std::min(cardsAtOnce, cardsToFill(card->sizeHint().height()));
    }
    // Cards of rows that now wait for a later turn are made again then.
    for (MapCard* card : std::as_const(kept)) {
        cards_->removeWidget(card);
        if (focus && (focus == card || card->isAncestorOf(focus)))
            setFocus(Qt::OtherFocusReason);
        card->hide();
        card->setParent(nullptr);
        card->deleteLater();
    }
    widget()->layout()->activate();
    // The scroll area fits the page and its range to the new cards at once.
    QEvent refit(QEvent::LayoutRequest);
    QCoreApplication::sendEvent(this, &refit);
    verticalScrollBar()->setValue(scrolled);
    if (pending_.empty())
        nextCards_->stop();
    else
        nextCards_->start();
    if (!focusedMap)
        return;
    for (MapCard* card : cards()) {
        if (card->map().id != *focusedMap)
            continue;
        QWidget* part = focusedPart.isEmpty() ? nullptr : card->findChild<QWidget*>(focusedPart);
        (part ? part : card)->setFocus(Qt::OtherFocusReason);
        ensureWidgetVisible(card, 0, 0);
    }
}

int MapList::cardsToFill(int cardHeight) const {
    const int pitch = std::max(1, cardHeight + cards_->spacing());
    // The card cut at the window's bottom edge is in view too.
    return window()->height() / pitch + 1;
}

MapCard* MapList::addCard(const DbMap& map, int index) {
    auto* card = new MapCard(map, cards_->parentWidget());
    connect(card, &MapCard::openRequested, this, &MapList::openRequested);
    connect(card, &MapCard::menuSelected, this, &MapList::menuSelected);
    // Polished before the layout asks for its size: among cards that stay, a new card's first
    // size would be the unstyled one, and the list's range too short.
    card->ensurePolished();
    cards_->insertWidget(index, card);
    // Shown now, not on the layout's next turn: a hidden card takes no room, and the list,
    // too short, would clamp the scroll position taken back.
    card->show();
    return card;
}

void MapList::addPendingCards() {
    if (pending_.empty())
        return;
    const std::size_t count = std::min<std::size_t>(pending_.size(), cardsAtOnce);
    // A card shown in a list with a layout lays out every card made so far: with the layout off
    // while the batch is made, a long list is laid out once a batch, not once a card.
    cards_->setEnabled(false);
    for (std::size_t i = 0; i < count; ++i) addCard(pending_[i], cards_->count());
    cards_->setEnabled(true);
    cards_->activate();
    pending_.erase(pending_.begin(), pending_.begin() + static_cast<std::ptrdiff_t>(count));
    if (!pending_.empty())
        nextCards_->start();
}

bool MapList::holds(const std::vector<DbMap>& maps) const {
    const QList<MapCard*> made = cards();
    const auto shown = static_cast<std::size_t>(made.size());
    if (shown + pending_.size() != maps.size())
        return false;
    for (std::size_t i = 0; i < maps.size(); ++i) {
        const DbMap& held = i < shown ? made[static_cast<qsizetype>(i)]->map() : pending_[i - shown];
        if (!(held == maps[i]))
            return false;
    }
    return true;
}

bool MapList::allCardsMade() const {
    return pending_.empty();
}

QList<MapCard*> MapList::cards() const {
    QList<MapCard*> found;
    for (int i = 0; i < cards_->count(); ++i) {
        if (auto* card = qobject_cast<MapCard*>(cards_->itemAt(i)->widget()))
            found.append(card);
    }
    return found;
}

}  // namespace idealoom
