#include "features/library/map_list.h"

#include <QApplication>
#include <QEvent>
#include <QHBoxLayout>
#include <QScrollBar>
#include <QVBoxLayout>
#include <optional>

#include "features/library/map_card.h"

namespace idealoom {
namespace {

constexpr int columnWidth = 760;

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
}

void MapList::setMaps(const std::vector<DbMap>& maps) {
    // The new cards stand where the old ones stood: the list keeps its scroll position, and the
    // card that held the focus (after a rename, the renamed one) gets it back. A focused card
    // that is hidden would hand the focus down the old cards, scrolling each into view, to the last.
    const int scrolled = verticalScrollBar()->value();
    QWidget* focus = QApplication::focusWidget();
    std::optional<QString> focusedMap;
    QString focusedPart;
    for (MapCard* card : cards()) {
        if (focus && (focus == card || card->isAncestorOf(focus))) {
            focusedMap = card->map().id;
            focusedPart = focus == card ? QString() : focus->objectName();
            setFocus(Qt::OtherFocusReason);
        }
    }
    for (MapCard* card : cards()) {
        cards_->removeWidget(card);
        // Out of the tree at once, so that nothing finds the old card before it is deleted.
        card->hide();
        card->setParent(nullptr);
        card->deleteLater();
    }
    for (const DbMap& map : maps) {
        auto* card = new MapCard(map, cards_->parentWidget());
        connect(card, &MapCard::openRequested, this, &MapList::openRequested);
        connect(card, &MapCard::menuSelected, this, &MapList::menuSelected);
        cards_->addWidget(card);
        // Shown now, not on the layout's next turn: a hidden card takes no room, and the list,
        // too short, would clamp the scroll position taken back below.
        card->show();
    }
    widget()->layout()->activate();
    // The scroll area fits the page and its range to the new cards at once.
    QEvent refit(QEvent::LayoutRequest);
    QCoreApplication::sendEvent(this, &refit);
    verticalScrollBar()->setValue(scrolled);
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

QList<MapCard*> MapList::cards() const {
    QList<MapCard*> found;
    for (int i = 0; i < cards_->count(); ++i) {
        if (auto* card = qobject_cast<MapCard*>(cards_->itemAt(i)->widget()))
            found.append(card);
    }
    return found;
}

}  // namespace idealoom
