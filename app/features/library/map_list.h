#pragma once

#include <QScrollArea>
#include <vector>

#include "core/storage/map_records.h"

class QVBoxLayout;

namespace idealoom {

class MapCard;

// The scrolling list of the library (`library-map-list`): one MapCard per row, in the rows'
// order, in a centred column.
class MapList : public QScrollArea {
    Q_OBJECT
public:
    explicit MapList(QWidget* parent = nullptr);

    // Replaces every card.
    void setMaps(const std::vector<DbMap>& maps);
    QList<MapCard*> cards() const;

signals:
    void openRequested(const idealoom::DbMap& map);
    void menuSelected(const idealoom::DbMap& map, const QString& value);

private:
    QWidget* column_;
    QVBoxLayout* cards_;
};

}  // namespace idealoom
