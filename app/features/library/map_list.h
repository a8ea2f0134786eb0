#pragma once

#include <QScrollArea>
#include <vector>

#include "core/storage/map_records.h"

class QTimer;
class QVBoxLayout;

namespace idealoom {

class MapCard;

// The scrolling list of the library (`library-map-list`): one MapCard per row, in the rows'
// order, in a centred column. A long list makes its first cards at once and the others a few
// at a time on the next turns of the event loop.
class MapList : public QScrollArea {
    Q_OBJECT
public:
    explicit MapList(QWidget* parent = nullptr);

    // Shows these rows: the cards of unchanged rows stay, the others are made anew.
    void setMaps(const std::vector<DbMap>& maps);
    // The cards made so far, in the rows' order.
    QList<MapCard*> cards() const;
    // Whether every row of the last setMaps has its card.
    bool allCardsMade() const;

signals:
    void openRequested(const idealoom::DbMap& map);
    void menuSelected(const idealoom::DbMap& map, const QString& value);

private:
    // At `index` of the cards' layout.
    MapCard* addCard(const DbMap& map, int index);
    // How many cards of this height the window's height holds, with the one cut at its edge.
    int cardsToFill(int cardHeight) const;
    void addPendingCards();
    // Whether the cards made and those to come are these rows, in order.
    bool holds(const std::vector<DbMap>& maps) const;

    QWidget* column_;
    QVBoxLayout* cards_;
    // Rows whose cards come on a later turn, in order after the cards made.
    std::vector<DbMap> pending_;
    QTimer* nextCards_;
};

}  // namespace idealoom
