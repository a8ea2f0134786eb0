#pragma once

#include <QString>
#include <QWidget>

namespace idealoom {

// The page of one stored map: its title, the sheet tabs, the map-wide actions and the canvas of
// the shown sheet. `title` is the opener's title, shown until the map has loaded.
class MapViewScreen : public QWidget {
    Q_OBJECT
public:
    MapViewScreen(QString mapId, QString title, QWidget* parent = nullptr);

    const QString& mapId() const { return mapId_; }

private:
    QString mapId_;
    QString title_;
};

}  // namespace idealoom
