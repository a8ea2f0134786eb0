#pragma once

#include <QScrollArea>
#include <vector>

#include "core/storage/map_records.h"

class QTimer;

namespace idealoom {

class MapCard;
class CardRows;

// The scrolling list of the library (`library-map-list`): one MapCard per row, in the rows'
// order, in a centred column. Only the rows in view and about a screen around them have their
// cards (those in view at once, the others on the next turn of the event loop; under another
// screen, those in view alone); the other rows are room of a card's height. The focused card
// stays while it is out of view, and Tab and the arrows move the focus on to the next row's
// card, made as it is reached.
class MapList : public QScrollArea {
    Q_OBJECT
public:
    explicit MapList(QWidget* parent = nullptr);

    // Shows these rows: the cards of unchanged rows stay, the others are made anew.
    void setMaps(const std::vector<DbMap>& maps);
    // The cards made, in the rows' order.
    QList<MapCard*> cards() const;
    // Whether every row in view and around it has its card.
    bool allCardsMade() const;
    int rowCount() const { return int(maps_.size()); }

signals:
    void openRequested(const idealoom::DbMap& map);
    void menuSelected(const idealoom::DbMap& map, const QString& value);

protected:
    void resizeEvent(QResizeEvent* event) override;
    void showEvent(QShowEvent* event) override;
    void hideEvent(QHideEvent* event) override;
    bool focusNextPrevChild(bool next) override;

private:
    friend class CardRows;

    struct Span {
        int first = 0;
        int last = -1;  // inclusive; empty when below first
    };

    MapCard* cardAt(int row);
    MapCard* makeCard(int row);
    void dropCard(int row);
    // Makes the cards in view, and (`around`) those of about a screen above and below, and lets
    // go of the others.
    void fill(bool around);
    Span rowsInView() const;
    Span rowsAround() const;
    void placeCards();
    // The cards' height changed, or the rows' count: the room of the list follows.
    void refit();
    // Links the cards' focus chain in the rows' order.
    void chainFocus();
    int pitch() const;
    int rowOf(const QWidget* widget) const;

    CardRows* rows_;
    std::vector<DbMap> maps_;
    // The card of each row, or null.
    std::vector<MapCard*> cards_;
    int cardHeight_ = 0;
    // The view's height once the list has been shown.
    int viewHeight_ = 0;
    bool filling_ = false;
    QTimer* nextCards_;
};

}  // namespace idealoom
